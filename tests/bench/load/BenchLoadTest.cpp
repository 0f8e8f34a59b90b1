// The load the benchmarks run beside: its threads run while it lives, and its process never outlives the one that
// started it, whether that one stops it or ends without doing so.
#include <bench/BenchLoad.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// True when pid is no child of this process any more, neither running nor waiting to be reaped.
bool reaped(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

int threadsOf(pid_t pid)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++n;
    return n;
}

TEST(BenchLoad, RunsItsThreadsUntilStoppedThenIsReaped)
{
    pid_t pid = -1;
    {
        BenchLoad::Load load(3);
        pid = load.pid();
        ASSERT_GT(pid, 0);
        // Its threads all run once the constructor returns: three spinners beside the process's main thread.
        EXPECT_GE(threadsOf(pid), 4);
        load.stop();
        EXPECT_EQ(load.pid(), -1);
        EXPECT_TRUE(reaped(pid));
        load.stop();
    }
    // Left to the destructor.
    {
        const BenchLoad::Load load(1);
        pid = load.pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the load ended before it was stopped";
    }
    EXPECT_TRUE(reaped(pid));
}

TEST(BenchLoad, EndsWithTheProcessThatStartedIt)
{
    // Orphans come back to this process, so that the load's end can be seen and reaped here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0)
    {
        // Starts a load, tells its pid and dies at once without stopping it, as a crashing benchmark would.
        close(fds[0]);
        auto* load = new BenchLoad::Load(2);
        const pid_t pid = load->pid();
        if (write(fds[1], &pid, sizeof pid) != sizeof pid)
            _exit(3);
        raise(SIGKILL);
        _exit(4);
    }
    close(fds[1]);
    pid_t load = -1;
    const bool told = read(fds[0], &load, sizeof load) == sizeof load;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(told) << "the starting process did not start its load";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The load ends by itself; a minute is only a bound for a broken clean-up, never a measure.
    pid_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((got = waitpid(load, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (got == 0)
    {
        kill(load, SIGKILL);
        waitpid(load, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, load) << "the load outlived the process that started it";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace
