/*
 * Exercises the GL context manager and its fences through a call log: the tests clear the log,
 * make calls, some on a worker thread, and compare the recorded names and thread ids with the
 * expected sequence. The log is static state shared by the tests, so entries of an earlier test
 * would spoil the comparison without the clear. Workers are joined before the log is read, so
 * their entries are complete.
 */
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/SyncObject.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Ravelith;

namespace {
std::vector<std::string> names(const std::vector<GL::ContextManager::Call>& calls)
{
    std::vector<std::string> result;
    for (const auto& call : calls)
        result.push_back(call.name);
    return result;
}
} // namespace

TEST(GlContextManager, ContextsAreOwnedAndRecordedWithTheirThread)
{
    GL::ContextManager::clearRecordedCalls();
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        // The local handle dies at the end of the lambda, so the release is recorded on the worker
        // as well.
        auto context = GL::ContextManager::get().createContext();
        ASSERT_TRUE(context);
        EXPECT_EQ(context->thread(), worker);
        EXPECT_FALSE(GL::ContextManager::hasCurrent()) << "no GPU: a created context is never current";
    });
    thread.join();
    const auto calls = GL::ContextManager::recordedCalls();
    EXPECT_EQ(names(calls), (std::vector<std::string>{"createContext", "releaseContext"}));
    for (const auto& call : calls)
        EXPECT_EQ(call.thread, worker);
    EXPECT_EQ(&GL::ContextManager::get(), &GL::ContextManager::get());
}

TEST(GlContextManager, RunWithOpenGLRunsBeforeReturningWithoutACurrentContext)
{
    GL::ContextManager::clearRecordedCalls();
    bool ran = false;
    bool currentInside = true;
    GL::ContextManager::get().runWithOpenGL([&] {
        ran = true;
        currentInside = GL::ContextManager::hasCurrent();
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(currentInside);
    EXPECT_EQ(GL::ContextManager::countRecorded("runWithOpenGL"), 1u);
    // An empty function is accepted and still recorded, which takes the count from 1 to 2.
    GL::ContextManager::get().runWithOpenGL({});
    EXPECT_EQ(GL::ContextManager::countRecorded("runWithOpenGL"), 2u);
}

TEST(GlSyncObject, FencesMoveAndAreWaitedOnceFromAnotherThread)
{
    GL::ContextManager::clearRecordedCalls();
    GL::SyncObject fence;
    std::thread::id creator;
    std::thread thread([&] {
        GL::SyncObject made;
        GL::flush();
        creator = made.creator();
        fence = std::move(made);
        EXPECT_FALSE(made.isValid());
        made.wait(); // a moved-from fence returns at once, unrecorded
    });
    thread.join();
    ASSERT_TRUE(fence.isValid());
    EXPECT_EQ(fence.creator(), creator);
    fence.wait();
    const auto calls = GL::ContextManager::recordedCalls();
    // The two leading entries are the default-constructed fence here and the one made in the
    // worker; moving adds none.
    EXPECT_EQ(names(calls), (std::vector<std::string>{"SyncObject", "SyncObject", "flush", "SyncObject::wait"}));
    EXPECT_EQ(calls[2].thread, creator);
    EXPECT_EQ(calls[3].thread, std::this_thread::get_id());
}
