/*
 * Merges a mixed list of data into one DataItem and holds it until the caller takes it.
 * createCompatible admits a list as soon as one entry fits, and the constructor merely warns about
 * the others. compute clones the data items, sends the rest through the conversion and merges the
 * parts.
 */
#include <RavelithML/io/GroupToDataItemAlgorithm.h>

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <iterator>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Ravelith::ML {

namespace {

bool isCompatible(const Data* data)
{
    // This test must come first, since typeid on a dereferenced null pointer throws.
    if (!data)
        return false;
    const std::type_info& type = typeid(*data);
    // The typeid comparisons match the exact class, so a class derived from KeypointSet does not
    // count, whereas anything derived from Tensor does through the cast.
    return type == typeid(SharedImageSet) || type == typeid(KeypointSet) || type == typeid(PointCloud) ||
           type == typeid(TensorSet) || type == typeid(BoundingBoxSet) || dynamic_cast<const Tensor*>(data) ||
           type == typeid(DataItem);
}

} // namespace

GroupToDataItemAlgorithm::GroupToDataItemAlgorithm(DataList data) : m_input(std::move(data))
{
    if (!std::all_of(m_input.begin(), m_input.end(), isCompatible))
        Log::write(Log::Warning, "ML.GroupToDataItemAlgorithm",
                   "Some of the input data are not compatible with this algorithm. The output DataItem will not "
                   "include them.");
}

GroupToDataItemAlgorithm::~GroupToDataItemAlgorithm() = default;

bool GroupToDataItemAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (!std::any_of(data.begin(), data.end(), isCompatible))
        return false;
    if (created)
        *created = new GroupToDataItemAlgorithm(data);
    return true;
}

void GroupToDataItemAlgorithm::compute()
{
    m_output.clear();
    // A data item among the data gives its elements: they follow those of the other data, item by item.
    DataList others;
    std::vector<DataItem> items;
    // The items are deep copies because merge consumes its parts, while the input is not owned
    // here.
    for (Data* data : m_input)
        if (const auto* item = dynamic_cast<const DataItem*>(data))
            items.push_back(item->clone(DataElement::DeepCopy));
        else
            others.add(data);
    std::vector<DataItem> parts;
    // The conversion is left out only when the input consists of data items alone; an empty input
    // still goes through it. One image set and two data items make three parts, the image set's
    // first.
    if (!others.empty() || items.empty())
        parts.push_back(Conversion::dataListToDataItem(others, {}));
    std::move(items.begin(), items.end(), std::back_inserter(parts));
    m_output.add(std::make_unique<DataItem>(DataItem::merge(std::move(parts))));
    setStatus(Success);
}

OwningDataList GroupToDataItemAlgorithm::takeOutput()
{
    // The exchange leaves an empty list behind, so a second call without another compute returns
    // nothing.
    return std::exchange(m_output, OwningDataList());
}

} // namespace Ravelith::ML
