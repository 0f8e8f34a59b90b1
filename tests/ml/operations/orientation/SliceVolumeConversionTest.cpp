/*
 * Checks the pair of operations that stack 2D frames into one volume and cut a volume back into
 * frames, mainly by running one on the other's result and comparing voxels with the start. The
 * tests call processImages directly for image sets and process for a DataItem holding points or
 * boxes, which both operations refuse. They also fix what happens for a bad axis, unsuitable
 * frames and the GPU device settings, where a forced GPU is an error and a conditional one falls
 * back to the CPU.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/orientation/ConvertSlicesToVolumeOperation.h>
#include <RavelithML/operations/orientation/ConvertVolumeToSlicesOperation.h>

using namespace OrientationTesting;

TEST(SliceVolumeConversion, SlicesToVolumeAndBack)
{
    // The sink has to exist before the first operation runs, since the check for a silent run
    // further down covers the conversions above it.
    Log::CaptureSink log;
    auto stack = TestImages::set(20, 64, 64);
    // The axis letter is accepted in either case. The 20 frames of 64×64 become one 64×64×20
    // volume, and slicing that along the same axis must give the 20 frames back in their old
    // order.
    for (const std::string axis : {"z", "Z"})
    {
        ConvertSlicesToVolumeOperation toVolume(axis);
        EXPECT_TRUE(toVolume.doesNotModifyInput());
        const auto volume = toVolume.processImages(stack);
        ASSERT_EQ(volume->size(), 1);
        EXPECT_EQ(volume->mem(0)->descriptor().dimensions(), Eigen::Vector3i(64, 64, 20));
        // The input stack must still hold its 20 frames, in line with doesNotModifyInput; the
        // later conversions in this test use it again.
        EXPECT_EQ(stack->size(), 20);

        ConvertVolumeToSlicesOperation toSlices(axis);
        const auto slices = toSlices.processImages(volume);
        ASSERT_EQ(slices->size(), 20);
        EXPECT_EQ(slices->mem(7)->descriptor().dimensions(), Eigen::Vector3i(64, 64, 1));
        EXPECT_TRUE(sameVoxels(*slices, *stack));
    }
    // Along x the volume is 20×64×64.
    ConvertSlicesToVolumeOperation alongX("x");
    EXPECT_EQ(alongX.processImages(stack)->mem(0)->descriptor().dimensions(), Eigen::Vector3i(20, 64, 64));
    // The devices the constructors choose run silently.
    EXPECT_FALSE(log.contains("downloading image to CPU"));

    // A single frame has nothing to stack, whatever the axis.
    auto single = TestImages::set(1, 4, 4);
    // A wrong axis passes the constructor and is reported only when there is something to stack.
    // With one frame the operation hands back the very same set, so the axis is not looked at.
    ConvertSlicesToVolumeOperation badAxis("w");
    EXPECT_EQ(badAxis.processImages(single), single);
}

TEST(SliceVolumeConversion, Errors)
{
    LogLevel level;
    auto stack = TestImages::set(3, 4, 4);
    auto volume = TestImages::set(1, 4, 4, 3);
    const std::string axisError = "Incorrect axis parameter (must be 'x', 'y' or 'z')";
    // Three frames are needed here: with a single one the stacking would return early and the
    // wrong axis would go unnoticed.
    ConvertSlicesToVolumeOperation toVolume("w");
    EXPECT_EQ(errorOf([&] { toVolume.processImages(stack); }), "[ML.ConvertSlicesToVolumeOperation] " + axisError);
    ConvertVolumeToSlicesOperation toSlices("xy");
    EXPECT_EQ(errorOf([&] { toSlices.processImages(volume); }), "[ML.ConvertVolumeToSlicesOperation] " + axisError);

    ConvertVolumeToSlicesOperation slices;
    EXPECT_EQ(errorOf([&] { slices.processImages(stack); }),
              "[ML.ConvertVolumeToSlicesOperation] Cannot process image set with multiple images");

    // Frames of different sizes cannot be stacked.
    auto mixed = TestImages::set(2, 4, 4);
    // The third frame is 5×4 after two of 4×4, so the frames have no common slice size.
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 5, 4)));
    ConvertSlicesToVolumeOperation combine;
    EXPECT_EQ(errorOf([&] { combine.processImages(mixed); }),
              "[ML.ConvertSlicesToVolumeOperation] Error in volume recombination");

    // A valid stack and the default axis leave the device as the only reason to fail.
    ConvertSlicesToVolumeOperation gpuVolume;
    gpuVolume.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf([&] { gpuVolume.processImages(stack); }),
              "[ML.ConvertSlicesToVolumeOperation] was forced to run on GPU but is not implemented for that yet.");
    ConvertVolumeToSlicesOperation gpuSlices;
    gpuSlices.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf([&] { gpuSlices.processImages(volume); }),
              "[ML.ConvertVolumeToSlicesOperation]  was forced to run on GPU but is not implemented for that yet.");
}

TEST(SliceVolumeConversion, GpuRequestsFallBackAndPointsAreRefused)
{
    Log::CaptureSink log;
    ConvertVolumeToSlicesOperation toSlices;
    // Unlike ForceGPU, this setting is only a preference: the operation warns, runs on the CPU and
    // still cuts the 4×4×3 volume into 3 frames.
    toSlices.setComputingDevice(ComputingDevice::GPUIfOpenGl);
    EXPECT_EQ(toSlices.processImages(TestImages::set(1, 4, 4, 3))->size(), 3);
    EXPECT_TRUE(log.contains("not implemented on GPU, downloading image to CPU.", Log::Warning,
                             "ML.ConvertVolumeToSlicesOperation"));
    ConvertSlicesToVolumeOperation toVolume;
    toVolume.setComputingDevice(ComputingDevice::GPUIfGlImage);
    EXPECT_EQ(toVolume.processImages(TestImages::set(3, 4, 4))->size(), 1);
    EXPECT_TRUE(log.contains("not implemented on GPU, downloading image to CPU.", Log::Warning,
                             "ML.ConvertSlicesToVolumeOperation"));

    DataItem item;
    // The image alone would be valid input, as the fallback above shows, so the error comes from
    // the points beside it.
    item.set("image", TestImages::set(1, 4, 4, 3));
    item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
    EXPECT_EQ(errorOf([&] { toSlices.process(item); }),
              "[ML.ConvertVolumeToSlicesOperation] This operation does not support points yet.");
    DataItem boxes;
    boxes.set("boxes", BoundingBoxSet(BoundingBoxSet::Table{{{Box{}}}}));
    EXPECT_EQ(errorOf([&] { toVolume.process(boxes); }),
              "[ML.ConvertSlicesToVolumeOperation] This operation does not support bounding boxes yet.");
}
