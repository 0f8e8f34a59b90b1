#include <RavelithML/io/Conversion.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/FrameTableLimits.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/io/Open.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <string_view>
#include <unordered_map>

namespace Ravelith::ML::Conversion {

namespace {

constexpr const char* toItemCategory = "ML.Conversion.dataListToDataItem";
constexpr const char* toListCategory = "ML.Conversion.dataItemToDataList";

/// The largest frame index of every keypoint set among the named point clouds.
std::unordered_map<std::string, int> getPclNameMatches(const std::vector<const PointCloud*>& clouds)
{
    std::unordered_map<std::string, int> largest;
    for (const PointCloud* cloud : clouds)
    {
        if (cloud->name().empty())
            continue;
        const auto [set, frame] = cloudFrame(cloud->name());
        int& value = largest[set];
        value = std::max(value, frame);
    }
    return largest;
}

/// A keypoint element to be: the group's name and, per frame, the index of its point cloud (-1 for none).
struct PointCloudGroup
{
    std::string name;
    std::vector<int> slots;
};

/// Groups the point clouds by the keypoint sets that their names give (cloudFrame), groups in order of first
/// appearance. Unnamed clouds form a group "pcl_<n>" each, counted on from `unnamed`. Throws a DataItemException for
/// two clouds of one frame of a group (or an unnamed cloud whose group name a named one takes): one would drop the
/// other.
std::vector<PointCloudGroup> groupPointClouds(const std::vector<const PointCloud*>& clouds, unsigned int& unnamed)
{
    const std::unordered_map<std::string, int> largest = getPclNameMatches(clouds);
    std::vector<PointCloudGroup> groups;
    std::unordered_map<std::string, size_t> groupOf;
    std::vector<bool> unnamedGroup;
    for (size_t i = 0; i < clouds.size(); ++i)
    {
        const std::string& name = clouds[i]->name();
        if (name.empty())
        {
            const std::string group = "pcl_" + std::to_string(unnamed++);
            if (!groupOf.try_emplace(group, groups.size()).second)
                throw DataItemException(
                    fmt::format("An unnamed point cloud would become the element '{}', which a named one makes; "
                                "give it a name",
                                group));
            groups.push_back({group, {static_cast<int>(i)}});
            unnamedGroup.push_back(true);
            continue;
        }
        const auto [base, frame] = cloudFrame(name);
        auto [it, isNew] = groupOf.try_emplace(base, groups.size());
        if (isNew)
        {
            groups.push_back({base, std::vector<int>(size_t(largest.at(base)) + 1, -1)});
            unnamedGroup.push_back(false);
        }
        else if (unnamedGroup[it->second])
            throw DataItemException(fmt::format(
                "Point cloud '{}' would join the element '{}' that an unnamed point cloud makes; give that one a name",
                name, base));
        std::vector<int>& slots = groups[it->second].slots;
        if (slots[frame] >= 0)
            throw DataItemException(fmt::format("Point clouds '{}' and '{}' are both frame {} of the element '{}'; "
                                                "give them distinct names",
                                                clouds[slots[frame]]->name(), name, frame, base));
        slots[frame] = static_cast<int>(i);
    }
    return groups;
}

/// The keypoints element of the group, with the data components of the cloud of its first frame.
std::shared_ptr<DataElement> groupElement(const std::vector<const PointCloud*>& clouds, const PointCloudGroup& group)
{
    const PointCloud empty;
    std::vector<const PointCloud*> frames;
    frames.reserve(group.slots.size());
    for (int slot : group.slots)
        frames.push_back(slot < 0 ? &empty : clouds[slot]);
    auto element = std::make_shared<KeypointsElement>(KeypointSet::pointCloudsToKeypoints(frames));
    if (!group.slots.empty() && group.slots.front() >= 0)
        element->components().add(clouds[group.slots.front()]->components());
    return element;
}

/// Sets one keypoints element per group.
void setPointCloudGroups(DataItem& item, const std::vector<const PointCloud*>& clouds,
                         const std::vector<PointCloudGroup>& groups)
{
    for (const PointCloudGroup& group : groups)
        item.set(group.name, groupElement(clouds, group));
}

std::string nameOr(const Data& data, const char* prefix, unsigned int& counter)
{
    return data.name().empty() ? prefix + std::to_string(counter++) : data.name();
}

/// Refuses (DataItemException, before anything is converted) two objects of the list that would become elements
/// of one name in the automatic mode: the later one would replace the earlier. The names are the ones the
/// automatic mode gives, generated ones included; the groups are those of groupPointClouds.
void refuseRepeatedElementNames(const DataList& list, const std::vector<const PointCloud*>& clouds,
                                const std::vector<PointCloudGroup>& groups, const char* tensorPrefix)
{
    std::unordered_map<const Data*, size_t> position;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i])
            position.emplace(list[i], i + 1);

