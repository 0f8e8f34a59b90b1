/*
 * Checks three algorithms that edit label maps: cropping to the box around chosen values,
 * morphological filtering and value replacement. Cropping delivers new sets, morphology delivers a
 * new set unless told to work in place, and replacement writes into its input, which decides where
 * a test looks for the result. Tables of cases build a fresh algorithm for each entry, so no
 * setting carries over. Beside the pixels, the tests follow the names in the label data component,
 * which have to move with their values, and the statuses that tell a refusal from a success.
 */
#include <Ravelith/Algorithm/CropLabelMapAlgorithm.h>
#include <Ravelith/Algorithm/MorphologicalOperationsAlgorithm.h>
#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>

#include "support/Pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

using namespace Ravelith;

using Picture = std::vector<std::string>;

// The box spans the voxels of the listed values, is widened by the margin, and is then cut from
// the label map and the further set alike. Value 1 lies at (2, 3) and value 2 at (3, 2); for {1,
// 2} and margin 0, columns 2 to 3 and rows 2 to 3 remain. Without reordering, values that are not
// listed survive inside the box, as the 2 does for {1} with margin 1.
TEST(CropLabelMap, CropsTheLabelMapAndFurtherSetsToTheWidenedBoxInPlace)
{
    auto labels = setFrom<uint8_t>({
        "......",
        "......",
        "...2..",
        "..1...",
        "......",
    });
    auto image = setFrom<uint8_t>({
        "123456",
        "234567",
        "345678",
        "456789",
        "567891",
    });
    // A further set has to lie on the grid of the label map to be accepted, and with this matrix
    // the set does.
    image->get(0)->setMatrix(Eigen::Matrix4d::Identity());

    struct Case
    {
        std::vector<int> values;
        int margin;
        bool clamp, reorder;
        Picture label, other;
    };
    // The fields are values, margin, clamp and reorder, then the expected label map and further
    // set. For {1} with margin 2 the box wants rows 1 to 5, but the image ends at row 4: clamped,
    // 4 rows come out; unclamped, 5, the last of them zero. With reorder, a value becomes its
    // place in the list counted from 1, so {2, 1} turns 2 into 1 and 1 into 2.
    const std::vector<Case> cases = {
        {{1}, 0, true, false, {"1"}, {"6"}},
        {{1, 2}, 0, true, false, {".2", "1."}, {"56", "67"}},
        {{1}, 1, true, false, {"..2", ".1.", "..."}, {"456", "567", "678"}},
        {{1}, 2, true, false, {".....", "...2.", "..1..", "....."}, {"23456", "34567", "45678", "56789"}},
        {{2, 1}, 0, true, true, {".1", "2."}, {"56", "67"}},
        // The largest margin, clamped: the whole image (widened without overflowing).
        {{1},
         std::numeric_limits<int>::max(),
         true,
         false,
         {"......", "......", "...2..", "..1...", "......"},
         {"123456", "234567", "345678", "456789", "567891"}},
        // Not clamped: the widened box reaches beyond the image, where it is zero.
        {{1},
         2,
         false,
         false,
         {".....", "...2.", "..1..", ".....", "....."},
         {"23456", "34567", "45678", "56789", "....."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "margin " << c.margin << " clamp " << c.clamp << " reorder " << c.reorder);
        CropLabelMapAlgorithm crop(labels.get());
        crop.setAdditionalImages({image.get()});
        crop.p_labelValues.setValue(c.values);
        crop.p_margin.setValue(c.margin);
        crop.p_clampToImage.setValue(c.clamp);
        crop.p_reorder.setValue(c.reorder);
        crop.compute();
        ASSERT_EQ(crop.status(), Algorithm::Success);
        OwningDataList output = crop.takeOutput();
        // The label map comes first in the output, followed by the further sets.
        auto sets = output.extractAllImages();
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(pictureOf<uint8_t>(*sets[0]), c.label);
        EXPECT_EQ(pictureOf<uint8_t>(*sets[1]), c.other);
    }
    // The input stays as it was.
    EXPECT_EQ(pictureOf<uint8_t>(*labels)[3], "..1...");

    // The placement follows the cut: voxel (2, 3) of the 6 × 5 image is at x = -0.5, y = 1 around its centre.
    CropLabelMapAlgorithm crop(labels.get());
    // The margin is left at its default of 0, so the cut is the single voxel of value 1.
    crop.p_labelValues.setValue({1});
    crop.compute();
    auto sets = crop.takeOutput().extractAllImages();
    ASSERT_EQ(sets.size(), 1u);
    // Image coordinates start at the centre of the image, which for a cut of one voxel is that
    // voxel. The centre of the 6 x 5 image is at (2.5, 2), hence 2 - 2.5 = -0.5 and 3 - 2 = 1.
    const Eigen::Vector4d world = sets[0]->matrixToWorld(0) * Eigen::Vector4d(0, 0, 0, 1);
    EXPECT_NEAR(world.x(), -0.5, 1e-9);
    EXPECT_NEAR(world.y(), 1.0, 1e-9);
}

/// The value → name table of a set's label data component.
std::map<int, std::string> labelNames(const SharedImageSet& set)
{
    // A set without the component gives an empty table. The names are copied, so a table taken
    // earlier still holds after the set has changed.
    std::map<int, std::string> names;
    if (const auto* labels = set.components().get<LabelDataComponent>())
        for (const auto& [value, config] : labels->labelConfigs())
            names[value] = config.name;
    return names;
}

// Renumbering moves names along with pixels. A margin of 3 is clamped to the 3 x 2 picture, so the
// voxels of unlisted values stay in view and can be seen to turn into 0.
TEST(CropLabelMap, RenumberedLabelsTakeTheNamesOfTheirValues)
{
    auto labels = setFrom<uint8_t>({"3..", ".12"});
    auto& component = labels->components().getOrCreate<LabelDataComponent>();
    component.setLabelName(0, "background");
    component.setLabelName(1, "one");
    component.setLabelName(2, "two");
    component.setLabelName(3, "three");
    const std::map<int, std::string> before = labelNames(*labels);
    struct Case
    {
        std::vector<int> values;
        Picture picture;
        std::map<int, std::string> names;
    };
    // In {3, 3, 1} the repeated 3 takes its first place, 1, but the repeat still uses up place 2,
    // so value 1 becomes 3. Value 2 is not listed: its voxel turns into 0 and its name is dropped.
    const std::vector<Case> cases = {
        {{2, 1}, {"...", ".21"}, {{0, "background"}, {1, "two"}, {2, "one"}}},
        {{3, 3, 1}, {"1..", ".3."}, {{0, "background"}, {1, "three"}, {3, "one"}}},
        // 0 listed: its voxels are renumbered, and those of no listed value are 0, which keeps no name.
        {{0, 2}, {".11", "1.2"}, {{1, "background"}, {2, "two"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "values " << testing::PrintToString(c.values));
        CropLabelMapAlgorithm crop(labels.get());
        crop.p_labelValues.setValue(c.values);
        crop.p_margin.setValue(3);
        crop.p_reorder.setValue(true);
        crop.compute();
        ASSERT_EQ(crop.status(), Algorithm::Success);
        auto sets = crop.takeOutput().extractAllImages();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(pictureOf<uint8_t>(*sets[0]), c.picture);
        EXPECT_EQ(labelNames(*sets[0]), c.names);
    }
    // The names are changed on the output alone; the component of the input must equal the table
    // taken before the loop.
    EXPECT_EQ(labelNames(*labels), before);
}

// Separates the ways in which a crop can end without output: a listed value that the map does not
// hold gives status 1, an unfit further set Unsupported, an impossible box or number Error, and no
// label map IncompleteInput.
TEST(CropLabelMap, StatusesForMissingValuesAndUnfitSets)
{
    auto labels = setFrom<uint8_t>({"..1", "..."});
    CropLabelMapAlgorithm absent(labels.get());
    absent.p_labelValues.setValue({4});
    absent.compute();
    EXPECT_EQ(absent.status(), 1);
    EXPECT_EQ(absent.takeOutput().size(), 0u);

    // A set of other dimensions, or of the label map's size placed elsewhere, is refused with the reason: the box
    // is cut from it by index.
    auto wrongSize = setFrom<uint8_t>({"...."});
    auto elsewhere = setFrom<uint8_t>({"...", "..."});
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    shifted(0, 3) = 5;
    // The shift is applied from the left, so it moves the set by 5 in world space while its
    // dimensions stay those of the label map.
    elsewhere->setMatrixToWorld(0, shifted * elsewhere->matrixToWorld(0));
    for (SharedImageSet* unfitSet : {wrongSize.get(), elsewhere.get()})
    {
        // The sink is created anew for each set and before compute, so the message found must come
        // from this run.
        Log::CaptureSink log;
        CropLabelMapAlgorithm unfit(labels.get());
        unfit.setAdditionalImages({unfitSet});
        unfit.compute();
        EXPECT_EQ(unfit.status(), Algorithm::Unsupported);
        EXPECT_TRUE(log.contains("Frame 0 of further image set 1 lies on another grid than the label map's frame",
                                 Log::Error));
    }

    // Unclamped, the largest margin asks for a box that no image can have.
    CropLabelMapAlgorithm beyond(labels.get());
    beyond.p_labelValues.setValue({1});
    beyond.p_margin.setValue(std::numeric_limits<int>::max());
    beyond.p_clampToImage.setValue(false);
    // The same margin succeeds when clamped, as the first test shows, because the box then ends at
    // the image border.
    beyond.compute();
    EXPECT_EQ(beyond.status(), Algorithm::Error);
    EXPECT_EQ(beyond.takeOutput().size(), 0u);

    // Renumbered, a value held by the map at position 256 of the list has no 8-bit number; one it does not hold
    // there is no matter.
    std::vector<int> values;
    // 290 values, 10 to 299, none of which occurs in the map below; they serve to push the last
    // entry beyond what 8 bits can number.
    for (int v = 10; v < 300; ++v)
        values.push_back(v);
    struct Renumbering
    {
        int last;
        int status;
    };
    // With 2 in front and 290 values between, the last entry would be renumbered to 292, above the
    // 255 of uint8_t. Value 1 occurs in the map and would need that number, so the run fails;
    // value 7 does not occur, so its number is never needed.
    for (const Renumbering& r : {Renumbering{1, Algorithm::Error}, Renumbering{7, Algorithm::Success}})
    {
        SCOPED_TRACE(testing::Message() << "value " << r.last << " at position " << values.size() + 1);
        std::vector<int> list = values;
        list.insert(list.begin(), 2);
        list.push_back(r.last);
        auto held = setFrom<uint8_t>({"..1", ".2."});
        CropLabelMapAlgorithm renumbered(held.get());
        renumbered.p_labelValues.setValue(list);
        renumbered.p_reorder.setValue(true);
        renumbered.compute();
        EXPECT_EQ(renumbered.status(), r.status);
        auto sets = renumbered.takeOutput().extractAllImages();
        EXPECT_EQ(sets.size(), r.status == Algorithm::Success ? 1u : 0u);
        if (r.status == Algorithm::Success && sets.size() == 1)
        {
            // Only value 2 is both listed and present, so the box is its one voxel, and as first
            // in the list it becomes 1.
            EXPECT_EQ(pictureOf<uint8_t>(*sets[0]), (Picture{"1"}));
        }
    }

    CropLabelMapAlgorithm none;
    none.compute();
    EXPECT_EQ(none.status(), Algorithm::IncompleteInput);
}

// Distance 0 grows along faces, so size 2 turns a voxel into a diamond; distance 1 also grows over
// corners and gives squares. Erosion takes the lone voxel away, and opening cannot bring it back
// because erosion comes first.
TEST(MorphologicalOperations, ModesAndDistances)
{
    auto input = setFrom<uint8_t>({
        ".......",
        ".......",
        "...5...",
        ".......",
        ".......",
    });
    struct Case
    {
        int mode, distance, size;
        Picture expected;
    };
    // In the last case, dilation first covers the whole image with 5 and erosion then finds
    // nothing smaller. The result stays full only because positions outside the image do not count
    // as 0; otherwise erosion would eat in from the border.
    const std::vector<Case> cases = {
        {MorphologicalOperationsAlgorithm::Dilation, 0, 1, {".......", "...5...", "..555..", "...5...", "......."}},
        {MorphologicalOperationsAlgorithm::Dilation, 1, 1, {".......", "..555..", "..555..", "..555..", "......."}},
        {MorphologicalOperationsAlgorithm::Dilation, 0, 2, {"...5...", "..555..", ".55555.", "..555..", "...5..."}},
        {MorphologicalOperationsAlgorithm::Erosion, 0, 1, {".......", ".......", ".......", ".......", "......."}},
        {MorphologicalOperationsAlgorithm::Opening, 1, 1, {".......", ".......", ".......", ".......", "......."}},
        {MorphologicalOperationsAlgorithm::Closing, 0, 1, {".......", ".......", "...5...", ".......", "......."}},
        // Sizes beyond the image, up to the largest int, reach the whole image at once.
        {MorphologicalOperationsAlgorithm::Dilation,
         0,
         std::numeric_limits<int>::max(),
         {"5555555", "5555555", "5555555", "5555555", "5555555"}},
        {MorphologicalOperationsAlgorithm::Dilation,
         1,
         std::numeric_limits<int>::max(),
         {"5555555", "5555555", "5555555", "5555555", "5555555"}},
        {MorphologicalOperationsAlgorithm::Closing,
         0,
         std::numeric_limits<int>::max(),
         {"5555555", "5555555", "5555555", "5555555", "5555555"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " distance " << c.distance << " size " << c.size);
        MorphologicalOperationsAlgorithm morphology(input.get());
        morphology.setOperationMode(c.mode);
        morphology.setDistance(c.distance);
        morphology.setOpSize(c.size);
        morphology.compute();
        ASSERT_EQ(morphology.status(), Algorithm::Success);
        auto output = morphology.takeOutput().extractFirstImage();
        ASSERT_TRUE(output);
        EXPECT_EQ(pictureOf<uint8_t>(*output), c.expected);
    }
    // Without setInPlace the input is left alone, which also lets the cases share it.
    EXPECT_EQ(pictureOf<uint8_t>(*input)[2], "...5...");

    // Closing fills a one-voxel gap; in place, the input changes and nothing is output.
    auto gap = setFrom<uint8_t>({"11111", "11.11", "11111"});
    MorphologicalOperationsAlgorithm closing(gap.get());
    closing.setOperationMode(MorphologicalOperationsAlgorithm::Closing);
    closing.setInPlace(true);
    closing.compute();
    EXPECT_EQ(closing.status(), Algorithm::Success);
    EXPECT_EQ(closing.takeOutput().size(), 0u);
    EXPECT_EQ(pictureOf<uint8_t>(*gap), (Picture{"11111", "11111", "11111"}));

    // The setter accepts an unknown mode; the refusal comes from compute as a status.
    MorphologicalOperationsAlgorithm badMode(input.get());
    badMode.setOperationMode(7);
    badMode.compute();
    EXPECT_EQ(badMode.status(), Algorithm::Unsupported);
}

// With the default settings this is a dilation of size 1. Channel 0 holds 1, 5, 2 and becomes 5,
// 5, 5; channel 1 holds 9, 0, 3 and becomes 9, 9, 3. Were the neighbour taken as the next float in
// the buffer, the interleaved channels would mix.
TEST(MorphologicalOperations, ChannelsAreFilteredSeparately)
{
    std::shared_ptr<TypedImage<float>> image = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 3, 1, 1, 2));
    float* data = static_cast<float*>(image->data());
    const float values[] = {1, 9, 5, 0, 2, 3}; // x0: (1, 9), x1: (5, 0), x2: (2, 3)
    std::copy(values, values + 6, data);
    SharedImageSet set{std::shared_ptr<MemImage>(image)};
    MorphologicalOperationsAlgorithm dilation(&set);
    dilation.compute();
    auto output = dilation.takeOutput().extractFirstImage();
    ASSERT_TRUE(output);
    const float* result = static_cast<const float*>(output->mem(0)->data());
    EXPECT_EQ(std::vector<float>(result, result + 6), (std::vector<float>{5, 9, 5, 9, 5, 3}));
}

TEST(MorphologicalOperations, ASizeBeyondTheImageGivesWhatEveryPassGivesAlsoAroundNaN)
{
    // A NaN neither takes another value nor gives its own, so the voxels around a wall of them reach one another
    // by a way longer than any distance within the image: here (0, 2) reaches (0, 0) in six passes, on a 3x3 image.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool dilation : {true, false})
        for (const int size : {6, std::numeric_limits<int>::max()})
        {
            SCOPED_TRACE(testing::Message() << (dilation ? "dilation" : "erosion") << " size " << size);
            // The extreme value matches the mode, the largest for dilation and the smallest for
            // erosion, so that it spreads over the zeros in both.
            const float far = dilation ? 9.0f : -9.0f;
            std::shared_ptr<TypedImage<float>> image = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 3, 3,
                                                                                                1, 1));
            float* data = static_cast<float*>(image->data());
            // The picture is (far, 0, 0), (nan, nan, 0), (0, 0, 0). The way from (0, 0) runs along
            // the top row, down the right column and back along the bottom row: 2 + 2 + 2 = 6
            // steps. The longest L1 distance in a 3 x 3 image is only 4, and stopping after 4
            // passes would leave (1, 2) and (0, 2) at 0.
            const float values[] = {far, 0, 0, nan, nan, 0, 0, 0, 0};
            std::copy(values, values + 9, data);
            SharedImageSet set{std::shared_ptr<MemImage>(image)};
            MorphologicalOperationsAlgorithm morphology(&set);
            morphology.setOperationMode(dilation ? MorphologicalOperationsAlgorithm::Dilation
                                                 : MorphologicalOperationsAlgorithm::Erosion);
            morphology.setDistance(MorphologicalOperationsAlgorithm::L1);
            morphology.setOpSize(size);
            morphology.compute();
            ASSERT_EQ(morphology.status(), Algorithm::Success);
            auto output = morphology.takeOutput().extractFirstImage();
            ASSERT_TRUE(output);
            const float* result = static_cast<const float*>(output->mem(0)->data());
            for (int i = 0; i < 9; ++i)
            {
                SCOPED_TRACE(i);
                // Indices 3 and 4 are the wall. NaN is unequal even to itself, so it needs isnan
                // instead of a comparison.
                if (i == 3 || i == 4)
                    EXPECT_TRUE(std::isnan(result[i])) << result[i];
                else
                    EXPECT_EQ(result[i], far);
            }
        }
}

