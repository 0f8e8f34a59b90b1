#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

struct Capture
{
    Capture() { Log::g_globalLevel = 0; }
    ~Capture() { Log::g_globalLevel = level; }
    int level = Log::g_globalLevel.load();
    Log::CaptureSink sink;
};

/// A zero image of type T, spacing (2, 1, 3) and a shifted placement, so that world positions differ from voxels.
template <typename T>
std::shared_ptr<SharedImage> image(int w, int h, int d, int channels)
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType(Utils::pixelTypeId<T>()), w, h, d, channels));
    TypedImage<T>::cast(img->mem())->fill(T(0));
    img->setSpacing(Eigen::Vector3d(2, 1, 3));
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(10, -4, 7);
    img->setMatrixToWorld(toWorld);
    return img;
}

template <typename T>
void set(SharedImage& img, int x, int y, int z, int c, T value)
{
    TypedImage<T>::cast(img.mem())->setValue(x, y, z, c, value);
}

void expectPoints(const KeypointExtractionAlgorithm::Points& points,
                  const std::vector<std::vector<Eigen::Vector3d>>& expected)
{
    ASSERT_EQ(points.size(), expected.size());
    for (size_t c = 0; c < points.size(); ++c)
    {
        ASSERT_EQ(points[c].size(), expected[c].size()) << "channel " << c;
        for (size_t p = 0; p < points[c].size(); ++p)
            EXPECT_TRUE(points[c][p].isApprox(expected[c][p], 1e-9))
                << "channel " << c << ": " << points[c][p].transpose() << " vs " << expected[c][p].transpose();
    }
}

} // namespace

TEST(KeypointExtraction, Defaults)
{
    KeypointExtractionAlgorithm algorithm;
    EXPECT_EQ(algorithm.input(), nullptr);
    EXPECT_EQ(algorithm.p_extractionMode.value(), KeypointExtractionAlgorithm::Max);
    EXPECT_EQ(algorithm.p_extractionMode.label(), "Keypoint Extraction Mode");
    EXPECT_EQ(algorithm.p_extractionMode.attributes().at("values"), "Max, Mean, Local Max");
    EXPECT_EQ(algorithm.p_blobIntensityCutoff.value(), 0.02);
    EXPECT_EQ(algorithm.p_minClusterDistance.value(), 10.0);
    EXPECT_EQ(algorithm.p_minClusterWeight.value(), 0.1);
    EXPECT_EQ(algorithm.p_clusterMergingMode.value(), KeypointExtractionAlgorithm::WeightedMean);
    EXPECT_EQ(algorithm.p_maxInternalClusters.value(), 1000u);
    EXPECT_FALSE(algorithm.p_runSmoothing.value());
    EXPECT_EQ(algorithm.p_smoothingHalfKernel.value(), 2);
    EXPECT_FALSE(algorithm.p_runIntensityRefinement.value());
}

TEST(KeypointExtraction, MaxKeepsTheFirstStrictlyGreaterVoxelAboveTheCutoff)
{
    KeypointExtractionAlgorithm algorithm;
    auto img = image<float>(4, 3, 2, 3);
    // Channel 0: two equal maxima, the first in z, y, x order wins.
    set<float>(*img, 3, 0, 1, 0, 0.7f);
    set<float>(*img, 1, 2, 0, 0, 0.7f);
    // Channel 1: below the cutoff. Channel 2: all zero.
    set<float>(*img, 2, 1, 1, 1, 0.01f);
    expectPoints(algorithm.extractKeypoints(*img), {{img->pixelToWorld(Eigen::Vector3d(1, 2, 0))}, {}, {}});

    // The cutoff is compared in single precision: a value that narrows to the cutoff is not above it.
    auto dbl = image<double>(3, 1, 1, 2);
    set<double>(*dbl, 1, 0, 0, 0, std::nextafter(0.02, 1.0));
    // A double image is read as double: the second voxel is greater only in double precision.
    set<double>(*dbl, 0, 0, 0, 1, 0.5);
    set<double>(*dbl, 2, 0, 0, 1, 0.5 + 1e-12);
    expectPoints(algorithm.extractKeypoints(*dbl), {{}, {dbl->pixelToWorld(Eigen::Vector3d(2, 0, 0))}});
}

TEST(KeypointExtraction, MaxRefinesToTheParabolaVertex)
{
    KeypointExtractionAlgorithm algorithm;
    algorithm.p_runIntensityRefinement.setValue(true);
    auto img = image<float>(5, 1, 1, 1);
    set<float>(*img, 1, 0, 0, 0, 0.5f);
    set<float>(*img, 2, 0, 0, 0, 1.0f);
    set<float>(*img, 3, 0, 0, 0, 0.75f);
    // Vertex of the parabola through (1, 0.5), (2, 1), (3, 0.75): 2 + 0.5 (0.5 - 0.75) / (0.5 - 2 + 0.75).
    const double x = 2.0 + 0.5 * (0.5 - 0.75) / (0.5 - 2.0 + 0.75);
    expectPoints(algorithm.extractKeypoints(*img), {{img->pixelToWorld(Eigen::Vector3d(x, 0, 0))}});
}

