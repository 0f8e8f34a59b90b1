#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/InterpolationMode.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ravelith {

class MemImage;
class SharedImageSet;

/// Resamples every image of a set onto another pixel grid.
///
/// Where the grid comes from, in this order:
/// 1. target world descriptors (setInput, or the constructor that takes them): the grid of each descriptor
///    (dimensions, spacing and image-to-world matrix);
/// 2. a reference set: the world descriptors of its images;
/// 3. the target settings (setTargetSpacing, setTargetDimensions): each image keeps its world extent and its
///    placement and gets the new spacing or dimensions;
/// 4. nothing set: each image onto its own grid.
/// With as many targets as images, image k goes onto target k; one image goes onto every target; one target
/// takes every image; other counts are an error.
///
/// The output images keep the pixel type, channels, intensity shift and scale of their input image; only the
/// grid changes. Values are taken from the stored elements, nearest or linearly interpolated, and written with
/// the integer store rule (rounding half away from zero). Points outside the input image read 0 (or the
/// nearest edge value with extendEdges). Where the target grid coincides with the input grid (the identity,
/// integer shifts, or the points of a finer grid that fall on input pixels) the input values are reproduced
/// exactly, for every pixel type.
///
/// Every run is computed on the CPU; forceCPU is kept as a setting for callers that choose the device.
class ImageResamplingAlgorithm : public Algorithm
{
public:
    /// What the target settings set: nothing, a spacing or dimensions (targetMode).
    enum TargetMode : int
    {
        KeepGrid = 0,
        TargetSpacing = 1,
        TargetDimensions = 2,
    };

    /// How an output pixel covering several input pixels is computed (reductionMode).
    enum ReductionMode : int
    {
        Lookup = 0,  ///< read at the output pixel's centre
        Average = 1, ///< with linear interpolation: the mean of samples spread evenly over the output pixel
    };

    /// Resamples the input onto the reference's grid, or by the settings when the reference is null.
    explicit ImageResamplingAlgorithm(const SharedImageSet* input = nullptr, const SharedImageSet* reference = nullptr);
    /// Resamples the input onto the target world descriptors.
    ImageResamplingAlgorithm(const SharedImageSet* input, std::vector<ImageDescriptorWorld> targets);
    ~ImageResamplingAlgorithm() override;

    /// One image set (resampled by the settings) or two (the second is the reference).
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Sets the set to resample and the target descriptors (may be empty). Unless keepReference is true, a
    /// reference set given before is forgotten.
    void setInput(const SharedImageSet* input, std::vector<ImageDescriptorWorld> targets = {},
                  bool keepReference = false);
    void setReference(const SharedImageSet* reference) { m_reference = reference; }
    const SharedImageSet* input() const { return m_input; }
    const SharedImageSet* reference() const { return m_reference; }
    const std::vector<ImageDescriptorWorld>& targetDescriptors() const { return m_targets; }

    /// Later runs without descriptors or reference produce images of this spacing (targetMode 1).
    void setTargetSpacing(const Eigen::Vector3d& spacing);
    /// Later runs without descriptors or reference produce images of these dimensions (targetMode 2).
    void setTargetDimensions(const Eigen::Vector3i& dimensions);

    /// The grid an image is resampled onto by the target settings.
    ImageDescriptorWorld targetGrid(const ImageDescriptorWorld& source) const;

    void compute() override;
    /// The resampled set of the last successful run; empty after a failure or when already taken.
    OwningDataList takeOutput() override;

    /// Resamples one memory image placed by sourceGeometry onto the grid of target, with the given settings
    /// (interpolation, reduction, extendEdges); null when a grid is not valid.
    static std::unique_ptr<MemImage> resampleImage(const MemImage& source, const ImageDescriptorWorld& sourceGeometry,
                                                   const ImageDescriptorWorld& target, InterpolationMode interpolation,
                                                   ReductionMode reduction = Lookup, bool extendEdges = false);

    /// With a target spacing: the new spacing is adjusted so that a whole number of pixels covers the
    /// image's extent exactly; off, the spacing is taken as given and the extent rounds to whole pixels.
    Parameter<bool> p_preserveExtent{"preserveExtent", false, this};
    /// InterpolationMode: 0 nearest, 1 linear (an enumeration of these values).
    Parameter<int> p_interpolationMode{"interpolationMode", 1, this};
    /// ReductionMode: 0 lookup, 1 average (an enumeration of these values).
    Parameter<int> p_reductionMode{"reductionMode", 0, this};
    /// The output set takes the input set's name, properties and data components (its modality always).
    Parameter<bool> p_keepAttributes{"keepAttributes", false, this};
    /// Points outside the input read the nearest edge value instead of 0.
    Parameter<bool> p_extendEdges{"extendEdges", false, this};
    /// Keep the work on the CPU (every run is on the CPU here).
    Parameter<bool> p_forceCPU{"forceCPU", false, this};
    /// TargetMode, with the values it uses (an enumeration of these values).
    Parameter<int> p_targetMode{"targetMode", KeepGrid, this};
    /// Finite numbers above 0 only.
    Parameter<Eigen::Vector3d> p_targetSpacing{"targetSpacing", Eigen::Vector3d(1.0, 1.0, 1.0), this};
    /// Numbers above 0 only.
    Parameter<Eigen::Vector3i> p_targetDimensions{"targetDimensions", Eigen::Vector3i(1, 1, 1), this};

private:
    /// The enumerations' values, the spacing's finite numbers and the numbers above 0 of the spacing and dimensions.
    void describeParameters();

    const SharedImageSet* m_input = nullptr;
    const SharedImageSet* m_reference = nullptr;
    std::vector<ImageDescriptorWorld> m_targets;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
