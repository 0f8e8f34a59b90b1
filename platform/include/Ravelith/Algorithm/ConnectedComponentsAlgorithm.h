#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Keeps the largest connected components of the foreground of every frame.
///
/// A voxel is foreground when the real value of one of its channels exceeds "Threshold"; voxels connect through
/// faces, edges and corners (26 neighbours in 3-D, 8 in 2-D). Of the components whose voxel count lies within
/// ["minSize", "maxSize"] (−1: no bound on that side), the "Number of Components" largest stay (ties: the one
/// met first in scan order; a count below 1 keeps them all). The output has the input's frames, sizes and
/// channels, without intensity mapping: 1 on every voxel of a kept component ("labelComponents": the
/// component's rank, 1 for the largest), 0 elsewhere. Its pixel type follows "16 bit precision": 0 gives
/// 8-bit unsigned, 1 16-bit unsigned, and -1 (unset, the default) the input's pixel type; ranks beyond the
/// type's range keep their low bits (the integer store rule). "useGPU" is recorded only: everything runs on
/// the CPU.
class ConnectedComponentsAlgorithm : public Algorithm
{
public:
    explicit ConnectedComponentsAlgorithm(SharedImageSet* input = nullptr);
    ~ConnectedComponentsAlgorithm() override;

    /// Created on a data list holding exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* input) { m_input = input; }
    SharedImageSet* input() const { return m_input; }

    /// IncompleteInput without an input or with an empty one, Unsupported for an unknown pixel type or a
    /// "16 bit precision" other than -1, 0 and 1.
    void compute() override;
    /// The components of the last successful run (once); empty otherwise.
    OwningDataList takeOutput() override;

    Parameter<float> p_threshold{"Threshold", 0.5f, this};
    Parameter<int> p_minSize{"minSize", -1, this};
    Parameter<int> p_maxSize{"maxSize", -1, this};
    Parameter<int> p_numComponents{"Number of Components", 1, this};
    Parameter<bool> p_labelComponents{"labelComponents", false, this};
    Parameter<int> p_useGPU{"useGPU", 0, this};
    Parameter<int> p_sixteenBitPrecision{"16 bit precision", -1, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
