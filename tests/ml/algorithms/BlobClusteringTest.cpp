#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>

#include <Ravelith/Core/Random.h>

#include "KeypointTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

using namespace KeypointTesting;

namespace {

using Algo = KeypointExtractionAlgorithm;
using Clusters = std::vector<Algo::Cluster>;

/// The settings of clusterSingleChannelBlob, defaults of the algorithm but a cutoff of 0.1 and a weight of 0.
struct Settings
{
    double cutoff = 0.1;
    double minDistance = 10.0;
    double minWeight = 0.0;
    std::uint64_t maxClusters = 1000;
    bool smoothing = false;
    int halfKernel = 2;
    bool refine = false;
    int mode = Algo::WeightedMean;

    Clusters run(const SharedImage& image) const
    {
        SharedImageSet set(std::shared_ptr<SharedImage>(std::shared_ptr<void>(), const_cast<SharedImage*>(&image)));
        return Algo::clusterSingleChannelBlob(&set, cutoff, minDistance, minWeight, maxClusters, smoothing, halfKernel,
                                              refine, static_cast<Algo::ClusterMergingMode>(mode));
    }
};

void expectClusters(const Clusters& clusters, const std::vector<std::pair<Eigen::Vector3d, double>>& expected)
{
    ASSERT_EQ(clusters.size(), expected.size());
    for (size_t i = 0; i < clusters.size(); ++i)
    {
        EXPECT_TRUE(clusters[i].first.isApprox(expected[i].first, 1e-6))
            << i << ": " << clusters[i].first.transpose() << " vs " << expected[i].first.transpose();
        EXPECT_NEAR(clusters[i].second, expected[i].second, 1e-6) << i;
    }
}

/// Peaks 0.6 at x = 10 and 0.2 at x = 14 (y = 2, z = 2) of a 20 x 5 x 5 image whose world is its voxels.
std::shared_ptr<SharedImage> twoPeaks()
{
    auto img = voxelWorldImage(20, 5, 5);
    set<float>(*img, 10, 2, 2, 0, 0.6f);
    set<float>(*img, 14, 2, 2, 0, 0.2f);
    return img;
}

const Eigen::Vector3d at10(10, 2, 2), at14(14, 2, 2);

} // namespace

TEST(BlobClustering, MergingCappingAndFiltering)
{
    const auto img = twoPeaks();
    struct Case
    {
        const char* what;
        Settings settings;
        std::vector<std::pair<Eigen::Vector3d, double>> expected;
    };
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"weighted mean", {}, {{Eigen::Vector3d(11, 2, 2), 0.8}}},
        {"keep the stronger", with([](Settings& s) { s.mode = Algo::KeepStronger; }), {{at10, 0.6}}},
        {"exactly the minimum distance merges",
         with([](Settings& s) { s.minDistance = 4.0; }),
         {{Eigen::Vector3d(11, 2, 2), 0.8}}},
        {"farther apart", with([](Settings& s) { s.minDistance = 3.999; }), {{at10, 0.6}, {at14, 0.2}}},
        {"another merging mode merges nothing", with([](Settings& s) { s.mode = 2; }), {{at10, 0.6}, {at14, 0.2}}},
        {"a weight equal to the minimum is dropped",
         with([](Settings& s) {
             s.minDistance = 1;
             s.minWeight = double(0.2f);
         }),
         {{at10, 0.6}}},
        {"cap 0", with([](Settings& s) { s.maxClusters = 0; }), {}},
        {"cap 1 keeps the highest peak", with([](Settings& s) { s.maxClusters = 1; }), {{at10, 0.6}}},
        {"a value equal to the cutoff is a candidate",
         with([](Settings& s) {
             s.cutoff = double(0.2f);
             s.minDistance = 1;
         }),
         {{at10, 0.6}, {at14, 0.2}}},
        {"above the cutoff only", with([](Settings& s) { s.cutoff = 0.3; }), {{at10, 0.6}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        expectClusters(c.settings.run(*img), c.expected);
    }
}

