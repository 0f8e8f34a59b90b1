// The Dice and pixel-wise classification metrics against counts taken in the test.
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/metrics/Metrics.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>

#include "MetricTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace MetricTest;

namespace {

// The expected rates add this to both numerator and denominator. A rate over no voxels is then eps
// / eps = 1 rather than 0 / 0, and one without a hit among two voxels is eps / (2 + eps), just
// above 0.
constexpr double eps = 1e-6;
// Three different extents, 315 voxels in all, so that an index with two axes swapped reads another
// voxel instead of passing unnoticed.
constexpr int W = 9, H = 7, S = 5;

using Voxels = std::vector<uint8_t>;

// The vector holds x fastest, then y, then z: on the 9 x 7 x 5 grid voxel (2, 1, 1) is v[(1 * 7 +
// 1) * 9 + 2] = v[74]. The access is unchecked, so v must hold at least w * h * s values.
std::shared_ptr<SharedImage> frameFrom(const Voxels& v, int w = W, int h = H, int s = S)
{
    return frameOf<uint8_t>(w, h, s, [&](int x, int y, int z, int) { return v[std::size_t((z * h + y) * w + x)]; });
}

// Makes one frame per vector with the default extents, so a vector needs W * H * S = 315 values.
std::shared_ptr<SharedImageSet> mapOf(const std::vector<Voxels>& frames)
{
    std::vector<std::shared_ptr<SharedImage>> images;
    for (const Voxels& f : frames)
        images.push_back(frameFrom(f));
    return labelSet(images);
}

Voxels filled(uint8_t value)
{
    return Voxels(std::size_t(W * H * S), value);
}

/// The counts of one label of a prediction (already on the target's grid) against a target.
struct Counts
{
    // In order: voxels with the label in both, in the prediction, in the target, in neither, and
    // target voxels without it. So tt + nt is the voxel count. They are doubles so that the
    // quotients built from them are not integer divisions.
    double tp = 0, pp = 0, tt = 0, tn = 0, nt = 0;
};
// The loop runs over the target, so p must be at least as long as t. A 255 in p matches no label
// under test but still counts as a negative: p = {1, 1, 255} and t = {1, 2, 2} give for label 1 tp
// 1, pp 2, tt 1, tn 1, nt 2.
Counts countsOf(const Voxels& p, const Voxels& t, int label)
{
    Counts c;
    for (std::size_t i = 0; i < t.size(); ++i)
    {
        const bool inP = p[i] == label, inT = t[i] == label;
        c.tp += inP && inT;
        c.pp += inP;
        c.tt += inT;
        c.tn += !inP && !inT;
        c.nt += !inT;
    }
    return c;
}

/// The prediction as the target's grid sees it when the prediction lies `shift` voxels further along x: voxel x
/// shows prediction voxel x - shift; outside the prediction no label's mask holds a voxel (255 stands for none).
Voxels seenOnTargetGrid(const Voxels& p, int shift)
{
    // Starts with 255 everywhere, and the loop overwrites what the prediction covers. With shift 2
    // the columns x = 0 and 1 keep 255, x = 2 shows prediction column 0 and x = 8 shows column 6;
    // prediction columns 7 and 8 fall off the grid.
    Voxels out(p.size(), 255);
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (x - shift >= 0 && x - shift < W)
                    out[std::size_t((z * H + y) * W + x)] = p[std::size_t((z * H + y) * W + x - shift)];
    return out;
}

// The set's component list takes ownership and the returned pointer is only borrowed to fill in
// the names. A second call on the same set would add a second component, not extend the first.
void name(SharedImageSet& set, const std::map<int, std::string>& names)
{
    auto* labels = set.components().add(std::make_unique<LabelDataComponent>());
    for (const auto& [label, text] : names)
        labels->setLabelName(label, text);
}

DataItem images(std::shared_ptr<SharedImageSet> prediction, std::shared_ptr<SharedImageSet> target)
{
    return itemOf<ImageElement>(std::move(prediction), std::move(target));
}

} // namespace

