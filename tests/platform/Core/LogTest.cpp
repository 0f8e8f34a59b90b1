#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace Ravelith;

namespace {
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
    int* formatted;
};
} // namespace

template <>
struct fmt::formatter<CountedText>
{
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
    EXPECT_FALSE(sink.contains("value", 3));
}

TEST(Log, DroppedMessagesAreNeverFormatted)
{
    LevelGuard guard;
    Log::g_globalLevel = 3;
    Log::setCategoryLevel("ML.Quiet", 4);
    Log::CaptureSink sink;
    int formatted = 0;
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
    for (auto& t : threads)
        t.join();
    Log::setConsoleOutput(true);
    EXPECT_EQ(sink.count("message", 2, "ML.Threads"), 1000u);
}
