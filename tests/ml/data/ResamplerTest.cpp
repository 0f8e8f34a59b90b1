/*
 * Checks that ImageResampler brings image sets onto other grids while keeping values, modality,
 * pose and components as it should. makeSet builds small sets with known contents, finerGrid
 * derives a target grid from a set's first frame, and valuesOf reads a result frame back as
 * doubles. The tests pass these through resample, which returns a new set or null, and process,
 * which changes the given set in place. Label maps and other images go to separate algorithms, so
 * several tests run with both modalities. Several also run with the CPU forced and not forced, and
 * expect the same outcome.
 */
#include <RavelithML/data/ImageResampler.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// The values repeat cyclically and frame f starts at entry f, so frames can be told apart: {1, 2}
// gives 1, 2, 1 in frame 0 and 2, 1, 2 in frame 1. The list must not be empty, because its size is
// the divisor.
template <typename T>
std::unique_ptr<SharedImageSet> makeSet(const Eigen::Vector3i& dims, int channels, const std::vector<double>& values,
                                        Data::Modality modality = Data::NA, int frames = 1)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        ImageDescriptor d(Utils::imageTypeId<T>(), dims, channels);
        d.setSpacing(Eigen::Vector3d(1.0, 1.5, 2.0));
        std::shared_ptr<TypedImage<T>> image = TypedImage<T>::create(d);
        for (size_t i = 0; i < d.numElements(); ++i)
            image->setValue(i, static_cast<T>(values[(i + f) % values.size()]));
        auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(image));
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        // Frame 1 lies 3.25 along x from frame 0, so a result carrying the pose of the wrong frame
        // fails the matrix comparison.
        m(0, 3) = 3.25 * f;
        m(2, 3) = -1.0;
        shared->setMatrixToWorld(m);
        set->add(shared);
    }
    set->setModality(modality);
    return set;
}

// T has to match the stored pixel type. A failed cast is reported with EXPECT, since gtest's
// ASSERT macros need a function returning void, and then yields an empty vector instead of
// dereferencing null.
template <typename T>
std::vector<double> valuesOf(const SharedImageSet& set, int frame = 0)
{
    const auto* image = TypedImage<T>::cast(set.mem(frame));
    EXPECT_NE(image, nullptr);
    std::vector<double> values;
    if (image)
        for (size_t i = 0; i < image->numElements(); ++i)
            values.push_back(static_cast<double>(image->value(i)));
    return values;
}

/// The world descriptor of a grid of twice the resolution over the same extent.
ImageDescriptorWorld finerGrid(const SharedImageSet& set)
{
    ImageDescriptorWorld d = set.get(0)->descriptorWorld();
    // Doubling the count and halving the spacing cancel out: 4 pixels of 1.0 and 8 pixels of 0.5
    // both span 4.0. Slices stay as they are, so only in-plane sampling changes.
    d.setDimensions(Eigen::Vector3i(d.width() * 2, d.height() * 2, d.slices()));
    d.setSpacing(Eigen::Vector3d(d.spacing().x() / 2, d.spacing().y() / 2, d.spacing().z()));
    return d;
}

template <typename T>
class ResamplerIdentity : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
// The suite runs once per type in PixelTypeList, so a type added to that list is tested here too
// and must be able to hold the values used below.
TYPED_TEST_SUITE(ResamplerIdentity, ElementTypes);

} // namespace

TYPED_TEST(ResamplerIdentity, OwnGridIsTheIdentity)
{
    using T = TypeParam;
    // The extremes of T expose rounding or clamping on the way through. The small values stop at
    // 100 so that they also fit a signed 8-bit type.
    const std::vector<double> values = {static_cast<double>(std::numeric_limits<T>::lowest()),
                                        static_cast<double>(std::numeric_limits<T>::max()), 0, 1, 7, 3, 100, 42, 9};
    ImageResampler resampler;
    for (Data::Modality modality : {Data::NA, Data::LABEL})
        for (int channels : {1, 6})
            for (bool forceCPU : {true, false})
            {
                // Eight combinations per type share the assertions below; the trace tells which
                // one failed.
                SCOPED_TRACE(testing::Message() << modality << " " << channels << " " << forceCPU);
                const auto set = makeSet<T>(Eigen::Vector3i(5, 4, 3), channels, values, modality, 2);
                const auto out = resampler.resample(set.get(), set.get(), forceCPU);
                ASSERT_NE(out, nullptr);
                ASSERT_EQ(out->size(), 2);
                for (int f = 0; f < 2; ++f)
                {
                    EXPECT_EQ(out->mem(f)->descriptor(), set->mem(f)->descriptor());
                    EXPECT_TRUE(out->get(f)->matrixToWorld().isApprox(set->get(f)->matrixToWorld()));
                    EXPECT_EQ(valuesOf<T>(*out, f), valuesOf<T>(*set, f));
                }
                EXPECT_EQ(out->modality(), modality);
            }
}

