/*
 * Checks that operations which build new frames keep each frame where the input set reported it,
 * even when a tracking sequence overrides the frames' own matrices. The first test runs each
 * operation on a tracked label map and on an untracked twin that carries the same placement in its
 * frame matrices, then compares the resulting matrices. Any shift the operation itself causes, as
 * cropping does, is therefore on both sides and needs no formula here. The second test covers
 * subset extraction when the sequence length differs from the frame count, and compares directly
 * with the input's matrices.
 */
#include "TestOperations.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/channels/MorphologicalFilterOperation.h>
#include <RavelithML/operations/channels/OneHotOperation.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/operations/cropping/CropAroundLabelMapOperation.h>
#include <RavelithML/operations/cropping/CropOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>

using namespace OperationTesting;

namespace {

// The product applies the rotation about z first (angle in radians) and then the translation, so
// pose(1, 2, 0.3) still sends the origin to (1, 2, 0).
Eigen::Matrix4d pose(double x, double y, double angle)
{
    return (Eigen::Translation3d(x, y, 0.0) * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ())).matrix();
}

/// A frame of a label map with one voxel of label 1.
std::shared_ptr<SharedImage> labelFrame()
{
    auto image = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 1, 1));
    // Index 5 = 1 * 4 + 1 is the second pixel of the second row. The label must be present for the
    // operations that look for a component or crop around label 1.
    static_cast<uint8_t*>(image->data())[5] = 1;
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
}

/// A label map of two frames whose own matrices differ from where the tracking in use places them.
std::shared_ptr<TrackedSharedImageSet> trackedLabels()
{
    auto set = std::make_shared<TrackedSharedImageSet>();
    for (int f = 0; f < 2; ++f)
    {
        auto frame = labelFrame();
        // The own matrices lie about 100 units away in x from the tracked poses, so a result that
        // fell back to them would miss the tolerance by far.
        frame->setMatrix(pose(100.0 + f, 50.0, 0.0));
        set->add(frame);
    }
    auto tracking = std::make_unique<TrackingSequence>("probe");
    // One entry for each frame, with different shifts and angles, so that a mix-up between the two
    // frames also changes the matrices.
    tracking->add(pose(1.0, 2.0, 0.3));
    tracking->add(pose(-4.0, 3.0, -0.2));
    set->addTracking(std::move(tracking));
    // Index 0 selects the sequence just added, the only one in the set. From here on matrix(f) of
    // the set no longer equals the frame's own matrix.
    set->setUseTracking(0);
    set->setModality(Data::LABEL);
    return set;
}

/// The same label map untracked: its frames' own matrices are where the tracking placed them.
std::shared_ptr<SharedImageSet> untrackedTwin(const SharedImageSet& tracked)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < tracked.size(); ++f)
    {
        auto frame = labelFrame();
        // Asks the set, not the frame, for the matrix: this is the pose with the tracking applied,
        // stored here as the frame's own.
        frame->setMatrix(tracked.matrix(f));
        set->add(frame);
    }
    set->setModality(Data::LABEL);
    return set;
}

/// The label map of an item of that one element after the operation ran on the item.
std::shared_ptr<SharedImageSet> processedItem(Operation&& operation, std::shared_ptr<SharedImageSet> labels)
{
    // Goes through process() on a whole item and reads the set back from the element afterwards,
    // since the operation may put a new set there instead of changing the one passed in.
    DataItem item;
    item.set("label", std::move(labels));
    operation.process(item);
    return dynamic_cast<ImageElement*>(item.get("label"))->sis();
}

} // namespace

