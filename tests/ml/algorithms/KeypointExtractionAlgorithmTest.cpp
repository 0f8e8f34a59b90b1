/*
 * Checks keypoint extraction from heat maps, where each channel gives its own list of points. The
 * tests write a few voxels into an otherwise zero image, run extractKeypoints directly or through
 * compute, and compare with world positions taken from pixelToWorld of the same image. The first
 * part covers parameters, accepted inputs and the output clouds, the second the maximum modes with
 * their refinement, and the last the weighted mean. That mean is held against a plain double
 * computation for each listed pixel type, and against inputs that have no usable mean.
 */
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>

#include <Ravelith/Core/Math.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/MemImage.h>

#include "KeypointTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

using namespace KeypointTesting;

namespace {

using Algo = KeypointExtractionAlgorithm;

// Lists the keys of the parameters that were actually written, for counting them.
std::vector<std::string> names(const Properties& p)
{
    std::vector<std::string> result;
    for (const auto& [name, parameter] : p.params())
        result.push_back(name);
    return result;
}

} // namespace

TEST(KeypointExtraction, ParametersAndConfiguration)
{
    Algo algorithm;
    EXPECT_EQ(algorithm.input(), nullptr);
    using Row = std::tuple<std::string, std::string, std::string>;
    std::vector<Row> rows;
    // Walks the registered parameters and looks each one up in the written configuration. A dash
    // marks a parameter that exists but was left out of the configuration.
    for (const ParameterBase* p : algorithm.parameters())
        rows.emplace_back(p->name(), p->label(), algorithm.configuration().paramDefault(p->name()).value_or("-"));
    EXPECT_EQ(rows, (std::vector<Row>{
                        {"keypointExtractionMode", "Keypoint Extraction Mode", "0"},
                        {"blobIntensityCutoff", "Blob Intensity Cutoff", "0.02"},
                        {"minClusterDistance", "Min Cluster Distance", "-"}, // not written outside Local Max
                        {"minClusterWeight", "Min Cluster Weight", "0.1"},
                        {"Cluster Merging Mode", "", "0"},
                        {"maxInternalClusters", "Max Internal Clusters", "1000"},
                        {"runSmoothing", "Run Smoothing", "false"},
                        {"smoothingHalfKernel", "Smoothing Half Kernel", "2"},
                        {"runIntensityRefinement", "Run Intensity-based Refinement", "false"},
                    }));
    EXPECT_EQ(algorithm.p_extractionMode.type(), PropertiesDetail::Enumeration);

    // The distance matters to Local Max only, so the other two modes write eight of the nine
    // parameters.
    for (auto mode : {Algo::Max, Algo::Mean})
    {
        algorithm.p_extractionMode.setValue(mode);
        const Properties p = algorithm.configuration();
        EXPECT_EQ(p.numParams(), 8u);
        EXPECT_FALSE(p.contains("minClusterDistance"));
        EXPECT_EQ(p.paramType("keypointExtractionMode"), PropertiesDetail::Enumeration);
        EXPECT_EQ(p.paramAttribute("keypointExtractionMode", "values").value_or(""), "Max, Mean, Local Max");
    }
    algorithm.p_extractionMode.setValue(Algo::LocalMax);
    const Properties p = algorithm.configuration();
    EXPECT_EQ(names(p).size(), 9u);
    EXPECT_EQ(p.paramDefault("minClusterDistance").value_or(""), "10");

    // Read back, with the values taken unchanged.
    Properties changed;
    // 5 is none of the three modes and is still stored as it stands. Later tests use this to reach
    // the branch for unknown modes.
    changed.setParam("keypointExtractionMode", 5);
    changed.setParam("Cluster Merging Mode", 7);
    changed.setParam("maxInternalClusters", std::uint64_t(3));
    ASSERT_TRUE(algorithm.configure(&changed));
    EXPECT_EQ(int(algorithm.p_extractionMode.value()), 5);
    EXPECT_EQ(int(algorithm.p_clusterMergingMode.value()), 7);
    EXPECT_EQ(algorithm.p_maxInternalClusters.value(), 3u);
}

