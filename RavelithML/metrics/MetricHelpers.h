#pragma once

#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Ravelith::ML {

/// The label configurations of an image set (label value to configuration; its name names the label's
/// results), copied from the set's first LabelDataComponent; empty when it has none.
std::map<int, LabelDataComponent::LabelConfig> labelConfigsOf(const SharedImageSet& set);

/// The key of a label's result: "<prefix>_<name>" with the label's configured name, else "<prefix>_<label>".
std::string generateKeyForLabel(const std::string& prefix, int label,
                                const std::map<int, LabelDataComponent::LabelConfig>& configs);

/// The mask of one label in one frame of a label map: a new set (with the label map's set-level attributes)
/// holding one image of the frame's pixel type, channels and geometry, 1 where the frame's real value truncated
/// toward zero equals the label and 0 elsewhere, in every channel (stored through the frame's shift and scale where
/// its pixel type reads them back as 1 and 0, else stored as they are, with no shift and scale).
///
/// With a crop margin m the mask is cropped to the box of its label voxels in channel 0 grown by m on every side
/// and clipped to the image: per axis the offset is max(min - m, 0) and the extent min(max + m + 1, size) minus
/// the offset, computed in 64 bits, so that a margin as large as the image or larger crops nothing. An axis of two
/// voxels or more keeps at least two: a box one voxel thin along it takes the voxel after it, or the one before it
/// where it lies on the last, so that a distance map of the mask sees unlabelled voxels along that axis. A mask
/// without any voxel of the label is returned uncropped. A negative margin raises std::invalid_argument.
std::shared_ptr<SharedImageSet> extractBinaryMaskFromLabelMap(const SharedImageSet& labelMap, int frame,
                                                              unsigned char label,
                                                              std::optional<int> cropMargin = std::nullopt);

} // namespace Ravelith::ML