    std::unordered_map<std::string, const Data*> taken;
    auto claim = [&](const std::string& name, const Data* data) {
        const auto [it, isNew] = taken.try_emplace(name, data);
        if (isNew)
            return;
        throw DataItemException(fmt::format("Data objects {} ('{}') and {} ('{}') of the list would both become the "
                                            "element '{}'; give them distinct names",
                                            position[it->second], it->second->name(), position[data], data->name(),
                                            name));
    };
    unsigned int imageCounter = 0, keypointCounter = 0, boxCounter = 0, tensorCounter = 0;
    for (const SharedImageSet* images : list.getImages())
        claim(nameOr(*images, "image_", imageCounter), images);
    for (const PointCloudGroup& group : groups)
        for (int slot : group.slots)
            if (slot >= 0)
            {
                claim(group.name, clouds[slot]);
                break;
            }
    for (const KeypointSet* keypoints : list.getAllOfType<KeypointSet>())
        claim(nameOr(*keypoints, "kpt_set_", keypointCounter), keypoints);
    for (const BoundingBoxSet* boxes : list.getAllOfType<BoundingBoxSet>())
        claim(nameOr(*boxes, "box_set_", boxCounter), boxes);
    for (const TensorSet* tensors : list.getAllOfType<TensorSet>())
        claim(nameOr(*tensors, tensorPrefix, tensorCounter), tensors);
}

/// The first object of the list of that name.
std::optional<size_t> findByName(const DataList& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->name() == name)
            return i;
    return std::nullopt;
}

/// A keypoint set of one frame made of the cloud.
KeypointSet oneFrame(const PointCloud& cloud)
{
    return KeypointSet::pointCloudsToKeypoints(std::vector<const PointCloud*>{&cloud});
}

/// The keypoints element that the point clouds of the list whose names give the set (cloudFrame) make, gathered as
/// the automatic mode gathers them; null where no cloud gives it. Throws a DataItemException for two clouds of one
/// frame.
std::shared_ptr<DataElement> storedSet(const DataList& list, const std::string& set)
{
    std::vector<const PointCloud*> clouds;
    for (const PointCloud* cloud : list.getPointClouds())
        if (!cloud->name().empty() && cloudFrame(cloud->name()).set == set)
            clouds.push_back(cloud);
    if (clouds.empty())
        return nullptr;
    unsigned int unnamed = 0;
    return groupElement(clouds, groupPointClouds(clouds, unnamed).front());
}

/// Sets the field to the keypoint set that the list stores as point clouds under the name, or warns that the list
/// holds nothing of that name.
void setStoredSetOrWarn(DataItem& item, const DataList& list, const std::string& field, const std::string& dataName)
{
    if (std::shared_ptr<DataElement> element = storedSet(list, dataName))
        item.set(field, std::move(element));
    else
        Log::write(Log::Warning, toItemCategory, "Could not find {} in dataList", dataName);
}

} // namespace

CloudFrame cloudFrame(const std::string& cloudName)
{
    static constexpr std::string_view mark = "/pcl_";
    const size_t at = cloudName.rfind(mark);
    if (at == std::string::npos || at == 0)
        return {cloudName, 0};
    const std::string_view digits = std::string_view(cloudName).substr(at + mark.size());
    int frame = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
    // Only the number as the writer writes it: digits alone, no sign, no leading zero.
    const bool written = !digits.empty() && std::isdigit(static_cast<unsigned char>(digits.front())) &&
                         (digits.front() != '0' || digits.size() == 1) && error == std::errc() &&
                         end == digits.data() + digits.size() && frame <= maxFramesOrChannels;
    if (!written)
        return {cloudName, 0};
    return {cloudName.substr(0, at), frame};
}

std::string cloudName(const std::string& set, size_t frame, size_t frames)
{
    if (frames == 1 && cloudFrame(set).set.size() == set.size())
        return set;
    return fmt::format("{}/pcl_{}", set, frame);
}