TEST(BlobClustering, AnInfinitePeakMergedByTheWeightedMeanGivesNoCluster)
{
    // An infinite peak at x = 10 with the peak 0.2 at x = 14: their weighted mean is no position. Kept apart, or
    // merged by keeping the stronger, the infinite peak stands at its voxel.
    auto img = twoPeaks();
    set<float>(*img, 10, 2, 2, 0, std::numeric_limits<float>::infinity());
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double minDistance;
        int mode;
        size_t warnings;
        Clusters expected;
    };
    for (const Case& c : {Case{"weighted mean", 10.0, Algo::WeightedMean, 1, {}},
                          Case{"keep the stronger", 10.0, Algo::KeepStronger, 0, {{at10, infinity}}},
                          Case{"apart", 1.0, Algo::WeightedMean, 0, {{at10, infinity}, {at14, double(0.2f)}}}})
    {
        SCOPED_TRACE(c.what);
        Capture log;
        Settings s;
        s.minDistance = c.minDistance;
        s.mode = c.mode;
        const Clusters clusters = s.run(*img);
        ASSERT_EQ(clusters.size(), c.expected.size());
        for (size_t i = 0; i < clusters.size(); ++i)
        {
            EXPECT_EQ(clusters[i].first, c.expected[i].first) << i;
            EXPECT_EQ(clusters[i].second, c.expected[i].second) << i;
        }
        EXPECT_EQ(log.sink.count("a merged cluster has no finite position", Log::Warning,
                                 "ML.KeypointExtractionAlgorithm"),
                  c.warnings);
    }
}

TEST(BlobClustering, CandidatesNeedAnInnerVoxelNotBelowItsNeighbours)
{
    Settings s;
    s.minDistance = 0.5;
    // Two slices, or fewer than three columns or rows: no inner voxel.
    for (const auto& [w, h, d] : {std::tuple{5, 5, 2}, {2, 5, 5}, {5, 2, 5}})
    {
        auto img = voxelWorldImage(w, h, d);
        TypedImage<float>::cast(img->mem())->fill(1.f);
        EXPECT_TRUE(s.run(*img).empty()) << w << " " << h << " " << d;
    }
    // One slice is searched in the plane with four neighbours; the border is never a candidate.
    auto plane = voxelWorldImage(5, 5, 1);
    set<float>(*plane, 2, 2, 0, 0, 1.f);
    set<float>(*plane, 3, 3, 0, 0, 2.f); // a diagonal neighbour does not count
    set<float>(*plane, 0, 2, 0, 0, 3.f);
    expectClusters(s.run(*plane), {{Eigen::Vector3d(3, 3, 0), 2.0}, {Eigen::Vector3d(2, 2, 0), 1.0}});
    // In a volume the slices above and below count, and a NaN neighbour prevents a candidate.
    auto volume = voxelWorldImage(5, 5, 4);
    set<float>(*volume, 2, 2, 1, 0, 1.f);
    set<float>(*volume, 2, 2, 2, 0, 2.f);
    set<float>(*volume, 1, 1, 2, 0, 1.f);
    set<float>(*volume, 1, 2, 2, 0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(s.run(*volume).empty());
    set<float>(*volume, 1, 2, 2, 0, 0.f);
    expectClusters(s.run(*volume), {{Eigen::Vector3d(2, 2, 2), 2.0}, {Eigen::Vector3d(1, 1, 2), 1.0}});
}

TEST(BlobClustering, RefinementMovesTheMergedPositionOnTheUnsmoothedImage)
{
    // Peaks 1 at x = 5 and 0.5 at x = 7 merge at 5 + 2/3; refined from voxel 5 with its neighbours 0.5 and 0.2.
    // (Refining the peaks before merging would give (4.88 + 0.5 * 6.875) / 1.5 = 5.55.)
    auto img = voxelWorldImage(12, 3, 1);
    set<float>(*img, 4, 1, 0, 0, 0.5f);
    set<float>(*img, 5, 1, 0, 0, 1.0f);
    set<float>(*img, 6, 1, 0, 0, 0.2f);
    set<float>(*img, 7, 1, 0, 0, 0.5f);
    Settings s;
    expectClusters(s.run(*img), {{Eigen::Vector3d(5 + 1.0 / 1.5, 1, 0), 1.5}});
    s.refine = true;
    const double x = 5 + double(0.5f * (0.2f - 0.5f) / (2.f - 0.5f - 0.2f));
    expectClusters(s.run(*img), {{Eigen::Vector3d(x, 1, 0), 1.5}});

    // Smoothing finds the maxima in the smoothed image but refines on the original.
    s.smoothing = true;
    s.halfKernel = 1;
    const Clusters smoothed = s.run(*img);
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_NEAR(smoothed[0].first.x(), x, 1e-6);
}

TEST(BlobClustering, SmoothingAndItsFailure)
{
    Capture log;
    auto img = voxelWorldImage(9, 9, 1);
    set<float>(*img, 4, 4, 0, 0, 9.f);
    Settings s;
    s.smoothing = true;
    s.halfKernel = 1;
    // Smoothed, the peak keeps its place with a lower value.
    const Clusters smoothed = s.run(*img);
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_LT(smoothed[0].second, 9.0);
    EXPECT_GT(smoothed[0].second, 0.1);
    EXPECT_EQ(smoothed[0].first, Eigen::Vector3d(4, 4, 0));
    EXPECT_FALSE(log.sink.contains("Failed to run smoothing filter"));

    // A half kernel the filter refuses: the warning, then the unsmoothed image.
    s.halfKernel = -1;
    expectClusters(s.run(*img), {{Eigen::Vector3d(4, 4, 0), 9.0}});
    EXPECT_EQ(log.sink.count("Failed to run smoothing filter, skipping this step", Log::Warning,
                             "ML.KeypointExtractionAlgorithm"),
              1u);
}

TEST(BlobClustering, OnlyFloatAndDoubleImagesAreClustered)
{
    Capture log;
    Settings s;
    SharedImageSet empty;
    auto bytes = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 3, 3, 1, 1));
    SharedImageSet byteSet(bytes);
    for (const SharedImageSet* set : std::initializer_list<const SharedImageSet*>{nullptr, &empty, &byteSet})
        EXPECT_TRUE(Algo::clusterSingleChannelBlob(set, s.cutoff, s.minDistance, s.minWeight, s.maxClusters, false, 2,
                                                   false, Algo::WeightedMean)
                        .empty());
    EXPECT_EQ(log.sink.count("blobs not of type float", Log::Error, "ML.KeypointExtractionAlgorithm"), 3u);

    // Double images are clustered in double precision; only channel 0 counts.
    auto dbl = heatMap<double>(3, 3, 1, 2);
    set<double>(*dbl, 1, 1, 0, 0, 0.5);
    set<double>(*dbl, 1, 1, 0, 1, 5.0);
    expectClusters(s.run(*dbl), {{dbl->pixelToWorld(Eigen::Vector3d(1, 1, 0)), 0.5}});
}

