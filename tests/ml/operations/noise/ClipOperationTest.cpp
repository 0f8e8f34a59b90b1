/*
 * Pins the clamping of real intensities to a minimum and a maximum, done in place on the given
 * set. The lower bound is applied before the upper one, and the result is then stored by the
 * rounding and low-bit rules of the pixel type. The tests also cover NaN, the elements of an item
 * that are touched, and how often a missing or empty set is reported.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/noise/ClipOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>

using namespace PointwiseTesting;

namespace {

std::vector<double> clipped(const std::shared_ptr<SharedImageSet>& set, float min, float max)
{
    ClipOperation op(min, max);
    EXPECT_EQ(op.processImages(set), set);
    return stored(*set);
}

} // namespace

TEST(Clip, ClampsRealIntensitiesAndStoresByTheRule)
{
    auto defaults = makeUniqueOperation<ClipOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_min.value(), 0.f);
    EXPECT_EQ(defaults->p_max.value(), 1.f);
    auto set = setOf<float>({-3, 0.25, 7});
    defaults->processImages(set);
    EXPECT_EQ(stored(*set), std::vector<double>({0, 0.25, 1}));

    // Both 0 and -5 are raised to 0.5, which int16 stores as 1, so halves round away from zero and
    // a stored value can lie slightly off the bound.
    EXPECT_EQ(clipped(setOf<int16_t>({0, -5, 7, 11}), 0.5f, 10.f), std::vector<double>({1, 1, 7, 10}));
    // Clamping gives 300 for both pixels, and uint8 keeps the low bits: 300 - 256 = 44.
    EXPECT_EQ(clipped(setOf<uint8_t>({0, 255}), 300.f, 400.f), std::vector<double>({44, 44}));
    // Bounds act on real values: stored 500, 1050 and 1200 are -500, 50 and 200 under shift 1000.
    EXPECT_EQ(clipped(setOf<uint16_t>({500, 1050, 1200}, 1, 1000, 1), 0.f, 100.f),
              std::vector<double>({1000, 1050, 1100}));
    // The lower bound first: with min > max everything becomes max.
    EXPECT_EQ(clipped(setOf<float>({-1, 5, 20}), 10.f, 2.f), std::vector<double>({2, 2, 2}));
}

TEST(Clip, NaNValuesStayAndNaNBoundsClampNothing)
{
    // Comparisons with NaN are false, so a NaN pixel passes both bounds unchanged. For the same
    // reason a NaN bound is without effect, while the other bound still works: with min NaN and
    // max 1, -5 stays and 5 becomes 1.
    const auto values = clipped(setOf<double>({std::nan(""), -5, 5}), 0.f, 1.f);
    EXPECT_TRUE(std::isnan(values[0]));
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 1);
    EXPECT_EQ(clipped(setOf<float>({-5, 5}), NAN, 1.f), std::vector<double>({-5, 1}));
    EXPECT_EQ(clipped(setOf<float>({-5, 5}), 0.f, NAN), std::vector<double>({0, 5}));
}

TEST(Clip, VectorsAsImagesAndBothBoundsRequired)
{
    DataItem item;
    // Unlike the shift and scale operation, clipping treats a vector element like an image; only
    // the element tagged as target is left alone.
    item.set("vector", std::make_shared<VectorElement>(setOf<float>({-1, 0.5, 2}, 3)));
    item.set("label", setOf<float>({-1, 0.5, 2}));
    item.get("label")->tagAsTarget();
    ClipOperation().process(item);
    auto values = [&](const std::string& name) {
        return stored(*std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content()));
    };
    EXPECT_EQ(values("vector"), std::vector<double>({0, 0.5, 1}));
    EXPECT_EQ(values("label"), std::vector<double>({-1, 0.5, 2}));

    // A single bound is not completed from the defaults; passing properties makes both min and max
    // mandatory.
    Properties onlyMax;
    onlyMax.setParam("max", 0.8f);
    EXPECT_FALSE(makeUniqueOperation<ClipOperation>(onlyMax));
    Properties both;
    both.setParam("min", 0.2f);
    both.setParam("max", 0.8f);
    auto op = makeUniqueOperation<ClipOperation>(both);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_min.value(), 0.2f);
    EXPECT_EQ(op->p_max.value(), 0.8f);
}

TEST(Clip, EmptyOrMissingSetIsReturnedWithAWarning)
{
    Log::CaptureSink log;
    ClipOperation op;
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
    EXPECT_EQ(op.processImages(nullptr), nullptr);
    // The empty set comes a second time, yet the count below stays at 1: an operation object gives
    // this warning once.
    op.processImages(empty);
    EXPECT_EQ(log.count("Input SharedImageSet is empty.", Log::Warning, "ML.ClipOperation"), 1u);
    EXPECT_EQ(log.count("Input SharedImageSet is nullptr.", Log::Warning, "ML.ClipOperation"), 1u);
    // With this flag the same condition throws, even though its warning has already been given on
    // this object.
    op.setErrorOnUnexpectedBehaviour(true);
    EXPECT_EQ(errorOf([&] { op.processImages(empty); }), "[ML.ClipOperation] Input SharedImageSet is empty.");
}