DataItem dataListToDataItem(const DataList& list, const std::map<std::string, std::string>& fieldsToDataNames)
{
    if (list.size() == 1 && fieldsToDataNames.empty())
        if (const auto* only = dynamic_cast<const DataItem*>(list[0]))
            return only->clone(DataElement::DeepCopy);

    DataItem item;
    if (!fieldsToDataNames.empty())
    {
        for (const auto& [field, dataName] : fieldsToDataNames)
        {
            const std::optional<size_t> index = findByName(list, dataName);
            if (!index)
            {
                setStoredSetOrWarn(item, list, field, dataName);
                continue;
            }
            Data* data = list[*index];
            if (const auto* images = dynamic_cast<const SharedImageSet*>(data))
                item.set(field, std::shared_ptr<SharedImageSet>(images->clone(SharedImageSet::DeepCopy)));
            else if (const auto* keypoints = dynamic_cast<const KeypointSet*>(data))
                item.set(field, *keypoints);
            else if (const auto* boxes = dynamic_cast<const BoundingBoxSet*>(data))
                item.set(field, *boxes);
            else if (const auto* cloud = dynamic_cast<const PointCloud*>(data))
            {
                item.set(field, oneFrame(*cloud));
                item.get(field)->components().add(cloud->components());
            }
            else if (const auto* tensor = dynamic_cast<const Tensor*>(data))
                item.set(field, std::make_shared<Tensor>(*tensor));
            else if (const auto* tensors = dynamic_cast<const TensorSet*>(data))
                item.set(field, std::make_shared<TensorSet>(*tensors));
            else
                Log::write(Log::Warning, toItemCategory, "'{}' cannot be converted to a DataElement", data->name());
        }
        return item;
    }

    const std::vector<PointCloud*> clouds = list.getPointClouds();
    const std::vector<const PointCloud*> constClouds(clouds.begin(), clouds.end());
    unsigned int unnamed = 0;
    const std::vector<PointCloudGroup> groups = groupPointClouds(constClouds, unnamed);
    refuseRepeatedElementNames(list, constClouds, groups, "tensor_set_");

    unsigned int imageCounter = 0, keypointCounter = 0, boxCounter = 0, tensorCounter = 0;
    for (SharedImageSet* images : list.getImages())
        item.set(nameOr(*images, "image_", imageCounter),
                 std::shared_ptr<SharedImageSet>(images->clone(SharedImageSet::DeepCopy)));
    setPointCloudGroups(item, constClouds, groups);
    for (KeypointSet* keypoints : list.getAllOfType<KeypointSet>())
        item.set(nameOr(*keypoints, "kpt_set_", keypointCounter), *keypoints);
    for (BoundingBoxSet* boxes : list.getAllOfType<BoundingBoxSet>())
        item.set(nameOr(*boxes, "box_set_", boxCounter), *boxes);
    for (TensorSet* tensors : list.getAllOfType<TensorSet>())
        item.set(nameOr(*tensors, "tensor_set_", tensorCounter), std::make_shared<TensorSet>(*tensors));
    return item;
}

std::string leftInTheList(const OwningDataList& list)
{
    if (list.empty())
        return {};
    const Data& first = *list[0];
    return fmt::format("{} data object(s) that are no element, the first '{}' of type {}", list.size(), first.name(),
                       Platform::demangleTypeName(typeid(first).name()));
}

