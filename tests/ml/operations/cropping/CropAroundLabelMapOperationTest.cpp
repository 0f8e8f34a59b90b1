/*
 * Runs the operation that crops the images of a data item to the box around chosen label values,
 * enlarged by a margin. Inputs and results are written as small pictures with one character per
 * pixel, so the expected crop can be read off directly. The item must hold exactly one label map,
 * which is found by its modality and not by its key. When a check or the crop itself fails, an
 * error is raised and the elements keep their old images.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/cropping/CropAroundLabelMapOperation.h>
#include <RavelithML/registration/Families.h>

#include <RavelithML/data/SISBasedElement.h>

#include "ml/operations/TestOperations.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

using Picture = std::vector<std::string>;

// The modality is what makes the operation take this set for the label map.
std::shared_ptr<SharedImageSet> labelMap(const Picture& rows)
{
    std::shared_ptr<SharedImageSet> set = setFrom<uint8_t>(rows);
    set->setModality(Data::LABEL);
    return set;
}

// Same pixel type as a label map but without the modality, so it counts as an ordinary image.
std::shared_ptr<SharedImageSet> imageOf(const Picture& rows)
{
    return std::shared_ptr<SharedImageSet>(setFrom<uint8_t>(rows));
}

// The cast is unchecked: the name must belong to an element that holds an image set.
Picture pictureAt(DataItem& item, const std::string& name)
{
    return pictureOf<uint8_t>(*static_cast<SISBasedElement*>(item.get(name))->sis());
}

// Label 2 lies at x = 3, y = 2 and label 1 at x = 2, y = 3, counted from 0.
const Picture kLabels = {
    "......", "......", "...2..", "..1...", "......",
};
// Each pixel is x + y + 1, with 10 written as 1, so the digits of a crop reveal where it was
// taken.
const Picture kImage = {
    "123456", "234567", "345678", "456789", "567891",
};

} // namespace

TEST(CropAroundLabelMap, CropsTheLabelMapAndTheListedImages)
{
    DataItem item;
    item.set("image", imageOf(kImage));
    item.set("label", labelMap(kLabels));
    item.set("other", imageOf(kImage));
    // An element without images, which has to pass through the run without being dropped or
    // causing an error.
    item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));

    CropAroundLabelMapOperation op; // label 1, margin 1, reorder off
    op.process(item);
    // Label 1 at (2, 3) with margin 1 gives x from 1 to 3 and y from 2 to 4. The image is cut to
    // the same box, and its corner there is 1 + 2 + 1 = 4.
    EXPECT_EQ(pictureAt(item, "label"), (Picture{"..2", ".1.", "..."}));
    EXPECT_EQ(pictureAt(item, "image"), (Picture{"456", "567", "678"}));
    EXPECT_EQ(pictureAt(item, "other"), (Picture{"456", "567", "678"}));
    EXPECT_TRUE(item.contains("points"));

    // An image left out of "apply_to" keeps its extent.
    DataItem partial;
    partial.set("image", imageOf(kImage));
    partial.set("label", labelMap(kLabels));
    partial.set("other", imageOf(kImage));
    // Both labels without a margin span x from 2 to 3 and y from 2 to 3. The label map is cropped
    // too, although it is not listed.
    CropAroundLabelMapOperation listed({1, 2}, 0, false);
    listed.setApplyTo(std::unordered_set<std::string>{"other"});
    listed.process(partial);
    EXPECT_EQ(pictureAt(partial, "label"), (Picture{".2", "1."}));
    EXPECT_EQ(pictureAt(partial, "other"), (Picture{"56", "67"}));
    EXPECT_EQ(pictureAt(partial, "image"), kImage);

    // Only a label map: just it is cropped.
    DataItem alone;
    alone.set("label", labelMap(kLabels));
    CropAroundLabelMapOperation({2}, 0, false).process(alone);
    EXPECT_EQ(pictureAt(alone, "label"), (Picture{"2"}));
}

TEST(CropAroundLabelMap, ErrorsLeaveTheItemUnchanged)
{
    const std::string prefix = "[ML.CropAroundLabelMapOperation] ";
    CropAroundLabelMapOperation op;

    DataItem noLabel;
    noLabel.set("image", imageOf(kImage));
    EXPECT_EQ(processError(op, noLabel), prefix + "No label map was present");
    DataItem empty;
    EXPECT_EQ(processError(op, empty), prefix + "No label map was present");

    DataItem twoLabels;
    twoLabels.set("prediction", labelMap(kLabels));
    twoLabels.set("label", labelMap(kLabels));
    EXPECT_EQ(processError(op, twoLabels), prefix + "Too many label maps were present");
    CropAroundLabelMapOperation named;
    // Listing one of the label maps does not settle which to use; all label maps in the item are
    // counted.
    named.setApplyTo(std::unordered_set<std::string>{"label"});
    EXPECT_EQ(processError(named, twoLabels), prefix + "Too many label maps were present");

    // Frame counts are compared, not sizes.
    DataItem frames;
    // Three frames of 6 x 5 against one label frame of the same 6 x 5, so just the count differs.
    frames.set("image", TestImages::set(3, 6, 5, 1, 1, PixelTypes::UBYTE));
    frames.set("label", labelMap(kLabels));
    EXPECT_EQ(processError(op, frames), prefix + "Image size must match label size");
    EXPECT_EQ(pictureAt(frames, "label"), kLabels);

    // A label value that does not occur: the algorithm fails, nothing is replaced.
    DataItem absent;
    absent.set("image", imageOf(kImage));
    absent.set("label", labelMap(kLabels));
    // Value 7 is nowhere in the label map, so there is no box to crop to.
    CropAroundLabelMapOperation missing({7}, 1, false);
    EXPECT_EQ(processError(missing, absent), prefix + "CropLabelMapAlgorithm failed");
    EXPECT_EQ(pictureAt(absent, "label"), kLabels);
    EXPECT_EQ(pictureAt(absent, "image"), kImage);

    // An image of other dimensions passes the operation's check; the algorithm refuses it, nothing changes.
    DataItem otherSize;
    // A single frame of 4 x 2, so the frame counts agree and just the extent is wrong.
    otherSize.set("image", imageOf({"1234", "5678"}));
    otherSize.set("label", labelMap(kLabels));
    EXPECT_EQ(processError(op, otherSize), prefix + "CropLabelMapAlgorithm failed");
    EXPECT_EQ(pictureAt(otherSize, "label"), kLabels);
}

TEST(CropAroundLabelMap, BuilderDefaultsAndRequiredKeys)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("CropAroundLabelMap", std::nullopt);
    auto* crop = dynamic_cast<CropAroundLabelMapOperation*>(created.get());
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->name(), "CropAroundLabelMapOperation");
    EXPECT_EQ(crop->processingPolicy(), Operation::Everything);
    EXPECT_EQ(crop->p_labelValues.value(), std::vector<int>{1});
    EXPECT_EQ(crop->p_margin.value(), 1);
    EXPECT_FALSE(crop->p_reorder.value());
    EXPECT_TRUE(crop->doesNotModifyInput());

    LogLevel level;
    // Once a configuration is given, "reorder" has to be in it despite having a default, whereas
    // "margin" may be left out and stays 1.
    Properties withoutReorder;
    withoutReorder.setParam("label_values", std::vector<int>{2});
    EXPECT_FALSE(getCppOperationFactory()->create("CropAroundLabelMap", withoutReorder));
    Properties complete = withoutReorder;
    complete.setParam("reorder", true);
    auto configured = getCppOperationFactory()->create("CropAroundLabelMap", complete);
    ASSERT_TRUE(configured);
    EXPECT_EQ(dynamic_cast<CropAroundLabelMapOperation&>(*configured).p_margin.value(), 1);
}
