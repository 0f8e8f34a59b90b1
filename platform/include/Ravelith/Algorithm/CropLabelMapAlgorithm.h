#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>
#include <vector>

namespace Ravelith {

class SharedImageSet;

/// Crops a label map, and further image sets with it, to the region around chosen label values.
///
/// Per frame, the box of all voxels holding one of the label values is found and widened by the margin on
/// every side; the label map's frame and the same frame of every further set are cut to that box. The output
/// list holds the cropped label map followed by one cropped set per further set, in the order given. The frame
/// placement follows the cut, so every voxel keeps its world position.
///
/// Switches: "unionOverFrames" uses one box (the union of the frames' boxes) for every frame; "clampToImage"
/// keeps the widened box inside the image (off: voxels beyond the image are zero); "reorder" rewrites the
/// cropped label map so that the label value at position i of the list becomes i + 1 and every other value 0.
///
/// Status: IncompleteInput without a label map; Unsupported for a label map of several channels or an unknown
/// pixel type, or for a further set whose frame count differs from the label map's or one of whose frames lies on
/// another grid than the label map's frame (other dimensions, spacing or placement in the world);
/// Error (1) when a frame holds none of the label values, or when "reorder" would give a voxel a number that the
/// label map's pixel type cannot store. Nothing is output on failure.
class CropLabelMapAlgorithm : public Algorithm
{
public:
    explicit CropLabelMapAlgorithm(SharedImageSet* labels = nullptr, SharedImageSet* second = nullptr);
    ~CropLabelMapAlgorithm() override;

    /// Created on a data list holding one or two image sets (the first is the label map).
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* labels) { m_labels = labels; }
    /// The sets cut with the label map (not owned).
    void setAdditionalImages(std::vector<SharedImageSet*> images) { m_additional = std::move(images); }
    const std::vector<SharedImageSet*>& additionalImages() const { return m_additional; }

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<std::vector<int>> p_labelValues{"labelValues", {1}, this};
    Parameter<int> p_margin{"margin", 0, this};
    Parameter<bool> p_unionOverFrames{"unionOverFrames", false, this};
    Parameter<bool> p_clampToImage{"clampToImage", true, this};
    Parameter<bool> p_reorder{"reorder", false, this};

private:
    SharedImageSet* m_labels = nullptr;
    SharedImageSet* m_second = nullptr;
    std::vector<SharedImageSet*> m_additional;
    std::vector<std::unique_ptr<SharedImageSet>> m_output;
};

} // namespace Ravelith