TEST(KeypointExtraction, AHalfKernelBelowZeroIsRefusedByItsKey)
{
    // Such a half kernel makes no kernel: the smoothing it asks for would fail and be skipped.
    Algo algorithm;
    // A refused value must leave the default of 2 in place, so the parameter is read back after
    // the failed call.
    for (const int halfKernel : {-1, -3})
    {
        Properties given;
        given.setParam("smoothingHalfKernel", halfKernel);
        EXPECT_FALSE(algorithm.configure(&given)) << halfKernel;
        EXPECT_EQ(algorithm.p_smoothingHalfKernel.value(), 2) << halfKernel;
    }
    // Zero is the smallest accepted value and marks the border to the refused ones.
    Properties zero;
    zero.setParam("smoothingHalfKernel", 0);
    EXPECT_TRUE(algorithm.configure(&zero));
    EXPECT_EQ(algorithm.p_smoothingHalfKernel.value(), 0);
}

TEST(KeypointExtraction, CreateCompatibleWantsOneSetOfFloatOrDoubleImages)
{
    // One set may mix float and double images; both types are readable by the extraction.
    SharedImageSet floats(heatMap<float>(2, 2, 1, 1));
    floats.add(heatMap<double>(2, 2, 1, 1));
    SharedImageSet empty;
    SharedImageSet bytes(heatMap<uint8_t>(2, 2, 1, 1));
    SharedImageSet other(heatMap<float>(2, 2, 1, 1));
    PointCloud cloud;
    // The empty set counts as compatible because it contains no image of a wrong type; the missing
    // image is noticed later by compute. Two sets, or a set with a point cloud, are refused even
    // though the first entry alone would do.
    const std::vector<std::pair<DataList, bool>> cases = {
        {DataList{}, false},       {DataList{&floats, &other}, false}, {DataList{&floats, &cloud}, false},
        {DataList{&floats}, true}, {DataList{&empty}, true},           {DataList{&bytes}, false},
    };
    for (const auto& [data, compatible] : cases)
    {
        Algorithm* created = nullptr;
        // With a null target the call only answers the question. With a target it also creates the
        // algorithm, and both calls have to give the same answer.
        EXPECT_EQ(Algo::createCompatible(data, nullptr), compatible);
        EXPECT_EQ(Algo::createCompatible(data, &created), compatible);
        EXPECT_EQ(created != nullptr, compatible);
        if (created)
        {
            EXPECT_EQ(static_cast<Algo*>(created)->input(), data.getImage());
        }
        // The created algorithm belongs to the caller. For incompatible data the pointer is still
        // null and the delete does nothing.
        delete created;
    }
}

