#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

namespace Ravelith {

class SharedImageSet;

/// Fills the holes of one label in place, frame by frame: every voxel that cannot be reached from the image
/// border without crossing a voxel of "labelValue" (moving through faces: 6 neighbours in 3-D, 4 in 2-D) takes
/// that value. Single-channel label maps only.
class LabelMapFillHolesAlgorithm : public Algorithm
{
public:
    explicit LabelMapFillHolesAlgorithm(SharedImageSet* labels = nullptr);
    ~LabelMapFillHolesAlgorithm() override;

    /// Created on a data list holding exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* labels) { m_labels = labels; }

    /// IncompleteInput without a set, Unsupported for frames of several channels or an unknown pixel type
    /// (checked before anything changes).
    void compute() override;

    Parameter<int> p_labelValue{"labelValue", 1, this};

private:
    SharedImageSet* m_labels = nullptr;
};

} // namespace Ravelith
