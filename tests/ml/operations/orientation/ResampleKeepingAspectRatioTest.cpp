/*
 * Checks how target sizes are worked out when one reference axis sets the scale and the axes
 * without a target follow it, frame by frame. The helpers turn lists of sizes into image sets and
 * back, so that expectations read as plain dimensions. Other tests cover results too large for an
 * image, the defaults with their single warning, and the rules on which parameters may be
 * combined, both in the constructor and through the builder.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/orientation/ResampleKeepingAspectRatioOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/data/TestImages.h"
#include "ml/operations/ProcessingError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

using Dim = std::optional<int>;
constexpr std::nullopt_t none = std::nullopt;
const std::string kAspectPrefix = "[ML.ResampleKeepingAspectRatioOperation] ";

// Each size becomes a frame of its own, so a set may mix frames of different dimensions.
std::shared_ptr<SharedImageSet> framesOf(const std::vector<Eigen::Vector3i>& sizes)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const auto& s : sizes)
        set->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, s.x(), s.y(), s.z(), 1)));
    return set;
}

std::vector<Eigen::Vector3i> dimsOf(const SharedImageSet& set)
{
    std::vector<Eigen::Vector3i> dims;
    for (int i = 0; i < set.size(); ++i)
        dims.push_back(set.get(i)->descriptor().dimensions());
    return dims;
}

// Returns the message of the constructor's error, or an empty string when construction succeeds.
// Exceptions of other types pass through and fail the test.
std::string constructionError(std::string wrt, Dim x, Dim y, Dim z)
{
    try
    {
        ResampleKeepingAspectRatioOperation op(std::move(wrt), x, y, z);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return {};
}

} // namespace

TEST(ResampleKeepingAspectRatioOperation, ScalesTheOtherAxesPerFrame)
{
    ResampleKeepingAspectRatioOperation op("x", 128, none, none);
    // The factor is taken per frame. The first has 128/512, so 384 becomes 96 and the single slice
    // stays 1; the second has 128/300, so 200 becomes 85.33, cut to 85, and 10 becomes 4.27, cut
    // to 4.
    auto out = op.processImages(framesOf({{512, 384, 1}, {300, 200, 10}}));
    EXPECT_EQ(dimsOf(*out), (std::vector<Eigen::Vector3i>{{128, 96, 1}, {128, 85, 4}}));

    struct Case
    {
        std::string wrt;
        Dim x, y, z;
        Eigen::Vector3i source, expected;
    };
    // In the fourth case the factor is 4/8, which would turn x from 30 into 15, but the given
    // target 7 wins. In the last, 22 * 15 / 11 is exactly 30; a product slightly below it would be
    // cut to 29.
    const Case cases[] = {
        {"", none, 10, none, {40, 20, 1}, {20, 10, 1}}, // the only given axis is the reference
        {"z", none, none, 3, {10, 20, 1}, {30, 60, 3}}, // a plane counts one slice
        {"x", 2, none, none, {100, 10, 1}, {2, 1, 1}},  // sizes below 1 become 1
        {"y", 7, 4, none, {30, 8, 1}, {7, 4, 1}},       // given axes take their target
        {"x", 0, none, none, {10, 10, 1}, {1, 1, 1}},   // a target below 1 becomes 1 too
        // Whole multiples of the factor stay whole, where the factor itself is not exact in floating point.
        {"x", 61, none, none, {7, 7, 7}, {61, 61, 61}},
        {"y", none, 15, none, {22, 11, 11}, {30, 15, 15}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "wrt '" << c.wrt << "', source " << c.source.transpose());
        ResampleKeepingAspectRatioOperation caseOp(c.wrt, c.x, c.y, c.z);
        EXPECT_EQ(dimsOf(*caseOp.processImages(framesOf({c.source}))), (std::vector<Eigen::Vector3i>{c.expected}));
    }
}

TEST(ResampleKeepingAspectRatioOperation, ScaledAxesBeyondAnImageAreRefused)
{
    // The reference's target scales the other axes past the largest int (y of a 4 × 8 plane at x = 2^31 - 1):
    // refused naming the reference's key, before anything is resampled.
    auto input = framesOf({{4, 8, 1}, {4, 4, 1}});
    // The factor is 2147483647 / 4, so y = 8 gives 4294967294 and z = 1 gives 536870911.75, which
    // is cut rather than rounded.
    EXPECT_EQ(OperationTesting::processingError(
                  ResampleKeepingAspectRatioOperation("x", std::numeric_limits<int>::max(), none, none), input),
              kAspectPrefix + "Parameter 'target_dim_x' asks for an image of 2147483647×4294967294×536870911 voxels, "
                              "more than an image can hold");
    EXPECT_EQ(dimsOf(*input), (std::vector<Eigen::Vector3i>{{4, 8, 1}, {4, 4, 1}}));
}

TEST(ResampleKeepingAspectRatioOperation, BuilderDefaultsWarnOncePerProcess)
{
    // The sink must exist before the first processing call, or the single warning would be missed.
    Log::CaptureSink log;
    auto op = makeUniqueOperation<ResampleKeepingAspectRatioOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_keepAspectRatioWrt.value(), "");
    // The parameter itself stays empty; x is only the axis chosen when the operation needs one.
    EXPECT_EQ(op->determineKeepAspectRatioWrt(), 'x');
    EXPECT_EQ(dimsOf(*op->processImages(framesOf({{5, 4, 3}}))), (std::vector<Eigen::Vector3i>{{1, 1, 1}}));
    op->processImages(framesOf({{5, 4, 3}}));
    // A second operation object still adds no warning, so the limit is not kept per object. A test
    // that processes with all three targets earlier in the same process could use the warning up.
    ResampleKeepingAspectRatioOperation().processImages(framesOf({{5, 4, 3}}));
    EXPECT_EQ(log.count("All of x, y and z are specified: please use ResampleDims directly for better performance.",
                        Log::Warning, ""),
              1u);
}

TEST(ResampleKeepingAspectRatioOperation, ParameterChecks)
{
    // Text longer than one letter gets the same message as a missing axis, while a single wrong
    // letter is quoted back. An empty axis is refused here because two targets leave the reference
    // open.
    EXPECT_EQ(constructionError("xy", 128, none, none),
              kAspectPrefix + "keep_aspect_ratio_wrt is required, accepted values are x, y or z.");
    EXPECT_EQ(constructionError("", 128, 64, none),
              kAspectPrefix + "keep_aspect_ratio_wrt is required, accepted values are x, y or z.");
    EXPECT_EQ(constructionError("w", 128, none, none),
              kAspectPrefix + "keep_aspect_ratio_wrt w specified, but accepted values are x, y or z.");
    EXPECT_EQ(constructionError("y", 128, none, none),
              kAspectPrefix +
                  "Requested to keep aspect ratio with respect to y, but dimension for y was not specified");
    EXPECT_EQ(constructionError("x", 1, 1, 1),
              kAspectPrefix +
                  "keep_aspect_ratio_wrt x was not needed since all of the target dimensions are specified. "
                  "Please consider using ResampleDims directly for better performance");
    // With all targets given there is no ratio to keep, so an empty axis is accepted and a named
    // one is refused.
    EXPECT_EQ(constructionError("", 1, 1, 1), "");
}

TEST(ResampleKeepingAspectRatioOperation, ConfigurationFailuresBuildNoOperation)
{
    Log::CaptureSink log;
    // The defaults keep y and z at 1: naming x alone breaks the all-given rule.
    Properties xOnly;
    xOnly.setParam("keep_aspect_ratio_wrt", std::string("x"));
    xOnly.setParam("target_dim_x", 128);
    EXPECT_FALSE(makeUniqueOperation<ResampleKeepingAspectRatioOperation>(xOnly));

    // An empty optional replaces the default 1, which leaves x as the only given target.
    xOnly.setParam("target_dim_y", Dim());
    xOnly.setParam("target_dim_z", Dim());
    auto op = makeUniqueOperation<ResampleKeepingAspectRatioOperation>(xOnly);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_targetDimX.value(), 128);
    EXPECT_FALSE(op->p_targetDimY.value());

    // A value that does not parse fails the configuration even though the checks pass.
    Properties unparsable = xOnly;
    // The copy keeps y and z unset, so the unreadable text is the only reason left to fail.
    unparsable.setParam("target_dim_x", std::string("wide"));
    EXPECT_FALSE(makeUniqueOperation<ResampleKeepingAspectRatioOperation>(unparsable));
}
