#pragma once

#include <memory>
#include <vector>

namespace Ravelith {
class SharedImage;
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

/// Frame `index` where the set places it, to go into another set: the image itself where the set places the frame
/// by the image's own matrix; else (a tracking in use places it) a copy of the image that holds the placement as its
/// own matrix, since a set that holds the frame alone has no tracking.
std::shared_ptr<SharedImage> placedFrame(const SharedImageSet& images, int index);

/// The world descriptor of every image, in order.
std::vector<ImageDescriptorWorld> allImageDescriptorWorlds(const SharedImageSet& images);

/// The image set that a model's outputs on this item relate back to; null when there is none.
const SharedImageSet* maybeGetReferenceImage(const DataItem& item);

} // namespace Ravelith::ML
