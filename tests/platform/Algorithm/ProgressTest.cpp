#include <Ravelith/Algorithm/Progress.h>

#include <gtest/gtest.h>

using namespace Ravelith;

namespace {
class RecordingProgress : public Progress
{
public:
    std::vector<std::string> events;

protected:
    void taskStarted(const Task& t) override { events.push_back("start " + t.description()); }
    void taskUpdated(const Task& t) override
    {
        events.push_back("update " + t.description() + " " + std::to_string(t.currentStep()));
    }
    void taskEnded(const Task& t) override { events.push_back("end " + t.description()); }
};
} // namespace

TEST(Progress, TasksReportStepsAndEndWithTheirScope)
{
    RecordingProgress progress;
    {
        Progress::Task outer(&progress, 3, "outer");
        EXPECT_TRUE(outer.incrementStep());
        {
            Progress::Task inner(&progress, 2, "inner");
            ASSERT_EQ(progress.numTasks(), 2u);
            EXPECT_EQ(progress.tasks()[1].description, "inner");
            inner.setCurrentStep(10); // clamped to the number of steps
            EXPECT_EQ(inner.currentStep(), 2);
            EXPECT_DOUBLE_EQ(inner.fraction(), 1.0);
        }
        outer.setDescription("renamed");
        outer.setCurrentStep(-4);
        EXPECT_EQ(outer.currentStep(), 0);
    }
    EXPECT_EQ(progress.numTasks(), 0u);
    const std::vector<std::string> expected{"start outer", "update outer 1",   "start inner",      "update inner 2",
                                            "end inner",   "update renamed 1", "update renamed 0", "end renamed"};
    EXPECT_EQ(progress.events, expected);
}

TEST(Progress, CancellationReachesTasks)
{
    Progress progress;
    Progress::Task a(&progress, 5, "a");
    Progress::Task b(&progress, 5, "b");
    b.cancel();
    EXPECT_FALSE(a.wasCanceled());
    EXPECT_TRUE(b.wasCanceled());
    EXPECT_FALSE(b.incrementStep());
    progress.cancel();
    EXPECT_TRUE(a.wasCanceled());
    EXPECT_FALSE(a.incrementStep());
    progress.resetCancel();
    EXPECT_FALSE(a.wasCanceled());

    // A task without a progress object works and is never cancelled from outside.
    Progress::Task alone(nullptr, 0, "alone");
    EXPECT_TRUE(alone.incrementStep(3));
    EXPECT_EQ(alone.currentStep(), 3); // no upper bound while the number of steps is unknown
    EXPECT_DOUBLE_EQ(alone.fraction(), 0.0);
    alone.incrementStep(0x7fffffff); // saturates instead of overflowing
    EXPECT_EQ(alone.currentStep(), 0x7fffffff);
}