TEST(BlobClustering, LocalMaxClustersEveryChannel)
{
    Algo algorithm;
    algorithm.p_extractionMode.setValue(Algo::LocalMax);
    algorithm.p_minClusterDistance.setValue(5.0);
    auto img = heatMap<float>(20, 20, 1, 2);
    set<float>(*img, 5, 5, 0, 0, 1.0f);    // merged with the next (4 mm apart along x)
    set<float>(*img, 7, 5, 0, 0, 0.5f);    //
    set<float>(*img, 15, 5, 0, 0, 0.3f);   // kept on its own
    set<float>(*img, 15, 15, 0, 0, 0.05f); // lighter than minClusterWeight
    set<float>(*img, 0, 10, 0, 0, 1.0f);   // on the border
    set<float>(*img, 10, 10, 0, 1, 0.2f);
    const Eigen::Vector3d a = img->pixelToWorld(Eigen::Vector3d(5, 5, 0));
    const Eigen::Vector3d b = img->pixelToWorld(Eigen::Vector3d(7, 5, 0));
    const Eigen::Vector3d merged = (a * 1.0 + b * 0.5) / 1.5;
    expectPoints(algorithm.extractKeypoints(*img), {{merged, img->pixelToWorld(Eigen::Vector3d(15, 5, 0))},
                                                    {img->pixelToWorld(Eigen::Vector3d(10, 10, 0))}});

    // Keeping the stronger cluster instead, and only the strongest internal cluster.
    algorithm.p_clusterMergingMode.setValue(Algo::KeepStronger);
    expectPoints(algorithm.extractKeypoints(*img),
                 {{a, img->pixelToWorld(Eigen::Vector3d(15, 5, 0))}, {img->pixelToWorld(Eigen::Vector3d(10, 10, 0))}});
    algorithm.p_maxInternalClusters.setValue(1);
    expectPoints(algorithm.extractKeypoints(*img), {{a}, {img->pixelToWorld(Eigen::Vector3d(10, 10, 0))}});

    // Smoothing works on all channels at once; a failed one leaves every channel unsmoothed.
    Capture log;
    algorithm.p_runSmoothing.setValue(true);
    algorithm.p_smoothingHalfKernel.setValue(-1);
    expectPoints(algorithm.extractKeypoints(*img), {{a}, {img->pixelToWorld(Eigen::Vector3d(10, 10, 0))}});
    EXPECT_EQ(log.sink.count("Failed to run smoothing filter, skipping this step"), 1u);
}

