/*
 * Checks the position channels that the algorithm appends to images, with expected values worked
 * out by hand from the pixel index. The static positionImage is tested on its own first, then
 * whole compute runs on sets of constant images, whose results are fetched with takeOutput and
 * read back by channel. Status and output are checked together, because a run without input keeps
 * the earlier output while a failed merge clears it. The remaining tests cover defaults, creation
 * from a data list and the refusal of values that do not parse.
 */
#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>
#include <RavelithML/factory/CreationFailure.h>

#include <Ravelith/Core/Log.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

std::shared_ptr<SharedImage> image(int w, int h, int d, int channels = 1)
{
    // Filled with 7, which lies outside the -1 to 1 range of the coordinates at scale 1, so a
    // copied channel cannot pass for an appended one.
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, w, h, d, channels));
    TypedImage<float>::cast(img->mem())->fill(7.f);
    return img;
}

/// Channel c of pixel (x, y, z) of image i of the set.
double at(const SharedImageSet& set, int i, int x, int y, int z, int c)
{
    // Channels vary fastest, then x, y and z. In a 4 x 2 image with 5 channels, channel 3 of pixel
    // (1, 1, 0) is element ((0 * 2 + 1) * 4 + 1) * 5 + 3 = 28.
    const MemImage& mem = *set.mem(i);
    const ImageDescriptor& d = mem.descriptor();
    return mem.valueAsDouble(((size_t(z) * size_t(d.height()) + size_t(y)) * size_t(d.width()) + size_t(x)) *
                                 size_t(d.channels()) +
                             size_t(c));
}

} // namespace

TEST(AddPositionAsChannel, NormalisedCoordinates)
{
    // Each coordinate is (index - size / 2) / (size / 2). A width of 4 gives (3 - 2) / 2 = 0.5 at
    // the last column, so 1 is not reached, and a depth of 1 gives (0 - 0.5) / 0.5 = -1.
    auto position = AddPositionAsChannelAlgorithm::positionImage(4, 2, 1, 0, 1.0);
    ASSERT_EQ(position->channels(), 3);
    const float xs[] = {-1.f, -0.5f, 0.f, 0.5f};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_EQ(position->value(x, y, 0, 0), xs[x]);
            EXPECT_EQ(position->value(x, y, 0, 1), y == 0 ? -1.f : 0.f);
            EXPECT_EQ(position->value(x, y, 0, 2), -1.f);
        }

    auto distance = AddPositionAsChannelAlgorithm::positionImage(4, 2, 1, 1, 1.0);
    ASSERT_EQ(distance->channels(), 1);
    // At (2, 1, 0) x and y are both 0 and z is -1, hence distance 1; at (0, 0, 0) all three are
    // -1, hence the root of 3.
    EXPECT_EQ(distance->value(2, 1, 0, 0), 1.f);
    EXPECT_EQ(distance->value(0, 0, 0, 0), static_cast<float>(std::sqrt(3.0)));
    // Any other mode is the distance; a negative scale flips signs; scale 0 gives 0.
    EXPECT_EQ(AddPositionAsChannelAlgorithm::positionImage(4, 2, 1, 7, 1.0)->channels(), 1);
    EXPECT_EQ(AddPositionAsChannelAlgorithm::positionImage(4, 2, 1, 1, -2.0)->value(2, 1, 0, 0), -2.f);
    auto zero = AddPositionAsChannelAlgorithm::positionImage(4, 2, 1, 0, 0.0);
    EXPECT_EQ(zero->getRange(), std::make_pair(0.f, 0.f));

    // Many slices split over threads: every slice gets its own value.
    auto deep = AddPositionAsChannelAlgorithm::positionImage(2, 2, 37, 0, 1.0);
    for (int z = 0; z < 37; ++z)
        EXPECT_EQ(deep->value(1, 1, z, 2), static_cast<float>((z - 18.5) / 18.5)) << z;
}

TEST(AddPositionAsChannel, AppendsToEveryImageWithTheInputsPose)
{
    // Different channel counts show that each image is merged by its own layout: 2 + 3 = 5
    // channels for the first, 1 + 3 = 4 for the second.
    SharedImageSet set(image(4, 2, 1, 2));
    set.add(image(4, 2, 1));
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    // A shift of 12 along x, so that an output left at the identity pose would fail the
    // comparison.
    matrix(0, 3) = 12;
    set.setMatrix(matrix);
    AddPositionAsChannelAlgorithm algorithm(&set);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    auto out = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->get(0)->descriptor().channels(), 5);
    EXPECT_EQ(out->get(1)->descriptor().channels(), 4);
    EXPECT_EQ(out->matrix(), matrix);
    EXPECT_EQ(at(*out, 0, 1, 0, 0, 0), 7);
    EXPECT_EQ(at(*out, 0, 1, 0, 0, 1), 7);
    // The first appended channel follows the two input channels: index 2 holds x, (1 - 2) / 2 =
    // -0.5, and index 3 holds y. In the second image x is already at index 1.
    EXPECT_EQ(at(*out, 0, 1, 0, 0, 2), -0.5);
    EXPECT_EQ(at(*out, 0, 1, 1, 0, 3), 0);
    EXPECT_EQ(at(*out, 1, 3, 1, 0, 1), 0.5);

    // Without input: status 2 and the earlier output stays until it is taken.
    algorithm.compute();
    // The run just before refilled the output that takeOutput had emptied, so there is an earlier
    // result to keep.
    algorithm.setInput(nullptr);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 2);
    EXPECT_TRUE(algorithm.takeOutput().extractFirstImage());
    EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());
}

