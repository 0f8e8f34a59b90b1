#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Data/DataList.h>

#include <map>
#include <string>
#include <vector>

namespace Ravelith::ML::Conversion {

// Host data lists and data items are converted into each other by name: every element becomes a host object
// named after it and every host object an element named after it. A keypoint set travels as one point cloud per
// frame, named by cloudName and regrouped by cloudFrame, so that every set comes back under its own name, whatever
// characters it holds. Unnamed objects get the prefix of their kind ("image_", "pcl_", "kpt_set_", "box_set_", and
// "tensor_set_" or "tensor_") and a counter per kind.

/// A keypoint set and one of its frames, as the name of a point cloud gives them.
struct CloudFrame
{
    std::string set;
    int frame = 0;
};

/// What a point cloud's name stands for: a name that ends in "<set>/pcl_<frame>" at its last "/pcl_", the set's
/// name not empty and the frame written in decimal as cloudName writes it (digits alone, without a leading zero, at
/// most maxFramesOrChannels), is that frame of that set ("lung/pcl_3": frame 3 of lung); any other name is frame 0
/// of the set of the whole name ("lung", "lung/left", "kp/pcl_07").
CloudFrame cloudFrame(const std::string& cloudName);

/// The name of the point cloud of frame `frame` of the keypoint set `set` of `frames` frames, which cloudFrame reads
/// back as that frame of that set: the set's own name for a set of one frame whose name cloudFrame takes whole,
/// "<set>/pcl_<frame>" otherwise (a set of one frame named "kp/pcl_7" gives "kp/pcl_7/pcl_0").
std::string cloudName(const std::string& set, size_t frame, size_t frames);

/// The data item of the list, which stays untouched. With an empty map every image set, point-cloud group,
/// keypoint set, box set and tensor set becomes an element, in that order of kinds (a list of just one data
/// item gives its clone). Otherwise the map chooses: key = element name, value = name of the data object (a point
/// cloud a keypoint set of one frame), in key order; a name that no object has names the keypoint set that point
/// clouds named by cloudName store, whole (a DataItemException for two clouds of one frame of it). Messages go to
/// "ML.Conversion.dataListToDataItem". With an empty map, two objects that would become elements of one name (their own
/// or a generated one), or two point clouds of one frame of a set, throw DataItemException before anything is
/// converted: no element replaces another.
DataItem dataListToDataItem(const DataList& list, const std::map<std::string, std::string>& fieldsToDataNames);
/// The same, taking the converted objects out of the list instead of copying them (point clouds named by the
/// map stay in it). A map naming one data object twice gives an empty item and leaves the list untouched.
DataItem dataListToDataItem(OwningDataList&& list, const std::map<std::string, std::string>& fieldsToDataNames);
/// The objects that such a conversion left in the list (none takes a place in the item: a second item, a mesh), in
/// words naming how many and the first; empty when it took them all.
std::string leftInTheList(const OwningDataList& list);

/// One place of what a list of data objects holds, as fileElements gives it: an element, or a data object that makes
/// none.
struct FileElement
{
    /// What the element is made of, in the order in which the automatic mode of dataListToDataItem gives the kinds.
    enum Source : int
    {
        ImageSet = 0,
        PointClouds = 1,
        KeypointSet = 2,
        BoxSet = 3,
        TensorSet = 4,
        Nothing = 5,
    };

    /// The element's name: the object's own, an element's of a data item, or one made as the automatic mode makes it.
    std::string name;
    /// Null where the place holds no element; `what` then says what it holds.
    std::shared_ptr<DataElement> element;
    Source source = Nothing;
    /// Whether the name was made for an object without one.
    bool madeName = false;
    /// Where there is no element: what the place holds, as "the mesh 'm'" or "frame 1 of the keypoint set 'kp'".
    std::string what;
    /// Where there is no element: whether the place is one of the point clouds of an element of an earlier place.
    bool partOfElement = false;
};

/// The name of the element that the object gives of its own name in the automatic mode: its name, or for a point
/// cloud that of its keypoint set (cloudFrame); empty for an object without a name and for one that gives no element
/// of its own (a mesh, a data item).
std::string elementName(const Data& object);

/// Whether the object gives an element of its own in the automatic mode: an image set, a point cloud, a keypoint, box
/// or tensor set, or a tensor (not a data item, whose elements are its own, nor a mesh).
bool givesElement(const Data& object);

/// The counters of the names made for objects without one ("image_0", "pcl_0", "kpt_set_0", "box_set_0",
/// "tensor_0"). Handed to fileElements for one list after another, they name the objects of all of them as the
/// automatic mode names them in one list that holds them all.
struct MadeNames
{
    unsigned int images = 0;
    unsigned int pointClouds = 0;
    unsigned int keypoints = 0;
    unsigned int boxes = 0;
    unsigned int tensors = 0;
};

/// What a file holds as elements: one place per data object of the list, in its order, taking the objects out of it.
/// A data item gives its elements, in their order, one place each; an image set, a keypoint, box or tensor set and a
/// tensor one element each, named after the object or as the automatic mode names it; the point clouds of one
/// keypoint set (one per frame, named as cloudName names them) the set whole, gathered as the automatic mode gathers
/// it, at the place of the first of them, where the places of the others hold no element of their own. Any other
/// object (a mesh) holds a place without an element. The names are not checked: two places may give one name. Throws
/// what gathering the point clouds throws (DataItemException for two clouds of one frame) before anything leaves the
/// list.
std::vector<FileElement> fileElements(OwningDataList&& list, MadeNames& names);

/// New host objects for the elements of the item, named after them: image sets cloned sharing their images,
/// one point cloud per keypoint frame (named by cloudName), copies of box and tensor sets. A non-empty ordering names
/// every element once and sets the order; the named elements are taken out of the item. A wrong ordering is logged
/// under "ML.Conversion.dataItemToDataList" and gives an empty list.
OwningDataList dataItemToDataList(DataItem&& item, const std::vector<std::string>& ordering);
/// The same on a clone; the item is not changed.
OwningDataList dataItemToDataList(const DataItem& item, const std::vector<std::string>& ordering);
/// A list of the item's own image, box and tensor sets (given the element names as data names) and of new
/// point clouds for its keypoint elements, which are added to `createdObjects`; the list is valid while the
/// item and `createdObjects` hold them.
DataList dataItemToDataListView(const DataItem& item, const std::vector<std::string>& ordering,
                                OwningDataList& createdObjects);

} // namespace Ravelith::ML::Conversion
