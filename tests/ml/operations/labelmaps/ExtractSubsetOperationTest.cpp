/*
 * Checks that a list of frame indices is applied alike to images, labels, keypoints and bounding
 * boxes, in list order. Image sets accept repeated indices and an empty list, whereas keypoint and
 * box sets refuse both. Output image sets share the chosen frames with the input, which keeps its
 * own size. Tracking data is followed as well, with different results for sequences with and
 * without timestamps. The helpers give frames recognisable timestamps, points or matrices, so that
 * a mix-up shows up as a wrong number.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Data/DataComponentList.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

// Turns a call into its error text so that messages can be compared directly. Exceptions of other
// types pass through and fail the test.
std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

std::shared_ptr<SharedImageSet> timedSet(int frames)
{
    auto set = TestImages::set(frames, 3, 2);
    // Frame f gets the time 10 + f, so a timestamp reveals which frame it came from.
    for (int f = 0; f < frames; ++f)
        set->setTimestamp(f, 10.0 + f);
    return set;
}

/// Frame f holds one point (f, 0, 0) in one channel.
KeypointSet numberedPoints(int frames)
{
    KeypointSet::Table table;
    for (int f = 0; f < frames; ++f)
        table.push_back({{Eigen::Vector3d(f, 0, 0)}});
    return KeypointSet(table);
}

Eigen::Matrix4d translation(double x)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = x;
    return m;
}

} // namespace

TEST(ExtractSubset, KeepsTheSameFramesInListOrder)
{
    auto input = timedSet(3);
    ExtractSubsetOperation op({2, 0});
    auto out = op.processImages(input);
    ASSERT_NE(out, input);
    ASSERT_EQ(out->size(), 2);
    // Equal pointers show that the frames are shared, not copied; changing a pixel through the
    // output would change the input too.
    EXPECT_EQ(out->getShared(0), input->getShared(2));
    EXPECT_EQ(out->getShared(1), input->getShared(0));
    // Timestamps travel with their frames: list {2, 0} gives 12 and then 10, so the times need not
    // rise in the output.
    EXPECT_EQ(out->timestamp(0), 12.0);
    EXPECT_EQ(out->timestamp(1), 10.0);
    EXPECT_EQ(input->size(), 3);

    // A repeated index is allowed for images and puts the same shared frame in the output twice.
    op.p_subset = std::vector<int>{1, 1};
    out = op.processImages(input);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->getShared(0), input->getShared(1));
    EXPECT_EQ(out->getShared(1), input->getShared(1));

    // An empty list gives an empty set, not null and not the unchanged input.
    op.p_subset = std::vector<int>{};
    out = op.processImages(input);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 0);
    EXPECT_TRUE(op.doesNotModifyInput());
}

TEST(ExtractSubset, IndexOutsideTheFramesAndEmptySets)
{
    auto input = timedSet(3);
    // Index 0 is valid and 3 is one past the last frame, so a valid start of the list does not
    // hide a bad entry later on.
    EXPECT_EQ(errorOf([&] {
                  ExtractSubsetOperation({0, 3}).processImages(input);
              }),
              "[ML.ExtractSubsetOperation] Invalid index 3 for input SharedImageSet with size 3");
    EXPECT_EQ(errorOf([&] { ExtractSubsetOperation({-1}).processImages(input); }),
              "[ML.ExtractSubsetOperation] Invalid index -1 for input SharedImageSet with size 3");
    EXPECT_EQ(input->size(), 3);

    // The sink has to exist before the call whose warning it is to catch.
    Log::CaptureSink log;
    auto empty = std::make_shared<SharedImageSet>();
    // With no frames the input itself comes back, and index 5 is not reported as invalid.
    EXPECT_EQ(ExtractSubsetOperation({5}).processImages(empty), empty);
    EXPECT_TRUE(log.contains("Input SharedImageSet is empty.", Log::Warning, "ML.ExtractSubsetOperation"));
}

TEST(ExtractSubset, TrackedSetsKeepTheirTracking)
{
    auto input = std::make_shared<TrackedSharedImageSet>();
    for (int f = 0; f < 3; ++f)
        input->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1), f));
    // One sequence carries times and the other has one matrix per frame. The first must come
    // through whole, the second is reduced to the chosen frames.
    auto timed = std::make_unique<TrackingSequence>("timed");
    auto plain = std::make_unique<TrackingSequence>("plain");
    for (int f = 0; f < 3; ++f)
    {
        timed->add(translation(f), 5.0 * f);
        plain->add(translation(10 + f));
    }
    plain->setCalibration(translation(100));
    plain->setRegistration(translation(200));
    // Copied here because the sequence is moved into the set just below.
    const TrackingSequence timedCopy = *timed;
    input->addTracking(std::move(timed));
    input->addTracking(std::move(plain));

    auto out = std::dynamic_pointer_cast<TrackedSharedImageSet>(ExtractSubsetOperation({2, 0}).processImages(input));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    ASSERT_EQ(out->numTracking(), 2);
    EXPECT_TRUE(*out->tracking(0) == timedCopy);
    const TrackingSequence* kept = out->tracking(1);
    // The reduced sequence does not keep the name "plain", while its calibration and registration
    // are carried over.
    EXPECT_EQ(kept->name(), "");
    ASSERT_EQ(kept->size(), 2);
    EXPECT_FALSE(kept->hasTimestamps());
    // Matrix f was a shift by 10 + f, so list {2, 0} gives shifts of 12 and 10.
    EXPECT_EQ(kept->rawMatrix(0), translation(12));
    EXPECT_EQ(kept->rawMatrix(1), translation(10));
    EXPECT_EQ(kept->calibration(), translation(100));
    EXPECT_EQ(kept->registration(), translation(200));
}

TEST(ExtractSubset, ItemElementsStayAligned)
{
    DataItem item;
    item.set("image", TestImages::set(5, 3, 2));
    item.set("label", TestImages::set(5, 3, 2));
    item.get("label")->tagAsTarget();
    item.set("points", numberedPoints(5));
    const float values[2] = {1.f, 2.f};
    auto tensors = std::make_shared<TensorSet>(std::make_shared<Tensor>(std::vector<uint64_t>{2}, values));
    item.set("tensor", tensors);
    // Keeps the input set reachable for the pointer comparison after processing, when the element
    // holds another set.
    auto image = dynamic_cast<SISBasedElement*>(item.get("image"))->sis();

    ExtractSubsetOperation({4, 0}).process(item);

    for (const char* name : {"image", "label"})
    {
        auto set = dynamic_cast<SISBasedElement*>(item.get(name))->sis();
        ASSERT_EQ(set->size(), 2);
        // Frame 4 starts at 400 and frame 0 at 0, which confirms the order {4, 0} for image and
        // label alike.
        EXPECT_EQ(valueAt(*set, 0, 0), 400.f);
        EXPECT_EQ(valueAt(*set, 1, 0), 0.f);
    }
    EXPECT_EQ(dynamic_cast<SISBasedElement*>(item.get("image"))->sis()->getShared(0), image->getShared(4));
    EXPECT_TRUE(item.get("label")->isTarget());
    auto points = dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints();
    ASSERT_EQ(points->size(), 2);
    EXPECT_EQ(points->keypoints[0][0][0].x(), 4);
    EXPECT_EQ(points->keypoints[1][0][0].x(), 0);
    // The tensor set is passed over: the element still holds the very same object.
    EXPECT_EQ(dynamic_cast<TensorSetElement*>(item.get("tensor"))->tensorSet(), tensors);
}

TEST(ExtractSubset, KeypointAndBoxListsAreChecked)
{
    const std::string prefix = "[ML.ExtractSubsetOperation] ";
    auto points = std::make_shared<KeypointSet>(numberedPoints(3));
    BoundingBoxSet::Table boxTable(3, {{Box{}}});
    auto boxes = std::make_shared<BoundingBoxSet>(boxTable);
    struct Case
    {
        std::vector<int> subset;
        std::string error;
    };
    // Keypoint and box sets report a bad index with the same wording as image sets. The last two
    // cases, an empty list and a repeated index, are errors here although image sets accept them.
    const std::vector<Case> cases = {
        {{5}, "Invalid index 5 for input SharedImageSet with size 3"},
        {{0, -1}, "Invalid index -1 for input SharedImageSet with size 3"},
        {{}, "Keypoint and bounding box sets need at least one index to extract"},
        {{1, 0, 1}, "Keypoint and bounding box sets cannot extract index 1 more than once"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.subset));
        ExtractSubsetOperation op(c.subset);
        EXPECT_EQ(errorOf([&] { op.processPoints(points); }), prefix + c.error);
        EXPECT_EQ(errorOf([&] { op.processBoxes(boxes); }), prefix + c.error);
        // The free function has to apply the same checks when it is called without an operation.
        EXPECT_THROW(extractSubset(std::make_shared<KeypointsElement>(points), c.subset), OperationException);
    }
    EXPECT_EQ(points->size(), 3);

    // A falling order is fine as long as the indices are distinct and in range.
    auto keptBoxes = ExtractSubsetOperation({2, 1}).processBoxes(boxes);
    ASSERT_TRUE(keptBoxes);
    EXPECT_EQ(keptBoxes->size(), 2);
}

TEST(ExtractSubset, BuilderKeepsTheFirstFrameAndNeedsTheKey)
{
    auto op = makeUniqueOperation<ExtractSubsetOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_subset.value(), std::vector<int>{0});
    EXPECT_EQ(op->processingPolicy(), Operation::Everything);
    LogLevel level;
    Properties p;
    p.setParam("apply_to", std::vector<std::string>{"image"});
    // Without any configuration the default list {0} applies, but a configuration that is given
    // must contain the subset key; apply_to alone is not enough.
    EXPECT_FALSE(makeUniqueOperation<ExtractSubsetOperation>(p));
}
