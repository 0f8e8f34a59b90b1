/*
 * Checks Gaussian smoothing along its two paths, which follow different rules. The CPU path
 * overwrites float frames in place and takes one isotropic kernel, so its results are compared
 * exactly with direct calls to the filter functions. The GPU path returns a new set and accepts
 * anisotropic sizes; there the tests read the kernel settings from the filter instead of checking
 * pixels. The fixture resets the context flag that the GPU test switches on, so that it does not
 * carry over into other tests.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>

#include <Ravelith/Algorithm/GlFilterSet.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/Filters.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/data/TestImages.h"
#include "ml/operations/ProcessingError.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ML;
using OperationTesting::processingError;

namespace {

const std::string kSmoothPrefix = "[ML.SmoothOperation] ";

/// A float frame of W x H x S whose values jump around.
std::shared_ptr<SharedImageSet> frame(int W, int H, int S = 1, PixelType type = PixelTypes::FLOAT,
                                      Eigen::Vector3d spacing = Eigen::Vector3d::Ones())
{
    auto set = TestImages::set(1, W, H, S, 1, type);
    Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // The pattern runs 0, 12, 7, 2, 14 and so on, within 0 to 16. It therefore fits UBYTE
            // as well as float, and neighbours differ enough for smoothing to change them.
            T* v = static_cast<T*>(set->mem(0)->data());
            for (size_t i = 0; i < set->mem(0)->descriptor().numElements(); ++i)
                v[i] = static_cast<T>((i * 29) % 17);
        },
        [] {});
    set->get(0)->setSpacing(spacing);
    return set;
}

// Copies the first frame, which must be float. Being a copy, it still holds the old values after
// the CPU path has overwritten the frame.
std::vector<float> valuesOf(const SharedImageSet& set)
{
    const auto* t = TypedImage<float>::cast(set.mem(0));
    return std::vector<float>(t->pointer(), t->pointer() + t->numElements());
}

/// The frame smoothed in 2-D with kernel size k, as the CPU path promises.
std::vector<float> expected2d(const SharedImageSet& set, int k)
{
    // Works on a copy and writes to a separate buffer, so the set stays unsmoothed. Call it before
    // processImages: afterwards it would smooth the result a second time.
    const auto values = valuesOf(set);
    const ImageDescriptor& d = set.get(0)->descriptor();
    std::vector<float> out(values.size());
    Filters::gaussFilter2d(values.data(), out.data(), d.width(), d.height(), d.channels(), k, 3.0);
    return out;
}

class SmoothOperationTest : public ::testing::Test
{
protected:
    // CpuRefusals leaves the device at its default and expects CPU errors. A flag still set from
    // the GPU test could send those operations down the other path.
    void TearDown() override { GL::ContextManager::setCurrentForTesting(false); }
    static const GlSmoothingFilter& filterOf(const SmoothOperation& op)
    {
        // The cast to a reference throws std::bad_cast for another filter type, so a test fails
        // rather than reading wrong settings. The tests call this after processImages has run.
        return dynamic_cast<const GlSmoothingFilter&>(*op.filterSet()->filter());
    }
};

} // namespace

TEST_F(SmoothOperationTest, ReadsHalfKernelSize)
{
    Properties one;
    // A single number is spread over the three axes: 2 becomes (2, 2, 2).
    one.setParam("half_kernel_size", 2.0);
    auto op = makeUniqueOperation<SmoothOperation>(one);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_halfKernelSize.value(), Eigen::Vector3d(2, 2, 2));

    Properties three;
    three.setParam("half_kernel_size", Eigen::Vector3d(2, 2, 3));
    three.setParam("kernel_size_in_mm", true);
    op = makeUniqueOperation<SmoothOperation>(three);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_halfKernelSize.value(), Eigen::Vector3d(2, 2, 3));
    EXPECT_TRUE(op->p_kernelSizeInMm.value());
    EXPECT_EQ(op->configuration().paramOr("half_kernel_size", Eigen::Vector3d::Zero().eval()),
              Eigen::Vector3d(2, 2, 3));

    Log::CaptureSink log;
    // A missing half_kernel_size and one of the wrong type take the same route: no operation is
    // built and one identical error is logged for each, hence the count of 2.
    Properties missing;
    missing.setParam("kernel_size_in_mm", true);
    EXPECT_FALSE(makeUniqueOperation<SmoothOperation>(missing));
    Properties unreadable;
    unreadable.setParam("half_kernel_size", std::string("big"));
    EXPECT_FALSE(makeUniqueOperation<SmoothOperation>(unreadable));
    EXPECT_EQ(log.count("Wrong value for parameter 'half_kernel_size' - either it was missing while required, or it "
                        "was present but wrongly formatted.",
                        Log::Error, "ML.SmoothOperation"),
              2u);
}

TEST_F(SmoothOperationTest, CpuSmoothsFloatFramesInPlace)
{
    // Whole and fractional half sizes: 4 gives k 9, 1.5 rounds up to k 5.
    for (double h : {4.0, 1.5})
    {
        auto set = frame(10, 10);
        // The kernel size is 2 * ceil(h) + 1, so 1.5 gives 2 * 2 + 1 = 5. The expectation is taken
        // first because the operation replaces the pixels of this same set.
        const auto expected = expected2d(*set, h == 4.0 ? 9 : 5);
        SmoothOperation op(h, false);
        op.setComputingDevice(ComputingDevice::ForceCPU);
        EXPECT_EQ(op.processImages(set), set);
        EXPECT_EQ(valuesOf(*set), expected);
    }

    // Millimetres: 2 mm over the smallest spacing 0.5 is 4 voxels, k 9.
    auto mm = frame(12, 12, 1, PixelTypes::FLOAT, Eigen::Vector3d(0.5, 0.5, 2.0));
    const auto expected = expected2d(*mm, 9);
    SmoothOperation inMm(2.0, true);
    inMm.setComputingDevice(ComputingDevice::ForceCPU);
    inMm.processImages(mm);
    EXPECT_EQ(valuesOf(*mm), expected);
    // A single slice is not smoothed across: its slice spacing does not size the kernel, 4 mm over 2 mm is 2
    // voxels, k 5, as the pixels are, however fine or coarse the slice spacing it carries.
    for (double sliceSpacing : {1.0, 8.0, 0.5})
    {
        // With slice spacing 0.5, taking the smallest of the three spacings would give 4 / 0.5 = 8
        // voxels and k 17, more than the 12 pixels of the frame.
        auto flat = frame(12, 12, 1, PixelTypes::FLOAT, Eigen::Vector3d(2.0, 2.0, sliceSpacing));
        const auto inPlane = expected2d(*flat, 5);
        SmoothOperation four(4.0, true);
        four.setComputingDevice(ComputingDevice::ForceCPU);
        four.processImages(flat);
        EXPECT_EQ(valuesOf(*flat), inPlane) << sliceSpacing;
    }

    // A negative half size, which the configuration refuses and only code can give, smooths nothing, however far
    // below zero it lies.
    for (double h : {-1.0, -1e10})
    {
        auto set = frame(10, 10);
        const auto before = valuesOf(*set);
        // -1e10 lies outside the range of a 32-bit int, so it also covers a half size that cannot
        // simply be converted to one.
        SmoothOperation negative(h, false);
        negative.setComputingDevice(ComputingDevice::ForceCPU);
        negative.processImages(set);
        EXPECT_EQ(valuesOf(*set), before) << h;
    }

    // A volume is smoothed along z too.
    auto volume = frame(6, 6, 5);
    const auto before = valuesOf(*volume);
    SmoothOperation(1.0, false).processImages(volume);
    std::vector<float> expected3d(before.size());
    // Half size 1 gives k 3, which fits into the 5 slices.
    Filters::gaussFilter3d(before.data(), expected3d.data(), 6, 6, 5, 1, 3, 3.0);
    EXPECT_EQ(valuesOf(*volume), expected3d);
}

TEST_F(SmoothOperationTest, CpuRefusals)
{
    struct Case
    {
        Eigen::Vector3d half;
        std::shared_ptr<SharedImageSet> set;
        std::string error;
    };
    // The kernel must stay smaller than the image. Half size 5 gives k 11 for 10 pixels, and half
    // size 2 gives k 5 for 5 slices, so equality is already refused. The (2, 2, 3) case shows that
    // a differing z size counts as anisotropic even for a single slice.
    const Case cases[] = {
        {{5, 5, 5}, frame(10, 10), "Kernel size is too large, please decrease it."},
        {{2, 2, 2}, frame(10, 10, 5), "Kernel size is too large, please decrease it."},
        {{2, 2, 3}, frame(10, 10), "Anisotropic smoothing is not supported on CPU."},
        {{1, 1, 1}, frame(10, 10, 1, PixelTypes::UBYTE), "Input image is not float"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(processingError(SmoothOperation(c.half, false), c.set), kSmoothPrefix + c.error);
    }
    // A null set is passed through as null, without an exception.
    EXPECT_EQ(SmoothOperation().processImages(nullptr), nullptr);
}

TEST_F(SmoothOperationTest, GpuPathMakesANewSet)
{
    // With the flag set, an operation whose device is left at the default takes the GPU path.
    GL::ContextManager::setCurrentForTesting(true);
    auto set = frame(12, 12, 1, PixelTypes::FLOAT, Eigen::Vector3d(0.5, 0.5, 2.0));
    const auto before = valuesOf(*set);

    // Voxels: the fraction is dropped, anisotropic sizes are fine.
    SmoothOperation voxels(Eigen::Vector3d(1.5, 2, 3), false);
    auto out = voxels.processImages(set);
    ASSERT_TRUE(out);
    EXPECT_NE(out, set);
    EXPECT_EQ(valuesOf(*set), before);
    // Here 1.5 is cut to 1 and gives 3, where the CPU path rounds up and gives 5. The other axes
    // follow as 2 * 2 + 1 = 5 and 2 * 3 + 1 = 7.
    EXPECT_EQ(filterOf(voxels).kernelSize(), Eigen::Vector3i(3, 5, 7));
    // The filter set must let go of its input after the run, so the operation does not hold on to
    // the caller's images.
    EXPECT_EQ(voxels.filterSet()->input(), nullptr);

    // Millimetres: extents 2h + spacing together with the spacing.
    SmoothOperation mm(2.0, true);
    mm.processImages(set);
    // 2 * 2 + 0.5 = 4.5 in the plane and 2 * 2 + 2 = 6 across slices.
    EXPECT_EQ(filterOf(mm).kernelExtent(), Eigen::Vector3d(4.5, 4.5, 6.0));
    EXPECT_EQ(filterOf(mm).kernelSpacing(), Eigen::Vector3d(0.5, 0.5, 2.0));

    // Negative sizes are an error on this path, while the CPU path leaves the image unchanged.
    EXPECT_EQ(processingError(SmoothOperation(-1.0, false), set), kSmoothPrefix + "Invalid kernel size");
    EXPECT_EQ(processingError(SmoothOperation(-1.0, true), set), kSmoothPrefix + "Invalid kernel size");
}