TEST(ImageResampler, LabelMapsKeepTheirValuesImagesAreInterpolated)
{
    const std::vector<double> labels = {0, 3, 3, 7, 1, 0, 7, 7, 3, 1, 0, 0};
    ImageResampler resampler;
    for (bool forceCPU : {true, false})
    {
        const auto labelMap = makeSet<uint8_t>(Eigen::Vector3i(4, 3, 1), 1, labels, Data::LABEL);
        const auto out = resampler.resample(labelMap.get(), std::vector{finerGrid(*labelMap)}, forceCPU);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(8, 6, 1));
        const std::vector<double> values = valuesOf<uint8_t>(*out);
        // An averaged label, such as 5 between 3 and 7, would name a class the map does not
        // contain. Comparing whole sets also demands that none of the four labels gets lost.
        EXPECT_EQ(std::set<double>(values.begin(), values.end()), (std::set<double>{0, 1, 3, 7}));
        EXPECT_EQ(out->modality(), Data::LABEL);

        // The same numbers without the label modality take the interpolating route.
        const auto image = makeSet<float>(Eigen::Vector3i(4, 3, 1), 1, labels);
        const auto smooth = resampler.resample(image.get(), std::vector{finerGrid(*image)}, forceCPU);
        ASSERT_NE(smooth, nullptr);
        const std::vector<double> interpolated = valuesOf<float>(*smooth);
        const std::set<double> distinct(interpolated.begin(), interpolated.end());
        EXPECT_GT(distinct.size(), 4u);
        // Fine pixel 1 has its centre at (1 + 0.5) / 2 - 0.5 = 0.25 source pixels, between the
        // leading 0 and 3 of the first row.
        EXPECT_TRUE(distinct.count(0.75)); // a quarter of the way from 0 to 3
    }
}

TEST(ImageResampler, SettingsOfBothAlgorithms)
{
    ImageResampler resampler;
    auto [intensity, labels] = resampler.algorithms();
    ASSERT_NE(intensity, nullptr);
    ASSERT_NE(labels, nullptr);
    EXPECT_NE(intensity, labels);
    EXPECT_EQ(intensity->input(), nullptr);
    EXPECT_EQ(intensity->reference(), nullptr);
    EXPECT_TRUE(intensity->p_preserveExtent.value());
    EXPECT_TRUE(labels->p_preserveExtent.value());
    // Of the settings checked here, only the interpolation and reduction modes differ between the
    // two algorithms.
    EXPECT_EQ(intensity->p_interpolationMode.value(), 1);
    EXPECT_EQ(labels->p_interpolationMode.value(), 0);
    EXPECT_EQ(intensity->p_reductionMode.value(), 1);
    EXPECT_EQ(labels->p_reductionMode.value(), 0);
    EXPECT_TRUE(intensity->p_keepAttributes.value());
    EXPECT_TRUE(labels->p_keepAttributes.value());
    EXPECT_FALSE(intensity->p_extendEdges.value());
    EXPECT_FALSE(labels->p_extendEdges.value());

    // Force CPU follows the last call on the chosen algorithm.
    const auto set = makeSet<float>(Eigen::Vector3i(3, 3, 1), 1, {1, 2});
    // An empty target list is valid and leaves the grid to the algorithm's own settings. The set
    // has modality NA, so only the intensity algorithm takes the flag and the label algorithm
    // keeps false.
    ASSERT_NE(resampler.resample(set.get(), std::vector<ImageDescriptorWorld>{}, true), nullptr);
    EXPECT_TRUE(intensity->p_forceCPU.value());
    EXPECT_FALSE(labels->p_forceCPU.value());
    ASSERT_NE(resampler.resample(set.get(), std::vector<ImageDescriptorWorld>{}, false), nullptr);
    EXPECT_FALSE(intensity->p_forceCPU.value());
}

