#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

namespace Ravelith {

class SharedImageSet;

/// Refines a label or matte set in place with a guided filter steered by a reference set.
///
/// Frame i of the labels is filtered with frame i of the reference as guide (frame 0 when the reference holds
/// a single frame); the guide is the reference's first channel. Per pass, with box means over a window of
/// "kernel size" voxels per axis (clipped at the border): a = cov(I, p) / (var(I) + ε), b = mean(p) − a·mean(I),
/// p ← mean(a)·I + mean(b); "iterations" passes are run. With clamping on, the result is limited to [0, 1].
/// The image size is recorded only (the filter always works at the images' own resolution), and so is the GPU
/// switch: everything runs on the CPU.
class ImageMattingAlgorithm : public Algorithm
{
public:
    ImageMattingAlgorithm(const SharedImageSet* reference, SharedImageSet* labels);
    ~ImageMattingAlgorithm() override;

    /// Works on another pair from the next run on.
    void setInputs(const SharedImageSet* reference, SharedImageSet* labels);
    void setUseGPU(bool useGPU) { m_useGPU = useGPU; }
    void setClampOutput(bool clamp) { m_clampOutput = clamp; }
    void setParameters(int imageSize, int kernelSize, float epsilon, int iterations);

    /// IncompleteInput without sets or frames, Unsupported for label frames of several channels, frames whose
    /// sizes differ from their guide's, an unknown pixel type, a kernel size below 1, a negative ε or fewer than
    /// one iteration (checked before anything changes).
    void compute() override;

    bool useGPU() const { return m_useGPU; }
    bool clampOutput() const { return m_clampOutput; }
    int imageSize() const { return m_imageSize; }
    int kernelSize() const { return m_kernelSize; }
    float epsilon() const { return m_epsilon; }
    int iterations() const { return m_iterations; }
    const SharedImageSet* reference() const { return m_reference; }
    SharedImageSet* labels() const { return m_labels; }

private:
    const SharedImageSet* m_reference = nullptr;
    SharedImageSet* m_labels = nullptr;
    bool m_useGPU = false;
    bool m_clampOutput = false;
    int m_imageSize = 0;
    int m_kernelSize = 101;
    float m_epsilon = 0.01f;
    int m_iterations = 1;
};

} // namespace Ravelith
