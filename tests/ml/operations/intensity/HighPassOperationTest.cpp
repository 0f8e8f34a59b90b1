/*
 * Checks that the high pass subtracts a smoothed copy of an image from the image itself and writes
 * the result back into the same set. The expected values come from running the smoothing filter
 * separately on a clone taken beforehand, then redoing the subtraction in real values. Errors are
 * compared as whole strings, where an empty string means that processing succeeded. Because the
 * operation overwrites its input, the tests keep a clone or a sample value from before the call.
 * The remaining cases cover refused devices and channel counts, unusual kernel sizes, a filter run
 * without output, and inputs that must pass through untouched.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/operations/intensity/HighPassOperation.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/GlFilterSet.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/data/TestImages.h"
#include "ml/operations/ProcessingError.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using OperationTesting::processingError;

namespace {

const std::string kPrefix = "[ML.HighPassOperation] ";

/// An 8 x 6 image whose values jump, so that smoothing moves them both ways.
std::shared_ptr<SharedImage> bumpy(PixelType type, int channels = 1)
{
    auto mem = TestImages::image(ImageDescriptor(type, 8, 6, 1, channels));
    Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* v = static_cast<T*>(mem->data());
            // The values run 0, 13, 26, 39, 12, 25 and so on: steps of 13 up or 27 down. They stay
            // within 0 to 39, so they fit the pixel types used here without overflow.
            for (size_t i = 0; i < mem->descriptor().numElements(); ++i)
                v[i] = static_cast<T>((i * 53) % 40);
        },
        [] {});
    return std::make_shared<SharedImage>(mem);
}

/// The filter set's smoothing of the set with the half kernel size.
std::unique_ptr<SharedImageSet> smoothed(SharedImageSet& set, int h)
{
    // These settings have to match the ones the operation uses, because the first test compares
    // the results for equality. The caller owns the returned set.
    Properties p;
    p.setParam("mode", 1);
    p.setParam("halfKernelSize", h);
    return AlgorithmUtils::execute<GlFilterSet>(DataList{&set}, p)->extractFirstImage();
}

/// A filter run that succeeds without producing an image set.
class NoOutputHighPass : public HighPassOperation
{
protected:
    // Returns an optional that holds an empty list, not an empty optional. The run therefore
    // counts as done, and the operation has to notice for itself that no image came out.
    std::optional<OwningDataList> runFilter(SharedImageSet&, const Properties&) const override
    {
        return OwningDataList();
    }
};

} // namespace

TEST(HighPassOperation, SubtractsTheSmoothedImageInPlace)
{
    struct Case
    {
        PixelType type;
        double shift, scale;
        int halfKernelSize;
    };
    // The short case has a shift and scale, so the subtraction must happen in real values. The
    // unsigned byte case meets differences below zero, which its type cannot hold.
    const Case cases[] = {{PixelTypes::FLOAT, 0, 1, 1}, {PixelTypes::UBYTE, 0, 1, 2}, {PixelTypes::SHORT, 3, 2, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", h " << c.halfKernelSize);
        auto set = std::make_shared<SharedImageSet>(bumpy(c.type, 2));
        set->get(0)->setShiftScale(c.shift, c.scale);
        set->components().add(std::make_unique<TargetTag>());
        // Both the clone and its smoothing must exist before the operation runs, since
        // processImages overwrites the pixels of the set.
        auto before = set->clone();
        auto blurred = smoothed(*before, c.halfKernelSize);

        HighPassOperation op(c.halfKernelSize);
        auto out = op.processImages(set);
        ASSERT_EQ(out, set);
        const ImageDescriptor& d = out->get(0)->descriptor();
        EXPECT_EQ(d.pixelType(), c.type);
        EXPECT_EQ(d.shift(), c.shift);
        EXPECT_EQ(d.scale(), c.scale);
        EXPECT_EQ(out->components().size(), 1u);

        Utils::dispatchPixelType(
            c.type,
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                const T* x = static_cast<const T*>(before->mem(0)->data());
                const T* s = static_cast<const T*>(blurred->mem(0)->data());
                const T* r = static_cast<const T*>(out->mem(0)->data());
                bool negative = false;
                for (size_t i = 0; i < d.numElements(); ++i)
                {
                    // For the short case, x = 26 and s = 20 are real 10 and 7. Their difference 3
                    // is stored as (3 + 3) * 2 = 12, whereas subtracting the stored numbers would
                    // give 6.
                    const double real = (x[i] / c.scale - c.shift) - (s[i] / c.scale - c.shift);
                    negative = negative || real < 0;
                    ASSERT_EQ(r[i], StoreRule::store<T>((real + c.shift) * c.scale)) << i;
                }
                // Makes sure that the data really produced differences below zero, so that storing
                // them was exercised for each type.
                EXPECT_TRUE(negative);
            },
            [] {});
    }
}

TEST(HighPassOperation, RefusalsComeBeforeAnyFiltering)
{
    Log::CaptureSink log;
    HighPassOperation op;
    op.setComputingDevice(ComputingDevice::ForceCPU);
    auto set = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT));
    // The message itself begins with a space, so two spaces follow the bracket of the prefix.
    EXPECT_EQ(processingError(op, set), kPrefix + " was forced to run on CPU but is not implemented for that yet.");

    for (ComputingDevice device :
         {ComputingDevice::GPUIfGlImage, ComputingDevice::GPUIfOpenGl, ComputingDevice::ForceGPU})
    {
        op.setComputingDevice(device);
        EXPECT_EQ(processingError(op, set), "");
    }

    // The current image decides: 4 channels pass, 5 do not.
    auto four = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT, 4));
    EXPECT_EQ(processingError(op, four), "");
    // The first image has five channels and the second has one. The refusal therefore shows that
    // it is the first image that counts here, not the last one added.
    auto five = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT, 5));
    five->add(bumpy(PixelTypes::FLOAT, 1));
    const float first = TypedImage<float>::cast(five->mem(0))->value(size_t(3));
    EXPECT_EQ(processingError(op, five),
              kPrefix + "HighPassOperation doesn't apply on images with more than 4 channels");
    EXPECT_EQ(TypedImage<float>::cast(five->mem(0))->value(size_t(3)), first);
    // A failing filter run logs an error under this category, as the test of kernel size -1 shows.
    // Its absence means that the refusals did not come from the filter.
    EXPECT_FALSE(log.contains("", Log::Error, "AlgorithmUtils"));
}

TEST(HighPassOperation, HalfKernelSizeIsHandedOnUnchecked)
{
    // 0: a kernel of one voxel, so the image minus itself.
    auto set = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT));
    HighPassOperation(0).processImages(set);
    const auto* values = TypedImage<float>::cast(set->mem(0));
    for (size_t i = 0; i < values->numElements(); ++i)
        ASSERT_EQ(values->value(i), 0.f);

    // -1: the filter refuses, its failure is logged under "AlgorithmUtils" first, the input stays.
    Log::CaptureSink log;
    auto other = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT));
    const float before = TypedImage<float>::cast(other->mem(0))->value(size_t(9));
    EXPECT_EQ(processingError(HighPassOperation(-1), other), kPrefix + "Failed to execute algorithm");
    EXPECT_TRUE(log.contains("Execution of algorithm failed, returned status code: ", Log::Error, "AlgorithmUtils"));
    EXPECT_EQ(TypedImage<float>::cast(other->mem(0))->value(size_t(9)), before);
}

TEST(HighPassOperation, FilterRunWithoutImageSetFails)
{
    auto set = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT));
    // A missing image gives the same message as a failed run, so callers cannot tell the two apart
    // by the text.
    EXPECT_EQ(processingError(NoOutputHighPass(), set), kPrefix + "Failed to execute algorithm");
}

TEST(HighPassOperation, EmptyInputAndLabelsPassUnchanged)
{
    HighPassOperation op;
    // Null in gives null out and an empty set comes back as the same pointer, both without an
    // error.
    EXPECT_EQ(op.processImages(nullptr), nullptr);
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);

    DataItem item;
    auto labels = std::make_shared<SharedImageSet>(bumpy(PixelTypes::FLOAT));
    item.set("label", labels);
    // The tag marks the set as a target, which process leaves alone by default. Element 9 holds (9
    // * 53) % 40 = 37 and a high pass would lower it, so the sample would reveal any change.
    item.get("label")->tagAsTarget();
    const float before = TypedImage<float>::cast(labels->mem(0))->value(size_t(9));
    op.process(item);
    EXPECT_EQ(TypedImage<float>::cast(labels->mem(0))->value(size_t(9)), before);
}