// Frames 0 and 1 lie on the target's grid and can be compared voxel by voxel; frame 2 needs a
// resampling first. The same expected formulas serve both cases, because seenOnTargetGrid gives
// the unshifted frames back unchanged.
TEST(LabelMetrics, MatchCountsTakenOnTheTargetGrid)
{
    // A fixed seed repeats the data from run to run. The distribution may still draw other values
    // with another standard library, so the checks recount the data and rely on no drawn value,
    // just on the six labels occurring.
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> label(0, 5);
    std::vector<Voxels> predictions(3), targets(3);
    for (int f = 0; f < 3; ++f)
    {
        predictions[std::size_t(f)].resize(std::size_t(W * H * S));
        targets[std::size_t(f)].resize(std::size_t(W * H * S));
        for (auto& v : predictions[std::size_t(f)])
            v = uint8_t(label(rng));
        for (auto& v : targets[std::size_t(f)])
            v = uint8_t(label(rng));
    }
    // Frame 2 of the prediction lies two voxels further along x.
    const int shift[] = {0, 0, 2};
    auto prediction = mapOf(predictions);
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    // Column 3 of the matrix holds the translation, so this is two world units along x. It equals
    // the two voxels of the shift table for a voxel spacing of 1.
    moved(0, 3) = 2;
    prediction->setMatrixToWorld(2, moved);
    auto target = mapOf(targets);

    // Constructed with false, the Dice metric scores the background too, hence six labels per
    // frame below. The pixel-wise metric has no result for label 0.
    DiceMetric dice(false);
    PixelwiseClassificationMetrics pixelwise;
    const auto diceResults = dice.computeDice(*prediction, *target);
    const auto rates = pixelwise.computePerLabel(*prediction, *target);
    ASSERT_EQ(diceResults.size(), 3u);
    ASSERT_EQ(rates.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f)
    {
        const Voxels seen = seenOnTargetGrid(predictions[f], shift[f]);
        ASSERT_EQ(diceResults[f].size(), 6u) << "frame " << f;
        for (int l = 0; l < 6; ++l)
        {
            SCOPED_TRACE(::testing::Message() << "frame " << f << ", label " << l);
            const Counts c = countsOf(seen, targets[f], l);
            // Dice is compared without eps. With 10 shared voxels of 50 predicted and 60 in the
            // target it would be 20 / 110, about 0.18.
            EXPECT_NEAR(diceResults[f].at(l), 2 * c.tp / (c.pp + c.tt), 1e-12);
            if (l == 0)
            {
                EXPECT_EQ(rates[f].at("precision").count(0), 0u);
                continue;
            }
            EXPECT_NEAR(rates[f].at("precision").at(l), (c.tp + eps) / (c.pp + eps), 1e-12);
            EXPECT_NEAR(rates[f].at("recall").at(l), (c.tp + eps) / (c.tt + eps), 1e-12);
            // Target voxels that the moved prediction does not reach count as predicted negatives,
            // so they raise tn for the labels the target lacks there.
            EXPECT_NEAR(rates[f].at("specificity").at(l), (c.tn + eps) / (c.nt + eps), 1e-12);
            // Sensitivity and recall are one quantity under two keys, so they must agree exactly
            // and need no tolerance.
            EXPECT_EQ(rates[f].at("sensitivity").at(l), rates[f].at("recall").at(l));
        }
    }
}

