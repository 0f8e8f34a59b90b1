/*
 * Answers the host's questions about a data object by finding its run-time type among four kinds.
 * The description and the icon path come from one shared lookup, while cloneData repeats the casts
 * because copying needs the concrete type. The factory keeps no state of its own, so the order of
 * calls does not matter.
 */
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/plugin/MLAnnotationFactory.h>

namespace Ravelith::ML {

namespace {

// Both members point to string literals, so the static entries stay valid without owning anything.
struct KindInfo
{
    const char* description;
    const char* iconPath;
};

/// The answers for the first of the four kinds the data is an instance of; null for other data.
const KindInfo* kindInfo(const Data& data)
{
    static const KindInfo keypoints{"KeypointSet", ":/KeypointSet.svg"};
    static const KindInfo boxes{"BoundingBoxSet", ":/BoundingBoxSet.svg"};
    static const KindInfo tensors{"TensorSet", ":/TensorSet.svg"};
    static const KindInfo item{"DataItem", "IconImageSet.png"};
    if (dynamic_cast<const KeypointSet*>(&data))
        return &keypoints;
    if (dynamic_cast<const BoundingBoxSet*>(&data))
        return &boxes;
    if (dynamic_cast<const TensorSet*>(&data))
        return &tensors;
    if (dynamic_cast<const DataItem*>(&data))
        return &item;
    return nullptr;
}

} // namespace

MLAnnotationFactory::MLAnnotationFactory() = default;

MLAnnotationFactory::~MLAnnotationFactory() = default;

std::unique_ptr<DataAnnotation> MLAnnotationFactory::createDataAnnotation(const std::string&, Data&) const
{
    return nullptr;
}

std::vector<std::string> MLAnnotationFactory::compatibleDataAnnotations(const Data&) const
{
    return {};
}

std::string MLAnnotationFactory::dataDescription(const Data& data) const
{
    const KindInfo* info = kindInfo(data);
    // The test keeps a null entry from being dereferenced; both branches become a std::string.
    return info ? info->description : std::string();
}

std::string MLAnnotationFactory::dataIconPath(const Data& data) const
{
    const KindInfo* info = kindInfo(data);
    return info ? info->iconPath : std::string();
}

// A kind added to kindInfo needs a branch here too, or it would have a description and an icon but
// come back as null when copied.
std::unique_ptr<Data> MLAnnotationFactory::cloneData(const Data* data) const
{
    if (!data)
        return nullptr;
    // A data item is cloned with DeepCopy, whereas the kinds below rely on their copy
    // constructors.
    if (const auto* item = dynamic_cast<const DataItem*>(data))
        return std::make_unique<DataItem>(item->clone(DataElement::DeepCopy));
    if (const auto* keypoints = dynamic_cast<const KeypointSet*>(data))
        return std::make_unique<KeypointSet>(*keypoints);
    if (const auto* tensors = dynamic_cast<const TensorSet*>(data))
        return std::make_unique<TensorSet>(*tensors);
    if (const auto* boxes = dynamic_cast<const BoundingBoxSet*>(data))
        return std::make_unique<BoundingBoxSet>(*boxes);
    return nullptr;
}

} // namespace Ravelith::ML
