/*
 * Exercises the logger from filtering and formatting to delivery. A message that passes the global
 * and category levels goes through the writing thread's open scopes, innermost first, and then to
 * the sinks unless a holding scope keeps it. Held messages can be taken out and replayed later,
 * either through the scopes of the replaying thread or past them. Levels and console output are
 * shared by the whole process, so the tests put them back when they end.
 */
#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Ravelith;

namespace {
// Declared first in a test, it is destroyed last and restores the global level found at the start.
// Category levels are not saved: they are cleared altogether.
struct LevelGuard
{
    int saved = Log::g_globalLevel.load();
    ~LevelGuard()
    {
        Log::g_globalLevel = saved;
        Log::clearCategoryLevels();
    }
};

/// A text that counts how often it is formatted.
struct CountedText
{
    const char* text;
    // Points to a counter owned by the test, since the formatter sees the text itself only as
    // const.
    int* formatted;
};
} // namespace

template <>
struct fmt::formatter<CountedText>
{
    // Consumes no format specification, so the type is meant for a plain {} placeholder.
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const CountedText& t, fmt::format_context& ctx) const
    {
        ++*t.formatted;
        return fmt::format_to(ctx.out(), "{}", t.text);
    }
};

TEST(Log, CaptureSinkSeesLevelCategoryAndText)
{
    LevelGuard guard;
    Log::g_globalLevel = 0;
    Log::CaptureSink sink;
    Log::log(3, "ML.Test", "hello", "", -1);
    Log::write(Log::Error, "ML.Other", "value {} of {}", 1, "x");
    // The exception is formatted as its message. Being an argument and not a format string, its
    // own {} stays as it is.
    Log::write(Log::Warning, "ML.Other", "failed: {}", std::runtime_error("bad {} input"));
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, 3);
    EXPECT_EQ(entries[0].category, "ML.Test");
    EXPECT_EQ(entries[0].text, "hello");
    EXPECT_EQ(entries[1].level, 4);
    EXPECT_EQ(entries[1].text, "value 1 of x");
    EXPECT_EQ(entries[2].text, "failed: bad {} input");
    EXPECT_TRUE(sink.contains("value", 4, "ML.Other"));
    // The only entry with this text has level 4, so a search at level 3 must not find it: the
    // level is no lower bound.
    EXPECT_FALSE(sink.contains("value", 3));
}

TEST(Log, DroppedMessagesAreNeverFormatted)
{
    LevelGuard guard;
    Log::g_globalLevel = 3;
    Log::setCategoryLevel("ML.Quiet", 4);
    Log::CaptureSink sink;
    int formatted = 0;
    // Level 2 is below the global level 3. The next message passes that level but not its
    // category's 4, so only the third one raises the counter.
    Log::write(2, "ML.Test", "{}", CountedText{"info", &formatted});
    Log::write(3, "ML.Quiet", "{}", CountedText{"filtered", &formatted});
    Log::write(3, "ML.Test", "a {} and {{braces}}", CountedText{"warning", &formatted});
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].text, "a warning and {braces}");
    EXPECT_FALSE(Log::isAccepted(2, "any"));
    EXPECT_TRUE(Log::isAccepted(4, "any"));
}

TEST(Log, CategoryFiltersUseLongestPrefix)
{
    LevelGuard guard;
    Log::g_globalLevel = 0;
    Log::setCategoryLevel("ML", 3);
    Log::setCategoryLevel("ML.Factory", 1);
    // ML.Operation falls under the ML filter at 3, ML.Factory under its own longer one at 1, and
    // Core under no filter, which leaves the global level 0.
    EXPECT_FALSE(Log::isAccepted(2, "ML.Operation"));
    EXPECT_TRUE(Log::isAccepted(3, "ML.Operation"));
    EXPECT_TRUE(Log::isAccepted(1, "ML.Factory"));
    EXPECT_TRUE(Log::isAccepted(0, "Core"));
}

TEST(Log, ConcurrentMessagesAreAllDelivered)
{
    LevelGuard guard;
    Log::g_globalLevel = 0;
    Log::setConsoleOutput(false);
    Log::CaptureSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i)
                Log::write(Log::Info, "ML.Threads", "message {}", i);
        });
    // All writers must have finished before the entries are counted: 4 threads times 250 messages
    // make 1000.
    for (auto& t : threads)
        t.join();
    Log::setConsoleOutput(true);
    EXPECT_EQ(sink.count("message", 2, "ML.Threads"), 1000u);
}

/// The texts of the entries, in their order.
static std::vector<std::string> textsOf(const std::vector<Log::Entry>& entries)
{
    std::vector<std::string> texts;
    for (const Log::Entry& entry : entries)
        texts.push_back(entry.text);
    return texts;
}

