#pragma once

#include <vector>

namespace Ravelith {
class SharedImageSet;
class ImageDescriptorWorld;
} // namespace Ravelith

namespace Ravelith::ML {

class DataItem;

/// Target tagging of an image set, the twins of DataElement::isTarget, tagAsTarget and untagAsTarget.
bool isTarget(const SharedImageSet& images);
void tagAsTarget(SharedImageSet& images);
void untagAsTarget(SharedImageSet& images);

/// Whether the set's modality is the label-map modality.
bool isSemanticSegmentationMap(const SharedImageSet& images);

/// The values of every image, in memory order; throws std::runtime_error for an image that is not float.
std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images);

/// The world descriptor of every image, in order.
std::vector<ImageDescriptorWorld> allImageDescriptorWorlds(const SharedImageSet& images);

/// The image set that a model's outputs on this item relate back to; null when there is none.
const SharedImageSet* maybeGetReferenceImage(const DataItem& item);

} // namespace Ravelith::ML