// Each pixel is looked up once by its old value: 1 becomes 2 and does not go on to 5. Value 1 is
// listed twice and the first pair wins, so 7 does not appear. Unlisted values stay as they are
// while no default is set.
TEST(ReplaceValues, LookupDefaultAndLabelComponent)
{
    auto labels = setFrom<uint8_t>({"0123", "3210"});
    auto& component = labels->components().getOrCreate<LabelDataComponent>();
    component.setLabelName(1, "one");
    component.setLabelName(2, "two");
    ReplaceValuesAlgorithm replace(labels.get());
    replace.setReplaceValues({1, 2, 1}, {2, 5, 7});
    replace.compute();
    ASSERT_EQ(replace.status(), Algorithm::Success);
    EXPECT_EQ(pictureOf<uint8_t>(*labels), (Picture{".253", "352."}));
    // Names follow the same pairs as the pixels: "one" moves from 1 to 2 while "two" moves from 2
    // to 5, so neither overwrites the other, and 1 is left without an entry.
    EXPECT_EQ(component.labelConfig(2)->name, "one");
    EXPECT_EQ(component.labelConfig(5)->name, "two");
    EXPECT_FALSE(component.hasLabel(1));

    auto shorts = setFrom<uint16_t>({"0123"});
    ReplaceValuesAlgorithm withDefault(shorts.get());
    withDefault.setReplaceValues({3}, {1000});
    // With a default, the values that are not listed, 0 included, become 9. The 16-bit type leaves
    // room for 1000.
    withDefault.setDefaultValue(9);
    withDefault.compute();
    ASSERT_EQ(withDefault.status(), Algorithm::Success);
    const uint16_t* data = static_cast<const uint16_t*>(shorts->mem(0)->data());
    EXPECT_EQ(std::vector<uint16_t>(data, data + 4), (std::vector<uint16_t>{9, 9, 9, 1000}));
}