DataItem dataListToDataItem(OwningDataList&& list, const std::map<std::string, std::string>& fieldsToDataNames)
{
    if (list.size() == 1 && fieldsToDataNames.empty() && dynamic_cast<const DataItem*>(list[0]))
        return DataItem(std::move(*list.extractFirst<DataItem>()));

    DataItem item;
    if (!fieldsToDataNames.empty())
    {
        std::set<std::string> dataNames;
        for (const auto& [field, dataName] : fieldsToDataNames)
            if (!dataNames.insert(dataName).second)
            {
                Log::write(Log::Error, toItemCategory,
                           "Target data name {} was given multiple times in 'fieldsToDataNames'", dataName);
                return DataItem();
            }

        for (const auto& [field, dataName] : fieldsToDataNames)
        {
            const std::optional<size_t> index = findByName(list.dataListView(), dataName);
            if (!index)
            {
                setStoredSetOrWarn(item, list.dataListView(), field, dataName);
                continue;
            }
            Data* data = list[*index];
            if (const auto* cloud = dynamic_cast<const PointCloud*>(data))
                item.set(field, oneFrame(*cloud));
            else if (dynamic_cast<SharedImageSet*>(data))
                item.set(field, std::shared_ptr<SharedImageSet>(
                                    static_cast<SharedImageSet*>(list.extractItem(*index).release())));
            else if (dynamic_cast<KeypointSet*>(data))
                item.set(field, std::move(static_cast<KeypointSet&>(*list.extractItem(*index))));
            else if (dynamic_cast<BoundingBoxSet*>(data))
                item.set(field, std::move(static_cast<BoundingBoxSet&>(*list.extractItem(*index))));
            else if (dynamic_cast<Tensor*>(data))
            {
                // The tensor set shares the whole extracted object through its tensor part.
                std::shared_ptr<Data> owner(list.extractItem(*index));
                std::shared_ptr<Tensor> tensor(owner, dynamic_cast<Tensor*>(owner.get()));
                item.set(field, std::make_shared<TensorSet>(std::move(tensor)));
            }
            else if (dynamic_cast<TensorSet*>(data))
                item.set(field,
                         std::shared_ptr<TensorSet>(static_cast<TensorSet*>(list.extractItem(*index).release())));
        }
        return item;
    }

    // Reading the point clouds' frame indices and the check of the names may throw: it happens before anything
    // leaves the list.
    const DataList view = list.dataListView();
    const std::vector<PointCloud*> clouds = view.getPointClouds();
    const std::vector<const PointCloud*> constClouds(clouds.begin(), clouds.end());
    unsigned int unnamed = 0;
    const std::vector<PointCloudGroup> groups = groupPointClouds(constClouds, unnamed);
    refuseRepeatedElementNames(view, constClouds, groups, "tensor_");

    unsigned int imageCounter = 0, keypointCounter = 0, boxCounter = 0, tensorCounter = 0;
    for (std::unique_ptr<SharedImageSet>& images : list.extractAllImages())
    {
        std::string name = nameOr(*images, "image_", imageCounter);
        item.set(std::move(name), std::shared_ptr<SharedImageSet>(std::move(images)));
    }
    const std::vector<std::unique_ptr<PointCloud>> ownedClouds = list.extractAll<PointCloud>();
    setPointCloudGroups(item, constClouds, groups);
    for (std::unique_ptr<KeypointSet>& keypoints : list.extractAll<KeypointSet>())
    {
        std::string name = nameOr(*keypoints, "kpt_set_", keypointCounter);
        item.set(std::move(name), std::move(*keypoints));
    }
    for (std::unique_ptr<BoundingBoxSet>& boxes : list.extractAll<BoundingBoxSet>())
    {
        std::string name = nameOr(*boxes, "box_set_", boxCounter);
        item.set(std::move(name), std::move(*boxes));
    }
    for (std::unique_ptr<TensorSet>& tensors : list.extractAll<TensorSet>())
    {
        std::string name = nameOr(*tensors, "tensor_", tensorCounter);
        item.set(std::move(name), std::shared_ptr<TensorSet>(std::move(tensors)));
    }
    return item;
}

namespace {

/// The kind of content an element of a data item holds, as fileElements names its source.
FileElement::Source sourceOf(const DataElement& element)
{
    if (dynamic_cast<const SISBasedElement*>(&element))
        return FileElement::ImageSet;
    if (dynamic_cast<const KeypointsElement*>(&element))
        return FileElement::KeypointSet;
    if (dynamic_cast<const BoundingBoxElement*>(&element))
        return FileElement::BoxSet;
    if (dynamic_cast<const TensorSetElement*>(&element))
        return FileElement::TensorSet;
    return FileElement::Nothing;
}

/// A place without an element.
FileElement noElement(std::string name, std::string what, bool partOfElement = false)
{
    FileElement place;
    place.name = std::move(name);
    place.what = std::move(what);
    place.partOfElement = partOfElement;
    return place;
}

/// The element that DataItem::set makes of the content under the name (it chooses the kind of an image set's
/// element), as a place; a place without one where it makes none (an image set without images, which it logs).
template <typename Content>
FileElement placeOf(std::string name, bool madeName, FileElement::Source source, std::shared_ptr<Content> content)
{
    DataItem made;
    made.set(name, std::move(content));
    FileElement place = noElement(name, fmt::format("the image set '{}', which holds no images", name));
    place.element = made.pop(name);
    if (place.element)
    {
        place.source = source;
        place.what.clear();
    }
    place.madeName = madeName;
    return place;
}

/// The place of the element made of the object, named after it or with the prefix and the counter; the element
/// takes the object over (a tensor shares the whole object through its tensor part).
template <typename T>
FileElement takePlace(std::unique_ptr<Data>& object, const char* prefix, unsigned int& counter,
                      FileElement::Source source)
{
    const bool madeName = object->name().empty();
    std::string name = nameOr(*object, prefix, counter);
    std::shared_ptr<Data> owner(object.release());
    return placeOf(std::move(name), madeName, source, std::shared_ptr<T>(owner, dynamic_cast<T*>(owner.get())));
}

/// What a data object that makes no element is, for the messages: "the mesh 'm'", "a mesh without a name".
std::string describeObject(const Data& data)
{
    std::string kind = data.kind() == Data::UNKNOWN ? std::string("data object") : Data::kindString(data.kind());
    for (char& c : kind)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return data.name().empty() ? fmt::format("a {} without a name", kind)
                               : fmt::format("the {} '{}'", kind, data.name());
}

} // namespace