TEST(LabelMetrics, LabelsAreTheRealValuesOfMapsWithAShiftAndScale)
{
    // Stored s reads s / scale - shift: the labels and their masks are those real values truncated (a value whose
    // label lies outside 0 to 255 is no label), whichever of them the eight bits can store as the mask's 0 and 1.
    const std::pair<double, double> shiftScales[] = {{-1, 1}, {1, 1}, {0, 0.5}, {0.5, 2}, {-2.5, 0.25}};
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> value(0, 5);
    Voxels p(std::size_t(W * H * S)), t(p.size());
    for (auto* v : {&p, &t})
        for (auto& x : *v)
            x = uint8_t(value(rng));
    for (const auto& [shift, scale] : shiftScales)
    {
        SCOPED_TRACE(::testing::Message() << "shift " << shift << ", scale " << scale);
        // New images in each round, so a shift and scale applies to the stored values of p and t
        // and never on top of the previous round's.
        auto prediction = mapOf({p}), target = mapOf({t});
        prediction->get(0)->setShiftScale(shift, scale);
        target->get(0)->setShiftScale(shift, scale);
        // The real labels, 255 standing for none (no stored value reads 255 here).
        const auto realLabels = [&](const Voxels& stored) {
            Voxels labels(stored.size());
            for (std::size_t i = 0; i < stored.size(); ++i)
            {
                // Truncation goes towards zero. With shift 0.5 and scale 2 the stored 0, 1 and 2
                // read -0.5, 0 and 0.5 and all become label 0; 3 and 4 become 1, and 5 becomes 2.
                // With shift 1 and scale 1 a stored 0 reads -1, which is no label.
                const double real = std::trunc(stored[i] / scale - shift);
                // The range is tested before the cast, since converting a double that does not fit
                // into uint8_t is undefined. The limit 254 keeps 255 free as the mark for no
                // label.
                labels[i] = real >= 0 && real <= 254 ? uint8_t(real) : uint8_t(255);
            }
            return labels;
        };
        const Voxels pl = realLabels(p), tl = realLabels(t);
        // The union of both maps' labels: a label that just one of them holds must still get a
        // result.
        std::set<int> present;
        for (const auto* v : {&pl, &tl})
            for (uint8_t x : *v)
                if (x != 255)
                    present.insert(x);

        // Copied, not bound by reference: at(0) refers into a vector that is gone at the end of
        // the statement.
        const auto dice = DiceMetric(false).computeDice(*prediction, *target).at(0);
        const auto rates = PixelwiseClassificationMetrics().computePerLabel(*prediction, *target).at(0);
        std::set<int> diceLabels, rateLabels;
        for (const auto& entry : dice)
            diceLabels.insert(entry.first);
        for (const auto& entry : rates.at("precision"))
            rateLabels.insert(entry.first);
        EXPECT_EQ(diceLabels, present);
        // The order matters: the Dice labels are compared with the background still in the set,
        // the rates' labels after it is taken out. For shift -1 and scale 1 the labels are 1 to 6
        // and this erases nothing.
        present.erase(0);
        EXPECT_EQ(rateLabels, present);
        for (int l : diceLabels)
        {
            SCOPED_TRACE(::testing::Message() << "label " << l);
            const Counts c = countsOf(pl, tl, l);
            EXPECT_NEAR(dice.at(l), 2 * c.tp / (c.pp + c.tt), 1e-12);
            if (l == 0)
                continue;
            EXPECT_NEAR(rates.at("precision").at(l), (c.tp + eps) / (c.pp + eps), 1e-12);
            EXPECT_NEAR(rates.at("recall").at(l), (c.tp + eps) / (c.tt + eps), 1e-12);
            EXPECT_NEAR(rates.at("specificity").at(l), (c.tn + eps) / (c.nt + eps), 1e-12);
        }
    }
}

