#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Data/DataList.h>

#include <map>
#include <string>
#include <vector>

namespace Ravelith::ML::Conversion {

// Host data lists and data items are converted into each other by name: every element becomes a host object
// named after it and every host object an element named after it. A keypoint set of several frames travels as
// one point cloud per frame named "<element>/pcl_<frame>" and is regrouped by the text before the first "/".
// Unnamed objects get the prefix of their kind ("image_", "pcl_", "kpt_set_", "box_set_", and "tensor_set_"
// or "tensor_") and a counter per kind.

/// The data item of the list, which stays untouched. With an empty map every image set, point-cloud group,
/// keypoint set, box set and tensor set becomes an element, in that order of kinds (a list of just one data
/// item gives its clone). Otherwise the map chooses: key = element name, value = name of the data object, in
/// key order. Messages go to "ML.Conversion.dataListToDataItem"; a point cloud whose frame index is not a
/// number throws std::invalid_argument (std::out_of_range for one beyond 32 bits). With an empty map, two
/// objects that would become elements of one name (their own or a generated one), or two point clouds of one
/// frame of a group, throw DataItemException before anything is converted: no element replaces another.
DataItem dataListToDataItem(const DataList& list, const std::map<std::string, std::string>& fieldsToDataNames);
/// The same, taking the converted objects out of the list instead of copying them (point clouds named by the
/// map stay in it). A map naming one data object twice gives an empty item and leaves the list untouched.
DataItem dataListToDataItem(OwningDataList&& list, const std::map<std::string, std::string>& fieldsToDataNames);

/// New host objects for the elements of the item, named after them: image sets cloned sharing their images,
/// one point cloud per keypoint frame, copies of box and tensor sets. A non-empty ordering names every element
/// once and sets the order; the named elements are taken out of the item. A wrong ordering is logged under
/// "ML.Conversion.dataItemToDataList" and gives an empty list.
OwningDataList dataItemToDataList(DataItem&& item, const std::vector<std::string>& ordering);
/// The same on a clone; the item is not changed.
OwningDataList dataItemToDataList(const DataItem& item, const std::vector<std::string>& ordering);
/// A list of the item's own image, box and tensor sets (given the element names as data names) and of new
/// point clouds for its keypoint elements, which are added to `createdObjects`; the list is valid while the
/// item and `createdObjects` hold them.
DataList dataItemToDataListView(const DataItem& item, const std::vector<std::string>& ordering,
                                OwningDataList& createdObjects);

} // namespace Ravelith::ML::Conversion