TEST(TrackedPlacement, NewFramesKeepWhereTheTrackingPlacedTheInputFrames)
{
    LogLevel level;
    struct Case
    {
        const char* name;
        // Takes the base class pointer, so the tracked set and its untracked twin go through
        // exactly the same call.
        std::function<std::shared_ptr<SharedImageSet>(std::shared_ptr<SharedImageSet>)> run;
    };
    const std::vector<Case> cases = {
        {"OneHot", [](auto s) { return OneHotOperation(2, true, false).processImages(s); }},
        {"SelectChannels", [](auto s) { return SelectChannelsOperation({0}).processImages(s); }},
        {"MakeFloat", [](auto s) { return MakeFloatOperation().processImages(s); }},
        {"NormalizeUniform", [](auto s) { return NormalizeUniformOperation().processImages(s); }},
        {"ExtractSubset",
         [](auto s) {
             // Reverses the two frames, so the poses have to move along with their images.
             return ExtractSubsetOperation({1, 0}).processImages(s);
         }},
        {"ResampleDims", [](auto s) { return ResampleDimsOperation(Eigen::Vector3i(8, 6, 1)).processImages(s); }},
        {"KeepLargestComponent", [](auto s) { return KeepLargestComponentOperation().processImages(s); }},
        {"MorphologicalFilter", [](auto s) { return MorphologicalFilterOperation().processImages(s); }},
        {"Crop",
         [](auto s) { return CropOperation(Eigen::Vector3i(2, 2, 1), Eigen::Vector3i(1, 1, 0)).processImages(s); }},
        {"CropAroundLabelMap", [](auto s) { return processedItem(CropAroundLabelMapOperation({1}, 0, false), s); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The frames of the result lie where those of the operation on the untracked twin lie.
        const std::shared_ptr<TrackedSharedImageSet> input = trackedLabels();
        // The twin is built and processed before the operation sees the tracked input, because an
        // operation may work in place and the twin must copy the untouched poses. The input is
        // also made anew for each case.
        const std::shared_ptr<SharedImageSet> expected = c.run(untrackedTwin(*input));
        const std::shared_ptr<SharedImageSet> output = c.run(input);
        ASSERT_TRUE(output && expected);
        ASSERT_EQ(output->size(), expected->size());
        for (int f = 0; f < output->size(); ++f)
            EXPECT_TRUE(output->matrix(f).isApprox(expected->matrix(f), 1e-12)) << "frame " << f << ":\n"
                                                                                << output->matrix(f);
    }
}

TEST(TrackedPlacement, ExtractSubsetKeepsThePlacementOfASequenceThatIsNotOneToOne)
{
    // Expected placement is read from the input set itself, so the test holds without spelling out
    // how calibration and entries combine.
    LogLevel level;
    // In use: an empty sequence (the frames' own matrices place them), and one entry for three frames (it
    // places every frame).
    for (const int entries : {0, 1})
    {
        SCOPED_TRACE(entries);
        auto input = std::make_shared<TrackedSharedImageSet>();
        for (int f = 0; f < 3; ++f)
        {
            auto frame = std::make_shared<SharedImage>(MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 1, 1)));
            frame->setMatrix(pose(100.0 + f, 50.0, 0.0));
            input->add(frame);
        }
        auto tracking = std::make_unique<TrackingSequence>("probe");
        tracking->setCalibration(pose(0.5, 0.0, 0.1));
        for (int e = 0; e < entries; ++e)
            tracking->add(pose(1.0, 2.0, 0.3));
        input->addTracking(std::move(tracking));
        input->setUseTracking(0);
        // Output frame 0 comes from input frame 2 and output frame 1 from input frame 0. With the
        // empty sequence their x shifts are 102 and 100, so order matters; with one entry both
        // frames share a single placement.
        const std::vector<int> subset = {2, 0};
        const std::shared_ptr<SharedImageSet> output = ExtractSubsetOperation(subset).processImages(input);
        ASSERT_TRUE(output);
        ASSERT_EQ(output->size(), 2);
        for (int f = 0; f < output->size(); ++f)
            EXPECT_TRUE(output->matrix(f).isApprox(input->matrix(subset[static_cast<size_t>(f)]), 1e-12))
                << "frame " << f << ":\n"
                << output->matrix(f);
    }
}
