/*
 * Checks that generated colours are distinct, lie within 0 to 1 and repeat from call to call, both
 * in hue order and spread apart.
 */
#include <Ravelith/Core/Math.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace Ravelith;

TEST(UniqueColors, DistinctInRangeAndDeterministic)
{
    for (const bool spread : {false, true})
    {
        for (const int count : {1, 2, 3, 7, 255, 256})
        {
            const auto colors = Math::generateUniqueColors(count, spread);
            ASSERT_EQ(colors.size(), static_cast<size_t>(count));
            // Tuples have the ordering that a set needs, which Eigen vectors lack; a repeated
            // colour would make the set smaller than the list.
            std::set<std::tuple<double, double, double>> seen;
            for (const auto& c : colors)
            {
                EXPECT_TRUE((c.array() >= 0.0).all() && (c.array() <= 1.0).all());
                seen.emplace(c.x(), c.y(), c.z());
            }
            EXPECT_EQ(seen.size(), colors.size()) << count << " colours, spread " << spread;
            EXPECT_EQ(Math::generateUniqueColors(count, spread), colors);
        }
    }
    EXPECT_EQ(Math::generateUniqueColors(3, false).front(), Eigen::Vector3d(1.0, 0.0, 0.0));
    // Zero and negative counts give an empty list.
    EXPECT_TRUE(Math::generateUniqueColors(0, true).empty());
    EXPECT_TRUE(Math::generateUniqueColors(-4, false).empty());
}

TEST(UniqueColors, SpreadSeparatesNeighbours)
{
    // In order, neighbours differ by one hue step; spread apart, by far more.
    const auto ordered = Math::generateUniqueColors(255, false);
    const auto spread = Math::generateUniqueColors(255, true);
    // The limits are distances in RGB space, where pure red and pure green lie about 1.41 apart.
    EXPECT_LT((ordered[1] - ordered[0]).norm(), 0.1);
    EXPECT_GT((spread[1] - spread[0]).norm(), 0.5);
}
