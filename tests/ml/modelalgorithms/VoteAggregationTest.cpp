#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>

#include "ml/algorithms/KeypointTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace KeypointTesting;

namespace {

/// A vote image whose every voxel casts no vote (zero offsets), placed off the origin.
template <typename T = float>
std::shared_ptr<SharedImage> votes(int w, int h, int d, int channels, const Eigen::Vector3d& spacing)
{
    auto img = heatMap<T>(w, h, d, channels);
    img->setSpacing(spacing);
    return img;
}

template <typename T = float>
void vote(SharedImage& img, int x, int y, int z, int landmark, const Eigen::Vector3d& offset)
{
    for (int a = 0; a < 3; ++a)
        set<T>(img, x, y, z, 3 * landmark + a, static_cast<T>(offset[a]));
}

const TypedImage<float>& counts(const SharedImageSet& set)
{
    return *TypedImage<float>::cast(set.mem(0));
}

double total(const TypedImage<float>& image, int channel)
{
    double sum = 0;
    const ImageDescriptor& d = image.descriptor();
    for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
                sum += image.value(x, y, z, channel);
    return sum;
}

} // namespace

TEST(VoteAggregation, OneVoteLandsAtTheRoundedTarget)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        int column;
        Eigen::Vector3d offset; // in millimetres: the spacing along x is 2
        int target;             // column in row 1, slice 1; -1: no vote counts
    };
    const std::vector<Case> cases = {
        {3, {4, 0, 0}, 5},     {3, {1, 0, 0}, 4},           // 3 + 0.5 + 0.5 truncates to 4
        {3, {-1, 0, 0}, 3},                                 // 3 - 0.5 + 0.5
        {3, {8, 0, 0}, 7},                                  // the last column
        {3, {10, 0, 0}, -1},   {0, {-2.4, 0, 0}, 0},        // 1.2 voxels below column 0
        {0, {-3.2, 0, 0}, -1}, {3, {1e-12, -1e-12, 0}, -1}, // too small to vote
        {3, {1e-11, 0, 0}, 3}, {3, {nan, 0, 0}, -1},        {3, {0, 0, inf}, -1},
        {3, {-inf, 0, 0}, -1}, {3, {1e300, 0, 0}, -1},      {3, {-1e300, 0, 0}, -1},
    };
    const LandmarkPredictionAlgorithm algorithm;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "column " << c.column << ", offset " << c.offset.transpose());
        auto img = votes(8, 3, 3, 3, Eigen::Vector3d(2, 1, 1));
        vote(*img, c.column, 1, 1, 0, c.offset);
        const auto result = algorithm.aggregateVotesIntoBlobs(*img);
        ASSERT_EQ(result->size(), 1);
        EXPECT_EQ(total(counts(*result), 0), c.target < 0 ? 0.0 : 1.0);
        if (c.target >= 0)
        {
            EXPECT_EQ(counts(*result).value(c.target, 1, 1, 0), 1.f);
        }
    }
}

TEST(VoteAggregation, EveryVoxelVotesPerLandmark)
{
    // More voxels than the parallel threshold; two landmarks and a seventh channel that is not read.
    const int W = 48, H = 48, D = 32;
    const Eigen::Vector3d spacing(2, 1, 0.5);
    auto img = votes(W, H, D, 7, spacing);
    img->setShiftScale(5, 3); // offsets are read as stored
    const Eigen::Vector3i q0(40, 3, 17), q1(0, 47, 31);
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const Eigen::Vector3i p(x, y, z);
                vote(*img, x, y, z, 0, (q0 - p).cast<double>().cwiseProduct(spacing));
                vote(*img, x, y, z, 1, (q1 - p).cast<double>().cwiseProduct(spacing));
                set<float>(*img, x, y, z, 6, 1000.f);
            }
    const auto result = LandmarkPredictionAlgorithm().aggregateVotesIntoBlobs(*img);
    ASSERT_EQ(result->size(), 1);
    const ImageDescriptor& d = result->get(0)->descriptor();
    EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(W, H, D));
    EXPECT_EQ(d.channels(), 2);
    EXPECT_EQ(d.spacing(), spacing);
    EXPECT_TRUE(result->get(0)->matrix().isApprox(img->matrix()));
    // Every voxel but the target itself, whose offset is 0.
    const float all = float(W * H * D - 1);
    EXPECT_EQ(counts(*result).value(q0.x(), q0.y(), q0.z(), 0), all);
    EXPECT_EQ(counts(*result).value(q1.x(), q1.y(), q1.z(), 1), all);
    EXPECT_EQ(total(counts(*result), 0), all);
    EXPECT_EQ(total(counts(*result), 1), all);
}

TEST(VoteAggregation, ChannelsSlicesAndPixelTypes)
{
    const LandmarkPredictionAlgorithm algorithm;
    // Fewer than three channels: no landmark, no image.
    EXPECT_EQ(algorithm.aggregateVotesIntoBlobs(*votes(4, 4, 4, 2, Eigen::Vector3d::Ones()))->size(), 0);

    // One slice: the third channel is not read, every vote counts in slice 0.
    auto plane = votes(5, 4, 1, 3, Eigen::Vector3d::Ones());
    vote(*plane, 1, 1, 0, 0, Eigen::Vector3d(2, 1, 1000));
    vote(*plane, 4, 3, 0, 0, Eigen::Vector3d(0, 0, 1)); // a vote for nothing but z casts none
    const auto flat = algorithm.aggregateVotesIntoBlobs(*plane);
    EXPECT_EQ(counts(*flat).value(3, 2, 0, 0), 1.f);
    EXPECT_EQ(total(counts(*flat), 0), 1.0);

    // Another pixel type is read in its own type.
    auto shorts = votes<int16_t>(6, 3, 3, 3, Eigen::Vector3d(2, 1, 1));
    vote<int16_t>(*shorts, 1, 1, 1, 0, Eigen::Vector3d(6, -1, 1));
    const auto fromShorts = algorithm.aggregateVotesIntoBlobs(*shorts);
    EXPECT_EQ(counts(*fromShorts).value(4, 0, 2, 0), 1.f);
    EXPECT_EQ(total(counts(*fromShorts), 0), 1.0);
}
