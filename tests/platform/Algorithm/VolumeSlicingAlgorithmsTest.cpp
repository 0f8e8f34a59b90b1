/*
 * Builds stacks of small numbered frames, combines them into a volume along each axis, cuts the
 * volume apart again and compares voxels, spacing and poses on the way. The helpers combine and
 * extract each run one algorithm and hand over its first output, so one step's result feeds the
 * next. The slices are checked against the original stack and then recombined to close the loop. A
 * second test feeds both algorithms inputs they must refuse.
 */
#include <Ravelith/Algorithm/CombineImagesAsVolumeAlgorithm.h>
#include <Ravelith/Algorithm/ExtractImagesFromVolumeAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>
#include <cstring>
#include <gtest/gtest.h>

using namespace Ravelith;

namespace {

/// `frames` 2-channel uint16 frames of w×h whose pixel (x, y) channel c holds 1000 f + 10 (y w + x) + c, spacing
/// (0.5, 2, 3), all at one oblique pose.
std::unique_ptr<SharedImageSet> frameStack(int frames, int w, int h)
{
    auto set = std::make_unique<SharedImageSet>();
    set->setName("stack");
    set->setModality(Data::LABEL);
    const Eigen::Matrix4d toWorld = Pose::eulerToMat(Eigen::Vector3d(4, -2, 7), Eigen::Vector3d(20, 0, 35));
    for (int f = 0; f < frames; ++f)
    {
        auto image = TypedImage<uint16_t>::create(ImageDescriptor(PixelTypes::USHORT, w, h, 1, 2));
        // With w = 3, pixel (1, 2) of frame 2 has index 2 * 3 + 1 = 7, so its channel 1 holds 2000
        // + 70 + 1 = 2071. Values are unique within a stack while w * h is at most 100.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 2; ++c)
                    image->setValue(static_cast<size_t>((y * w + x) * 2 + c),
                                    static_cast<uint16_t>(1000 * f + 10 * (y * w + x) + c));
        // Must precede the std::move below, which leaves image null.
        image->setSpacing(Eigen::Vector3d(0.5, 2.0, 3.0));
        auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
        shared->setMatrixToWorld(toWorld);
        set->add(shared);
    }
    return set;
}

// Reads a sample with x running fastest, then y, then z, and the channels interleaved. The cast
// and the factor 2 fit only two-channel uint16 images, as frameStack makes.
uint16_t at(const MemImage& image, int x, int y, int z, int c)
{
    const auto& d = image.descriptor();
    return static_cast<const uint16_t*>(
        image.data())[((static_cast<size_t>(z) * d.height() + y) * d.width() + x) * 2 + c];
}

std::unique_ptr<SharedImageSet> combine(SharedImageSet& frames, int axis, double spacing)
{
    CombineImagesAsVolumeAlgorithm algorithm(&frames, spacing);
    algorithm.p_axis = axis;
    algorithm.compute();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; callers
    // check the result for null themselves.
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    return algorithm.takeOutput().extractFirstImage();
}

std::unique_ptr<SharedImageSet> extract(SharedImageSet& volume, int axis)
{
    ExtractImagesFromVolumeAlgorithm algorithm(&volume);
    algorithm.p_axis = axis;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    return algorithm.takeOutput().extractFirstImage();
}

} // namespace

