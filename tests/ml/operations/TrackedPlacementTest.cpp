#include "TestOperations.h"

#include <RavelithML/operations/channels/OneHotOperation.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>

using namespace OperationTesting;

namespace {

Eigen::Matrix4d pose(double x, double y, double angle)
{
    return (Eigen::Translation3d(x, y, 0.0) * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ())).matrix();
}

/// A label map of two frames whose own matrices differ from where the tracking in use places them.
std::shared_ptr<TrackedSharedImageSet> trackedLabels()
{
    auto set = std::make_shared<TrackedSharedImageSet>();
    for (int f = 0; f < 2; ++f)
    {
        auto frame = std::make_shared<SharedImage>(MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 1, 1)));
        frame->setMatrix(pose(100.0 + f, 50.0, 0.0));
        set->add(frame);
    }
    auto tracking = std::make_unique<TrackingSequence>("probe");
    tracking->add(pose(1.0, 2.0, 0.3));
    tracking->add(pose(-4.0, 3.0, -0.2));
    set->addTracking(std::move(tracking));
    set->setUseTracking(0);
    set->setModality(Data::LABEL);
    return set;
}

} // namespace

TEST(TrackedPlacement, NewFramesKeepWhereTheTrackingPlacedTheInputFrames)
{
    LogLevel level;
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<SharedImageSet>(std::shared_ptr<SharedImageSet>)> run;
        std::vector<int> sources;
    };
    const std::vector<Case> cases = {
        {"OneHot", [](auto s) { return OneHotOperation(2, true, false).processImages(s); }, {0, 1}},
        {"SelectChannels", [](auto s) { return SelectChannelsOperation({0}).processImages(s); }, {0, 1}},
        {"MakeFloat", [](auto s) { return MakeFloatOperation().processImages(s); }, {0, 1}},
        {"NormalizeUniform", [](auto s) { return NormalizeUniformOperation().processImages(s); }, {0, 1}},
        {"ExtractSubset", [](auto s) { return ExtractSubsetOperation({1, 0}).processImages(s); }, {1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<TrackedSharedImageSet> input = trackedLabels();
        std::vector<Eigen::Matrix4d> placed;
        for (int f = 0; f < input->size(); ++f)
            placed.push_back(input->matrix(f));
        const std::shared_ptr<SharedImageSet> output = c.run(input);
        ASSERT_TRUE(output);
        ASSERT_EQ(output->size(), static_cast<int>(c.sources.size()));
        for (int f = 0; f < output->size(); ++f)
            EXPECT_TRUE(output->matrix(f).isApprox(placed[static_cast<size_t>(c.sources[static_cast<size_t>(f)])],
                                                   1e-12))
                << "frame " << f << ":\n"
                << output->matrix(f);
    }
}

TEST(TrackedPlacement, ExtractSubsetKeepsThePlacementOfASequenceThatIsNotOneToOne)
{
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
