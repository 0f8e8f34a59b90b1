/*
 * Checks typed pixel memory, the pairing of a memory copy with a GPU copy, mask rendering, the
 * switch for a current GL context and the rule for batching images together. Two helpers feed the
 * cases: one builds descriptors with depth and channels defaulting to 1, the other fills an image
 * so that a value read back names its own index. The pairing tests depend on call order: a write
 * to one copy must be followed by marking that copy dirty before the other is read. The context
 * test changes static state and puts it back at its end.
 */
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/IntensityMask.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>

using namespace Ravelith;

namespace {

ImageDescriptor desc(PixelType type, int w, int h, int d = 1, int c = 1)
{
    return ImageDescriptor(type, w, h, d, c);
}

// Element i holds the number i, so in a 3×3 image value(8) must be 8.0 and a wrong offset shows up
// as a wrong number. The loop writes every element, which is why create() is enough here and
// zeros() is not needed.
std::shared_ptr<TypedImage<float>> ramp(int w, int h, int d = 1, int c = 1)
{
    std::shared_ptr<TypedImage<float>> image = TypedImage<float>::create(desc(PixelTypes::FLOAT, w, h, d, c));
    float* p = image->pointer();
    for (size_t i = 0; i < image->numElements(); ++i)
        p[i] = static_cast<float>(i);
    return image;
}

} // namespace

TEST(TypedImage, LayoutValuesFillAndRange)
{
    // zeros() matters here: the range checks below count on every element that is not written
    // being 0.
    auto image = TypedImage<int16_t>::zeros(desc(PixelTypes::SHORT, 4, 3, 2, 2));
    EXPECT_EQ(image->type(), PixelTypes::SHORT);
    // 4·3·2·2 = 48 elements of 2 bytes each, 96 bytes in all.
    EXPECT_EQ(image->byteSize(), 4u * 3 * 2 * 2 * 2);
    EXPECT_EQ(image->getRange(), std::make_pair(int16_t(0), int16_t(0)));
    // element ((z·H + y)·W + x)·C + c
    image->setValue(3, 2, 1, 1, 42);
    // Worked through: 1·3+2 = 5 rows, 5·4+3 = 23 voxels, 23·2+1 = 47, the last of the 48 elements.
    EXPECT_EQ(image->pointer()[((1 * 3 + 2) * 4 + 3) * 2 + 1], 42);
    EXPECT_EQ(image->value(((1 * 3 + 2) * 4 + 3) * 2 + 1), 42);
    // With two arguments the first is the plain element index. Element 0 belongs to channel 0 and
    // element 47 to channel 1, so the two per-channel ranges below must differ.
    image->setValue(0, -7);
    EXPECT_EQ(image->getRange(), std::make_pair(int16_t(-7), int16_t(42)));
    EXPECT_EQ(image->getRange(1), std::make_pair(int16_t(0), int16_t(42)));
    EXPECT_EQ(image->getRange(0), std::make_pair(int16_t(-7), int16_t(0)));
    image->fill(5);
    EXPECT_EQ(image->getRange(), std::make_pair(int16_t(5), int16_t(5)));

    auto floats = TypedImage<float>::create(desc(PixelTypes::FLOAT, 3, 1));
    // All three elements become NaN, which leaves nothing to range over and gives (0, 0). Once
    // element 1 is -2.5, it alone sets both ends, as the remaining NaNs are skipped.
    floats->fill(std::nanf(""));
    EXPECT_EQ(floats->getRange(), std::make_pair(0.0f, 0.0f)) << "NaN is not a number to range over";
    floats->setValue(1, -2.5f);
    EXPECT_EQ(floats->getRange(), std::make_pair(-2.5f, -2.5f));

    // The descriptor asks for UBYTE, but the template argument wins and the image reports DOUBLE.
    auto typed = TypedImage<double>::create(desc(PixelTypes::UBYTE, 2, 2));
    EXPECT_EQ(typed->type(), PixelTypes::DOUBLE) << "the element type decides the pixel type";
}

