/*
 * Pins down the random engine and the generator by their output. Fixed seeds must give fixed
 * sequences, equal seeds equal draws, and copies must go on by themselves. Ranges are checked over
 * many draws, and since the seeds are constants, a run gives the same result each time.
 */
#include <Ravelith/Core/Random.h>

#include <gtest/gtest.h>
#include <set>

using namespace Ravelith;

TEST(Random, Pcg64FixedSeedGivesFixedSequence)
{
    // Reference values of PCG XSL-RR 128/64 seeded with 42 on stream 54 (the generator's published demo setup).
    Random::Pcg64Engine engine(42u, 54u);
    EXPECT_EQ(engine(), 0x86b1da1d72062b68ULL);
    EXPECT_EQ(engine(), 0x1304aa46c9853d39ULL);
    EXPECT_EQ(engine(), 0xa3670e9e0dd50358ULL);
    EXPECT_EQ(engine(), 0xf9090e529a7dae00ULL);
    EXPECT_EQ(engine(), 0xc85b9fd837996f2cULL);
    EXPECT_EQ(engine(), 0x606121f8e3919196ULL);
}

TEST(Random, EngineIsAStandardGenerator)
{
    static_assert(std::uniform_random_bit_generator<Random::Pcg64Engine>);
    Random::Pcg64Engine a(7), b(7);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(a(), b());
    // `a` has drawn 10 values and draws 5 more, so both engines stand 15 values in before the
    // compared draw.
    Random::Pcg64Engine c(7);
    c.discard(15);
    for (int i = 0; i < 5; ++i)
        a();
    EXPECT_EQ(a(), c());
    EXPECT_TRUE(a == c);
}

TEST(Random, GeneratorDrawsAreInRangeAndReproducible)
{
    Random::Generator g(123);
    std::set<int> seen;
    for (int i = 0; i < 400; ++i)
    {
        const int v = g.getUniformInteger<int>(0, 3);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    // With 400 draws over four values, a missing one means a wrong range, not bad luck.
    EXPECT_EQ(seen.size(), 4u);
    for (int i = 0; i < 200; ++i)
    {
        const float r = g.getUniformReal<float>(0.f, 1.f);
        ASSERT_GE(r, 0.f);
        ASSERT_LT(r, 1.f);
        const double b = g.getBeta<double>(2.0, 5.0);
        ASSERT_GE(b, 0.0);
        ASSERT_LE(b, 1.0);
    }
    // Both bounds belong to the integer range, so equal bounds leave one possible value.
    EXPECT_EQ(g.getUniformInteger<uint8_t>(5, 5), 5);

    Random::Generator x(99), y(99);
    EXPECT_EQ(x.getNormal<double>(0, 1), y.getNormal<double>(0, 1));
    x.reseed(5);
    y.reseed(5);
    EXPECT_EQ(x.getRaw(), y.getRaw());
}

TEST(Random, CopiesHaveIndependentState)
{
    Random::Generator a(1);
    Random::Generator b = a;
    const uint64_t first = a.getRaw();
    EXPECT_EQ(b.getRaw(), first);
    // This extra draw moves `a` alone.
    a.getRaw();
    Random::Generator c = b;
    EXPECT_EQ(b.getRaw(), c.getRaw());
}