TEST(DiceMetric, LabelsKeysAndEdgeCases)
{
    auto ab = mapOf({filled(1)});
    Voxels mixed = filled(1);
    // The target is label 3 at voxels 0 and 1, label 4 at voxel 2 and label 1 in the other 312.
    mixed[0] = 3, mixed[1] = 3, mixed[2] = 4;
    auto target = mapOf({mixed});
    Voxels withBackground = mixed;
    withBackground[2] = 0; // label 4 only in the target, background once in the prediction
    auto prediction = mapOf({withBackground});
    DiceMetric metric;
    EXPECT_EQ(metric.dataScheme(),
              (std::map<std::string, ElementType>{{"prediction", ElementType::Image}, {"target", ElementType::Image}}));

    // Identical labels 1 and 3 score 1, label 4 (target only) 0; no background with the default.
    auto r = metric.computeDice(*prediction, *target);
    ASSERT_EQ(r.size(), 1u);
    // Label 1 fills the same 312 voxels in both maps, 2 * 312 / 624 = 1, and label 3 the same two,
    // 4 / 4 = 1. These quotients are exact in double, so the maps can be compared with ==.
    EXPECT_EQ(r[0], (std::map<int, double>{{1, 1.0}, {3, 1.0}, {4, 0.0}}));
    // The background with "ignore_background" false; a label only in the prediction scores 0.
    metric.p_ignoreBackground = false;
    // The target map stands in the prediction's place here, against a map of label 1 alone: label
    // 3 has two predicted voxels and none in the target, 0 / 2.
    EXPECT_EQ(metric.computeDice(*target, *ab)[0].at(3), 0.0);
    EXPECT_EQ(metric.computeDice(*prediction, *target)[0].count(0), 1u);
    // Put back before compute() runs on the same metric, which would otherwise add a dice_0 for
    // the background voxel of the prediction.
    metric.p_ignoreBackground = true;

    // Configured labels: in neither map scores 1; 258 stands for 2; names from the target's component only.
    name(*target, {{7, "kidney"}, {258, "spleen"}, {3, "liver"}});
    name(*prediction, {{1, "bone"}});
    const auto keyed = metric.compute(images(prediction, target));
    ASSERT_EQ(keyed.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : keyed[0])
        keys.push_back(key);
    // Label 258 is scored as 258 - 256 = 2 but does not lend its name, so the key is dice_2 and
    // not dice_spleen. Label 1 keeps its number because "bone" is set on the prediction. Digits
    // sort before letters.
    EXPECT_EQ(keys, (std::vector<std::string>{"dice_1", "dice_2", "dice_4", "dice_kidney", "dice_liver"}));
    EXPECT_EQ(keyed[0].at("dice_kidney")(0, 0), 1.0);
    EXPECT_EQ(keyed[0].at("dice_2")(0, 0), 1.0);
    EXPECT_EQ(keyed[0].at("dice_4")(0, 0), 0.0);

    // Two labels of one name: the higher label's value.
    auto sameName = mapOf({mixed});
    name(*sameName, {{1, "organ"}, {4, "organ"}});
    const auto shared = metric.compute(images(prediction, sameName));
    // Label 1 scores 1 and label 4, absent from the prediction, scores 0, so the 0 shows which of
    // the two the shared key holds.
    EXPECT_EQ(shared[0].at("dice_organ")(0, 0), 0.0);
    EXPECT_EQ(shared[0].count("dice_1"), 0u);

    // No frames, no results.
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_TRUE(metric.computeDice(*empty, *empty).empty());
}

TEST(DiceMetric, RefusesWhatItCannotCount)
{
    DiceMetric metric;
    const std::string prefix = prefixOf<DiceMetric>();
    auto three = mapOf({filled(1), filled(1), filled(1)});
    auto four = mapOf({filled(1), filled(1), filled(1), filled(1)});
    EXPECT_EQ(metricError([&] { metric.computeDice(*three, *four); }), prefix + "Incompatible number of frames");

    // Size and values agree with the other map, so the 16-bit storage is the one reason left for
    // the refusal.
    auto wide = labelSet({frameOf<uint16_t>(4, 4, 2, [](int, int, int, int) { return 1; })});
    auto narrow = labelSet({frameOf<uint8_t>(4, 4, 2, [](int, int, int, int) { return 1; })});
    EXPECT_EQ(metricError([&] { metric.computeDice(*wide, *narrow); }), prefix + "Both images must be unsigned char.");

    // An intensity image in frame 1 is refused although frame 0 is fine.
    auto mixed = mapOf({filled(1), filled(1)});
    mixed->get(1)->setModality(Data::CT);
    EXPECT_EQ(metricError([&] {
                  metric.computeDice(*mixed, *mapOf({filled(1), filled(1)}));
              }),
              prefix + "Both images must be label maps.");

    // Labels of a second channel would be counted from channel 0.
    auto twoChannels = labelSet({frameOf<uint8_t>(
        4, 4, 2, [](int, int, int, int c) { return c; }, 2)});
    auto twoChannelsToo = labelSet({frameOf<uint8_t>(
        4, 4, 2, [](int, int, int, int c) { return c; }, 2)});
    EXPECT_EQ(metricError([&] { metric.computeDice(*twoChannels, *twoChannelsToo); }),
              prefix + "Both images must have only one channel.");

    // A prediction that cannot be placed on the target's grid.
    auto lost = mapOf({filled(1)});
    Eigen::Matrix4d broken = Eigen::Matrix4d::Identity();
    // A NaN in the x scale turns the world x of a voxel into NaN, so no place on the target's grid
    // can be found for it.
    broken(0, 0) = std::numeric_limits<double>::quiet_NaN();
    lost->setMatrixToWorld(0, broken);
    EXPECT_EQ(metricError([&] { metric.computeDice(*lost, *mapOf({filled(1)})); }),
              prefix + "Could not resample the prediction onto the target grid.");

    EXPECT_EQ(metricError([&] { metric.compute(DataItem()); }),
              prefix + "invalid input - expected fields: prediction, target.");
}