TEST(MemImage, CreateCastAndClone)
{
    // The codes are written as plain numbers, so the test also pins the numeric values behind
    // PixelType. Of these, 5126 and 5131 cast to float, 5121 to uint8_t and 5124 to int32_t; a
    // cast to a type that does not match gives null.
    for (int code : {5120, 5121, 5122, 5123, 5124, 5125, 5126, 5130, 5131})
    {
        std::shared_ptr<MemImage> image = MemImage::zeros(desc(static_cast<PixelType>(code), 3, 2, 1, 2));
        EXPECT_EQ(image->type(), code);
        // 3·2·1·2 = 12 elements, so index 11 below is the last one.
        EXPECT_EQ(image->byteSize(), 12 * pixelTypeSize(code));
        EXPECT_EQ(image->valueAsDouble(11), 0.0);
        const bool isFloat = code == 5126 || code == 5131;
        EXPECT_EQ(TypedImage<float>::cast(image) != nullptr, isFloat) << code;
        // The three casts take a shared pointer, a raw pointer and a pointer to const, so each
        // form is covered for every code.
        EXPECT_EQ(TypedImage<uint8_t>::cast(image.get()) != nullptr, code == 5121) << code;
        EXPECT_EQ(TypedImage<int32_t>::cast(static_cast<const MemImage*>(image.get())) != nullptr, code == 5124);
    }
    // A null pointer casts to null and does not throw.
    EXPECT_EQ(TypedImage<float>::cast(std::shared_ptr<MemImage>()), nullptr);

    auto original = ramp(3, 3);
    auto copy = original->clone();
    auto* typedCopy = TypedImage<float>::cast(copy.get());
    ASSERT_NE(typedCopy, nullptr);
    EXPECT_NE(typedCopy->pointer(), original->pointer());
    EXPECT_EQ(typedCopy->value(8), 8.0f);
    // Writing to the original after cloning proves that the memory is separate; comparing pointers
    // alone would not show that the values stay apart.
    original->setValue(8, -1.0f);
    EXPECT_EQ(typedCopy->value(8), 8.0f);

    // Creation throws for a zero width, for a type code that is not a pixel type and for zero
    // channels.
    EXPECT_THROW(MemImage::create(desc(PixelTypes::FLOAT, 0, 3)), std::invalid_argument);
    EXPECT_THROW(MemImage::create(desc(static_cast<PixelType>(7), 2, 3)), std::invalid_argument);
    EXPECT_THROW(TypedImage<float>::create(desc(PixelTypes::FLOAT, 2, 2, 1, 0)), std::invalid_argument);
}