std::string elementName(const Data& object)
{
    if (const auto* cloud = dynamic_cast<const PointCloud*>(&object))
        return cloud->name().empty() ? std::string() : cloudFrame(cloud->name()).set;
    return givesElement(object) ? object.name() : std::string();
}

bool givesElement(const Data& object)
{
    return dynamic_cast<const SharedImageSet*>(&object) || dynamic_cast<const PointCloud*>(&object) ||
           dynamic_cast<const KeypointSet*>(&object) || dynamic_cast<const BoundingBoxSet*>(&object) ||
           dynamic_cast<const TensorSet*>(&object) || dynamic_cast<const Tensor*>(&object);
}

std::vector<FileElement> fileElements(OwningDataList&& list, MadeNames& names)
{
    // Gathering the point clouds may throw: it happens before anything leaves the list.
    const DataList view = list.dataListView();
    const std::vector<PointCloud*> clouds = view.getPointClouds();
    const std::vector<const PointCloud*> constClouds(clouds.begin(), clouds.end());
    unsigned int unnamed = names.pointClouds;
    const std::vector<PointCloudGroup> groups = groupPointClouds(constClouds, unnamed);
    names.pointClouds = unnamed;
    std::unordered_map<const Data*, std::pair<size_t, int>> groupAndFrame;
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t frame = 0; frame < groups[g].slots.size(); ++frame)
            if (groups[g].slots[frame] >= 0)
                groupAndFrame.emplace(constClouds[groups[g].slots[frame]], std::pair(g, static_cast<int>(frame)));
    std::vector<bool> placed(groups.size(), false);

    // The point clouds stay in `objects` until every group is made of them.
    std::vector<std::unique_ptr<Data>> objects = list.extractAll<Data>(Data::UNKNOWN);
    std::vector<FileElement> places;
    for (std::unique_ptr<Data>& object : objects)
    {
        const std::string own = object->name();
        const bool madeName = own.empty();
        if (auto* item = dynamic_cast<DataItem*>(object.get()))
        {
            for (const auto& [name, element] : item->elements())
            {
                FileElement place;
                place.name = name;
                place.element = element;
                place.source = sourceOf(*element);
                places.push_back(std::move(place));
            }
        }
        else if (auto* cloud = dynamic_cast<PointCloud*>(object.get()))
        {
            // Every cloud is a frame of a group.
            const auto [g, frame] = groupAndFrame.at(cloud);
            const PointCloudGroup& group = groups[g];
            if (placed[g])
            {
                places.push_back(noElement(group.name,
                                           fmt::format("frame {} of the keypoint set '{}'", frame, group.name), true));
                continue;
            }
            placed[g] = true;
            FileElement place;
            place.name = group.name;
            place.element = groupElement(constClouds, group);
            place.source = FileElement::PointClouds;
            place.madeName = madeName;
            places.push_back(std::move(place));
        }
        else if (dynamic_cast<SharedImageSet*>(object.get()))
            places.push_back(takePlace<SharedImageSet>(object, "image_", names.images, FileElement::ImageSet));
        else if (dynamic_cast<KeypointSet*>(object.get()))
            places.push_back(takePlace<KeypointSet>(object, "kpt_set_", names.keypoints, FileElement::KeypointSet));
        else if (dynamic_cast<BoundingBoxSet*>(object.get()))
            places.push_back(takePlace<BoundingBoxSet>(object, "box_set_", names.boxes, FileElement::BoxSet));
        else if (dynamic_cast<TensorSet*>(object.get()))
            places.push_back(takePlace<TensorSet>(object, "tensor_", names.tensors, FileElement::TensorSet));
        else if (dynamic_cast<Tensor*>(object.get()))
            places.push_back(takePlace<Tensor>(object, "tensor_", names.tensors, FileElement::TensorSet));
        else
            places.push_back(noElement(own, describeObject(*object)));
    }
    return places;
}

