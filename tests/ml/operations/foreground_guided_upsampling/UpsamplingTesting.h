#pragma once

// Helpers of the upsampling's tree tests: small volumes of every pixel type checked element by element.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <functional>
#include <vector>

namespace UpsamplingTesting {

using namespace PointwiseTesting;
using Op = ForegroundGuidedLabelUpsamplingOperation;

constexpr int W = 3, H = 2;

/// The pixel types of element type T: its own, and half float stored as float.
template <typename T>
std::vector<PixelType> typesOf()
{
    if constexpr (std::is_same_v<T, float>)
        return {PixelType(PixelTypes::FLOAT), PixelType(PixelTypes::HFLOAT)};
    else
        return {PixelType(Utils::pixelTypeId<T>())};
}

/// Runs check(slices, type) for 8 slices (one thread) and 9 (the parallel split) and every pixel type of T.
template <typename T, typename F>
void forSlicesAndTypes(F check)
{
    for (PixelType type : typesOf<T>())
        for (int slices : {8, 9})
        {
            SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", " << slices << " slices");
            check(slices, type);
        }
}

/// Every element (x, y, z, c) of the image checked against expected(x, y, z, c) (NaN matches NaN).
template <typename T>
void expectElements(SharedImage& image, int channels, const std::function<T(int, int, int, int)>& expected)
{
    const int slices = image.descriptor().slices();
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    const T e = expected(x, y, z, c);
                    const T a = at<T>(image, x, y, z, c);
                    if constexpr (std::is_floating_point_v<T>)
                        if (std::isnan(e))
                        {
                            ASSERT_TRUE(std::isnan(a)) << x << " " << y << " " << z << " " << c;
                            continue;
                        }
                    ASSERT_EQ(a, e) << x << " " << y << " " << z << " " << c;
                }
}

} // namespace UpsamplingTesting
