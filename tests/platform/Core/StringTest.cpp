/*
 * Checks the string helpers, the byte buffer with its view, the value-or-error type and the flag
 * set, by comparing results for fixed inputs. The tests share no state and can run in any order.
 */
#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Core/Utils.h>

#include <gtest/gtest.h>

using namespace Ravelith;

TEST(String, CaseTrimReplaceContains)
{
    EXPECT_EQ(String::toLowerCopy("GPU_If_OpenGL"), "gpu_if_opengl");
    EXPECT_EQ(String::toUpperCopy("abc1"), "ABC1");
    EXPECT_EQ(String::trimCopy("  \tx y \n"), "x y");
    // The second argument replaces the default whitespace as the set of characters to trim.
    EXPECT_EQ(String::trimCopy("\"q\"", "\""), "q");
    EXPECT_EQ(String::trimCopy("   "), "");
    std::string t = "--a--";
    String::trim(t, "-");
    EXPECT_EQ(t, "a");
    EXPECT_EQ(String::replaceAllCopy("a_b__c", "_", ""), "abc");
    // Inserted text is not searched again; each of the three letters is doubled once, which gives
    // six.
    EXPECT_EQ(String::replaceAllCopy("aaa", "a", "aa"), "aaaaaa");
    // An empty search text matches nowhere, so the input comes back unchanged.
    EXPECT_EQ(String::replaceAllCopy("abc", "", "x"), "abc");
    EXPECT_TRUE(String::contains("PyDataComponent", "DataComp"));
    EXPECT_FALSE(String::contains("abc", "d"));
}

TEST(String, SplitTable)
{
    struct Case
    {
        std::string text, sep;
        int flags;
        std::vector<std::string> parts;
    };
    // Empty text gives no parts at all, whereas adjacent separators give an empty part unless
    // SkipEmptyParts is set: "a==b" splits into three parts or two.
    const std::vector<Case> cases = {
        {"Machine Learning;Run Model", ";", 0, {"Machine Learning", "Run Model"}},
        {"", ";", 0, {}},
        {"a==b", "=", 0, {"a", "", "b"}},
        {"a==b", "=", String::SkipEmptyParts, {"a", "b"}},
        {" a , b ", ",", String::TrimParts, {"a", "b"}},
        {"a\t\tb\t", "\t", String::SkipEmptyParts, {"a", "b"}},
        {"x y", " ", 0, {"x", "y"}},
        {"   ", " ", String::SkipEmptyParts, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(String::split(c.text, c.sep, c.flags), c.parts) << "'" << c.text << "'";
}

TEST(String, JoinWritesAsAStream)
{
    EXPECT_EQ(String::join(std::vector<int>{2, 5}, ", "), "2, 5");
    // The numbers appear in default stream format, so 2.0 loses its decimals and the small value
    // turns to scientific notation.
    EXPECT_EQ(String::join(std::vector<double>{0.5, 2.0, 0.0000001}, ", "), "0.5, 2, 1e-07");
    EXPECT_EQ(String::join(std::vector<int>{}, ", "), "");
}

TEST(ByteBuffer, ViewAndSubView)
{
    ByteBuffer b("hello", 5);
    ByteBufferView v(b);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v.subView(1, 3).toStringView(), "ell");
    // The length is cut at the end of the view: from offset 4 of 5 bytes only one is left. An
    // offset past the end gives an empty view.
    EXPECT_EQ(v.subView(4, 10).toStringView(), "o");
    EXPECT_TRUE(v.subView(9, 1).empty());
    b.append(" you", 4);
    EXPECT_EQ(b.toString(), "hello you");
}

TEST(Utils, ExpectedHoldsValueOrError)
{
    Utils::Expected<int, std::string> ok = 4;
    Utils::Expected<int, std::string> bad = Utils::makeUnexpected(std::string("no"));
    EXPECT_TRUE(ok.hasValue());
    EXPECT_EQ(*ok, 4);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no");
    EXPECT_EQ(bad.valueOr(7), 7);
    try
    {
        (void)bad.value();
        // Reached only if value() returned instead of throwing.
        FAIL();
    }
    catch (const Utils::bad_expected_access& e)
    {
        EXPECT_STREQ(e.what(), "Bad Expected access");
    }
    EXPECT_THROW((void)ok.error(), Utils::bad_expected_access);
}

namespace {
enum class Bits : unsigned
{
    A = 1,
    B = 2,
    C = 4
};
} // namespace

TEST(Utils, FlagsSetAndTest)
{
    Flags<Bits> f(Bits::A);
    f |= Bits::C;
    EXPECT_TRUE(f.test(Bits::A));
    EXPECT_FALSE(f.test(Bits::B));
    EXPECT_TRUE(f.test(Bits::C));
    // Bits A and C give 1 + 4 = 5; clearing A below leaves 4.
    EXPECT_EQ(f.value(), 5u);
    f.set(Bits::A, false);
    EXPECT_EQ(f.value(), 4u);
    EXPECT_FALSE(Flags<Bits>().any());
}