TEST(PixelwiseClassificationMetrics, RatesKeysAndEdgeCases)
{
    PixelwiseClassificationMetrics metric;
    EXPECT_EQ(metric.dataScheme(),
              (std::map<std::string, ElementType>{{"prediction", ElementType::Image}, {"target", ElementType::Image}}));
    Voxels t = filled(0), p = filled(0);
    for (std::size_t i = 0; i < 20; ++i)
        t[i] = 2, p[i] = 2;          // identical
    p[30] = 10, p[31] = 10;          // prediction only
    t[40] = 5, t[41] = 5, t[42] = 5; // target only
    // Frame 1 sets a background prediction against a target full of label 7, the case without
    // target negatives.
    auto rates = metric.computePerLabel(*mapOf({p, filled(0)}), *mapOf({t, filled(7)}));
    ASSERT_EQ(rates.size(), 2u);
    const auto& r = rates[0];
    for (const char* rate : {"precision", "recall", "sensitivity", "specificity"})
        EXPECT_EQ(r.at(rate).at(2), 1.0) << rate;
    // The target holds no label 10, so recall is (0 + eps) / (0 + eps) = 1, while precision pays
    // for the two predicted voxels with eps / (2 + eps). Label 5 is the mirror case: nothing
    // predicted gives precision 1, three missed voxels give recall eps / (3 + eps).
    EXPECT_EQ(r.at("recall").at(10), 1.0);
    EXPECT_EQ(r.at("sensitivity").at(10), 1.0);
    EXPECT_EQ(r.at("precision").at(10), eps / (2 + eps));
    EXPECT_EQ(r.at("precision").at(5), 1.0);
    EXPECT_EQ(r.at("recall").at(5), eps / (3 + eps));
    // Label 7 fills the target's frame 1: no target negatives.
    EXPECT_EQ(rates[1].at("specificity").at(7), 1.0);

    // All background: an empty map for that frame; keys sort as text.
    auto results = metric.compute(images(mapOf({p, filled(0)}), mapOf({t, filled(0)})));
    ASSERT_EQ(results.size(), 2u);
    // The frame keeps its entry although it has no labels, so an index into the results is still
    // the frame number.
    EXPECT_TRUE(results[1].empty());
    std::vector<std::string> keys;
    for (const auto& [key, value] : results[0])
        keys.push_back(key);
    // '1' sorts before '2', so label 10 comes ahead of label 2. The 12 keys are four rates for the
    // labels 2, 5 and 10.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
              (std::vector<std::string>{"precision_10", "precision_2", "precision_5"}));
    EXPECT_EQ(keys.size(), 12u);

    // Names come from the target's component.
    auto named = mapOf({t, filled(0)});
    name(*named, {{5, "lesion"}});
    EXPECT_EQ(metric.compute(images(mapOf({p, filled(0)}), named))[0].count("recall_lesion"), 1u);
}