TEST(AddPositionAsChannel, ConfigurationAndCreation)
{
    AddPositionAsChannelAlgorithm algorithm(nullptr);
    Properties p;
    algorithm.configuration(&p);
    // The fallback -1 differs from the default 0, so a key that was not written shows up as a
    // failure.
    EXPECT_EQ(p.paramOr<int>("positionInfo", -1), 0);
    EXPECT_EQ(p.paramType("positionInfo"), 8);
    EXPECT_EQ(p.paramAttribute("positionInfo", "values"), "Pixel Coordinate, Distance To Center");
    EXPECT_EQ(p.paramOr<double>("positionScale", -1), 1.0);

    Properties q;
    // Only one key is given: the other setting keeps its value, and so do both when the properties
    // are null.
    q.setParam("positionScale", 2.5);
    algorithm.configure(&q);
    EXPECT_EQ(algorithm.positionInfo(), 0);
    EXPECT_EQ(algorithm.positionScale(), 2.5);
    algorithm.configure(nullptr);
    EXPECT_EQ(algorithm.positionScale(), 2.5);

    SharedImageSet set(image(2, 2, 1));
    DataList one({&set});
    Algorithm* created = nullptr;
    // The new algorithm comes back as a raw pointer that the caller owns and deletes.
    EXPECT_TRUE(AddPositionAsChannelAlgorithm::createCompatible(one, &created));
    ASSERT_TRUE(created);
    delete created;
    DataList two({&set, &set});
    EXPECT_FALSE(AddPositionAsChannelAlgorithm::createCompatible(two, nullptr));
}

namespace {

/// A channel merge that gives nothing.
class MergeGivesNothing : public AddPositionAsChannelAlgorithm
{
public:
    using AddPositionAsChannelAlgorithm::AddPositionAsChannelAlgorithm;

protected:
    // Replaces the merge step alone, so that compute runs as usual up to a null result.
    std::unique_ptr<SharedImageSet> mergeChannels(SharedImageSet&, SharedImageSet&) const override { return nullptr; }
};

} // namespace

TEST(AddPositionAsChannel, AMergeWithoutOutputIsNoSuccess)
{
    SharedImageSet input(image(4, 2, 1));
    MergeGivesNothing algorithm(&input);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());

    // The platform's merge refuses a set without images.
    SharedImageSet empty;
    AddPositionAsChannelAlgorithm real(&input);
    // A successful run comes first, so that status 1 and the empty output must both come from the
    // failing one. The output is not taken in between: the failed merge has to drop it.
    real.compute();
    ASSERT_EQ(real.status(), 0);
    real.setInput(&empty);
    real.compute();
    EXPECT_EQ(real.status(), 1);
    EXPECT_TRUE(real.takeOutput().empty());
}

TEST(AddPositionAsChannel, RefusesAValueThatDoesNotReadByItsKey)
{
    AddPositionAsChannelAlgorithm algorithm(nullptr);
    Log::CaptureSink log;
    // The values are passed as text and read only by configure. "nan" and "-inf" are refused as
    // not finite, while "big" and "one" are refused as unreadable, each with its own message.
    for (const auto& [key, text, reason] :
         {std::tuple<std::string, std::string, std::string>{
              "positionScale", "nan", "Parameter 'positionScale' takes only finite numbers, not 'nan'"},
          {"positionScale", "-inf", "Parameter 'positionScale' takes only finite numbers, not '-inf'"},
          {"positionScale", "big", "Parameter 'positionScale' could not be parsed, please check the syntax"},
          {"positionInfo", "one", "Parameter 'positionInfo' could not be parsed, please check the syntax"}})
    {
        // Declared before configure and anew for each case, so the reason read below belongs to
        // this case alone.
        CreationFailure failure;
        Properties p;
        p.setParam(key, text);
        EXPECT_FALSE(algorithm.configure(&p)) << text;
        EXPECT_EQ(failure.reasonOr(""), reason);
        // A refused value leaves both settings at their defaults. The same algorithm serves all
        // cases, so a value that slipped through would also show in the later ones.
        EXPECT_EQ(algorithm.positionScale(), 1.0);
        EXPECT_EQ(algorithm.positionInfo(), 0);
    }
    EXPECT_TRUE(log.contains("Parameter 'positionScale' takes only finite numbers, not 'nan'", Log::Error,
                             "ML.AddPositionAsChannelAlgorithm"));
}
