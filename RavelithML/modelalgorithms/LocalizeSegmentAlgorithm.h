#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Segments a structure of a large image in two passes: a coarse model ("lowResNetPath") predicts where it lies,
/// a box around the prediction's mass is cut out of the input and a fine model ("highResNetPath") segments the
/// cut-out. The fine prediction, on the cut-out's grid, is the output.
///
/// Status 3 without input (the earlier output stays), 1 when a run gives no output, 0 after a run. Messages go to
/// "ML.LocalizeSegmentAlgorithm".
class LocalizeSegmentAlgorithm : public Algorithm
{
public:
    /// A box of voxels of the input image: its extent and its first voxel along x, y and z.
    struct CropBox
    {
        Eigen::Vector3i size;
        Eigen::Vector3i offset;
    };

    /// The input is not owned and may be null.
    explicit LocalizeSegmentAlgorithm(SharedImageSet* input);
    ~LocalizeSegmentAlgorithm() override;

    /// Compatible with a data list of exactly one entry, an image set of exactly one image.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void compute() override;
    OwningDataList takeOutput() override;

    /// The coarse prediction, the box search, the crop and the fine prediction; null (logged) on failure. The
    /// models live for this call only.
    std::unique_ptr<SharedImageSet> localizeAndSegment(SharedImageSet& input);

    /// The box around the mass of channel 0 of the prediction, along each axis from the "percentile" share of
    /// the mass to 1 minus it, one prediction voxel more on each side, mapped into the voxel grid of the image,
    /// widened by "marginFactor" times its extent on each side and kept within the image. None for a null
    /// prediction or image, and for a box that misses the image (its first voxel beyond the image's last, or no
    /// voxel in it).
    std::optional<CropBox> findBoundingBox(SharedImage* lowRes, SharedImage* fullRes) const;

    Parameter<std::string> p_lowResNetPath{"lowResNetPath", "", "", this};
    Parameter<std::string> p_highResNetPath{"highResNetPath", "", "", this};
    Parameter<double> p_percentile{"percentile", 0.05, 0.05, this};
    Parameter<double> p_marginFactor{"marginFactor", 0.3, 0.3, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith::ML
