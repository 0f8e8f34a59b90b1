#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Grey-level morphology on every frame and channel of an image set: dilation (the largest value of the
/// neighbourhood), erosion (the smallest), opening (erosion, then dilation) and closing (dilation, then
/// erosion). The neighbourhood holds the voxels within the operation size of the centre under the L1 distance
/// (a diamond) or the L∞ distance (a box); voxels outside the image do not count. 2-D frames stay 2-D.
///
/// The result is a new set (same frames, placement and set attributes) unless in-place is on, in which case the
/// input is changed and no output is given. The device flag is kept for callers; the work runs on the CPU.
/// Status: IncompleteInput without input, Unsupported for an unknown pixel type, mode or distance.
class MorphologicalOperationsAlgorithm : public Algorithm
{
public:
    enum Mode : int
    {
        Dilation = 0,
        Erosion = 1,
        Opening = 2,
        Closing = 3,
    };
    enum Distance : int
    {
        L1 = 0,
        LInf = 1,
    };

    explicit MorphologicalOperationsAlgorithm(SharedImageSet* input = nullptr);
    ~MorphologicalOperationsAlgorithm() override;

    /// Created on a data list holding exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* input) { m_input = input; }
    void setInPlace(bool inPlace) { m_inPlace = inPlace; }
    void setOpSize(int size) { m_opSize = size; }
    void setDistance(int distance) { m_distance = distance; }
    void setOperationMode(int mode) { m_mode = mode; }
    void setUseCPU(bool useCPU) { m_useCPU = useCPU; }

    bool inPlace() const { return m_inPlace; }
    int opSize() const { return m_opSize; }
    int distance() const { return m_distance; }
    int operationMode() const { return m_mode; }
    bool useCPU() const { return m_useCPU; }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet* m_input = nullptr;
    bool m_inPlace = false;
    int m_opSize = 1;
    int m_distance = L1;
    int m_mode = Dilation;
    bool m_useCPU = false;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