TEST(KeypointExtraction, ComputeGivesOneColouredCloudPerChannel)
{
    Capture log;
    auto img = heatMap<float>(4, 3, 2, 3);
    set<float>(*img, 2, 1, 1, 1, 0.5f);
    // From here on the name set means this image set and hides the helper that writes voxels, so
    // the voxel has to be written before.
    SharedImageSet set(img);
    Algo algorithm(&set);
    int changes = 0;
    // Counts the notifications: one run signals once, however many clouds it produces.
    algorithm.signalOutputChanged.connect([&] { ++changes; });
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_EQ(changes, 1);
    std::vector<std::string> found;
    // Keeps the info lines of this algorithm only, since the log may hold other messages. The
    // lines must follow the channel order, including channels in which nothing was found.
    for (const auto& e : log.sink.entries())
        if (e.text.rfind("Found ", 0) == 0 && e.category == "ML.KeypointExtractionAlgorithm" && e.level == Log::Info)
            found.push_back(e.text);
    EXPECT_EQ(found, (std::vector<std::string>{"Found 0 instances of Label_0", "Found 1 instances of Label_1",
                                               "Found 0 instances of Label_2"}));

    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 3u);
    // The clouds take their colours by channel number from a palette generated for the number of
    // channels, so the same call gives the expected ones.
    const auto colors = Math::generateUniqueColors(3, false);
    for (int i = 0; i < 3; ++i)
    {
        const auto* cloud = dynamic_cast<const PointCloud*>(output[size_t(i)]);
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->name(), "Label " + std::to_string(i));
        EXPECT_EQ(cloud->size(), i == 1 ? 1 : 0);
    }
    const auto& label1 = dynamic_cast<const PointCloud&>(*output[1]);
    EXPECT_TRUE(label1.points()[0].isApprox(img->pixelToWorld(Eigen::Vector3d(2, 1, 1))));
    EXPECT_EQ(label1.colors(), std::vector<Eigen::Vector3d>{colors[1]});
    // Taking the output hands it over, so a second call finds nothing.
    EXPECT_EQ(algorithm.takeOutput().size(), 0u);

    // Four channels, then two: two clouds remain.
    SharedImageSet four(heatMap<float>(3, 3, 1, 4));
    // The four clouds of this run are not taken. The next run has to replace them and leave two,
    // not six or four.
    algorithm.setInput(&four);
    algorithm.compute();
    SharedImageSet two(heatMap<double>(3, 3, 1, 2));
    algorithm.setInput(&two);
    algorithm.compute();
    EXPECT_EQ(algorithm.takeOutput().size(), 2u);

    // An unknown mode: one empty cloud per channel.
    algorithm.setInput(&set);
    Properties mode;
    // The mode is set through the configuration, which accepts the unknown number. The run then
    // logs an error but keeps one cloud per channel, so the output still lines up with the
    // channels.
    mode.setParam("keypointExtractionMode", 5);
    algorithm.configure(&mode);
    algorithm.compute();
    EXPECT_TRUE(log.sink.contains("Unknown blob aggregation type", Log::Error));
    output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(dynamic_cast<const PointCloud&>(*output[i]).empty());
}

TEST(KeypointExtraction, ComputeWithoutAnInputImage)
{
    Capture log;
    SharedImageSet empty;
    SharedImageSet set(heatMap<float>(3, 3, 1, 1));
    Algo withOutput(&set);
    // A successful run first, which leaves one cloud behind for the check at the end.
    withOutput.compute();
    // A null set and a set without images are treated alike: the status becomes IncompleteInput
    // and the error is logged once per attempt.
    for (const SharedImageSet* input : std::initializer_list<const SharedImageSet*>{nullptr, &empty})
    {
        withOutput.setInput(input);
        withOutput.compute();
        EXPECT_EQ(withOutput.status(), Algorithm::IncompleteInput);
    }
    EXPECT_EQ(log.sink.count("No valid input image provided.", Log::Error, "ML.KeypointExtractionAlgorithm"), 2u);
    // The output of the earlier run stays.
    EXPECT_EQ(withOutput.takeOutput().size(), 1u);
}

TEST(KeypointExtraction, MaxKeepsTheFirstStrictlyGreaterVoxelAboveTheCutoff)
{
    Algo algorithm;
    auto img = heatMap<float>(4, 3, 2, 3);
    // Channel 0: two equal maxima, the first in z, y, x order wins.
    set<float>(*img, 3, 0, 1, 0, 0.7f);
    // The voxel (1, 2, 0) lies in slice 0 and is reached before (3, 0, 1), although its y is
    // larger. A later equal value does not replace it, because only a strictly greater one does.
    set<float>(*img, 1, 2, 0, 0, 0.7f);
    // Channel 1: below the cutoff. Channel 2: all zero.
    set<float>(*img, 2, 1, 1, 1, 0.01f);
    expectPoints(algorithm.extractKeypoints(*img), {{img->pixelToWorld(Eigen::Vector3d(1, 2, 0))}, {}, {}});

    // The cutoff is compared in single precision: a value that narrows to the cutoff is not above it.
    auto dbl = heatMap<double>(3, 1, 1, 2);
    // The smallest double above 0.02 rounds to the same float as 0.02 itself, so it does not
    // exceed the cutoff and channel 0 gives no point.
    set<double>(*dbl, 1, 0, 0, 0, std::nextafter(0.02, 1.0));
    // A double image is read as double: the second voxel is greater only in double precision.
    set<double>(*dbl, 0, 0, 0, 1, 0.5);
    // As floats 0.5 and 0.5 + 1e-12 would be equal and voxel 0 would win. The expected voxel 2
    // shows that the search compares doubles.
    set<double>(*dbl, 2, 0, 0, 1, 0.5 + 1e-12);
    expectPoints(algorithm.extractKeypoints(*dbl), {{}, {dbl->pixelToWorld(Eigen::Vector3d(2, 0, 0))}});

    // Nothing above 0 keeps voxel (0, 0, 0), found with a negative cutoff.
    algorithm.p_blobIntensityCutoff.setValue(-1.0);
    // In an image of zeros the starting voxel is never beaten. Its value 0 exceeds the cutoff of
    // -1, so it is reported and not treated as nothing found.
    expectPoints(algorithm.extractKeypoints(*heatMap<float>(2, 2, 2, 1)),
                 {{heatMap<float>(2, 2, 2, 1)->pixelToWorld(Eigen::Vector3d(0, 0, 0))}});
}

