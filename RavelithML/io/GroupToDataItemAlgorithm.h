#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Data/DataList.h>

namespace Ravelith::ML {

/// Gathers the data it is created on (image sets, point clouds, keypoint, box and tensor sets, and the elements of
/// data items) into one data item, built by the automatic mode of Conversion::dataListToDataItem, the elements of
/// the data items following, item by item. Registered as "GroupToDataItem".
class GroupToDataItemAlgorithm : public Algorithm
{
public:
    /// Keeps the entries of the list (not owned); warns under "ML.GroupToDataItemAlgorithm" when some of them
    /// cannot be part of the item.
    explicit GroupToDataItemAlgorithm(DataList data);
    ~GroupToDataItemAlgorithm() override;

    /// True when at least one entry is compatible; then, given a target, creates an algorithm on the whole list
    /// that the caller owns.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Replaces the output by the data item of the input. Errors of the conversion pass, among them its refusal
    /// of two data objects that would become elements of one name (DataItem::merge's for an element of a data item
    /// that takes a name taken); the output is empty after one.
    void compute() override;
    /// The output (one data item after compute); empty afterwards.
    OwningDataList takeOutput() override;

private:
    DataList m_input;
    OwningDataList m_output;
};

} // namespace Ravelith::ML
