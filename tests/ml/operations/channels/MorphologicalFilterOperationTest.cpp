/*
 * Checks MorphologicalFilterOperation from three sides: configuration, pixel results and creation
 * by name. Configuration is judged by the numbers that op.algorithm() holds after configure(), so
 * the mode words, the size and the distance flag are tested without running the filter. The
 * filtering tests then compare small pictures on the CPU and six-channel values on the GPU. The
 * GPU test depends on a context flag set around its call, and the factory test on the family being
 * registered first.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/channels/MorphologicalFilterOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/MorphologicalOperationsAlgorithm.h>
#include <Ravelith/GL/ContextManager.h>

#include "ml/operations/ProcessingError.h"
#include "ml/operations/TestOperations.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

TEST(MorphologicalFilter, ModeWordsDistanceAndSize)
{
    // One mode word, whether configure() accepts it, and the mode number the algorithm must hold
    // afterwards.
    struct Case
    {
        std::string mode;
        bool accepted;
        int expectedMode;
    };
    // The order of the rows matters, because one operation serves them all: the refused "dilate"
    // expects 0 only since the "dilation" row before it left mode 0 behind.
    const std::vector<Case> cases = {
        {"closing", true, 3}, {"Closing", true, 3},  {"CLOSING", true, 3}, {"erosion", true, 1},
        {"Opening", true, 2}, {"dilation", true, 0}, {"dilate", false, 0}, // keeps the previous mode
    };
    MorphologicalFilterOperation op;
    EXPECT_EQ(op.algorithm().operationMode(), 0);
    EXPECT_EQ(op.p_mode.attributes().at("values"), "dilation,erosion,closing,opening");
    EXPECT_EQ(op.p_mode.type(), 9);
    // Starts from opening (2) and size 1, so the 3 and the size 2 expected in the first row must
    // come from that row's own configure call.
    op.configure([] {
        Properties p;
        p.setParam("mode", std::string("opening"));
        p.setParam("op_size", 1);
        return p;
    }());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // A fresh sink for each row keeps a message logged for one word from counting for another.
        Log::CaptureSink sink;
        LogLevel level;
        Properties p;
        p.setParam("mode", c.mode);
        p.setParam("op_size", 2);
        p.setParam("use_l1_distance", false);
        EXPECT_EQ(op.configure(p), c.accepted);
        EXPECT_EQ(op.algorithm().operationMode(), c.expectedMode);
        EXPECT_EQ(op.algorithm().opSize(), 2);
        // Distance 1 goes with use_l1_distance false; the block after the loop expects 0 for true
        // on the same object.
        EXPECT_EQ(op.algorithm().distance(), 1);
        EXPECT_FALSE(op.algorithm().inPlace());
        const std::string message = "Unknown morphological operation '" + c.mode +
                                    "', supported are ['dilation', 'erosion', 'closing', 'opening']";
        bool logged = false;
        for (const auto& entry : sink.entries())
            logged = logged || (entry.text == message && entry.category.empty() && entry.level == Log::Error);
        // Works in both directions: a refused word must log the error, and an accepted one must
        // not.
        EXPECT_EQ(logged, !c.accepted);
    }
    Properties l1;
    l1.setParam("mode", std::string("dilation"));
    l1.setParam("op_size", 1);
    l1.setParam("use_l1_distance", true);
    EXPECT_TRUE(op.configure(l1));
    EXPECT_EQ(op.algorithm().distance(), 0);
}

TEST(MorphologicalFilter, FiltersOnTheCpuAndRefusesSeveralChannelsThere)
{
    MorphologicalFilterOperation op("dilation", 1, false);
    std::shared_ptr<SharedImageSet> labels = setFrom<uint8_t>({".....", ".....", "..3..", ".....", "....."});
    std::shared_ptr<SharedImageSet> result = op.processImages(labels);
    ASSERT_TRUE(result);
    EXPECT_NE(result, labels);
    // With L1 off the single 3 grows into a full 3 x 3 block. The cross-shaped L1 neighbourhood
    // would leave the four corners of that block at zero.
    EXPECT_EQ(pictureOf<uint8_t>(*result), (std::vector<std::string>{".....", ".333.", ".333.", ".333.", "....."}));
    EXPECT_EQ(pictureOf<uint8_t>(*labels)[1], ".....");
    EXPECT_TRUE(op.algorithm().useCPU());

    EXPECT_EQ(processingError(op, TestImages::set(1, 4, 4, 1, 3)),
              "[ML.MorphologicalFilterOperation]  CPU implementation does not support multi-channel images.");

    LogLevel level;
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
}

TEST(MorphologicalFilter, SixChannelsRunOnTheGpuInBatches)
{
    GL::ContextManager::setCurrentForTesting(true);
    MorphologicalFilterOperation op("erosion", 1, true);
    // Channel c of voxel i holds 100 c + i (element i·6 + c holds start + element index).
    std::shared_ptr<SharedImageSet> image = TestImages::set(1, 3, 2, 1, 6);
    std::shared_ptr<SharedImageSet> result = op.processImages(image);
    // Reset before the first assertion that can leave the test, so a null result does not leave
    // the flag on for later tests.
    GL::ContextManager::setCurrentForTesting(false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(op.algorithm().useCPU());
    const ImageDescriptor& d = result->get(0)->descriptor();
    EXPECT_EQ(d.channels(), 6);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(3, 2, 1));
    // Erosion with the cross: each channel takes the smallest value of the voxel and its neighbours.
    for (int c = 0; c < 6; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(valueAt(*result, 0, 0 * 6 + size_t(c)), float(c));         // voxel (0, 0)
        // Voxel (1, 1) is number 1 + 1 * 3 = 4, and its cross holds voxels 1, 3, 4 and 5. The
        // smallest is voxel 1, so channel 2 gives 6 + 2 = 8; a square neighbourhood would also
        // reach voxel 0 and give 2.
        EXPECT_FLOAT_EQ(valueAt(*result, 0, 4 * 6 + size_t(c)), float(1 * 6 + c)); // voxel (1, 1): min at (1, 0)
        EXPECT_FLOAT_EQ(valueAt(*result, 0, 2 * 6 + size_t(c)), float(1 * 6 + c)); // voxel (2, 0): min at (1, 0)
    }
}

TEST(MorphologicalFilter, BuilderDefaults)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("MorphologicalFilter", std::nullopt);
    auto* op = dynamic_cast<MorphologicalFilterOperation*>(created.get());
    // Covers two failures, as the cast yields null both for a missing operation and for one of
    // another type.
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "MorphologicalFilterOperation");
    EXPECT_EQ(op->processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(op->p_mode.value(), "dilation");
    EXPECT_EQ(op->p_opSize.value(), 1);
    EXPECT_TRUE(op->p_useL1Distance.value());

    LogLevel level;
    Properties onlyDistance;
    onlyDistance.setParam("use_l1_distance", false);
    // Passing Properties is stricter than passing std::nullopt: with mode and op_size both absent,
    // no operation is created.
    EXPECT_FALSE(getCppOperationFactory()->create("MorphologicalFilter", onlyDistance));
    Properties capital;
    capital.setParam("op_size", 2);
    capital.setParam("mode", std::string("Closing"));
    EXPECT_TRUE(getCppOperationFactory()->create("MorphologicalFilter", capital));
    // Overwrites only the mode. The op_size of 2 stays in place, so the refusal is due to the word
    // alone.
    capital.setParam("mode", std::string("dilate"));
    EXPECT_FALSE(getCppOperationFactory()->create("MorphologicalFilter", capital));
}