TEST(KeypointExtraction, MaxRefinesAtTheVoxelOfEachChannel)
{
    Algo algorithm;
    // Shifts each maximum to the vertex of the parabola through it and its two neighbours, so
    // results may lie between voxels.
    algorithm.p_runIntensityRefinement.setValue(true);
    auto img = heatMap<float>(5, 1, 1, 2);
    set<float>(*img, 1, 0, 0, 0, 0.5f);
    set<float>(*img, 2, 0, 0, 0, 1.0f);
    set<float>(*img, 3, 0, 0, 0, 0.75f);
    // Channel 1: the maximum at x = 0 with a lower right neighbour.
    set<float>(*img, 0, 0, 0, 1, 1.0f);
    // There is no voxel left of x = 0, and the centre value 1 takes its place. The offset is 0.5 *
    // (0.5 - 1) / (2 - 1 - 0.5) = -0.5, which lies outside the centre of the first voxel.
    set<float>(*img, 1, 0, 0, 1, 0.5f);
    // Vertex of the parabola through (1, 0.5), (2, 1), (3, 0.75), in single precision.
    const double x = 2.0 + double(0.5f * (0.75f - 0.5f) / (2.f - 0.5f - 0.75f));
    // The offset in x is 0.125 / 0.75, about 0.167. The axes y and z have a single voxel and
    // remain at 0.
    expectPoints(algorithm.extractKeypoints(*img),
                 {{img->pixelToWorld(Eigen::Vector3d(x, 0, 0))}, {img->pixelToWorld(Eigen::Vector3d(-0.5, 0, 0))}});
}

