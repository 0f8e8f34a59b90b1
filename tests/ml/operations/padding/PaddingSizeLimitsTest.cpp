#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadDimsToNextMultipleOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>

#include <gtest/gtest.h>

#include <support/MemoryHeadroom.h>

#include "PaddingTestUtils.h"
#include "ml/operations/ProcessingError.h"

#include <functional>
#include <limits>

using namespace PaddingTesting;

TEST(PaddingSizeLimits, SizesBeyondAnImageAreRefusedNamingTheSetting)
{
    // Amounts and targets are added and rounded in 64 bits: a grid beyond what an image can hold is refused with
    // the key that asks for it, before anything is made, and the input stays as it was.
    static constexpr int largest = std::numeric_limits<int>::max();
    struct Case
    {
        std::function<std::shared_ptr<Operation>()> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { return std::make_shared<PadOperation>(Eigen::Vector2i(2000000000, 2000000000)); },
         "[ML.PadOperation] Parameter 'pad_size_x' asks for an image of 4000000010×4×3 voxels of 2 channels, more "
         "than an image can hold"},
        {[] { return std::make_shared<PadOperation>(Eigen::Vector2i(0, 0), Eigen::Vector2i(largest, 0)); },
         "[ML.PadOperation] Parameter 'pad_size_y' asks for an image of 10×2147483651×3 voxels of 2 channels, more "
         "than an image can hold"},
        // No axis beyond an int, their product beyond an image: the axis that adds the most.
        {[] {
             return std::make_shared<PadOperation>(Eigen::Vector2i(1 << 29, 0), Eigen::Vector2i(1 << 29, 1 << 29),
                                                   Eigen::Vector2i(1 << 28, 0));
         },
         "[ML.PadOperation] Parameter 'pad_size_y' asks for an image of 536870922×1073741828×268435459 voxels of 2 "
         "channels, more than an image can hold"},
        {[] { return std::make_shared<PadDimsOperation>(Eigen::Vector3i(1 << 30, 1 << 30, 1 << 30)); },
         "[ML.PadDimsOperation] Parameter 'target_dims' asks for an image of 1073741824×1073741824×1073741824 voxels "
         "of 2 channels, more than an image can hold"},
        // Rounding 10 and 4 up to a multiple of a divisor near the largest int overflowed an int.
        {[] { return std::make_shared<PadDimsToNextMultipleOperation>(Eigen::Vector3i(largest - 5, largest - 5, 1)); },
         "[ML.PadDimsToNextMultipleOperation] Parameter 'dimension_divisor' asks for an image of "
         "2147483642×2147483642×3 voxels of 2 channels, more than an image can hold"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        auto input = TestImages::set(1, 10, 4, 3, 2, PixelTypes::UBYTE);
        const std::vector<double> before = elements(*input);
        EXPECT_EQ(OperationTesting::processingError(*c.make(), input), c.message);
        EXPECT_EQ(elements(*input), before);
        EXPECT_EQ(input->get(0)->descriptor().dimensions(), Eigen::Vector3i(10, 4, 3));
    }
}

TEST(PaddingSizeLimits, AMultipleBeyondAnIntIsRefused)
{
    try
    {
        PadDimsToNextMultipleOperation({1500000000, 1, 1}).calculateTargetDims({2000000000, 1, 1});
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.PadDimsToNextMultipleOperation] Parameter 'dimension_divisor' asks for an image of "
                               "3000000000×1×1 voxels, more than an image can hold");
    }
}

TEST(PaddingSizeLimits, PaddingWithoutMemoryEndsTheSequenceWithTheSizeItNeeded)
{
    // A grid that an image can hold but memory cannot: in a process of its own that may map only 64 MiB more than
    // it holds, the sequence ends with the step's name and the image it could not make.
    TestSupport::expectWithMemoryHeadroom(std::size_t(64) << 20, [] {
        OperationsSequence sequence(std::vector<std::shared_ptr<Operation>>{std::make_shared<PadDimsOperation>(
                                        Eigen::Vector3i(1024, 1024, 512))},
                                    {});
        DataItem item;
        item.set("image", TestImages::set(1, 10, 4, 3, 1, PixelTypes::UBYTE));
        const Status status = sequence.process(item, Phase::Always);
        return status.message == "In OperationsSequence: [(0: PadDimsOperation), ]\nError at operation 0: "
                                 "PadDimsOperation: no memory for an image of 1024×1024×512 uint8 voxels (1 channel, "
                                 "512.0 MiB)";
    });
}