TEST(KMeans, AssignsToTheNearestCentreAndStopsWhenTheCentresRepeat)
{
    using V = Eigen::Vector3d;
    // The middle point is as far from both centres: it goes to the first.
    std::vector<V> centers = {V(0, 0, 0), V(2, 0, 0), V(100, 0, 0)};
    const std::vector<V> points = {V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)};
    const std::vector<double> weights = {1.0, 1.0, 2.0};
    Eigen::Matrix3d kept = Eigen::Matrix3d::Identity() * 7;
    std::vector<Eigen::Matrix3d> covariances = {Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero(), kept};
    std::vector<double> clusterWeights;
    std::vector<int> labels;
    Algo::runKMeans(centers, clusterWeights, points, weights, covariances, labels);
    EXPECT_EQ(labels, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(centers, (std::vector<V>{V(0.5, 0, 0), V(2, 0, 0), V(100, 0, 0)}));
    EXPECT_EQ(clusterWeights, (std::vector<double>{2.0, 2.0, 0.0}));
    ASSERT_EQ(covariances.size(), 3u);
    EXPECT_DOUBLE_EQ(covariances[0](0, 0), 0.25);
    EXPECT_EQ(covariances[1], Eigen::Matrix3d::Zero());
    // The empty cluster keeps its centre and covariance.
    EXPECT_EQ(covariances[2], kept);
}

TEST(KMeans, FailuresAndBounds)
{
    using V = Eigen::Vector3d;
    Capture log;
    std::vector<V> centers;
    std::vector<double> clusterWeights = {5.0};
    std::vector<Eigen::Matrix3d> covariances;
    std::vector<int> labels = {9};
    Algo::runKMeans(centers, clusterWeights, {V(1, 2, 3)}, {1.0}, covariances, labels);
    EXPECT_TRUE(log.sink.contains("No centers provided", Log::Error, "ML.KeypointExtractionAlgorithm"));
    EXPECT_EQ(clusterWeights, std::vector<double>{5.0});
    EXPECT_EQ(labels, std::vector<int>{9});
    // A weight for every point, or nothing is read.
    centers = {V(0, 0, 0)};
    Algo::runKMeans(centers, clusterWeights, {V(1, 2, 3), V(4, 5, 6)}, {1.0}, covariances, labels);
    EXPECT_TRUE(log.sink.contains("Number of point weights does not match number of points", Log::Error));
    EXPECT_EQ(labels, std::vector<int>{9});

    // A NaN point makes a centre that never repeats: the iterations end.
    centers = {V(0, 0, 0)};
    Algo::runKMeans(centers, clusterWeights, {V(std::nan(""), 0, 0)}, {1.0}, covariances, labels);
    EXPECT_TRUE(std::isnan(centers[0].x()));
    EXPECT_TRUE(log.sink.contains("k-means did not converge", Log::Warning));

    Random::Generator generator(7);
    const std::vector<V> points = {V(0, 0, 0), V(10, 0, 0), V(0, 10, 0)};
    EXPECT_EQ(Algo::initKMeansPlusPlus(points, 4, generator), points);
    EXPECT_EQ(Algo::initKMeansPlusPlus(points, -1, generator), points);
    EXPECT_EQ(
        log.sink.count("Number of voxels smaller than desired number of clusters, returning all voxels as centers"),
        2u);
    EXPECT_TRUE(Algo::initKMeansPlusPlus({}, 0, generator).empty());
    EXPECT_EQ(Algo::initKMeansPlusPlus(points, 1, generator).size(), 1u);
    // Three distinct points for three centres: each is picked once (a chosen point has distance 0).
    auto three = Algo::initKMeansPlusPlus(points, 3, generator);
    std::sort(three.begin(), three.end(), [](const V& a, const V& b) { return a.x() + 2 * a.y() < b.x() + 2 * b.y(); });
    EXPECT_EQ(three, points);
}