TEST(VolumeSlicingAlgorithms, StacksAlongEachAxisAndBack)
{
    const int frames = 4, w = 3, h = 5;
    // Three different extents make swapped axes show: (4, 3, 5), (3, 4, 5) and (3, 5, 4) for axes
    // 0, 1 and 2.
    const Eigen::Vector3i expectedDims[] = {{frames, w, h}, {w, frames, h}, {w, h, frames}};
    for (int axis = 0; axis < 3; ++axis)
    {
        SCOPED_TRACE(axis);
        auto stack = frameStack(frames, w, h);
        auto volumeSet = combine(*stack, axis, 3.0);
        ASSERT_TRUE(volumeSet);
        ASSERT_EQ(volumeSet->size(), 1);
        EXPECT_EQ(volumeSet->name(), "stack");
        EXPECT_EQ(volumeSet->modality(), Data::LABEL);
        const MemImage& volume = *volumeSet->mem(0);
        ASSERT_EQ(volume.descriptor().dimensions(), expectedDims[axis]);
        EXPECT_EQ(volume.descriptor().channels(), 2);
        // Slice n along the axis is frame n, its x and y along the other axes in their order.
        for (int n = 0; n < frames; ++n)
            for (int v = 0; v < h; ++v)
                for (int u = 0; u < w; ++u)
                {
                    // For axis 1, pixel (1, 4) of frame 2 is expected at voxel (1, 2, 4).
                    const int index[3][3] = {{n, u, v}, {u, n, v}, {u, v, n}};
                    const int* i = index[axis];
                    ASSERT_EQ(at(volume, i[0], i[1], i[2], 1), at(*stack->mem(n), u, v, 0, 1));
                }
        // The 3.0 handed to combine belongs on the stacking axis, while 0.5 and 2.0 follow the
        // frame's x and y to wherever they end up.
        const Eigen::Vector3d spacing[] = {{3.0, 0.5, 2.0}, {0.5, 3.0, 2.0}, {0.5, 2.0, 3.0}};
        EXPECT_TRUE(volume.descriptor().spacing().isApprox(spacing[axis]));
        // The volume lies where the frames lie, its stacking axis along their normal.
        const Eigen::Matrix4d frameToWorld = stack->matrixToWorld(0);
        const Eigen::Matrix4d volumeToWorld = volumeSet->matrixToWorld(0);
        EXPECT_TRUE(volumeToWorld.col(3).isApprox(frameToWorld.col(3), 1e-12));
        EXPECT_TRUE(volumeToWorld.col(axis).isApprox(frameToWorld.col(2), 1e-12));

        auto slices = extract(*volumeSet, axis);
        ASSERT_TRUE(slices);
        ASSERT_EQ(slices->size(), frames);
        for (int n = 0; n < frames; ++n)
        {
            const MemImage& frame = *slices->mem(n);
            ASSERT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(w, h, 1));
            EXPECT_EQ(std::memcmp(frame.data(), stack->mem(n)->data(), frame.byteSize()), 0);
            EXPECT_TRUE(frame.descriptor().spacing().isApprox(Eigen::Vector3d(0.5, 2.0, 3.0)));
            const Eigen::Matrix4d toWorld = slices->matrixToWorld(n);
            // The extra parentheses keep the commas in the template arguments from splitting the
            // macro's argument.
            EXPECT_TRUE((toWorld.topLeftCorner<3, 3>().isApprox(frameToWorld.topLeftCorner<3, 3>(), 1e-12)));
            // Spread along the normal about the stack's centre, 3 mm apart.
            const Eigen::Vector3d expected = frameToWorld.col(3).head<3>() +
                                             (n - 1.5) * 3.0 * frameToWorld.col(2).head<3>();
            // For n = 0 to 3 the offsets are -4.5, -1.5, 1.5 and 4.5 mm, around the one position
            // that the original frames shared.
            EXPECT_TRUE(toWorld.col(3).head<3>().isApprox(expected, 1e-12));
        }
        // Stacking the extracted frames gives the volume back exactly.
        auto again = combine(*slices, axis, 3.0);
        ASSERT_TRUE(again);
        EXPECT_EQ(std::memcmp(again->mem(0)->data(), volume.data(), volume.byteSize()), 0);
        // The slices lie at four positions instead of one, but their offsets average to 0, so the
        // volume's pose must come out the same.
        EXPECT_TRUE(again->matrixToWorld(0).isApprox(volumeToWorld, 1e-12));
    }
}

TEST(VolumeSlicingAlgorithms, RefusesUnsuitableInput)
{
    Log::CaptureSink log;
    auto refused = [](Algorithm& algorithm) {
        algorithm.compute();
        EXPECT_NE(algorithm.status(), Algorithm::Success);
        EXPECT_TRUE(algorithm.takeOutput().empty());
    };
    auto mixed = frameStack(2, 3, 5);
    mixed->add(std::shared_ptr<MemImage>(TypedImage<uint16_t>::create(ImageDescriptor(PixelTypes::USHORT, 3, 4, 1,
                                                                                      2))));
    CombineImagesAsVolumeAlgorithm differentSizes(mixed.get());
    refused(differentSizes);

    auto volumes = frameStack(1, 3, 5);
    // Width and height match the first frame, which leaves the depth of 2 as the only mismatch.
    volumes->add(std::shared_ptr<MemImage>(TypedImage<uint16_t>::create(ImageDescriptor(PixelTypes::USHORT, 3, 5, 2,
                                                                                        2))));
    CombineImagesAsVolumeAlgorithm notFlat(volumes.get());
    refused(notFlat);

    auto stack = frameStack(2, 3, 5);
    CombineImagesAsVolumeAlgorithm noSpacing(stack.get(), 0.0);
    refused(noSpacing);
    // The spacing is valid here, so that the axis, one past the last, is the only reason to
    // refuse.
    CombineImagesAsVolumeAlgorithm wrongAxis(stack.get(), 1.0);
    wrongAxis.p_axis = 3;
    refused(wrongAxis);
    CombineImagesAsVolumeAlgorithm nothing(nullptr);
    refused(nothing);

    ExtractImagesFromVolumeAlgorithm twoImages(stack.get());
    refused(twoImages);
    // One image meets the count that twoImages fails, so the negative axis is what gets refused.
    auto single = frameStack(1, 3, 5);
    ExtractImagesFromVolumeAlgorithm negativeAxis(single.get());
    negativeAxis.p_axis = -1;
    refused(negativeAxis);
    EXPECT_TRUE(log.contains("The axis must be 0, 1 or 2.", Log::Error));
}