TEST(TypedImage, AdoptedMemoryLivesWithTheImageAndClonesAreOwned)
{
    // A buffer of someone else's, of which the image covers the elements from index 2 on.
    auto buffer = std::make_shared<std::vector<int16_t>>(2 + 12);
    // Counting from -2 puts 0 at buffer index 2, where the image begins, so image element k holds
    // k.
    std::iota(buffer->begin(), buffer->end(), int16_t(-2));
    // A weak pointer sees whether the buffer still exists without keeping it alive itself.
    std::weak_ptr<std::vector<int16_t>> watch = buffer;
    // The address has to be taken before the buffer pointer is moved into adopt(), since the
    // moved-from pointer is null afterwards. Moving leaves the image as the only owner.
    int16_t* elements = buffer->data() + 2;

    std::shared_ptr<TypedImage<int16_t>> image =
        TypedImage<int16_t>::adopt(desc(PixelTypes::SHORT, 3, 2, 1, 2), elements, std::move(buffer));
    EXPECT_EQ(image->type(), PixelTypes::SHORT);
    EXPECT_EQ(image->pointer(), elements);
    // Position (2, 1, 0, 1) is element ((0·2+1)·3+2)·2+1 = 11, the last of 12.
    EXPECT_EQ(image->value(2, 1, 0, 1), 11) << "the buffer's values, in the image's layout";
    EXPECT_EQ(image->getRange(), std::make_pair(int16_t(0), int16_t(11)));
    EXPECT_FALSE(watch.expired()) << "the image keeps the buffer alive";

    image->fill(7);
    // Buffer index 13 is image element 11. Index 1 lies just before the image and must keep its
    // -1.
    EXPECT_EQ(watch.lock()->at(13), 7) << "the image writes into the buffer";
    EXPECT_EQ(watch.lock()->at(1), -1) << "and nothing before its elements";

    std::unique_ptr<MemImage> copy = image->clone();
    auto* typedCopy = TypedImage<int16_t>::cast(copy.get());
    ASSERT_NE(typedCopy, nullptr);
    EXPECT_NE(typedCopy->pointer(), image->pointer());
    image->setValue(5, -3);
    EXPECT_EQ(typedCopy->value(5), 7);

    // The image held the last strong reference, so the buffer must go now. Had the clone kept a
    // share of it, the weak pointer would not have expired.
    image.reset();
    EXPECT_TRUE(watch.expired()) << "the buffer goes with the image";
    EXPECT_EQ(typedCopy->value(11), 7) << "the copy holds memory of its own";

    // HFLOAT stays HFLOAT, as for create().
    auto halves = std::make_shared<std::vector<float>>(4, 0.5f);
    EXPECT_EQ(TypedImage<float>::adopt(desc(PixelTypes::HFLOAT, 2, 2), halves->data(), halves)->type(),
              PixelTypes::HFLOAT);

    // Refused: an invalid descriptor, no elements, no owner, elements not aligned for the type. The owner is
    // released all the same.
    auto owner = std::make_shared<std::vector<float>>(8);
    // Each refused call below gets its own copy of the owner pointer, or null. If one of them kept
    // that copy after throwing, the final check would find the buffer still alive.
    std::weak_ptr<std::vector<float>> ownerWatch = owner;
    float* values = owner->data();
    EXPECT_THROW(TypedImage<float>::adopt(desc(PixelTypes::FLOAT, 0, 2), values, owner), std::invalid_argument);
    EXPECT_THROW(TypedImage<float>::adopt(desc(PixelTypes::FLOAT, 2, 2), nullptr, owner), std::invalid_argument);
    EXPECT_THROW(TypedImage<float>::adopt(desc(PixelTypes::FLOAT, 2, 2), values, nullptr), std::invalid_argument);
    // One byte past an aligned address. A single float there covers bytes 1 to 4 of a 32-byte
    // buffer, so size is no reason for the refusal and alignment alone is.
    float* misaligned = reinterpret_cast<float*>(reinterpret_cast<char*>(values) + 1);
    EXPECT_THROW(TypedImage<float>::adopt(desc(PixelTypes::FLOAT, 1, 1), misaligned, owner), std::invalid_argument);
    owner.reset();
    EXPECT_TRUE(ownerWatch.expired());
}

TEST(MemImage, HalfFloatHoldsFloatMemory)
{
    ImageDescriptor d = desc(PixelTypes::HFLOAT, 2, 2, 1, 3);
    auto image = MemImage::create(d);
    EXPECT_EQ(image->type(), PixelTypes::HFLOAT);
    // 12 elements at 4 bytes each: HFLOAT is kept as full floats in memory, not as 2-byte halves.
    EXPECT_EQ(image->byteSize(), 12 * sizeof(float));
    auto* typed = TypedImage<float>::cast(image.get());
    ASSERT_NE(typed, nullptr);
    // One third has no exact half-precision form, so any trip through 16 bits would change the
    // value and fail the comparison.
    typed->setValue(11, 1.0f / 3.0f);
    EXPECT_EQ(typed->value(11), 1.0f / 3.0f) << "no rounding to half precision in memory";
    EXPECT_EQ(TypedImage<float>::create(d)->type(), PixelTypes::HFLOAT);

    auto asFloat = TypedImage<float>::zeros(desc(PixelTypes::FLOAT, 2, 2, 1, 3));
    EXPECT_TRUE(asFloat->copyPixelsFrom(*image));
    EXPECT_EQ(asFloat->value(11), 1.0f / 3.0f);
    EXPECT_FALSE(TypedImage<int32_t>::zeros(desc(PixelTypes::INT, 2, 2, 1, 3))->copyPixelsFrom(*image))
        << "same element size is not enough";
}

