/*
 * Checks the operation that gives a tracked image set one matrix per frame, for plain, null and
 * tracked input. The tracked fixture holds five frames but two poses, so frames and poses do not
 * pair up until the operation has run. The tests keep a pointer to the set they put into the
 * DataItem and inspect that same object afterwards. The last test runs one flip on the same item
 * before and after the operation, so the refused first attempt must leave the pixels as they were.
 */
#include "ml/operations/TestOperations.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/cropping/EnsureOneToOneMatrixMappingOperation.h>
#include <RavelithML/operations/orientation/AxisFlipOperation.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

/// A tracked set of five frames whose tracking in use has two entries (no one-to-one mapping).
std::shared_ptr<TrackedSharedImageSet> trackedSet(bool timestamps)
{
    auto set = std::make_shared<TrackedSharedImageSet>();
    for (int i = 0; i < 5; ++i)
    {
        set->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 3, 2)));
        if (timestamps)
            set->setTimestamp(i, 0.5 * i);
    }
    auto sequence = std::make_unique<TrackingSequence>("probe");
    for (int k = 0; k < 2; ++k)
    {
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        // The poses differ in x (0 and 10), so a frame that got the wrong one would fail the
        // matrix comparison. The -1 below gives both a negative determinant, which a conversion to
        // a pure rotation would lose.
        pose(0, 3) = 10.0 * k;
        pose(1, 1) = -1.0;
        sequence->add(pose);
    }
    set->addTracking(std::move(sequence));
    set->setUseTracking(0);
    return set;
}

DataItem itemOf(std::shared_ptr<SharedImageSet> set)
{
    DataItem item;
    item.set("image", std::move(set));
    return item;
}

} // namespace

TEST(EnsureOneToOneMatrixMappingOperation, PlainSetsPassUnchanged)
{
    EnsureOneToOneMatrixMappingOperation op;
    auto set = TestImages::set(2, 3, 2);
    set->setMatrix(1, Eigen::Matrix4d::Identity() * 2.0);
    EXPECT_EQ(op.processImages(set), set);
    EXPECT_EQ(set->matrix(1), Eigen::Matrix4d::Identity() * 2.0);
    EXPECT_EQ(op.processImages(nullptr), nullptr);
}

TEST(EnsureOneToOneMatrixMappingOperation, TrackedSetsGainOneSequenceOfTheirMatrices)
{
    for (bool timestamps : {false, true})
    {
        auto set = trackedSet(timestamps);
        ASSERT_FALSE(set->hasOneToOneMatrixMapping());
        // Read before the run, because matrix(i) follows the tracking in use and the operation
        // switches that from index 0 to 1.
        std::vector<Eigen::Matrix4d> before;
        for (int i = 0; i < 5; ++i)
            before.push_back(set->matrix(i));
        EnsureOneToOneMatrixMappingOperation op;
        DataItem item = itemOf(set);
        op.process(item);
        ASSERT_EQ(set->numTracking(), 2);
        EXPECT_EQ(set->useTracking(), 1);
        EXPECT_TRUE(set->hasOneToOneMatrixMapping());
        const TrackingSequence& added = *set->tracking(1);
        EXPECT_EQ(added.name(), "");
        ASSERT_EQ(added.size(), 5);
        EXPECT_EQ(added.hasTimestamps(), timestamps);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_TRUE(set->matrix(i).isApprox(before[static_cast<size_t>(i)])) << i;
            EXPECT_EQ(added.timestamp(i), timestamps ? 0.5 * i : 0.0);
        }
        op.process(item);
        EXPECT_EQ(set->numTracking(), 2) << "a second run adds nothing";
    }
}

TEST(EnsureOneToOneMatrixMappingOperation, LetsMatrixBasedOperationsRun)
{
    LogLevel level;
    DataItem item = itemOf(trackedSet(false));
    AxisFlipOperation flip({"x"});
    try
    {
        flip.process(item);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.AxisFlipOperation] Cannot set matrices individually to this image set (the input "
                               "set does not have a one-to-one image/matrix mapping - please check your data or "
                               "execute the operation EnsureOneToOneMatrixMappingOperation before.");
    }
    EnsureOneToOneMatrixMappingOperation().process(item);
    flip.process(item);
    auto set = dynamic_cast<ImageElement*>(item.get("image"))->sis();
    // Rows are three pixels wide, so one flip along x brings the value from x = 2 to the front.
    EXPECT_EQ(static_cast<const float*>(set->mem(0)->data())[0], 2.f);
}