TEST(KeypointExtraction, RefineMaxPosition)
{
    auto img = heatMap<float>(4, 3, 3, 2);
    auto* typed = TypedImage<float>::cast(img->mem());
    // At (0, 1, 1): a lower right neighbour, equal neighbours along y, a lower neighbour on one side along z.
    set<float>(*img, 0, 1, 1, 1, 1.0f);
    set<float>(*img, 1, 1, 1, 1, 0.5f);
    // Equal neighbours of 0.5 make the numerator 0, so y stays at 1. Along x the missing left
    // neighbour counts as the centre value 1, which gives the offset -0.5.
    set<float>(*img, 0, 0, 1, 1, 0.5f);
    set<float>(*img, 0, 2, 1, 1, 0.5f);
    set<float>(*img, 0, 1, 0, 1, 0.5f);
    set<float>(*img, 0, 1, 2, 1, 1.0f);
    // z: l = 0.5, u = 1: d = 0.5, offset 0.5 (1 - 0.5) / 0.5 = 0.5.
    EXPECT_EQ(Algo::refineMaxPosition(typed, 0, 1, 1, 1), Eigen::Vector3d(-0.5, 1, 1.5));
    // Outside the image, or a channel beyond it: unchanged.
    for (const auto& [x, y, z, c] : {std::tuple{4, 1, 1, 1}, {0, -1, 1, 1}, {0, 1, 3, 1}, {0, 1, 1, 2}})
        EXPECT_EQ(Algo::refineMaxPosition(typed, x, y, z, c), Eigen::Vector3d(x, y, z));
    // A single slice keeps z; the double image is refined in double.
    auto plane = heatMap<double>(3, 3, 1, 1);
    // Along x the neighbours are 0 and 0.5, so the offset is 0.5 * 0.5 / 1.5 = 1/6. Along y both
    // are 0 and the position remains at 1.
    set<double>(*plane, 1, 1, 0, 0, 1.0);
    set<double>(*plane, 2, 1, 0, 0, 0.5);
    const Eigen::Vector3d refined = Algo::refineMaxPosition(TypedImage<double>::cast(plane->mem()), 1, 1, 0, 0);
    EXPECT_EQ(refined, Eigen::Vector3d(1 + 0.5 * 0.5 / 1.5, 1, 0));

    // A neighbour that is NaN (along x) or infinite (along y) leaves that axis at the voxel; z is still refined.
    const auto unfit = [](auto zero) {
        using T = decltype(zero);
        // The centre is 1 and each axis gets its own situation, to show that the axes are refined
        // independently of one another.
        auto cube = heatMap<T>(3, 3, 3, 1);
        set<T>(*cube, 1, 1, 1, 0, T(1));
        set<T>(*cube, 2, 1, 1, 0, std::numeric_limits<T>::quiet_NaN());
        set<T>(*cube, 1, 0, 1, 0, std::numeric_limits<T>::infinity());
        set<T>(*cube, 1, 1, 2, 0, T(0.5));
        // The neighbours along z are 0 and 0.5, which gives an offset of 1/6. It is computed in T
        // and widened afterwards, because the exact comparison needs the same rounding as the
        // refinement.
        const T z = T(0.5) * (T(0.5) - T(0)) / (T(2) - T(0) - T(0.5));
        EXPECT_EQ(Algo::refineMaxPosition(TypedImage<T>::cast(cube->mem()), 1, 1, 1, 0),
                  Eigen::Vector3d(1, 1, 1 + double(z)));
    };
    unfit(0.0f);
    unfit(0.0);
}

TEST(KeypointExtraction, RefusedTypesAndUnknownModesGiveEmptyResults)
{
    Capture log;
    Algo algorithm;
    auto bytes = heatMap<uint8_t>(3, 3, 1, 2);
    set<uint8_t>(*bytes, 1, 1, 0, 0, 9);
    for (auto mode : {Algo::Max, Algo::LocalMax})
    {
        algorithm.p_extractionMode.setValue(mode);
        // A refused pixel type gives a list without entries, not one empty entry per channel as
        // the unknown mode does below. Code that indexes the result by channel has to allow for
        // that.
        EXPECT_TRUE(algorithm.extractKeypoints(*bytes).empty());
    }
    EXPECT_EQ(log.sink.count("Blobs image must be FLOAT or DOUBLE. Aborting...", Log::Error,
                             "ML.KeypointExtractionAlgorithm"),
              2u);

    // The cast produces a value that the enumeration does not name.
    algorithm.p_extractionMode.setValue(static_cast<Algo::ExtractionMode>(5));
    auto img = heatMap<float>(3, 3, 1, 2);
    set<float>(*img, 1, 1, 0, 0, 1.f);
    expectPoints(algorithm.extractKeypoints(*img), {{}, {}});
    EXPECT_TRUE(log.sink.contains("Unknown blob aggregation type", -1, "ML.KeypointExtractionAlgorithm"));
}