TEST(PixelwiseClassificationMetrics, ChecksFramesAndResamplesOnlyOtherGrids)
{
    PixelwiseClassificationMetrics metric;
    const std::string prefix = prefixOf<PixelwiseClassificationMetrics>();
    EXPECT_EQ(metricError([&] {
                  metric.computePerLabel(*mapOf({filled(1)}), *mapOf({filled(1), filled(1)}));
              }),
              prefix + "Incompatible input size");
    EXPECT_TRUE(metric.computePerLabel(SharedImageSet(), SharedImageSet()).empty());

    // Two channels in the last frame are refused before frame 0 is evaluated (an evaluation would resample its
    // other grid).
    auto lastTwo = labelSet({frameFrom(filled(1)), frameOf<uint8_t>(
                                                       4, 4, 2, [](int, int, int, int) { return 1; }, 2)});
    auto target = labelSet({frameFrom(filled(1)), frameOf<uint8_t>(4, 4, 2, [](int, int, int, int) { return 1; })});
    Eigen::Matrix4d elsewhere = Eigen::Matrix4d::Identity();
    elsewhere(2, 3) = 3;
    lastTwo->setMatrixToWorld(0, elsewhere);
    // This algorithm's status serves as the witness: it stays Unknown until the metric has run a
    // resampling. The reference is into the metric's own resampler and is valid as long as the
    // metric lives.
    ImageResamplingAlgorithm& labels = *metric.resampler().algorithms().second;
    EXPECT_EQ(metricError([&] { metric.computePerLabel(*lastTwo, *target); }),
              prefix + "Both images must have only one channel.");
    EXPECT_EQ(labels.status(), Algorithm::Unknown);

    auto wide = labelSet({frameOf<uint16_t>(4, 4, 2, [](int, int, int, int) { return 1; })});
    auto narrow = labelSet({frameOf<uint8_t>(4, 4, 2, [](int, int, int, int) { return 1; })});
    EXPECT_EQ(metricError([&] { metric.computePerLabel(*narrow, *wide); }),
              prefix + "Both images must be unsigned char.");
    auto intensity = mapOf({filled(1)});
    intensity->setModality(Data::MRI);
    EXPECT_EQ(metricError([&] { metric.computePerLabel(*intensity, *mapOf({filled(1)})); }),
              prefix + "Both images must be label maps.");

    // The same grid is counted as it is; another matrix is resampled first.
    metric.computePerLabel(*mapOf({filled(1)}), *mapOf({filled(1)}));
    EXPECT_EQ(labels.status(), Algorithm::Unknown);
    auto moved = mapOf({filled(1)});
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(1, 3) = 1;
    moved->setMatrixToWorld(0, shift);
    metric.computePerLabel(*moved, *mapOf({filled(1)}));
    EXPECT_EQ(labels.status(), Algorithm::Success);
}

TEST(LabelMetrics, MadeByTheMetricFactory)
{
    // The factory is one shared object and creates by registered name, so the registration comes
    // before the first create().
    registerAllFamilies();
    auto& factory = Singleton<MetricFactory>::instance();
    auto dice = factory.create("DiceMetric", Properties());
    ASSERT_NE(dynamic_cast<DiceMetric*>(dice.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<DiceMetric&>(*dice).p_ignoreBackground.value());
    Properties keepBackground;
    keepBackground.setParam("ignore_background", false);
    // The metric made here is a temporary that lives to the end of the statement, long enough to
    // read the value. A cast to a reference throws on a wrong type, where the pointer cast above
    // gives null.
    EXPECT_FALSE(dynamic_cast<DiceMetric&>(*factory.create("DiceMetric", keepBackground)).p_ignoreBackground.value());
    EXPECT_NE(dynamic_cast<PixelwiseClassificationMetrics*>(
                  factory.create("PixelwiseClassificationMetrics", Properties()).get()),
              nullptr);
}
