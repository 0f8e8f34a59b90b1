#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperation.h>
#include <RavelithML/operations/photometric/BakePhotometricInterpretationOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>

using namespace PointwiseTesting;

namespace {

using Bake = BakePhotometricInterpretationOperation;

/// Adds the display options with the given inversion flags (a missing one when not given).
void display(SharedImageSet& set, std::optional<bool> invert2d, std::optional<bool> invert3d)
{
    if (invert2d)
        set.components().add(std::make_unique<DisplayOptions2d>())->setInvert(*invert2d);
    if (invert3d)
        set.components().add(std::make_unique<DisplayOptions3d>())->setInvert(*invert3d);
}

bool inverted(const SharedImageSet& set)
{
    auto* d2 = set.components().get<DisplayOptions2d>();
    auto* d3 = set.components().get<DisplayOptions3d>();
    return (d2 && d2->invert()) || (d3 && d3->invert());
}

} // namespace

TEST(BakePhotometricInterpretation, MirrorsValuesWithinTheRangeOfTheWholeSet)
{
    std::vector<double> all(256);
    for (int v = 0; v < 256; ++v)
        all[size_t(v)] = v;
    auto set = setOf<uint8_t>(all);
    display(*set, true, std::nullopt);
    set->components().get<DisplayOptions2d>()->setWindow(40);
    EXPECT_EQ(Bake().processImages(set), set);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(stored(*set)[size_t(v)], 255 - v);
    EXPECT_FALSE(inverted(*set));
    EXPECT_EQ(set->components().get<DisplayOptions2d>()->window(), 40);

    // Two images, 10..20 and 0..100: both mirrored within 0..100.
    auto two = std::make_shared<SharedImageSet>(imageOf<float>({10, 15, 20}));
    two->add(imageOf<float>({0, 50, 100}));
    display(*two, true, true);
    Bake().processImages(two);
    EXPECT_EQ(stored(*two, 0), std::vector<double>({90, 85, 80}));
    EXPECT_EQ(stored(*two, 1), std::vector<double>({100, 50, 0}));
    EXPECT_FALSE(inverted(*two));

    // Twice is once: the flag is gone after the first run.
    Bake().processImages(two);
    EXPECT_EQ(stored(*two, 0), std::vector<double>({90, 85, 80}));

    // Real values: stored 20..40 under shift 10 and scale 2 are 0..10, mirrored and stored back.
    auto mapped = setOf<int16_t>({20, 30, 40}, 1, 10, 2);
    display(*mapped, std::nullopt, true);
    Bake().processImages(mapped);
    EXPECT_EQ(stored(*mapped), std::vector<double>({40, 30, 20}));
    EXPECT_FALSE(inverted(*mapped));
}

TEST(BakePhotometricInterpretation, OnlyInvertedDisplaysAreBaked)
{
    for (auto [d2, d3] : {std::pair<std::optional<bool>, std::optional<bool>>{std::nullopt, std::nullopt},
                          {false, std::nullopt},
                          {std::nullopt, false},
                          {false, false}})
    {
        auto set = setOf<float>({1, 2, 3});
        display(*set, d2, d3);
        EXPECT_EQ(Bake().processImages(set), set);
        EXPECT_EQ(stored(*set), std::vector<double>({1, 2, 3}));
    }
    EXPECT_EQ(Bake().processImages(nullptr), nullptr);

    // An empty set has nothing to bake and keeps its flags.
    auto empty = std::make_shared<SharedImageSet>();
    display(*empty, true, true);
    EXPECT_EQ(Bake().processImages(empty), empty);
    EXPECT_TRUE(inverted(*empty));
}

TEST(BakePhotometricInterpretation, RefusesMultichannelImagesAndDisagreeingFlags)
{
    auto multi = std::make_shared<SharedImageSet>(imageOf<float>({1, 2}));
    multi->add(imageOf<float>({1, 2, 3}, 3));
    EXPECT_EQ(errorOf([&] { Bake().processImages(multi); }),
              "[ML.BakePhotometricInterpretationOperation] BakePhotometricInterpretationOperation can't be applied "
              "to multichannel images");

    auto set = setOf<float>({1, 2, 3});
    display(*set, false, true);
    EXPECT_EQ(errorOf([&] { Bake().processImages(set); }),
              "[ML.BakePhotometricInterpretationOperation] DisplayOptions2d and displayOptions3D have different "
              "invert values");
    EXPECT_EQ(stored(*set), std::vector<double>({1, 2, 3}));
    EXPECT_TRUE(inverted(*set));
}

TEST(BakePhotometricInterpretation, BakeTreeStoresTheRoundedResultThroughTheMapping)
{
    // int16 with shift 1000: stored 1100 is 100; (200 - 100) + -100 = 0 is stored as 1000.
    auto shifted = setOf<int16_t>({1100}, 1, 1000, 1);
    BakePhotometricInterpretationTrees::SetLeaf out(*shifted);
    out = BakePhotometricInterpretationTrees::bakeTree(Eigen::VectorXd::Constant(1, 200), BakePhotometricInterpretationTrees::SetLeaf(*shifted),
                         Eigen::VectorXd::Constant(1, -100));
    EXPECT_EQ(stored(*shifted), std::vector<double>({1000}));

    // Halves away from zero, integers wrap: 2.5 -> 3, -2.5 -> -3, 256 -> 0.
    for (auto [a, want] : {std::pair{2.5, 3.0}, {256.0, 0.0}})
    {
        auto u8 = setOf<uint8_t>({0});
        BakePhotometricInterpretationTrees::SetLeaf o(*u8);
        o = BakePhotometricInterpretationTrees::bakeTree(Eigen::VectorXd::Constant(1, a), BakePhotometricInterpretationTrees::SetLeaf(*u8), Eigen::VectorXd::Zero(1));
        EXPECT_EQ(stored(*u8)[0], want) << a;
    }
    auto i8 = setOf<int8_t>({0});
    BakePhotometricInterpretationTrees::SetLeaf o(*i8);
    o = BakePhotometricInterpretationTrees::bakeTree(Eigen::VectorXd::Constant(1, -2.5), BakePhotometricInterpretationTrees::SetLeaf(*i8), Eigen::VectorXd::Zero(1));
    EXPECT_EQ(stored(*i8)[0], -3.0);
}

TEST(BakePhotometricInterpretation, BuiltByName)
{
    auto op = makeUniqueOperation<Bake>(Properties());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "BakePhotometricInterpretationOperation");
    EXPECT_EQ(op->processingPolicy(), Operation::EverythingButLabels);
    EXPECT_FALSE(op->doesNotModifyInput());
}
