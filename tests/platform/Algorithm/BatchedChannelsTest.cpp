/*
 * Runs a callback over an image set through executeBatchedChannels and checks how the channels are
 * split and joined again. The callback doubles every element, so the joined output can be compared
 * with the input element by element, and it records what each batch looked like. Sets of up to
 * four channels are expected to pass through in one call, wider ones in several, and a callback
 * that returns no image set makes the whole run fail.
 */
#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

using namespace Ravelith;

namespace {

/// A set of int32 frames whose element i of frame f holds 1000·f + i.
std::unique_ptr<SharedImageSet> countingSet(int channels, int frames)
{
    auto set = std::make_unique<SharedImageSet>("wide");
    for (int f = 0; f < frames; ++f)
    {
        // Twelve voxels per channel: even 9 channels make 108 elements, so the values of one frame
        // never reach the next frame's thousand.
        auto mem = TypedImage<int32_t>::create(ImageDescriptor(PixelTypes::INT, 3, 2, 2, channels));
        for (size_t i = 0; i < mem->numElements(); ++i)
            mem->setValue(i, static_cast<int32_t>(1000 * f + static_cast<int>(i)));
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
        // A different matrix per frame, so that frames mixed up in a batch or in the result are
        // noticed.
        image->setMatrixToWorld(Eigen::Matrix4d::Identity() * (f + 1.0));
        set->add(std::move(image));
    }
    set->setModality(Data::MRI);
    return set;
}

/// Returns a deep copy of the batch with every element doubled.
OwningDataList doubled(SharedImageSet* batch)
{
    // The copy must be deep: a narrow set hands its own images to the callback, and doubling them
    // in place would change the input.
    auto copy = batch->clone(SharedImageSet::DeepCopy);
    for (int f = 0; f < copy->size(); ++f)
    {
        auto* t = TypedImage<int32_t>::cast(copy->mem(f));
        for (size_t i = 0; i < t->numElements(); ++i)
            t->setValue(i, 2 * t->value(i));
    }
    OwningDataList out;
    out.add(std::move(copy));
    return out;
}

} // namespace

TEST(BatchedChannels, WideSetsRunInBatchesOfFourAndJoinChannelByChannel)
{
    auto set = countingSet(6, 2);
    std::vector<int> batchChannels;
    auto out = AlgorithmUtils::executeBatchedChannels(*set, [&](SharedImageSet* batch) {
        batchChannels.push_back(batch->get(0)->descriptor().channels());
        EXPECT_EQ(batch->name(), "wide");
        EXPECT_EQ(batch->modality(), Data::MRI);
        EXPECT_EQ(batch->matrixToWorld(1), set->matrixToWorld(1));
        return doubled(batch);
    });
    // Six channels give a full batch of four and then the remaining two, in that order.
    EXPECT_EQ(batchChannels, (std::vector<int>{4, 2}));
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    // The pointer is owned by out, which must stay alive while joined is used.
    auto* joined = dynamic_cast<SharedImageSet*>((*out)[0]);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->size(), 2);
    for (int f = 0; f < 2; ++f)
    {
        const auto* t = TypedImage<int32_t>::cast(joined->mem(f));
        const auto* o = TypedImage<int32_t>::cast(set->mem(f));
        ASSERT_TRUE(t);
        ASSERT_EQ(t->descriptor().channels(), 6);
        // Equal element indices mean equal voxel and channel, so batches joined in the wrong order
        // would fail here.
        for (size_t i = 0; i < t->numElements(); ++i)
            ASSERT_EQ(t->value(i), 2 * o->value(i)) << "frame " << f << " element " << i;
        EXPECT_EQ(joined->matrixToWorld(f), set->matrixToWorld(f));
    }
}

TEST(BatchedChannels, NarrowSetsRunOnceOnTheSameImagesAndFailuresGiveNothing)
{
    auto set = countingSet(3, 1);
    int calls = 0;
    auto out = AlgorithmUtils::executeBatchedChannels(*set, [&](SharedImageSet* batch) {
        ++calls;
        // Compares pointers: with three channels nothing is split, so the callback sees the very
        // image of the input set.
        EXPECT_EQ(batch->getShared(0), set->getShared(0));
        return doubled(batch);
    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 1u);

    // The failing runs below log an error; the sink captures it for the check while the console
    // stays quiet. Only EXPECT checks follow, so a failure still reaches the line that turns the
    // console on again.
    Log::setConsoleOutput(false);
    Log::CaptureSink sink;
    auto wide = countingSet(9, 1);
    calls = 0;
    auto failed = AlgorithmUtils::executeBatchedChannels(*wide, [&](SharedImageSet* batch) {
        // Nine channels make three batches. The second one returns an empty list, and a final
        // count of 2 shows that the third was never run.
        return ++calls == 2 ? OwningDataList() : doubled(batch);
    });
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(sink.contains("gave no image set", 4, "AlgorithmUtils"));
    // The single call of a narrow set fails in the same way when it returns nothing.
    EXPECT_FALSE(AlgorithmUtils::executeBatchedChannels(*set, [](SharedImageSet*) { return OwningDataList(); }));
    Log::setConsoleOutput(true);
}