TEST(Log, AThreadScopeTakesTheMessagesOfItsThreadAloneFromTheInnermostOutwards)
{
    using Texts = std::vector<std::string>;
    LevelGuard guard;
    Log::g_globalLevel = 0;
    Log::setConsoleOutput(false);
    Log::CaptureSink sink;
    {
        // Opened without arguments, a scope records errors but not warnings, as the end of this
        // block shows.
        Log::ThreadScope outer;
        {
            Log::ThreadScope hold(Log::ThreadScope::Hold, Log::Warning);
            {
                // A recording scope passes messages on, so the two held texts appear both here and
                // in the scope around it.
                Log::ThreadScope inner(Log::ThreadScope::Record, Log::Info);
                Log::write(Log::Info, "ML.Scope", "info");
                Log::write(Log::Error, "ML.Scope", "held error");
                Log::write(Log::Warning, "ML.Scope", "held warning");
                // Another thread's messages reach none of this thread's scopes.
                std::thread([] { Log::write(Log::Error, "ML.Scope", "other thread"); }).join();
                EXPECT_EQ(textsOf(inner.entries()), (Texts{"info", "held error", "held warning"}));
            }
            EXPECT_EQ(textsOf(hold.entries()), (Texts{"held error", "held warning"}));
            // What the holding scope keeps reaches neither the outer scope nor the sinks; what is below its level does.
            EXPECT_EQ(textsOf(sink.entries()), (Texts{"info", "other thread"}));
            EXPECT_TRUE(outer.empty());

            // Written again elsewhere, the held messages reach that thread's scopes and the sinks; above the level
            // given, at that level, and only where it is accepted.
            const std::vector<Log::Entry> held = hold.take();
            EXPECT_TRUE(hold.empty());
            // The replay needs a thread of its own: on this one the holding scope is still open
            // and would catch the messages again.
            std::thread([&] {
                Log::ThreadScope there(Log::ThreadScope::Record, Log::Trace);
                Log::setCategoryLevel("ML.Scope", Log::Info);
                // Dropped, as Debug is below the category's Info level. After the filter is
                // cleared the same call delivers both messages at Debug, which gives the count of
                // 2; the last replay keeps their own levels.
                Log::replay(held, Log::Debug);
                Log::clearCategoryLevels();
                Log::replay(held, Log::Debug);
                Log::replay(held);
                EXPECT_EQ(there.count("held", Log::Debug), 2u);
                EXPECT_EQ(there.count("held error", Log::Error), 1u);
                EXPECT_EQ(there.count("held warning", Log::Warning), 1u);
            }).join();
            EXPECT_TRUE(outer.empty());
        }
        // Removes the replayed messages, so that the sink's next entries are just the two written
        // here.
        sink.clear();
        Log::write(Log::Warning, "ML.Scope", "a warning");
        Log::write(Log::Error, "ML.Scope", "an error\n");
        // A recording scope lets what it records go on.
        EXPECT_EQ(textsOf(outer.entries()), (Texts{"an error\n"}));
        EXPECT_EQ(textsOf(sink.entries()), (Texts{"a warning", "an error\n"}));
    }
    // Scopes that end out of order leave the thread's others in place.
    auto first = std::make_unique<Log::ThreadScope>();
    auto second = std::make_unique<Log::ThreadScope>();
    first.reset();
    Log::write(Log::Error, "ML.Scope", "after");
    EXPECT_EQ(second->count("after"), 1u);
    second.reset();
    Log::write(Log::Error, "ML.Scope", "none open");
    Log::setConsoleOutput(true);
    EXPECT_TRUE(sink.contains("none open", Log::Error));
}

TEST(Log, HoldWhileKeepsTheMessagesAndTheFailureOfTheWork)
{
    LevelGuard guard;
    Log::g_globalLevel = 0;
    Log::setConsoleOutput(false);
    Log::CaptureSink sink;
    // The exception does not leave holdWhile; it is stored as the failure beside the messages held
    // so far.
    const Log::HeldMessages held = Log::holdWhile([] {
        Log::write(Log::Info, "ML.Held", "passes");
        Log::write(Log::Error, "ML.Held", "kept");
        throw std::runtime_error("failed");
    });
    EXPECT_EQ(textsOf(sink.entries()), std::vector<std::string>{"passes"});
    EXPECT_EQ(textsOf(held.messages), std::vector<std::string>{"kept"});
    ASSERT_TRUE(held.failure);
    // Cleared so that the last check sees only what release sends.
    sink.clear();
    // Release delivers the kept messages before it throws the stored failure again, since the sink
    // has them afterwards.
    EXPECT_THROW(held.release(), std::runtime_error);
    Log::setConsoleOutput(true);
    EXPECT_EQ(textsOf(sink.entries()), std::vector<std::string>{"kept"});
    // The scope of the work ended with it.
    EXPECT_NO_THROW(Log::holdWhile([] {}).release());
}

TEST(Log, MessagesWrittenPastTheScopesReachTheSinksAloneAndTheScopesStay)
{
    LevelGuard guard;
    Log::g_globalLevel = 0;
    Log::setConsoleOutput(false);
    Log::CaptureSink sink;
    {
        Log::ThreadScope outer;
        Log::ThreadScope hold(Log::ThreadScope::Hold, Log::Warning);
        // Both messages are at or above the holding scope's level and would be kept there if they
        // went through the scopes.
        Log::replayPastScopes({{Log::Error, "ML.Past", "past"}, {Log::Warning, "ML.Past", "warned"}});
        EXPECT_TRUE(hold.empty());
        EXPECT_TRUE(outer.empty());
        EXPECT_EQ(textsOf(sink.entries()), (std::vector<std::string>{"past", "warned"}));
        // The scopes are in place again afterwards.
        Log::write(Log::Error, "ML.Past", "held");
        EXPECT_EQ(textsOf(hold.entries()), std::vector<std::string>{"held"});
    }
    Log::setConsoleOutput(true);
}