namespace {

/// New point clouds for a keypoints element: one per frame, named by cloudName, each with copies of the element's data
/// components.
std::vector<std::unique_ptr<Data>> pointCloudsOf(const std::string& name, const KeypointsElement& element)
{
    std::vector<PointCloud> clouds = KeypointSet::keypointsToPointClouds(*element.keypoints());
    std::vector<std::unique_ptr<Data>> result;
    for (size_t frame = 0; frame < clouds.size(); ++frame)
    {
        auto cloud = std::make_unique<PointCloud>(std::move(clouds[frame]));
        cloud->setName(cloudName(name, frame, clouds.size()));
        cloud->components().add(element.components());
        result.push_back(std::move(cloud));
    }
    return result;
}

/// The element's own content object where the view hands that out: image, box and tensor sets.
Data* ownObject(const DataElement& element)
{
    if (const auto* images = dynamic_cast<const SISBasedElement*>(&element))
        return images->sis().get();
    if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(&element))
        return boxes->boxes().get();
    if (const auto* tensors = dynamic_cast<const TensorSetElement*>(&element))
        return tensors->tensorSet().get();
    return nullptr;
}

/// The new host objects of one element, named after it; none for an element without content or of another
/// kind.
std::vector<std::unique_ptr<Data>> newObjects(const std::string& name, const DataElement& element)
{
    std::vector<std::unique_ptr<Data>> result;
    if (!element.content())
        return result;
    if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(&element))
        return pointCloudsOf(name, *keypoints);
    std::unique_ptr<Data> copy;
    if (const auto* images = dynamic_cast<const SISBasedElement*>(&element))
        copy = images->sis()->clone(SharedImageSet::ShallowCopy);
    else if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(&element))
        copy = std::make_unique<BoundingBoxSet>(*boxes->boxes());
    else if (const auto* tensors = dynamic_cast<const TensorSetElement*>(&element))
        copy = std::make_unique<TensorSet>(*tensors->tensorSet());
    if (copy)
    {
        copy->setName(name);
        result.push_back(std::move(copy));
    }
    return result;
}

/// Whether the ordering is empty or can name every element once; logs the length mismatch.
bool orderingFits(const DataItem& item, const std::vector<std::string>& ordering)
{
    if (ordering.empty() || ordering.size() == item.elements().size())
        return true;
    Log::write(Log::Error, toListCategory, "Ordering should match number of elements in data item.");
    return false;
}

void logMissingField(const std::string& name)
{
    Log::write(Log::Error, toListCategory, "Item does not contain field '{}'", name);
}

} // namespace

OwningDataList dataItemToDataList(DataItem&& item, const std::vector<std::string>& ordering)
{
    OwningDataList result;
    if (!orderingFits(item, ordering))
        return result;
    if (ordering.empty())
    {
        for (const auto& [name, element] : item.elements())
            result.add(OwningDataList(newObjects(name, *element)));
        return result;
    }
    for (const std::string& name : ordering)
    {
        const std::shared_ptr<DataElement> element = item.pop(name);
        if (!element)
        {
            logMissingField(name);
            return {};
        }
        result.add(OwningDataList(newObjects(name, *element)));
    }
    return result;
}

OwningDataList dataItemToDataList(const DataItem& item, const std::vector<std::string>& ordering)
{
    return dataItemToDataList(item.clone(DataElement::DeepCopy), ordering);
}

DataList dataItemToDataListView(const DataItem& item, const std::vector<std::string>& ordering,
                                OwningDataList& createdObjects)
{
    if (!orderingFits(item, ordering))
        return {};
    std::vector<std::pair<std::string, const DataElement*>> chosen;
    if (ordering.empty())
        for (const auto& [name, element] : item.elements())
            chosen.emplace_back(name, element.get());
    for (const std::string& name : ordering)
    {
        const DataElement* element = item.get(name);
        if (!element)
        {
            logMissingField(name);
            return {};
        }
        chosen.emplace_back(name, element);
    }

    DataList view;
    for (const auto& [name, element] : chosen)
    {
        if (!element->content())
            continue;
        if (Data* own = ownObject(*element))
        {
            own->setName(name);
            view.add(own);
            continue;
        }
        for (std::unique_ptr<Data>& created : newObjects(name, *element))
        {
            view.add(created.get());
            createdObjects.add(std::move(created));
        }
    }
    return view;
}

} // namespace Ravelith::ML::Conversion