TEST(SharedImage, MemoryAndGpuCopiesStayInStep)
{
    auto mem = ramp(4, 2);
    // The test keeps its own pointer to the same memory image. Writes through it go past the
    // SharedImage, which learns of them only through setDirtyMem().
    SharedImage image{std::shared_ptr<MemImage>(mem)};
    EXPECT_FALSE(image.hasGl());
    EXPECT_EQ(image.sharedMem(), mem) << "shared, not copied";

    // The first call to gl() makes the GPU copy from the memory copy.
    GlImage* gl = image.gl();
    ASSERT_TRUE(image.hasGl());
    EXPECT_TRUE(gl->isGpu());
    // static_cast does not check the type; it fits because the image was made from floats.
    EXPECT_EQ(static_cast<const TypedImage<float>&>(gl->texture()).value(7), 7.0f);

    // Written on the CPU: the GPU copy is stale until synchronised.
    mem->setValue(7, 100.0f);
    image.setDirtyMem();
    image.syncGl();
    EXPECT_EQ(static_cast<const TypedImage<float>&>(gl->texture()).value(7), 100.0f);

    // Written on the GPU: the memory copy follows on the next access.
    static_cast<TypedImage<float>&>(gl->texture()).setValue(0, -5.0f);
    // Without this mark the memory copy would still count as current and sharedMem() would return
    // the old 0.
    image.setDirtyGl();
    EXPECT_EQ(TypedImage<float>::cast(image.sharedMem())->value(0), -5.0f);

    // A copy that is read, or synchronised, while it is the newest leaves the other one stale, not current.
    mem->setValue(6, 60.0f);
    image.setDirtyMem();
    // These two calls touch the copy that is already newest. They must not clear the mark, or the
    // gl() call below would hand back a texture without the 60.
    image.mem();
    image.syncMem();
    EXPECT_EQ(static_cast<const TypedImage<float>&>(image.gl()->texture()).value(6), 60.0f);
    static_cast<TypedImage<float>&>(gl->texture()).setValue(5, 50.0f);
    image.setDirtyGl();
    // The same rule the other way round: gl() and syncGl() must leave the memory copy marked
    // stale, so that mem() fetches the 50.
    image.gl();
    image.syncGl();
    EXPECT_EQ(TypedImage<float>::cast(image.mem())->value(5), 50.0f);

    // Keeping only the CPU side drops the GPU copy, so the pointer in gl is not used from here on.
    // Switching to GPU then builds a new copy from memory before the memory goes, which is how -5
    // survives both steps.
    image.makeExclusive(SharedImage::CPU);
    EXPECT_FALSE(image.hasGl());
    image.makeExclusive(SharedImage::GPU);
    EXPECT_TRUE(image.hasGl());
    EXPECT_FALSE(image.hasMem());
    // sharedMem() refreshes a memory copy that exists but does not make one, while mem() does.
    EXPECT_EQ(image.sharedMem(), nullptr) << "no memory copy: nothing to share";
    EXPECT_EQ(TypedImage<float>::cast(image.mem())->value(0), -5.0f) << "mem() downloads";
    EXPECT_TRUE(image.hasMem());

    SharedImage fromGpu{std::make_shared<GlImage>(PixelTypes::UBYTE, 3, 3, 1, 1)};
    EXPECT_TRUE(fromGpu.hasGl());
    EXPECT_FALSE(fromGpu.hasMem());
    EXPECT_EQ(fromGpu.descriptor().width(), 3);
    // A GPU image made from sizes alone reads back as zeros once downloaded.
    EXPECT_EQ(TypedImage<uint8_t>::cast(fromGpu.mem())->getRange(), std::make_pair(uint8_t(0), uint8_t(0)));

    EXPECT_THROW(SharedImage(std::shared_ptr<MemImage>()), std::invalid_argument);
}

