/*
 * Runs a smoothing filter over small generated images and compares the results with the CPU
 * filters in Filters. The helpers build images with a repeatable pattern and the properties that
 * choose mode and kernel, and AlgorithmUtils::execute turns both into an output set or a null
 * result. The last test talks to the smoothing filter directly to check how kernel sizes are
 * accepted, derived from millimetres or refused.
 */
#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/GlFilterSet.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/Filters.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Ravelith;

namespace {

// The pattern (i * 37) % 101 stays within 0 to 100, so it fits uint8_t as well as float, and
// neighbouring elements differ enough for smoothing to change them.
template <typename T>
std::shared_ptr<SharedImage> image(int W, int H, int S, int C, double shift = 0, double scale = 1)
{
    auto mem = TypedImage<T>::create(ImageDescriptor(PixelType(Utils::pixelTypeId<T>()), W, H, S, C));
    for (size_t i = 0; i < mem->numElements(); ++i)
        mem->setValue(i, static_cast<T>((i * 37) % 101));
    auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
    shared->setShiftScale(shift, scale);
    return shared;
}

// The kernel spans 2 * halfKernelSize + 1 voxels, so a half size of 2 gives the 5 passed to the
// reference filters below.
Properties filterProperties(int mode, int halfKernelSize)
{
    Properties p;
    p.setParam("mode", mode);
    p.setParam("halfKernelSize", halfKernelSize);
    return p;
}

} // namespace

TEST(GlFilterSet, SmoothsEveryImageIntoANewSetOfTheSameKind)
{
    SharedImageSet set;
    set.add(image<float>(8, 7, 1, 2));
    // Three slices lead to the 3D filter, and the shift and scale differ from the defaults so that
    // losing them would show.
    set.add(image<uint8_t>(8, 7, 3, 1, 1.0, 2.0));
    set.get(1)->setMatrixToWorld(Eigen::Matrix4d::Identity() * 2.0);
    set.setName("input");

    auto result = AlgorithmUtils::execute<GlFilterSet>(DataList{&set}, filterProperties(1, 2));
    ASSERT_TRUE(result);
    std::unique_ptr<SharedImageSet> out = result->extractFirstImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->name(), "input");
    for (int i = 0; i < 2; ++i)
    {
        const ImageDescriptor& in = set.get(i)->descriptor();
        const ImageDescriptor& d = out->get(i)->descriptor();
        EXPECT_EQ(d.pixelType(), in.pixelType());
        EXPECT_EQ(d.width(), in.width());
        EXPECT_EQ(d.slices(), in.slices());
        EXPECT_EQ(d.channels(), in.channels());
        EXPECT_EQ(d.shift(), in.shift());
        EXPECT_EQ(d.scale(), in.scale());
        EXPECT_TRUE(out->get(i)->matrixToWorld().isApprox(set.get(i)->matrixToWorld()));
    }

    // Float: the Gaussian of 5 voxels along x and y (one slice).
    const auto* f = TypedImage<float>::cast(set.mem(0));
    std::vector<float> expected(f->numElements());
    Filters::gaussFilter2d(f->pointer(), expected.data(), 8, 7, 2, 5, 3.0);
    const auto* g = TypedImage<float>::cast(out->mem(0));
    // The comparison has no tolerance: each float must equal the reference exactly.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), g->pointer()));

    // Integers: the smoothed stored values, rounded; the input is untouched.
    const auto* u = TypedImage<uint8_t>::cast(set.mem(1));
    // The reference works on stored values converted to float, without applying the image's shift
    // of 1 and scale of 2.
    std::vector<float> asFloat(u->pointer(), u->pointer() + u->numElements()), smoothed(asFloat.size());
    Filters::gaussFilter3d(asFloat.data(), smoothed.data(), 8, 7, 3, 1, 5, 3.0);
    const auto* v = TypedImage<uint8_t>::cast(out->mem(1));
    for (size_t i = 0; i < smoothed.size(); ++i)
        ASSERT_EQ(v->value(i), static_cast<uint8_t>(std::lround(smoothed[i]))) << i;
    // Element 1 was created as 37 % 101 = 37, so an in-place filter would show here.
    EXPECT_EQ(u->value(size_t(1)), 37);
}

