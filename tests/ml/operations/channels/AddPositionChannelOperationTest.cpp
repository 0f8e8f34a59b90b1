/*
 * Checks the operation that appends three channels with the normalised x, y and z position of each
 * voxel. It computes on the CPU: forcing the GPU is an error, while preferring it logs a notice
 * and continues on the CPU. One operation object serves several sets in turn, so what it keeps
 * between calls must not depend on the size of an earlier set.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/channels/AddPositionChannelOperation.h>

#include "ml/operations/PointwiseTesting.h"

using namespace PointwiseTesting;

TEST(AddPositionChannel, AppendsPixelCoordinates)
{
    auto set = std::make_shared<SharedImageSet>(makeImage<float>(4, 2, 1, 1, [](int, int, int, int) { return 9; }));
    AddPositionChannelOperation op;
    EXPECT_EQ(op.computingDevice(), ComputingDevice::ForceCPU);
    auto out = op.processImages(set);
    ASSERT_TRUE(out);
    ASSERT_NE(out, set);
    ASSERT_EQ(out->get(0)->descriptor().channels(), 4);
    EXPECT_EQ(set->get(0)->descriptor().channels(), 1);
    std::vector<double> want;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            want.insert(want.end(), {9, -1 + 0.5 * x, y == 0 ? -1.0 : 0.0, -1});
    EXPECT_EQ(stored(*out), want);

    // The algorithm is kept and reused for the next set.
    auto again = op.processImages(std::make_shared<SharedImageSet>(makeImage<float>(2, 2, 2, 2, pattern<float>)));
    EXPECT_EQ(again->get(0)->descriptor().channels(), 5);
}

TEST(AddPositionChannel, DevicesAndEmptyInput)
{
    auto set = [] { return std::make_shared<SharedImageSet>(makeImage<uint8_t>(2, 2, 1, 1, pattern<uint8_t>)); };
    AddPositionChannelOperation op;
    op.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf([&] { op.processImages(set()); }),
              "[ML.AddPositionChannelOperation] was forced to run on GPU but is not implemented for that yet.");

    Log::CaptureSink log;
    op.setComputingDevice(ComputingDevice::GPUIfOpenGl);
    EXPECT_EQ(op.processImages(set())->get(0)->descriptor().channels(), 4);
    op.processImages(set());
    // Two runs, one message: the notice is not repeated by the same operation.
    EXPECT_EQ(log.count("not implemented on GPU, downloading image to CPU."), 1u);

    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
}

TEST(AddPositionChannel, BuiltByNameKeepsItsSettings)
{
    auto op = makeUniqueOperation<AddPositionChannelOperation>(std::nullopt);
    ASSERT_TRUE(op);
    // Built without properties, the operation has no settings to report; given properties are kept
    // and can be read back, as checked below.
    EXPECT_TRUE(op->settings().isEmpty());
    Properties p;
    p.setParam("device", std::string("gpu_if_opengl"));
    auto configured = makeUniqueOperation<AddPositionChannelOperation>(p);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->computingDevice(), ComputingDevice::GPUIfOpenGl);
    EXPECT_TRUE(configured->settings().contains("device"));
}