TEST(SharedImage, GeometryAttributesUpdateAndClone)
{
    SharedImage image(desc(PixelTypes::FLOAT, 4, 4, 2));
    // The GPU copy must exist before the spacing is set, so that the checks show the change
    // reaching both descriptors.
    image.gl();
    image.setSpacing(Eigen::Vector3d(2, 2, 3));
    EXPECT_EQ(image.mem()->descriptor().spacing(), Eigen::Vector3d(2, 2, 3));
    EXPECT_EQ(image.gl()->descriptor().spacing(), Eigen::Vector3d(2, 2, 3));

    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(5, 6, 7);
    image.setMatrixToWorld(toWorld);
    // matrix() maps world to image and is the inverse of the matrix just set.
    EXPECT_TRUE((image.matrix() * toWorld).isIdentity());
    const Eigen::Vector3d p(1, 2.5, 0.5);
    EXPECT_TRUE(image.worldToPixel(image.pixelToWorld(p)).isApprox(p));
    EXPECT_TRUE(image.descriptorWorld().pixelToWorld(p).isApprox(image.pixelToWorld(p)));
    EXPECT_TRUE((image.worldToPixelMatrix() * image.pixelToWorldMatrix()).isIdentity(1e-12));

    image.setModality(Data::LABEL);
    auto mask = std::make_shared<IntensityMask>();
    image.setMask(mask);
    image.setDeformation(std::make_shared<Deformation>());
    EXPECT_TRUE(image.deformation()->isIdentity());

    TypedImage<float>::cast(image.mem())->fill(1.5f);
    auto copy = image.clone();
    EXPECT_EQ(copy->modality(), Data::LABEL);
    // The clone points to the same mask object, whereas its pixels are its own.
    EXPECT_EQ(copy->mask(), mask);
    EXPECT_TRUE(copy->matrixToWorld().isApprox(toWorld));
    EXPECT_NE(copy->mem(), image.mem());
    TypedImage<float>::cast(image.mem())->fill(0.0f);
    EXPECT_EQ(TypedImage<float>::cast(copy->mem())->value(0), 1.5f) << "pixels are independent";

    // The new content has another type and size, so update() replaces the descriptor along with
    // the pixels.
    image.update(*TypedImage<uint8_t>::zeros(desc(PixelTypes::UBYTE, 2, 2)));
    EXPECT_EQ(image.descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_FALSE(image.hasGl()) << "an update drops the other copy";
    // Updating from a GPU image leaves only a GPU copy, the mirror of the case above.
    image.update(GlImage(desc(PixelTypes::FLOAT, 5, 1)));
    EXPECT_EQ(image.descriptor().width(), 5);
    EXPECT_FALSE(image.hasMem());
}

TEST(Mask, IntensityAndExplicitMasksRender)
{
    auto image = TypedImage<uint8_t>::zeros(desc(PixelTypes::UBYTE, 3, 2, 1, 2));
    // pixel 1: both channels 0 → masked out; pixel 2: one channel nonzero → counts.
    image->setValue(0, 1);
    // Element 5 is pixel 2, channel 1, since 5 = 2·2+1. Elements 6 to 11 fill pixels 3 to 5 with
    // 4, and pixel 1, elements 2 and 3, stays 0.
    image->setValue(5, 9);
    for (size_t i = 6; i < 12; ++i)
        image->setValue(i, 4);

    IntensityMask intensity(image.get(), 0.0);
    auto rendered = intensity.createMaskImage(*image);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->channels(), 1);
    EXPECT_EQ(rendered->width(), 3);
    // One byte for each of the six pixels: 0 where masked out, 255 where it counts.
    const std::vector<uint8_t> expected = {255, 0, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(rendered->pointer(), rendered->pointer() + 6), expected);
    EXPECT_FALSE(intensity.maskContains(*image, 1));
    EXPECT_TRUE(intensity.maskContains(*image, 2));

    // Pixel 4 holds 4 in both channels, so with 4 as the masked value it now renders as 0.
    intensity.setMaskedValue(4);
    EXPECT_EQ(intensity.createMaskImage(*image)->value(4), 0);
    EXPECT_EQ(intensity.createMaskImage(GlImage(*image))->value(4), 0) << "a GPU image renders too";

    // The mask has no image of its own; convert() renders it against the image passed as the
    // second argument and stores the result.
    auto explicitMask = ExplicitMask::convert(IntensityMask(nullptr, 0.0), *image);
    ASSERT_TRUE(explicitMask);
    EXPECT_EQ(std::vector<uint8_t>(explicitMask->maskImage()->pointer(), explicitMask->maskImage()->pointer() + 6),
              expected);
    EXPECT_TRUE(explicitMask->maskContains(*image, 0));
    EXPECT_FALSE(explicitMask->maskContains(*image, 1));
    // A 2×2 image against a 3×2 mask gives null, not an exception, so callers must check the
    // result.
    EXPECT_EQ(explicitMask->createMaskImage(*TypedImage<float>::zeros(desc(PixelTypes::FLOAT, 2, 2))), nullptr)
        << "a mask of other sizes does not render";
    auto clone = explicitMask->clone();
    EXPECT_TRUE(clone->createMaskImage(*image));

    // Built from sizes alone, an explicit mask starts with every pixel at 255 and masks out
    // nothing.
    ExplicitMask full(3, 2, 1);
    EXPECT_EQ(full.createMaskImage(*image)->getRange(), std::make_pair(uint8_t(255), uint8_t(255)));
}

