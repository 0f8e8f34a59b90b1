#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/GL/Sampler.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {

class SharedImage;
class SharedImageSet;

/// Resamples every image of a set through the deformation attached to it (SharedImage::setDeformation): the
/// baked image shows at world position x what the image showed at deform(x), so content found at p appears at
/// the deformation's mapPoint(p). An image without deformation is resampled unchanged.
///
/// Sampling is linear, or nearest with nearestInterpolation; reads outside the image follow the wrap mode (the
/// border colour for ClampToBorder, in stored values, one component per channel up to four, 0 beyond). Without
/// adjustSize (the default) the output keeps each image's grid; with it the grid keeps spacing and orientation
/// and grows or shrinks to hold the whole deformed image. The output is a new set with the input's name,
/// modality, properties and data components; its images carry no deformation; the input is not changed. Every
/// run is computed on the CPU; useCPU is kept for callers that choose the device.
class BakeDeformationAlgorithm : public Algorithm
{
public:
    /// The second set is not used and may be null.
    explicit BakeDeformationAlgorithm(SharedImageSet* input = nullptr, SharedImageSet* unused = nullptr);
    ~BakeDeformationAlgorithm() override;

    void setInput(SharedImageSet* input) { m_input = input; }
    SharedImageSet* input() const { return m_input; }
    void setAdjustSize(bool adjust) { p_adjustSize = adjust; }
    void setNearestInterpolation(bool nearest) { p_nearestInterpolation = nearest; }
    void setUseCPU(bool useCPU) { p_useCPU = useCPU; }
    void setSamplerWrapping(GL::Sampler::Wrap wrap) { p_wrap = static_cast<int>(wrap); }
    GL::Sampler::Wrap samplerWrapping() const { return static_cast<GL::Sampler::Wrap>(p_wrap.value()); }
    void setBorderColor(const Eigen::Vector4d& color) { m_borderColor = color; }
    const Eigen::Vector4d& borderColor() const { return m_borderColor; }

    /// Bakes every image; no output when the input is missing or an image has no pixels.
    void compute() override;
    /// The baked set of the last run; empty when there is none.
    OwningDataList takeOutput() override;

    Parameter<bool> p_adjustSize{"adjustSize", false, this};
    Parameter<bool> p_nearestInterpolation{"nearestInterpolation", false, this};
    Parameter<bool> p_useCPU{"useCPU", false, this};
    /// GL::Sampler::Wrap.
    Parameter<int> p_wrap{"wrap", GL::Sampler::ClampToBorder, this};

private:
    std::unique_ptr<SharedImage> bake(int index) const;

    SharedImageSet* m_input = nullptr;
    Eigen::Vector4d m_borderColor = Eigen::Vector4d::Zero();
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