TEST(KeypointExtraction, LargeImagesGiveTheResultsOfOneScan)
{
    // More voxels than the parallel threshold: the slices are scanned apart and joined in order.
    Algo algorithm;
    // The image has 64 * 64 * 20 = 81920 voxels.
    auto img = heatMap<float>(64, 64, 20, 1);
    set<float>(*img, 50, 50, 15, 0, 1.0f);
    // Equal to the maximum in slice 15. The one in slice 3 must win no matter which slice is
    // finished first.
    set<float>(*img, 10, 10, 3, 0, 1.0f);
    set<float>(*img, 30, 30, 10, 0, 0.5f);
    const Eigen::Vector3d first = img->pixelToWorld(Eigen::Vector3d(10, 10, 3));
    expectPoints(algorithm.extractKeypoints(*img), {{first}});

    // The small distance keeps the three peaks apart. They are expected by falling value, with the
    // tie between the two peaks of 1.0 settled by slice order; the peak of 0.5 comes last although
    // its slice 10 lies between theirs.
    algorithm.p_extractionMode.setValue(Algo::LocalMax);
    algorithm.p_minClusterDistance.setValue(1.0);
    expectPoints(algorithm.extractKeypoints(*img), {{first, img->pixelToWorld(Eigen::Vector3d(50, 50, 15)),
                                                     img->pixelToWorld(Eigen::Vector3d(30, 30, 10))}});
}

namespace {

template <typename T>
class WeightedMean : public ::testing::Test
{
};
using MeanTypes = PixelTypeList::apply<::testing::Types>;
// Runs the typed test once for each type of the pixel type list. The mean is thus not limited to
// float and double images, unlike the maximum modes.
TYPED_TEST_SUITE(WeightedMean, MeanTypes);

/// The weighted world position of channel c over real values, in plain double arithmetic.
template <typename T>
std::vector<Eigen::Vector3d> reference(SharedImage& img, int c)
{
    const ImageDescriptor& d = img.descriptor();
    const auto& typed = *TypedImage<T>::cast(img.mem());
    Eigen::Vector3d weighted = Eigen::Vector3d::Zero();
    double weight = 0;
    for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
            {
                // Turns a stored value into the real one: divide by the scale, then subtract the
                // shift. With shift 3 and scale 2, a stored 4 becomes 4 / 2 - 3 = -1, so weights
                // can be negative.
                const double v = static_cast<double>(typed.value(x, y, z, c)) / d.scale() - d.shift();
                weighted += v * img.pixelToWorld(Eigen::Vector3d(x, y, z));
                weight += v;
            }
    // Without any weight there is no mean, and an empty list is expected instead of a division by
    // 0.
    if (weight == 0)
        return {};
    return {weighted / weight};
}

// The pixel type is passed apart from T because one T can serve for two types: half-float images
// are checked with T = float.
template <typename T>
void checkWeightedMean(PixelType type)
{
    Algo algorithm;
    algorithm.p_extractionMode.setValue(Algo::Mean);

    // Values 1 and 3 at world x 0 and 4, a channel of zeros, and a single voxel.
    auto img = heatMap<T>(5, 3, 2, 3, type);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    // Moves the image so that column 1 lies at world x = 0 and column 3 at 4, which gives round
    // numbers below.
    toWorld(0, 3) = 2;
    img->setMatrixToWorld(toWorld);
    set<T>(*img, 1, 1, 0, 0, T(1));
    set<T>(*img, 3, 1, 0, 0, T(3));
    set<T>(*img, 4, 2, 1, 2, T(5));
    const Eigen::Vector3d first = img->pixelToWorld(Eigen::Vector3d(1, 1, 0));
    // The expected 3 = (1 * 0 + 3 * 4) / 4 holds only if column 1 really is at 0, so the test
    // stops here otherwise.
    ASSERT_EQ(first.x(), 0.0);
    expectPoints(algorithm.extractKeypoints(*img),
                 {{Eigen::Vector3d(3, first.y(), first.z())}, {}, {img->pixelToWorld(Eigen::Vector3d(4, 2, 1))}});

    // Real intensities under a shift and a scale, against the plain computation.
    auto mapped = heatMap<T>(7, 5, 4, 2, type);
    // The stored values run from 1 to 50 and fit even the 8-bit types. For x = y = z = c = 1 the
    // value is 1 + 28 = 29, which the mapping set below turns into 29 / 2 - 3 = 11.5.
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 2; ++c)
                    set<T>(*mapped, x, y, z, c, T(1 + (x * 7 + y * 13 + z * 3 + c * 5) % 50));
    mapped->setShiftScale(3, 2);
    expectPoints(algorithm.extractKeypoints(*mapped), {reference<T>(*mapped, 0), reference<T>(*mapped, 1)});

