#include <RavelithML/data/BoundedJson.h>

#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace Ravelith::ML;
using nlohmann::json;

namespace {

/// The message of the error the parse raises; empty when it raises none.
std::string errorOf(const std::function<json()>& parse)
{
    try
    {
        (void)parse();
        return {};
    }
    catch (const json::exception& e)
    {
        return e.what();
    }
}

/// Arrays and objects nested the given number of levels, by turns, with the text between the openings and the
/// closings.
std::string nestedText(int levels, const std::string& inner = "1")
{
    std::string open, close;
    for (int i = 0; i < levels; ++i)
    {
        open += i % 2 ? "{\"k\":" : "[";
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + inner + close;
}

} // namespace

TEST(BoundedJson, LongTextsGiveThePlainParsersValue)
{
    // 200,000 sibling objects, and an object of 100,000 members holding objects in arrays.
    std::string siblings = "[{}";
    for (int i = 1; i < 200000; ++i)
        siblings += ",{}";
    siblings += "]";
    std::string members = "{";
    for (int i = 0; i < 100000; ++i)
        members += (i ? ",\"" : "\"") + std::to_string(int64_t(i) * 7919 % 100000) + "\":[{\"a\":" + std::to_string(i) +
                   "},{}]";
    members += "}";
    for (const std::string* text : {&siblings, &members})
    {
        const json plain = json::parse(*text);
        EXPECT_EQ(parseBoundedJson(*text), plain);
        std::istringstream in(*text);
        EXPECT_EQ(parseBoundedJson(in), plain);
    }
    EXPECT_EQ(parseBoundedJson(siblings).size(), 200000u);
}

TEST(BoundedJson, ErrorsAreThoseOfThePlainParseAndTheNestingBound)
{
    const std::vector<std::string> malformed = {
        "",        " ",   "[1,]", "{\"a\" 1}",  "[1] [2]",           "{\"a\":1} // comment",
        "\"\\x\"", "tru", "[",    "{\"a\":1,}", nestedText(64, "x"), "[1e999]",
    };
    for (const std::string& text : malformed)
    {
        SCOPED_TRACE(text);
        const std::string expected = errorOf([&] { return json::parse(text); });
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(errorOf([&] { return parseBoundedJson(text); }), expected);
        std::istringstream in(text), plainIn(text);
        EXPECT_EQ(errorOf([&] { return parseBoundedJson(in); }), errorOf([&] { return json::parse(plainIn); }));
    }

    // 64 levels are read; the 65th is refused as soon as it starts, before anything later in the text is read,
    // and an error before it comes first.
    EXPECT_EQ(parseBoundedJson(nestedText(64)), json::parse(nestedText(64)));
    const std::string tooDeep = "JSON text nested deeper than 64 levels";
    for (const std::string& text : {nestedText(65), nestedText(66), nestedText(65, "x"), "[1," + nestedText(65)})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { return parseBoundedJson(text); }), tooDeep);
        std::istringstream in(text);
        EXPECT_THROW((void)parseBoundedJson(in), JsonNestedTooDeeply);
    }
    const std::string earlier = "[x," + nestedText(65) + "]";
    EXPECT_EQ(errorOf([&] { return parseBoundedJson(earlier); }), errorOf([&] { return json::parse(earlier); }));
}

TEST(BoundedJson, AKeyGivenTwiceInOneObjectTakesItsLastValueAndIsNamed)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> named; ///< the keys named, in order
    };
    const std::vector<Case> cases = {
        {R"({"a": 1, "b": 2})", {}},
        {R"({"a": 1, "a": 2})", {"a"}},
        {R"({"a": 1, "a": 2, "a": 3, "b": 0, "b": 1})", {"a", "b"}},
        // Each object has keys of its own: the same key in two objects, or in an object and the one within it, is
        // given once in each.
        {R"([{"a": 1}, {"a": 2}, {"a": {"a": 3}}])", {}},
        {R"({"a": {"b": 1, "b": 2}, "c": [{"d": 1, "d": 2}]})", {"b", "d"}},
        {R"({"a": {"b": 1}, "a": {"b": 2}})", {"a"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Ravelith::Log::CaptureSink log;
        EXPECT_EQ(parseBoundedJson(c.text), json::parse(c.text));
        std::vector<std::string> named;
        for (const Ravelith::Log::Entry& entry : log.entries())
        {
            EXPECT_EQ(entry.level, Ravelith::Log::Warning);
            EXPECT_EQ(entry.category, "ML.Json");
            const size_t open = entry.text.find('\''), close = entry.text.find('\'', open + 1);
            named.push_back(entry.text.substr(open + 1, close - open - 1));
            EXPECT_NE(entry.text.find("is given more than once in one object: only its last value is used"),
                      std::string::npos)
                << entry.text;
        }
        EXPECT_EQ(named, c.named);
    }
}