TEST(GlFilterSet, RefusalsFailTheRun)
{
    SharedImageSet set(image<float>(4, 4, 1, 1));
    // The sink has to exist before the failing runs, because their messages are counted from it
    // afterwards.
    Log::CaptureSink log;
    // A half size below 0 is a kernel below one voxel; an unknown mode has no filter.
    EXPECT_FALSE(AlgorithmUtils::execute<GlFilterSet>(DataList{&set}, filterProperties(1, -1)));
    EXPECT_FALSE(AlgorithmUtils::execute<GlFilterSet>(DataList{&set}, filterProperties(7, 1)));
    EXPECT_EQ(log.count("Execution of algorithm failed, returned status code: ", Log::Error, "AlgorithmUtils"), 2u);
    // Half size 0 is a kernel of one voxel: the image comes back unchanged.
    auto same = AlgorithmUtils::execute<GlFilterSet>(DataList{&set}, filterProperties(1, 0));
    ASSERT_TRUE(same);
    auto out = same->extractFirstImage();
    // Element 5 is 185 % 101 = 84, a value that a wider kernel would blend with its neighbours.
    EXPECT_EQ(TypedImage<float>::cast(out->mem(0))->value(size_t(5)),
              TypedImage<float>::cast(set.mem(0))->value(size_t(5)));
    // Not exactly one image set.
    SharedImageSet other(image<float>(4, 4, 1, 1));
    // With a null second argument the call just answers whether the data fit, and no algorithm has
    // to be cleaned up.
    EXPECT_FALSE(GlFilterSet::createCompatible(DataList{&set, &other}, nullptr));
    EXPECT_FALSE(GlFilterSet::createCompatible(DataList{}, nullptr));
}

TEST(GlFilterSet, SmoothingFilterKernelSizes)
{
    GlFilterSet filters(nullptr, GlFilterSet::Smoothing);
    auto* smoothing = dynamic_cast<GlSmoothingFilter*>(filters.filter());
    ASSERT_TRUE(smoothing);
    EXPECT_EQ(smoothing->kernelSize(), Eigen::Vector3i(3, 3, 3));
    EXPECT_TRUE(smoothing->setKernelSize(5, 3, 1));
    EXPECT_EQ(smoothing->kernelSize(), Eigen::Vector3i(5, 3, 1));
    // One bad axis refuses the whole call: z stays 1 rather than becoming 3.
    EXPECT_FALSE(smoothing->setKernelSize(5, 0, 3));
    EXPECT_EQ(smoothing->kernelSize(), Eigen::Vector3i(5, 3, 1));

    // Millimetres: extent / spacing voxels.
    EXPECT_TRUE(smoothing->setKernelSize(Eigen::Vector3d(4.5, 4.5, 6.0), Eigen::Vector3d(0.5, 0.5, 2.0)));
    EXPECT_EQ(smoothing->kernelSize(), Eigen::Vector3i(9, 9, 3));
    EXPECT_EQ(smoothing->kernelExtent(), Eigen::Vector3d(4.5, 4.5, 6.0));
    EXPECT_EQ(smoothing->kernelSpacing(), Eigen::Vector3d(0.5, 0.5, 2.0));
    // 0.4 / 0.5 is less than one voxel; the next two calls fail on a zero spacing and on an extent
    // that is not a number.
    EXPECT_FALSE(smoothing->setKernelSize(Eigen::Vector3d(0.4, 1, 1), Eigen::Vector3d(0.5, 0.5, 0.5)));
    EXPECT_FALSE(smoothing->setKernelSize(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0.5, 0, 0.5)));
    EXPECT_FALSE(smoothing->setKernelSize(Eigen::Vector3d(1, 1, NAN), Eigen::Vector3d(0.5, 0.5, 0.5)));
    // None of the three refused calls may disturb the last accepted size.
    EXPECT_EQ(smoothing->kernelSize(), Eigen::Vector3i(9, 9, 3));
}