    // Real values that sum to 0: -1 and 1.
    auto balanced = heatMap<T>(2, 1, 1, 1, type);
    set<T>(*balanced, 1, 0, 0, 0, T(2));
    // The stored 0 and 2 become -1 and 1. The voxels have weight, but the sum is 0, so no point
    // may come out.
    balanced->setShiftScale(1, 1);
    expectPoints(algorithm.extractKeypoints(*balanced), {{}});
}

/// An image of a pixel type the expression engine does not read.
class UnreadableImage : public MemImage
{
public:
    // Each element is one byte of value 1. The storage is valid, and only the pixel type of the
    // descriptor makes the image unusable for the expression engine.
    explicit UnreadableImage(const ImageDescriptor& d) : MemImage(d), m_bytes(d.numElements(), 1) {}
    std::unique_ptr<MemImage> clone() const override { return std::make_unique<UnreadableImage>(*this); }
    void* data() override { return m_bytes.data(); }
    const void* data() const override { return m_bytes.data(); }
    double valueAsDouble(size_t i) const override { return m_bytes[i]; }
    std::vector<uint8_t> m_bytes;
};

} // namespace

TYPED_TEST(WeightedMean, MatchesThePlainComputation)
{
    // Derives the pixel type from the C++ type, so image and voxel access agree.
    checkWeightedMean<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()));
}

TEST(WeightedMean, ValuesThatAreNoFiniteNumbersGiveNoPoint)
{
    // Channel 0 holds a NaN, channel 1 an infinity, channel 2 finite weights only: only the last gives its mean.
    const auto check = [](auto zero) {
        using T = decltype(zero);
        Capture log;
        Algo algorithm;
        algorithm.p_extractionMode.setValue(Algo::Mean);
        auto img = heatMap<T>(4, 3, 2, 3);
        for (int c = 0; c < 3; ++c)
        {
            // Two equal weights in columns 1 and 3 of the same row put the mean at column 2. The
            // same voxels are set in each channel, so the channels differ only in the value added
            // afterwards.
            set<T>(*img, 1, 1, 0, c, T(1));
            set<T>(*img, 3, 1, 0, c, T(1));
        }
        // One NaN makes both sums NaN. The infinity in channel 1 makes the total weight infinite,
        // and dividing by it gives no finite position either.
        set<T>(*img, 2, 2, 1, 0, std::numeric_limits<T>::quiet_NaN());
        set<T>(*img, 0, 0, 1, 1, std::numeric_limits<T>::infinity());
        const Eigen::Vector3d mean = img->pixelToWorld(Eigen::Vector3d(2, 1, 0));
        expectPoints(algorithm.extractKeypoints(*img), {{}, {}, {mean}});
        // One warning for each of the two unusable channels; channel 2 is not affected by its
        // neighbours.
        EXPECT_EQ(log.sink.count("the weighted mean of its values is no finite position", Log::Warning,
                                 "ML.KeypointExtractionAlgorithm"),
                  2u);
    };
    check(0.0f);
    check(0.0);
}

TEST(WeightedMean, HalfFloatImagesAndUnreadableOnes)
{
    // The half-float image is written and read through float here, which is why the type is given
    // explicitly.
    checkWeightedMean<float>(PixelTypes::HFLOAT);

    Capture log;
    Algo algorithm;
    algorithm.p_extractionMode.setValue(Algo::Mean);
    SharedImage unreadable(std::make_shared<UnreadableImage>(ImageDescriptor(PixelType(5127), 3, 3, 1, 2)));
    // The failure concerns the image as a whole and is logged once, yet the result keeps one empty
    // entry for each of the two channels.
    expectPoints(algorithm.extractKeypoints(unreadable), {{}, {}});
    EXPECT_EQ(log.sink.count("Cannot compute the weighted mean of the blobs", Log::Error,
                             "ML.KeypointExtractionAlgorithm"),
              1u);
}
