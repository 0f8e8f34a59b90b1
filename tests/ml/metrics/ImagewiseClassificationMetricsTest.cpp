/*
 * Checks a metric that compares one predicted class with one target class per frame and yields a
 * confusion matrix for each frame. Small label sets are built from plain integers and passed
 * either as a data item to compute, which returns named matrices, or as two image sets to
 * computeResults, which returns records. Errors are compared by their full text, so the wording
 * and the order of the checks are part of what is tested. The last tests cover the limits of the
 * class count, up to a matrix that does not fit into memory.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/metrics/Metrics.h>
#include <RavelithML/registration/Families.h>

#include "MetricTestUtils.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <support/MemoryHeadroom.h>

#include <limits>
#include <random>
#include <string>

using namespace MetricTest;

namespace {

/// One single-value uint8 frame per class value.
std::shared_ptr<SharedImageSet> classes(const std::vector<int>& values, PixelType type = PixelTypes::UBYTE)
{
    std::vector<std::shared_ptr<SharedImage>> frames;
    for (int v : values)
    {
        // Any type other than UBYTE gives float frames, which the tests use as a wrongly encoded
        // input. Values for uint8 frames must stay within 0 to 255.
        if (type == PixelTypes::UBYTE)
            frames.push_back(frameOf<uint8_t>(1, 1, 1, [v](int, int, int, int) { return v; }));
        else
            frames.push_back(frameOf<float>(1, 1, 1, [v](int, int, int, int) { return v; }));
    }
    return labelSet(frames, Data::NA);
}

// Prediction comes first here, while the matrices are indexed with the target first; swapping the
// two would transpose every expected matrix.
DataItem vectors(const std::vector<int>& prediction, const std::vector<int>& target)
{
    return itemOf<VectorElement>(classes(prediction), classes(target));
}

const std::string prefix = prefixOf<ImagewiseClassificationMetrics>();

} // namespace

TEST(ImagewiseClassificationMetrics, OneEntryPerFrame)
{
    ImagewiseClassificationMetrics metric;
    EXPECT_EQ(metric.dataScheme(), (std::map<std::string, ElementType>{{"prediction", ElementType::Vector},
                                                                       {"target", ElementType::Vector}}));
    // Two classes are the default. The third frame predicts 1 where the target is 0, so its single
    // one lies at row 0, column 1, which tells rows from columns.
    const auto results = metric.compute(vectors({0, 1, 1}, {0, 1, 0}));
    ASSERT_EQ(results.size(), 3u);
    const std::pair<int, int> ones[] = {{0, 0}, {1, 1}, {0, 1}}; // (row = target, column = prediction)
    const int predictions[] = {0, 1, 1}, targets[] = {0, 1, 0};
    for (std::size_t j = 0; j < 3; ++j)
    {
        const auto& r = results[j];
        ASSERT_EQ(r.size(), 3u);
        Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(2, 2);
        expected(ones[j].first, ones[j].second) = 1;
        EXPECT_EQ(r.at("confusion_matrix"), expected) << j;
        EXPECT_EQ(r.at("prediction"), Eigen::MatrixXd::Constant(1, 1, predictions[j]));
        EXPECT_EQ(r.at("target"), Eigen::MatrixXd::Constant(1, 1, targets[j]));
    }
    const auto records = metric.computeResults(*classes({1}), *classes({0}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].prediction, 1);
    EXPECT_EQ(records[0].target, 0);
}

TEST(ImagewiseClassificationMetrics, FrameMatricesAddUpToTheConfusionMatrix)
{
    // The draws are counted as they are made, so the test does not depend on which numbers the
    // library's distribution yields for this seed.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> cls(0, 4);
    std::vector<int> prediction(200), target(200);
    Eigen::MatrixXd counted = Eigen::MatrixXd::Zero(5, 5);
    for (std::size_t j = 0; j < 200; ++j)
    {
        prediction[j] = cls(rng);
        target[j] = cls(rng);
        counted(target[j], prediction[j]) += 1;
    }
    ImagewiseClassificationMetrics metric(5);
    Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(5, 5);
    for (const auto& frame : metric.compute(vectors(prediction, target)))
        sum += frame.at("confusion_matrix");
    // Exact comparison is fine for these doubles: the entries are whole numbers no larger than
    // 200.
    EXPECT_EQ(sum, counted);
}

TEST(ImagewiseClassificationMetrics, ChecksEveryFrameBeforeAnyClass)
{
    ImagewiseClassificationMetrics metric;
    // Takes the sets by shared pointer, so temporaries built in the call live until the metric has
    // returned or thrown.
    auto error = [&](std::shared_ptr<SharedImageSet> p, std::shared_ptr<SharedImageSet> t) {
        return metricError([&] { metric.computeResults(*p, *t); });
    };
    EXPECT_EQ(error(classes({0, 1, 1, 0}), classes({0, 1, 0})), prefix + "Inputs must have the same size.");
    // The value 0 is a valid class in both sets, so the pixel type is the one thing left to
    // refuse.
    EXPECT_EQ(error(classes({0}, PixelTypes::FLOAT), classes({0})),
              prefix + "Prediction must be encoded as unsigned char.");
    EXPECT_EQ(error(classes({0}), classes({0}, PixelTypes::FLOAT)),
              prefix + "Target must be encoded as unsigned char.");
    // Same class and size as the target, differing just in the spacing along x.
    auto spaced = classes({0});
    spaced->get(0)->setSpacing(Eigen::Vector3d(2, 1, 1));
    EXPECT_EQ(error(spaced, classes({0})), prefix + "Images must have compatible descriptors.");
    // Both sets have two pixels per frame and so agree with each other; the descriptor check
    // passes and the single-value rule is reached.
    auto twoPixels = labelSet({frameOf<uint8_t>(2, 1, 1, [](int, int, int, int) { return 0; })});
    EXPECT_EQ(error(twoPixels, labelSet({frameOf<uint8_t>(2, 1, 1, [](int, int, int, int) { return 0; })})),
              prefix + "Only one-dimensional classification is supported.");

    // Class indices: too large in the prediction first, then in the target.
    EXPECT_EQ(error(classes({2}), classes({0})),
              prefix +
                  "Prediction had a too large class index - please adjust the numClass of the ClassificationScore.");
    // The prediction is valid here, as its error would otherwise hide that of the target.
    EXPECT_EQ(error(classes({1}), classes({2})),
              prefix + "Target had a too large class index - please adjust the numClass of the ClassificationScore.");
    // A descriptor problem in the last frame comes before a too large class in the first.
    auto last = classes({5, 0});
    last->get(1)->setSpacing(Eigen::Vector3d(1, 3, 1));
    EXPECT_EQ(error(last, classes({0, 0})), prefix + "Images must have compatible descriptors.");
    // Without classes every frame's prediction is too large.
    metric.p_numClasses = 0;
    EXPECT_EQ(error(classes({0}), classes({0})),
              prefix +
                  "Prediction had a too large class index - please adjust the numClass of the ClassificationScore.");
    metric.p_numClasses = 2;

    // No frames, no results; image elements do not fit the scheme.
    EXPECT_TRUE(metric.compute(vectors({}, {})).empty());
    auto image = labelSet({frameOf<uint8_t>(2, 2, 1, [](int, int, int, int) { return 0; })});
    EXPECT_EQ(metricError([&] { metric.compute(itemOf<ImageElement>(image, image)); }),
              prefix + "invalid input - expected fields: prediction, target.");
}

TEST(ImagewiseClassificationMetrics, MadeByTheMetricFactory)
{
    registerAllFamilies();
    auto& factory = Singleton<MetricFactory>::instance();
    auto two = factory.create("ImagewiseClassificationMetrics", Properties());
    // Stops the test on a wrong type, since the reference cast below would throw std::bad_cast.
    ASSERT_NE(dynamic_cast<ImagewiseClassificationMetrics*>(two.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ImagewiseClassificationMetrics&>(*two).p_numClasses.value(), 2);
    Properties props;
    props.setParam("num_classes", 4);
    auto four = factory.create("ImagewiseClassificationMetrics", props);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(dynamic_cast<ImagewiseClassificationMetrics&>(*four).p_numClasses.value(), 4);
    // Prediction 3 needs at least four classes, so this also shows that the property reaches the
    // computation; with the default of two it would throw.
    EXPECT_EQ(four->compute(vectors({3}, {2})).at(0).at("confusion_matrix").rows(), 4);
}

TEST(ImagewiseClassificationMetrics, NumberOfClassesWithinItsBound)
{
    // The largest number of classes still gives its full matrix.
    ImagewiseClassificationMetrics metric(ImagewiseClassificationMetrics::kMaxNumClasses);
    // Class 250 still fits the uint8 frame, so a far column can be tested although the labels
    // cannot reach index 4095.
    const auto records = metric.computeResults(*classes({250}), *classes({7}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].confusionMatrix.rows(), 4096);
    EXPECT_EQ(records[0].confusionMatrix.cols(), 4096);
    EXPECT_EQ(records[0].confusionMatrix(7, 250), 1.0);
    // Together with the entry above, a sum of 1 shows that the rest of the matrix adds up to zero,
    // as an uninitialised matrix hardly would.
    EXPECT_EQ(records[0].confusionMatrix.sum(), 1.0);

    // Beyond it, or below 0, the metric refuses the value before it allocates anything, with or without frames.
    for (int n : {-1, 4097, 100000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
    {
        metric.p_numClasses = n;
        const std::string expected = prefix + fmt::format("num_classes must lie between 0 and 4096 (it is {}).", n);
        EXPECT_EQ(metricError([&] { metric.compute(vectors({0, 1}, {1, 0})); }), expected);
        // Without frames a valid count gives an empty result, so the count must be checked before
        // the loop over the frames, not inside it.
        EXPECT_EQ(metricError([&] { metric.computeResults(*classes({}), *classes({})); }), expected);
    }
}

TEST(ImagewiseClassificationMetrics, MatrixThatCannotBeAllocatedIsAMetricError)
{
    // In a process of its own that may map only 64 MiB more than it holds, the 128 MiB matrix of the largest
    // number of classes cannot be allocated.
    auto prediction = classes({3}), target = classes({2});
    // The matrix takes 4096 x 4096 x 8 bytes = 128 MiB, twice the headroom of 64 << 20 bytes. The
    // outcome is handed back as a bool, because a failed expectation recorded in another process
    // would not reach this one.
    TestSupport::expectWithMemoryHeadroom(std::size_t(64) << 20, [&] {
        const ImagewiseClassificationMetrics metric(ImagewiseClassificationMetrics::kMaxNumClasses);
        const std::string text = metricError([&] { metric.computeResults(*prediction, *target); });
        // The frame index counts from 0 and is followed by the number of frames, hence "0 of 1"
        // for a single frame.
        return text == prefix + "Not enough memory for the 4096 x 4096 confusion matrix of frame 0 of 1.";
    });
}