TEST(KeypointExtraction, MeanIsTheWeightedWorldPositionForEveryPixelType)
{
    KeypointExtractionAlgorithm algorithm;
    algorithm.p_extractionMode.setValue(KeypointExtractionAlgorithm::Mean);
    auto img = image<uint8_t>(4, 3, 2, 2);
    set<uint8_t>(*img, 0, 1, 0, 0, 1);
    set<uint8_t>(*img, 3, 2, 1, 0, 3);
    const Eigen::Vector3d expected =
        (img->pixelToWorld(Eigen::Vector3d(0, 1, 0)) + 3.0 * img->pixelToWorld(Eigen::Vector3d(3, 2, 1))) / 4.0;
    // Channel 1 weighs nothing and gives no point.
    expectPoints(algorithm.extractKeypoints(*img), {{expected}, {}});
}

TEST(KeypointExtraction, RefusedTypesAndUnknownModesGiveEmptyResults)
{
    Capture log;
    KeypointExtractionAlgorithm algorithm;
    auto bytes = image<uint8_t>(3, 3, 1, 2);
    set<uint8_t>(*bytes, 1, 1, 0, 0, 9);
    for (auto mode : {KeypointExtractionAlgorithm::Max, KeypointExtractionAlgorithm::LocalMax})
    {
        algorithm.p_extractionMode.setValue(mode);
        EXPECT_TRUE(algorithm.extractKeypoints(*bytes).empty());
    }
    EXPECT_EQ(log.sink.count("Blobs image must be FLOAT or DOUBLE. Aborting...", Log::Error,
                             "ML.KeypointExtractionAlgorithm"),
              2u);

    algorithm.p_extractionMode.setValue(static_cast<KeypointExtractionAlgorithm::ExtractionMode>(5));
    auto img = image<float>(3, 3, 1, 2);
    set<float>(*img, 1, 1, 0, 0, 1.f);
    expectPoints(algorithm.extractKeypoints(*img), {{}, {}});
    EXPECT_TRUE(log.sink.contains("Unknown blob aggregation type", -1, "ML.KeypointExtractionAlgorithm"));
}

TEST(KeypointExtraction, LocalMaxMergesCloseClustersAndDropsLightOnes)
{
    KeypointExtractionAlgorithm algorithm;
    algorithm.p_extractionMode.setValue(KeypointExtractionAlgorithm::LocalMax);
    algorithm.p_minClusterDistance.setValue(5.0);
    auto img = image<float>(20, 20, 1, 2);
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
    algorithm.p_clusterMergingMode.setValue(KeypointExtractionAlgorithm::KeepStronger);
    expectPoints(algorithm.extractKeypoints(*img),
                 {{a, img->pixelToWorld(Eigen::Vector3d(15, 5, 0))}, {img->pixelToWorld(Eigen::Vector3d(10, 10, 0))}});
    algorithm.p_maxInternalClusters.setValue(1);
    expectPoints(algorithm.extractKeypoints(*img), {{a}, {img->pixelToWorld(Eigen::Vector3d(10, 10, 0))}});
}

TEST(KeypointExtraction, LocalMaxSmoothsWhenAsked)
{
    Capture log;
    KeypointExtractionAlgorithm algorithm;
    algorithm.p_extractionMode.setValue(KeypointExtractionAlgorithm::LocalMax);
    algorithm.p_minClusterWeight.setValue(0.0);
    algorithm.p_runSmoothing.setValue(true);
    algorithm.p_smoothingHalfKernel.setValue(1);
    auto img = image<double>(9, 9, 1, 1);
    set<double>(*img, 4, 4, 0, 0, 9.0);
    // The peak spreads over 3 x 3 voxels of 1 each: all of them are local maxima, merged into the centre.
    const auto points = algorithm.extractKeypoints(*img);
    ASSERT_EQ(points.size(), 1u);
    ASSERT_EQ(points[0].size(), 1u);
    EXPECT_TRUE(points[0][0].isApprox(img->pixelToWorld(Eigen::Vector3d(4, 4, 0)), 1e-9));

    algorithm.p_smoothingHalfKernel.setValue(0);
    expectPoints(algorithm.extractKeypoints(*img), {{img->pixelToWorld(Eigen::Vector3d(4, 4, 0))}});
    EXPECT_TRUE(log.sink.contains("Failed to run smoothing filter, skipping this step"));
}

TEST(KeypointExtraction, LargeImagesGiveTheResultsOfOneScan)
{
    // More voxels than the parallel threshold: the slices are scanned apart and joined in order.
    KeypointExtractionAlgorithm algorithm;
    auto img = image<float>(64, 64, 20, 1);
    set<float>(*img, 50, 50, 15, 0, 1.0f);
    set<float>(*img, 10, 10, 3, 0, 1.0f);
    set<float>(*img, 30, 30, 10, 0, 0.5f);
    const Eigen::Vector3d first = img->pixelToWorld(Eigen::Vector3d(10, 10, 3));
    expectPoints(algorithm.extractKeypoints(*img), {{first}});

    algorithm.p_extractionMode.setValue(KeypointExtractionAlgorithm::LocalMax);
    algorithm.p_minClusterDistance.setValue(1.0);
    expectPoints(algorithm.extractKeypoints(*img), {{first, img->pixelToWorld(Eigen::Vector3d(50, 50, 15)),
                                                     img->pixelToWorld(Eigen::Vector3d(30, 30, 10))}});
}
