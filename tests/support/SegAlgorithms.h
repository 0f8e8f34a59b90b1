#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Properties.h>

#include <memory>
#include <vector>

namespace Ravelith {
class AlgorithmFactory;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::TestSupport {

/// Stands in for the segmentation plug-in's "Seg.ConvolutionalCRF": created on a list of two image sets (label
/// set, reference set), it records what it receives and hands back a clone of the label set.
class RecordingConvolutionalCRF : public Algorithm
{
public:
    /// What the algorithms of this class received, for the test to read.
    struct Record
    {
        std::vector<Data*> data; ///< the creation list, in its order
        Properties properties;   ///< the last configuration
        int configureCalls = 0;
        int computeCalls = 0;
        int takeOutputCalls = 0;
    };
    static Record& record();
    /// The status that later runs end with (0 by default); a failed run gives no output.
    static int& nextStatus();
    /// Clears the record and sets the next status back to 0.
    static void reset();

    explicit RecordingConvolutionalCRF(const DataList& data);
    ~RecordingConvolutionalCRF() override;

    /// Compatible with exactly two image sets.
    static bool createCompatible(const DataList& data, Algorithm** created);

    bool configure(const Properties* properties) override;
    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet* m_labels = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

/// While it lives, the registry holds an algorithm factory named "Seg" offering what the command-line host's
/// segmentation plug-in offers ("Seg.LabelToMesh" and "Seg.FillLabelmapHoles", the platform's LabelToMeshAlgorithm
/// and LabelMapFillHolesAlgorithm), then "Seg.ConvolutionalCRF" (RecordingConvolutionalCRF), as the segmentation
/// plug-in would; it takes the factory out again when destroyed.
class SegPluginGuard
{
public:
    SegPluginGuard();
    ~SegPluginGuard();
    SegPluginGuard(const SegPluginGuard&) = delete;
    SegPluginGuard& operator=(const SegPluginGuard&) = delete;

private:
    AlgorithmFactory* m_factory = nullptr;
};

} // namespace Ravelith::TestSupport
