#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Keeps the largest connected components of the foreground of every frame.
///
/// A voxel is foreground when the real value of one of its channels exceeds "threshold"; voxels connect through
/// faces, edges and corners (26 neighbours in 3-D, 8 in 2-D). Of the components whose voxel count lies within
/// ["minSize", "maxSize"] (−1: no bound on that side), the "numComponents" largest stay (ties: the one met first
/// in scan order; a count below 1 keeps them all). The output has the input's frames, sizes, channels and pixel
/// type, without intensity mapping: 1 on every voxel of a kept component ("labelComponents": the component's
/// rank, 1 for the largest), 0 elsewhere. "useGPU" is recorded only: everything runs on the CPU.
class ConnectedComponentsAlgorithm : public Algorithm
{
public:
    explicit ConnectedComponentsAlgorithm(SharedImageSet* input = nullptr);
    ~ConnectedComponentsAlgorithm() override;

    void setInput(SharedImageSet* input) { m_input = input; }
    SharedImageSet* input() const { return m_input; }

    /// IncompleteInput without an input or with an empty one, Unsupported for an unknown pixel type.
    void compute() override;
    /// The components of the last successful run (once); empty otherwise.
    OwningDataList takeOutput() override;

    Parameter<float> p_threshold{"threshold", 0.5f, this};
    Parameter<int> p_minSize{"minSize", -1, this};
    Parameter<int> p_maxSize{"maxSize", -1, this};
    Parameter<int> p_numComponents{"numComponents", 1, this};
    Parameter<bool> p_labelComponents{"labelComponents", false, this};
    Parameter<int> p_useGPU{"useGPU", 0, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