TEST(ContextManager, SwitchedOnlyByTests)
{
    // This relies on no earlier test leaving the switch on, and the last lines turn it off again
    // for those that follow.
    EXPECT_FALSE(GL::ContextManager::hasCurrent());
    GL::ContextManager::setCurrentForTesting(true);
    EXPECT_TRUE(GL::ContextManager::hasCurrent());
    GL::ContextManager::setCurrentForTesting(false);
    EXPECT_FALSE(GL::ContextManager::hasCurrent());
}

TEST(Image, CompatibleForOneBatch)
{
    // Height 4, depth 2 and a shift of 0 are the same for all images, so each line below differs
    // from the base in one property alone.
    auto make = [](PixelType type, int w, int channels, double spacing, double scale) {
        std::unique_ptr<MemImage> image = MemImage::create(ImageDescriptor(type, w, 4, 2, channels));
        image->setSpacing(Eigen::Vector3d::Constant(spacing));
        image->setShiftScale(0.0, scale);
        return image;
    };
    const auto base = make(PixelTypes::FLOAT, 5, 1, 1.0, 1.0);
    EXPECT_TRUE(base->compatible(*make(PixelTypes::FLOAT, 5, 1, 3.0, 1.0))); // spacing does not count
    EXPECT_FALSE(base->compatible(*make(PixelTypes::FLOAT, 6, 1, 1.0, 1.0)));
    EXPECT_FALSE(base->compatible(*make(PixelTypes::SHORT, 5, 1, 1.0, 1.0)));
    // The three optional flags lift one condition each, in this order: pixel type, channel count,
    // shift and scale.
    EXPECT_TRUE(base->compatible(*make(PixelTypes::SHORT, 5, 1, 1.0, 1.0), true));
    EXPECT_FALSE(base->compatible(*make(PixelTypes::FLOAT, 5, 2, 1.0, 1.0)));
    EXPECT_TRUE(base->compatible(*make(PixelTypes::FLOAT, 5, 2, 1.0, 1.0), false, true));
    EXPECT_FALSE(base->compatible(*make(PixelTypes::FLOAT, 5, 1, 1.0, 2.0)));
    EXPECT_TRUE(base->compatible(*make(PixelTypes::FLOAT, 5, 1, 1.0, 2.0), false, false, true));
}
