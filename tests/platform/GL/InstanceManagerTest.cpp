/*
 * Checks that per-type instances exist only while a context is current, using a switch that fakes
 * the context and a counter of live objects. Turning the switch off must destroy the instances, so
 * the test ends with it off and leaves nothing behind for others.
 */
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/InstanceManager.h>

#include <gtest/gtest.h>

using namespace Ravelith;

namespace {
// Raised and lowered by Counter's constructor and destructor, so it shows destruction that a
// pointer comparison can't.
int g_alive = 0;

struct Counter : public GL::InstanceManager<Counter>
{
    Counter() { ++g_alive; }
    ~Counter() override { --g_alive; }
    int value = 0;
};

struct Other : public GL::InstanceManager<Other>
{
};
} // namespace

TEST(GlInstanceManager, OneInstancePerTypeWhileTheContextLives)
{
    EXPECT_EQ(Counter::get(), nullptr) << "no context, no instance";
    EXPECT_EQ(g_alive, 0);

    GL::ContextManager::setCurrentForTesting(true);
    Counter* counter = Counter::get();
    ASSERT_NE(counter, nullptr);
    counter->value = 7;
    EXPECT_EQ(Counter::get(), counter) << "created once, found again";
    EXPECT_EQ(Counter::get()->value, 7);
    EXPECT_NE(static_cast<void*>(Other::get()), static_cast<void*>(counter));
    EXPECT_EQ(GL::InstanceManagerBase::instanceCount(), 2u);
    EXPECT_EQ(g_alive, 1);

    // The context goes: its instances go with it; a new context starts afresh.
    GL::ContextManager::setCurrentForTesting(false);
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(Counter::get(), nullptr);
    GL::ContextManager::setCurrentForTesting(true);
    EXPECT_EQ(GL::InstanceManagerBase::instanceCount(), 0u);
    // The 7 set earlier is gone: this is a newly built object.
    EXPECT_EQ(Counter::get()->value, 0);
    GL::ContextManager::setCurrentForTesting(false);
    EXPECT_EQ(g_alive, 0);
}
