#pragma once

// Helpers of the tests of the point-wise intensity operations: small image sets with given values, their
// stored values, and the check of an operation's tree over every pixel type against a plain double reference.
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/imagemath/ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace PointwiseTesting {

using namespace Ravelith;
using namespace Ravelith::ML;
using ImageMathTest::at;
using ImageMathTest::expectedStore;
using ImageMathTest::makeImage;

using ElementTypes = PixelTypeList::apply<::testing::Types>;

/// Switches the test's "OpenGL context is current" on for its scope.
struct GlContext
{
    GlContext() { GL::ContextManager::setCurrentForTesting(true); }
    ~GlContext() { GL::ContextManager::setCurrentForTesting(false); }
};

/// One image of element type T holding the values (channels interleaved), one row, under shift and scale.
template <typename T>
std::shared_ptr<SharedImage> imageOf(const std::vector<double>& values, int channels = 1, double shift = 0,
                                     double scale = 1, PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    const int width = static_cast<int>(values.size()) / channels;
    auto img = makeImage<T>(
        width, 1, 1, channels, [&](int x, int, int, int c) { return values[size_t(x * channels + c)]; }, type);
    img->setShiftScale(shift, scale);
    return img;
}

template <typename T>
std::shared_ptr<SharedImageSet> setOf(const std::vector<double>& values, int channels = 1, double shift = 0,
                                      double scale = 1)
{
    return std::make_shared<SharedImageSet>(imageOf<T>(values, channels, shift, scale));
}

/// The stored values of image i, as doubles.
inline std::vector<double> stored(const SharedImageSet& set, int i = 0)
{
    MemImage* mem = set.mem(i);
    std::vector<double> values(mem->numElements());
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = mem->valueAsDouble(k);
    return values;
}

/// The message of the operation error that f raises, or "" when there is none.
inline std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return {};
}

using SetLeaf = ImageMath::Array<SharedImageSet>;
/// Assigns an operation's tree over x to out (both over the same set).
using AssignTree = std::function<void(const SetLeaf& x, SetLeaf& out)>;
/// The reference value of a real (or raw) value v on channel c.
using Reference = std::function<double(double v, int c)>;

/// A pattern of stored values that fits the element type (fractions for floating types).
template <typename T>
double pattern(int x, int y, int z, int c)
{
    const int k = (x * 37 + y * 11 + z * 5 + c * 3) % 256;
    if constexpr (std::is_floating_point_v<T>)
        return (k - 100) * 0.25;
    else if constexpr (std::is_signed_v<T>)
        return k % 128 - 64;
    else
        return k;
}

/// Assigns the tree in place over images of element type T (pixel type `type`) with 8 and 9 slices (one
/// thread and the parallel split), read and written raw and through shift 3 and scale 2, and compares every
/// element with the reference followed by the store rule.
template <typename T>
void checkTree(const AssignTree& assign, const Reference& f, int channels,
               PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    const int W = 5, H = 3;
    for (int slices : {8, 9})
        for (bool raw : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << slices << " slices, " << (raw ? "raw" : "mapped"));
            auto img = makeImage<T>(W, H, slices, channels, pattern<T>, type);
            img->setShiftScale(3, 2);
            SharedImageSet set(img);
            SetLeaf x(set, raw), out(set, raw);
            assign(x, out);
            for (int z = 0; z < slices; ++z)
                for (int y = 0; y < H; ++y)
                    for (int xx = 0; xx < W; ++xx)
                        for (int c = 0; c < channels; ++c)
                        {
                            const double s = static_cast<T>(pattern<T>(xx, y, z, c));
                            const double r = f(raw ? s : s / 2 - 3, c);
                            const T expected = expectedStore<T>(raw ? r : (r + 3) * 2);
                            const T actual = at<T>(*img, xx, y, z, c);
                            if constexpr (std::is_floating_point_v<T>)
                            {
                                if (std::isnan(expected))
                                {
                                    ASSERT_TRUE(std::isnan(actual));
                                    continue;
                                }
                            }
                            ASSERT_EQ(actual, expected) << xx << " " << y << " " << z << " " << c;
                        }
        }
}

} // namespace PointwiseTesting