TEST(ImageResampler, WithoutTargetsTheOwnersSettingsDecide)
{
    ImageResampler resampler;
    auto [intensity, labels] = resampler.algorithms();
    // Settings made through the returned algorithms act on later resample calls. Both get the same
    // spacing because the loop below uses one after the other.
    intensity->setTargetSpacing(Eigen::Vector3d(0.5, 0.75, 2.0));
    labels->setTargetSpacing(Eigen::Vector3d(0.5, 0.75, 2.0));
    for (Data::Modality modality : {Data::NA, Data::LABEL})
    {
        const auto set = makeSet<int16_t>(Eigen::Vector3i(4, 3, 2), 2, {5, -5, 9}, modality);
        // The cast selects the overload taking a reference set; a null reference there means no
        // target, not an error.
        const auto out = resampler.resample(set.get(), static_cast<const SharedImageSet*>(nullptr), true);
        ASSERT_NE(out, nullptr);
        // The extent is kept, so the size follows from the spacing: 4 * 1.0 / 0.5 = 8, 3 * 1.5 /
        // 0.75 = 6 and 2 * 2.0 / 2.0 = 2.
        EXPECT_EQ(out->mem(0)->descriptor().dimensions(), Eigen::Vector3i(8, 6, 2));
        EXPECT_EQ(out->mem(0)->descriptor().channels(), 2);
        EXPECT_TRUE(out->mem(0)->descriptor().spacing().isApprox(Eigen::Vector3d(0.5, 0.75, 2.0)));
    }
}

TEST(ImageResampler, BatchedChannelsComeBackAsOneSet)
{
    ImageResampler resampler;
    std::vector<double> values;
    // The 97 values run from -30 to 90 in steps of 1.25, which float holds exactly. As 97 is not a
    // multiple of 6, the pattern shifts against the channels and swapped channels would be
    // noticed.
    for (int i = 0; i < 97; ++i)
        values.push_back(i * 1.25 - 30);
    const auto set = makeSet<float>(Eigen::Vector3i(5, 4, 3), 6, values, Data::NA, 2);
    // A single descriptor serves both frames of the set.
    const std::vector<ImageDescriptorWorld> targets = {finerGrid(*set)};
    const auto batched = resampler.resample(set.get(), targets, false);
    const auto whole = resampler.resample(set.get(), targets, true);
    ASSERT_NE(batched, nullptr);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(batched->size(), 2);
    for (int f = 0; f < 2; ++f)
    {
        EXPECT_EQ(batched->mem(f)->descriptor().channels(), 6);
        EXPECT_EQ(batched->mem(f)->descriptor(), whole->mem(f)->descriptor());
        EXPECT_EQ(valuesOf<float>(*batched, f), valuesOf<float>(*whole, f));
    }
}

TEST(ImageResampler, ProcessReplacesImagesAndKeepsTheRest)
{
    ImageResampler resampler;
    auto set = makeSet<uint8_t>(Eigen::Vector3i(4, 3, 1), 1, {1, 2, 3}, Data::LABEL, 1);
    set->setName("labels");
    set->components().add(std::make_unique<DataSourceComponent>());
    const auto reference = makeSet<float>(Eigen::Vector3i(8, 6, 1), 3, {0}, Data::NA, 3);

    // One frame onto three reference frames gives three frames, so the set grows in place. Only
    // the grid comes from the reference: the float, three-channel reference leaves the set with
    // one UBYTE channel.
    resampler.process(set.get(), reference.get(), true);
    ASSERT_EQ(set->size(), 3);
    EXPECT_EQ(set->mem(2)->descriptor().dimensions(), Eigen::Vector3i(8, 6, 1));
    EXPECT_EQ(set->mem(2)->descriptor().channels(), 1);
    EXPECT_EQ(set->mem(2)->descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(set->name(), "labels");
    EXPECT_EQ(set->modality(), Data::LABEL);
    EXPECT_NE(set->components().get<DataSourceComponent>(), nullptr);
    EXPECT_EQ(set->components().size(), 1u);

    // Nothing comes back for three frames onto two descriptors: the set stays as it was.
    const auto twoFrames = makeSet<float>(Eigen::Vector3i(2, 2, 1), 1, {0}, Data::NA, 2);
    // The copied pointers allow a check by identity, so even equal but newly made images would
    // fail it.
    std::vector<std::shared_ptr<SharedImage>> before = set->images();
    resampler.process(set.get(), twoFrames.get(), false);
    EXPECT_EQ(set->images(), before);

    // Null sets are left alone and give no result.
    resampler.process(nullptr, reference.get(), true);
    resampler.process(nullptr, std::vector<ImageDescriptorWorld>{}, false);
    EXPECT_EQ(resampler.resample(nullptr, reference.get(), true), nullptr);
    EXPECT_EQ(resampler.resample(nullptr, std::vector<ImageDescriptorWorld>{}, false), nullptr);
}