// A target that keeps its own pixels also keeps its own name, whether it is mapped to itself or
// not listed at all; the name of a value that joins it is dropped. When 1 and 2 trade places
// neither keeps its pixels, so the names trade places too.
TEST(ReplaceValues, AValueThatKeepsItsPixelsKeepsItsName)
{
    struct Case
    {
        std::vector<uint16_t> oldValues, newValues;
        std::optional<uint16_t> defaultValue;
        std::map<int, std::string> names;
    };
    const std::vector<Case> cases = {
        // A label removed into the background leaves its name behind.
        {{2}, {0}, std::nullopt, {{0, "background"}, {1, "one"}}},
        {{1, 2}, {2, 2}, std::nullopt, {{0, "background"}, {2, "two"}}},
        {{1}, {2}, std::nullopt, {{0, "background"}, {2, "two"}}},
        {{1, 2}, {2, 1}, std::nullopt, {{0, "background"}, {1, "two"}, {2, "one"}}},
        // The default value keeps its own name; 0 goes to it with its voxels.
        {{}, {}, uint16_t(2), {{2, "two"}}},
        {{1}, {0}, uint16_t(0), {{0, "background"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "old " << testing::PrintToString(c.oldValues) << " new "
                                        << testing::PrintToString(c.newValues));
        auto labels = setFrom<uint8_t>({"012"});
        auto& component = labels->components().getOrCreate<LabelDataComponent>();
        component.setLabelName(0, "background");
        component.setLabelName(1, "one");
        component.setLabelName(2, "two");
        ReplaceValuesAlgorithm replace(labels.get());
        replace.setReplaceValues(c.oldValues, c.newValues);
        // An empty optional means no default, so unlisted values and their names stay.
        replace.setDefaultValue(c.defaultValue);
        replace.compute();
        ASSERT_EQ(replace.status(), Algorithm::Success);
        EXPECT_EQ(labelNames(*labels), c.names);
    }
}

TEST(ReplaceValues, AnImageUnderSeveralFramesIsReplacedOnce)
{
    // Chained pairs: a second pass over the same pixels would turn 1 into 3 and 2 into 4.
    auto labels = setFrom<uint8_t>({"0123"});
    // Both frames now refer to one image and share its pixels, so the replacement has to visit the
    // image once, not once for each frame.
    labels->add(labels->getShared(0));
    ReplaceValuesAlgorithm replace(labels.get());
    replace.setReplaceValues({1, 2, 3}, {2, 3, 4});
    replace.compute();
    ASSERT_EQ(replace.status(), Algorithm::Success);
    ASSERT_EQ(labels->size(), 2);
    EXPECT_EQ(pictureOf<uint8_t>(*labels), (Picture{".234"}));
}

// The request is checked before a pixel is written. Lists of unequal length give status 1; a new
// value of 300, which uint8_t cannot hold, and a float image give Unsupported.
TEST(ReplaceValues, RefusesBeforeChangingAnything)
{
    auto labels = setFrom<uint8_t>({"0123"});
    ReplaceValuesAlgorithm unequal(labels.get());
    unequal.setReplaceValues({1, 2}, {3});
    unequal.compute();
    EXPECT_EQ(unequal.status(), 1);

    ReplaceValuesAlgorithm tooLarge(labels.get());
    tooLarge.setReplaceValues({1}, {300});
    tooLarge.compute();
    EXPECT_EQ(tooLarge.status(), Algorithm::Unsupported);

    auto floats = setFrom<float>({"0123"});
    ReplaceValuesAlgorithm wrongType(floats.get());
    wrongType.setReplaceValues({1}, {2});
    wrongType.compute();
    EXPECT_EQ(wrongType.status(), Algorithm::Unsupported);
    // Both refused runs on labels are covered by this one look at its pixels, since neither may
    // have changed them.
    EXPECT_EQ(pictureOf<uint8_t>(*labels), (Picture{".123"}));
    EXPECT_EQ(pictureOf<float>(*floats), (Picture{".123"}));
}
