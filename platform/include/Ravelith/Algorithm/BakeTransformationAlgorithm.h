#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/GL/Sampler.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {

class SharedImage;
class SharedImageSet;

/// Resamples every image of a set so that its world matrix is applied to its voxels: the baked image has the
/// identity orientation, is centred where the image's centre lies in the world, and shows at every world point
/// what the image showed there.
///
/// The grid: with adjustSize (the default) it encloses the transformed image, its spacing along each world axis
/// that of the image axis closest to it (a rotation by 90 degrees exchanges the extents of the two axes it turns);
/// without, it keeps the image's dimensions and spacing. When the matrix is a signed permutation (axes permuted
/// and flipped) and the grid is the permuted one, the voxels are moved bit for bit; otherwise they are sampled,
/// nearest or linearly, reads outside the image following the wrap mode (the border colour for ClampToBorder, in
/// stored values, one component per channel up to four, 0 beyond). An image with a mask gets its mask baked the
/// same way (nearest) as an explicit mask.
///
/// With createNew (the default) the output is a new set with the input's name, modality, properties and data
/// components; otherwise the input's images receive the baked pixels and matrices, and the output is empty. Every
/// run is computed on the CPU; forceCPU is kept for callers that choose the device.
class BakeTransformationAlgorithm : public Algorithm
{
public:
    explicit BakeTransformationAlgorithm(SharedImageSet* input = nullptr);
    ~BakeTransformationAlgorithm() override;

    /// Whether the set has a transformation to bake: frames with pixels and finite, invertible matrices, one of
    /// which at least turns, scales or flips.
    static bool canBakeTransformation(const SharedImageSet& images);

    void setInput(SharedImageSet* input) { m_input = input; }
    SharedImageSet* input() const { return m_input; }
    void setNearestInterpolation(bool nearest) { p_nearestInterpolation = nearest; }
    void setAdjustSize(bool adjust) { p_adjustSize = adjust; }
    void setCreateNew(bool createNew) { p_createNew = createNew; }
    void setForceCPU(bool forceCPU) { p_forceCPU = forceCPU; }
    void setSamplerWrapping(GL::Sampler::Wrap wrap) { p_wrap = static_cast<int>(wrap); }
    GL::Sampler::Wrap samplerWrapping() const { return static_cast<GL::Sampler::Wrap>(p_wrap.value()); }
    void setBorderColor(const Eigen::Vector4d& color) { m_borderColor = color; }
    const Eigen::Vector4d& borderColor() const { return m_borderColor; }

    /// Bakes every frame; nothing is changed when one of them cannot be baked.
    void compute() override;
    /// The baked set of the last run with createNew; empty otherwise.
    OwningDataList takeOutput() override;
    /// Frame i baked as a new image, with the current settings; null (with an error logged) when it cannot be.
    std::unique_ptr<SharedImage> applyTo(int index) const;

    Parameter<bool> p_nearestInterpolation{"nearestInterpolation", false, this};
    Parameter<bool> p_adjustSize{"adjustSize", true, this};
    Parameter<bool> p_createNew{"createNew", true, this};
    Parameter<bool> p_forceCPU{"forceCPU", false, this};
    /// GL::Sampler::Wrap.
    Parameter<int> p_wrap{"wrap", GL::Sampler::ClampToBorder, this};

private:
    SharedImageSet* m_input = nullptr;
    Eigen::Vector4d m_borderColor = Eigen::Vector4d::Zero();
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
