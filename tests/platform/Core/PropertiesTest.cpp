/*
 * Checks the Properties container itself: parameters set as typed values or texts and read back in
 * other types, attribute lists on parameters and on blocks, and ordered sub-blocks whose names may
 * repeat. A typed read has to convert the whole text or fail, and the checks after failed reads
 * expect the caller's variable unchanged. Merging, comparing, copying and moving are tested on
 * whole trees. Attribute lists are also run side by side with SearchedAttributes, a plain model
 * that defines their order and rules. The last tests cover the edges of number types: bytes,
 * infinities, NaN and the message for values out of range.
 */
#include <Ravelith/Core/Properties.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Ravelith;
namespace PD = Ravelith::PropertiesDetail;

TEST(Properties, TypedReadsConvertOnlyWholeTexts)
{
    // The values are set as texts, so the reads below test the parsing and not the type that a
    // parameter was written with.
    Properties p;
    p.setParam("four", std::string("4"));
    p.setParam("neg", std::string("-12"));
    p.setParam("real", std::string("2.5"));
    p.setParam("vec", std::string("1 2 3"));
    p.setParam("bracketed", std::string("[1, 2, 3]"));
    p.setParam("word", std::string("true"));
    p.setParam("one", std::string("1"));
    p.setParam("junk", std::string("4x"));

    int i = 0;
    EXPECT_TRUE(p.param("four", i));
    EXPECT_EQ(i, 4);
    EXPECT_TRUE(p.param("neg", i));
    EXPECT_EQ(i, -12);
    // A fraction is not cut to 2, and "4x" is not read as its leading 4. The three failed reads
    // leave i at the -12 of the last successful one.
    EXPECT_FALSE(p.param("real", i));
    EXPECT_FALSE(p.param("junk", i));
    EXPECT_FALSE(p.param("missing", i));
    EXPECT_EQ(i, -12);
    unsigned u = 7;
    // A negative number must not wrap around: -12 would turn into 4294967284 in 32 bits.
    EXPECT_FALSE(p.param("neg", u));
    EXPECT_EQ(u, 7u);
    double d = 0;
    EXPECT_TRUE(p.param("four", d));
    EXPECT_EQ(d, 4.0);
    EXPECT_TRUE(p.param("real", d));
    EXPECT_EQ(d, 2.5);

    Eigen::Vector3i v3 = Eigen::Vector3i::Zero();
    Eigen::Vector2i v2 = Eigen::Vector2i::Zero();
    // The number of elements has to match the size of the vector: one number does not fill a
    // vector, and three are not cut down to two.
    EXPECT_FALSE(p.param("four", v3));
    EXPECT_FALSE(p.param("four", v2));
    EXPECT_TRUE(p.param("vec", v3));
    EXPECT_EQ(v3, Eigen::Vector3i(1, 2, 3));
    EXPECT_FALSE(p.param("vec", v2));
    Eigen::Vector3d v3d;
    EXPECT_TRUE(p.param("bracketed", v3d));
    EXPECT_EQ(v3d, Eigen::Vector3d(1, 2, 3));

    bool b = false;
    EXPECT_TRUE(p.param("word", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(p.param("one", b));
    // Of the whole numbers tried, 1 reads as a boolean but 4 does not; being non-zero is not
    // enough.
    EXPECT_FALSE(p.param("four", b));
    std::vector<int> vi;
    EXPECT_TRUE(p.param("vec", vi));
    EXPECT_EQ(vi, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(p.param("junk", vi));

    std::optional<int> oi;
    EXPECT_TRUE(p.param("four", oi));
    EXPECT_EQ(oi, 4);
    // An empty optional is stored as a parameter without a value. Reading it succeeds and clears
    // the 4 that oi still holds, so a true result means that the parameter exists, not that it has
    // a value.
    p.setParam("unset", std::optional<int>());
    EXPECT_TRUE(p.param("unset", oi));
    EXPECT_FALSE(oi.has_value());
}

TEST(Properties, WrittenValuesReadBackWithTheirTypeCodes)
{
    Properties p;
    p.setParam("b", true);
    p.setParam("i", -3);
    p.setParam("u64", uint64_t(18446744073709551615ULL));
    // 0.1f and 0.1 are different numbers. Both are compared exactly below, so their texts need
    // enough digits to give back the same float and the same double.
    p.setParam("f", 0.1f);
    p.setParam("d", 0.1);
    p.setParam("s", std::string("text with blanks"));
    p.setParam("names", std::vector<std::string>{"a b", "c"});
    p.setParam("vd", std::vector<double>{1.5, -2});
    p.setParam("v3", Eigen::Vector3d(1, 2.5, -3));
    Eigen::Matrix3d m;
    // Filled row by row with nine different numbers, so a read that swapped rows and columns would
    // not compare equal.
    m << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    p.setParam("m", m);
    p.setParam("points", std::vector<Eigen::Vector3d>{{1, 2, 3}, {4, 5, 6}});

    EXPECT_EQ(p.paramType("names"), PD::TextList);
    // Texts and booleans carry the codes that the library's algorithms give their settings by number.
    EXPECT_EQ(p.paramType("s"), 1);
    EXPECT_EQ(p.paramType("b"), 2);
    // The code of a vector combines an element kind with this bit, hence the bit test in place of
    // a comparison with one code.
    EXPECT_TRUE(p.paramType("v3") & PD::VectorBit);
    EXPECT_TRUE(p.paramType("vd") & PD::VectorBit);
    EXPECT_EQ(p.paramType("m"), PD::Matrix);
    EXPECT_FALSE(PD::isListType(p.paramType("s")));
    EXPECT_EQ(p.paramType("missing"), PD::None);

    // The fallbacks differ from the stored values, such as 0 against -3, so a failed read cannot
    // pass for a good one.
    EXPECT_EQ(p.paramOr("b", false), true);
    EXPECT_EQ(p.paramOr("i", 0), -3);
    EXPECT_EQ(p.paramOr("u64", uint64_t(0)), 18446744073709551615ULL);
    EXPECT_EQ(p.paramOr("f", 0.f), 0.1f);
    EXPECT_EQ(p.paramOr("d", 0.0), 0.1);
    EXPECT_EQ(p.paramOr("s", std::string()), "text with blanks");
    EXPECT_EQ(p.paramOr("names", std::vector<std::string>()), (std::vector<std::string>{"a b", "c"}));
    // A vector of numbers can also be read as a list of texts, one for each element.
    EXPECT_EQ(p.paramOr("v3", std::vector<std::string>()), (std::vector<std::string>{"1", "2.5", "-3"}));
    EXPECT_EQ(p.paramOr("m", Eigen::Matrix3d()), m);
    // Points are read from a flat run of numbers, three at a time: six numbers give two points.
    EXPECT_EQ(p.paramOr("points", std::vector<Eigen::Vector3d>()).size(), 2u);
    p.setParam("fpoints", std::vector<Eigen::Vector3f>{{1.5f, 2, 3}, {4, 5, -6}});
    EXPECT_EQ(p.paramOr("fpoints", std::vector<Eigen::Vector3f>()),
              (std::vector<Eigen::Vector3f>{{1.5f, 2, 3}, {4, 5, -6}}));
    // Four numbers do not divide into points of three, so the read fails as a whole and gives the
    // empty fallback instead of one point and a remainder.
    p.setParam("fpoints", std::string("1 2 3 4"));
    EXPECT_TRUE(p.paramOr("fpoints", std::vector<Eigen::Vector3f>()).empty());

    // Matrices read from flat and from bracketed rows alike.
    p.setParam("flat", std::string("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"));
    p.setParam("rows", std::string("[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"));
    // Both texts hold the same 16 numbers; the inner brackets of the second do not change what is
    // read.
    EXPECT_EQ(p.paramOr("flat", Eigen::Matrix4d()), Eigen::Matrix4d::Identity());
    EXPECT_EQ(p.paramOr("rows", Eigen::Matrix4d()), Eigen::Matrix4d::Identity());
}

TEST(Properties, ParametersIterateInByteOrderAndOverwriteInPlace)
{
    Properties p;
    p.setParam("beta", 1);
    p.setParam("Alpha", 2);
    p.setParam("alpha", 3);
    p.setParamType("beta", PD::Enumeration);
    p.setParamAttributes("beta", "values: 'A, B'");
    // Setting the parameter again replaces its value and adds a default, while the attributes set
    // before stay, as the check of "values" below shows.
    p.setParam("beta", 5, 1);
    // Order by bytes puts capitals first: 'A' is 65 and 'a' is 97. The order of insertion plays no
    // part for parameters, unlike for attributes and sub-blocks.
    EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_EQ(p.paramOr("beta", 0), 5);
    EXPECT_EQ(p.paramDefault("beta"), "1");
    EXPECT_EQ(p.paramAttribute("beta", "values"), "A, B");
    EXPECT_TRUE(p.removeParam("alpha"));
    EXPECT_FALSE(p.removeParam("alpha"));
    EXPECT_FALSE(p.contains("alpha"));
}

TEST(Properties, AttributesKeepOrderAndRepeatedNames)
{
    Properties p;
    p.setParam("x", 1);
    // A list of pairs adds its entries and lets a name repeat with another value. A text such as
    // "required: true" sets by name and replaces the value already there.
    p.setParamAttributes("x", Properties::Attributes{{"deprecatedName", "old1"}, {"deprecatedName", "old2"}});
    p.setParamAttributes("x", "required: false");
    p.setParamAttributes("x", "required: true");
    const auto attributes = p.paramAttributes("x");
    // Two "deprecatedName" entries and one "required": the second setting of "required" replaced
    // the first and added nothing.
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"deprecatedName", "old1"}));
    EXPECT_EQ(attributes[1].second, "old2");
    EXPECT_EQ(attributes[2], (std::pair<std::string, std::string>{"required", "true"}));
    p.setAttribute("lazyInit", "true");
    EXPECT_EQ(p.attribute("lazyInit"), "true");

    // One text may set several attributes, separated by commas outside quotes; quoted values keep their blanks,
    // and an unquoted list stays one value.
    p.setParam("margin", 15);
    p.setParamAttributes("margin", "label:'Margin Range', suffix:' pixels'");
    EXPECT_EQ(p.paramAttributes("margin"), (Properties::Attributes{{"label", "Margin Range"}, {"suffix", " pixels"}}));
    p.setParam("mode", 0);
    // The comma after A does not start a new attribute, because B is not followed by a colon,
    // whereas "label:" does. The comma in "Mode, first" is inside quotes and belongs to the value.
    p.setParamAttributes("mode", "values: A, B, label: \"Mode, first\"");
    EXPECT_EQ(p.paramAttributes("mode"), (Properties::Attributes{{"values", "A, B"}, {"label", "Mode, first"}}));
}

namespace {

/// Attributes as a plain list searched from its start: what the lists of Properties must hold.
struct SearchedAttributes
{
    Properties::Attributes list;
    // Replaces the value of the first entry with this name and leaves it in its place; a new name
    // goes to the end. The counterpart of setAttribute and of setting a parameter's attribute by
    // text.
    void set(const std::string& name, const std::string& value)
    {
        for (auto& [n, v] : list)
            if (n == name)
            {
                v = value;
                return;
            }
        list.emplace_back(name, value);
    }
    // Compares name and value together, so a name may repeat with different values but an
    // identical pair is not stored twice. The counterpart of passing a list of pairs.
    void add(const std::pair<std::string, std::string>& entry)
    {
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
    }
    // Where a name repeats, the first entry counts; an unknown name gives no value, which differs
    // from an empty text.
    std::optional<std::string> get(const std::string& name) const
    {
        for (const auto& [n, v] : list)
            if (n == name)
                return v;
        return std::nullopt;
    }
};

} // namespace

TEST(Properties, LongAttributeListsKeepTheirOrderAndRules)
{
    // Setting, replacing, adding entries of repeated names and looking up, on lists that grow from short to long,
    // through copies and after clearing, against the plain list.
    Properties p;
    p.setParam("x", 1);
    SearchedAttributes param, block;
    for (int k = 0; k < 3000; ++k)
    {
        // Names come from 211 possibilities and values from 13, so the steps keep meeting earlier
        // entries. For k = 6 the name is n11 (222 mod 211) and the value v1 (66 mod 13).
        const std::string name = "n" + std::to_string(k * 37 % 211), value = "v" + std::to_string(k * 11 % 13);
        switch (k % 5)
        {
            case 0:
            case 1:
                p.setParamAttributes("x", name + ": " + value);
                param.set(name, value);
                break;
            case 2:
                // Two entries with one name and different values, so repeated names build up that
                // a later set by text has to resolve to the first.
                p.setParamAttributes("x", Properties::Attributes{{name, value}, {name, value + "'"}});
                param.add({name, value});
                param.add({name, value + "'"});
                break;
            case 3:
                p.setAttribute(name, value);
                block.set(name, value);
                break;
            default:
                // Looking up during the run shows the first step at which the container and the
                // model part, which comparing the final lists would not.
                ASSERT_EQ(p.paramAttribute("x", name), param.get(name)) << k;
                ASSERT_EQ(p.attribute(name), block.get(name)) << k;
        }
        if (k == 1500)
        {
            // The remaining steps work on an object that was copied out and back, so whatever the
            // lists use for finding names has to be right in the copy too.
            const Properties copy = p;
            p = copy;
        }
        if (k == 2500)
        {
            // The same for moving. The moved-from p is given a new value before it is used again.
            Properties moved = std::move(p);
            p = std::move(moved);
        }
    }
    EXPECT_EQ(p.paramAttributes("x"), param.list);
    EXPECT_EQ(p.attributes(), block.list);
    // Changing the copy must leave the original alone, so the two may not share their attribute
    // list.
    Properties copy = p;
    copy.setAttribute("n1", "changed");
    EXPECT_EQ(copy.attribute("n1"), "changed");
    EXPECT_EQ(p.attribute("n1"), block.get("n1"));
    // After clearing, a lookup must not find an entry of the old list, and setting n1 again has to
    // start a new list with one entry.
    p.clear();
    EXPECT_TRUE(p.attributes().empty());
    EXPECT_FALSE(p.attribute("n1"));
    p.setAttribute("n1", "again");
    EXPECT_EQ(p.attributes(), (Properties::Attributes{{"n1", "again"}}));

    // 40,000 attributes of a block, and 40,000 entries of a parameter of which every pair comes twice.
    Properties big;
    for (int i = 0; i < 40000; ++i)
        big.setAttribute("a" + std::to_string(i), "v" + std::to_string(i));
    // Replaces every third value where it stands, from a0 to a39999, as 39999 is divisible by 3.
    // The count stays at 40,000.
    for (int i = 0; i < 40000; i += 3)
        big.setAttribute("a" + std::to_string(i), "w" + std::to_string(i));
    ASSERT_EQ(big.attributes().size(), 40000u);
    for (int i = 0; i < 40000; ++i)
        ASSERT_EQ(big.attributes()[size_t(i)],
                  (std::pair<std::string, std::string>{"a" + std::to_string(i),
                                                       (i % 3 ? "v" : "w") + std::to_string(i)}));
    EXPECT_EQ(big.attribute("a39999"), "w39999");
    EXPECT_FALSE(big.attribute("missing"));
    big.setParam("x", 1);
    Properties::Attributes pairs;
    // Name and number both repeat after 20,000 steps, so the second half holds the same pairs as
    // the first and adding the list leaves 20,000 entries.
    for (int i = 0; i < 40000; ++i)
        pairs.emplace_back("n" + std::to_string(i % 100), std::to_string(i % 20000));
    big.setParamAttributes("x", pairs);
    // Changes the first n5 entry, which is number 5 and held "5". The entry number 105, also named
    // n5, keeps its "105".
    big.setParamAttributes("x", "n5: replaced");
    // The replaced pair is gone, so it is added again; the other is there.
    big.setParamAttributes("x", Properties::Attributes{{"n5", "5"}, {"n5", "105"}});
    const Properties::Attributes attributes = big.paramAttributes("x");
    // 20,000 entries plus one: {"n5", "5"} goes to the end again, while {"n5", "105"} is still
    // there and is skipped. The comparison below therefore leaves out the replaced entry near the
    // start and the added one at the end.
    ASSERT_EQ(attributes.size(), 20001u);
    EXPECT_TRUE(std::equal(attributes.begin() + 6, attributes.end() - 1, pairs.begin() + 6));
    EXPECT_EQ(attributes[5], (std::pair<std::string, std::string>{"n5", "replaced"}));
    EXPECT_EQ(attributes.back(), (std::pair<std::string, std::string>{"n5", "5"}));
    EXPECT_EQ(big.paramAttribute("x", "n5"), "replaced");
    EXPECT_EQ(big.paramAttribute("x", "n99"), "99");
}

TEST(Properties, SubBlocksKeepOrderAndDuplicates)
{
    Properties p("root");
    p.addSubProperties("Op")->setParam("k", 1);
    p.addSubProperties("Other");
    p.addSubProperties("Op")->setParam("k", 2);
    ASSERT_EQ(p.numSubProperties(), 3u);
    EXPECT_EQ(p.numDistinctSubPropertyNames(), 2u);
    EXPECT_EQ(p.subProperties("Op")->paramOr("k", 0), 1);
    EXPECT_EQ(p.subPropertiesNamed("Op").size(), 2u);
    // The second argument decides what happens to an unknown name: false gives a null pointer,
    // true adds an empty block, which raises the count to 4.
    EXPECT_EQ(p.subProperties("Missing", false), nullptr);
    EXPECT_NE(p.subProperties("Missing", true), nullptr);
    EXPECT_EQ(p.numSubProperties(), 4u);
    p.subProperties("Other")->addSubProperties("Empty");
    // Works from the inside out: "Other" holds nothing but the empty block "Empty", so it becomes
    // empty itself and goes too, as does "Missing". The two "Op" blocks have a parameter and stay.
    p.removeEmptySubProperties();
    ASSERT_EQ(p.numSubProperties(), 2u);
    EXPECT_EQ(p.subProperties()[1]->paramOr("k", 0), 2);
    // Removes all blocks of the name and returns how many there were.
    EXPECT_EQ(p.removeSubProperties("Op"), 2u);
    EXPECT_TRUE(p.isEmpty());
}

TEST(Properties, CopyFromKeepsTargetNameAndMerges)
{
    Properties source("Source");
    source.setParam("a", 1);
    source.setParam("b", 2);
    source.addSubProperties("Child")->setParam("c", 3);

    Properties target("Target");
    target.setParam("a", 10);
    target.addSubProperties("Child")->setParam("d", 4);

    Properties plain = target;
    // Without options, existing parameters win: a stays 10 and b is added. The source's "Child" is
    // added beside the one already there, which makes two.
    plain.copyFrom(source);
    EXPECT_EQ(plain.name(), "Target");
    EXPECT_EQ(plain.paramOr("a", 0), 10);
    EXPECT_EQ(plain.paramOr("b", 0), 2);
    EXPECT_EQ(plain.numSubProperties(), 2u);

    Properties overwrite = target;
    // Here the source wins, so a becomes 1, and blocks of the same name are merged: a single
    // "Child" ends up with both c and d.
    overwrite.copyFrom(source, Properties::OverwriteExisting);
    EXPECT_EQ(overwrite.paramOr("a", 0), 1);
    ASSERT_EQ(overwrite.numSubProperties(), 1u);
    EXPECT_EQ(overwrite.subProperties("Child")->numParams(), 2u);

    Properties filtered("F");
    filtered.copyFrom(source, Properties::PlainMerge, [](const std::string& n) { return n != "a"; });
    EXPECT_FALSE(filtered.contains("a"));
    EXPECT_TRUE(filtered.contains("b"));
    EXPECT_TRUE(filtered.subProperties("Child")->contains("c")); // the filter looks at this level only

    Properties self("S");
    self.addSubProperties("x");
    // Source and target are the same object, so the list being read grows during the copy. It has
    // to end with two blocks and not go on to copy the one just added.
    self.copyFrom(self);
    EXPECT_EQ(self.numSubProperties(), 2u);
}

TEST(Properties, CompareWithMasks)
{
    Properties a("one"), b("two");
    a.setParam("x", 1);
    b.setParam("x", 1);
    a.addSubProperties("S")->setParam("y", std::string("v"));
    b.addSubProperties("S")->setParam("y", std::string("v"));
    EXPECT_TRUE(a.compareWith(b, Properties::CompareEverything)); // root names are not compared
    // The default comparison ignores type codes, and CompareEverything includes them.
    b.setParamType("x", PD::Choice);
    EXPECT_TRUE(a.compareWith(b));
    EXPECT_FALSE(a.compareWith(b, Properties::CompareEverything));
    // Undoes the change above, so the attribute set next is the one difference left. It sits in a
    // sub-block, which shows that the mask applies below the root as well.
    b.setParamType("x", PD::Integer);
    b.subProperties("S")->setParamAttributes("y", "hidden: true");
    EXPECT_TRUE(a.compareWith(b));
    EXPECT_FALSE(a.compareWith(b, Properties::CompareAttributes));
    // Names of sub-blocks do count, even in the default comparison, unlike those of the two roots.
    b.subProperties()[0]->setName("T");
    EXPECT_FALSE(a.compareWith(b));

    Properties copy = a;
    EXPECT_TRUE(copy.compareWith(a, Properties::CompareEverything));
    // Copies are deep: a change in a sub-block of the copy must not reach the original.
    copy.subProperties("S")->setParam("y", std::string("changed"));
    EXPECT_EQ(a.subProperties("S")->paramOr("y", std::string()), "v");
}

TEST(Properties, UnsignedBytesAreNumbersFromZeroTo255)
{
    Properties p;
    // C++ treats unsigned char as a character type, and a stream would write the character with
    // code 200 instead of the digits.
    p.setParam("byte", static_cast<unsigned char>(200));
    EXPECT_EQ(p.paramText("byte"), std::string("200"));
    std::optional<unsigned char> value;
    EXPECT_TRUE(p.param("byte", value));
    EXPECT_EQ(value, std::optional<unsigned char>(200));
    p.setParam("big", std::string("256"));
    p.setParam("negative", std::string("-1"));
    // Neither text may wrap into the range: 256 would become 0 and -1 would become 255. The
    // optional keeps its 200 after both failures.
    EXPECT_FALSE(p.param("big", value));
    EXPECT_FALSE(p.param("negative", value));
    EXPECT_EQ(value, std::optional<unsigned char>(200));
}

TEST(Properties, YamlSpellingsOfTheSpecialNumbersReadAsTheNumbers)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Three capitalisations of each word are accepted. Signs go with infinity alone, so "-.nan"
    // and "+.nan" appear among the refused texts below.
    const std::vector<std::pair<std::string, double>> spellings = {
        {".inf", inf},   {".Inf", inf},   {".INF", inf},   {"+.inf", inf}, {"+.Inf", inf}, {"+.INF", inf},
        {"-.inf", -inf}, {"-.Inf", -inf}, {"-.INF", -inf}, {".nan", nan},  {".NaN", nan},  {".NAN", nan},
    };
    // NaN is not equal to itself, so a plain comparison would fail for it even after a correct
    // read.
    const auto same = [](double read, double expected) {
        return std::isnan(expected) ? std::isnan(read) : read == expected;
    };
    for (const auto& [spelling, number] : spellings)
    {
        SCOPED_TRACE(spelling);
        Properties p;
        p.setParam("scalar", spelling);
        // The same spelling as an element between brackets and commas and, below, between blanks,
        // because it has to be recognised inside a list as well as alone.
        p.setParam("list", "[1, " + spelling + "]");
        p.setParam("vector", "2 " + spelling + " 3");
        double d = 0;
        float f = 0;
        EXPECT_TRUE(p.param("scalar", d));
        EXPECT_TRUE(same(d, number)) << d;
        EXPECT_TRUE(p.param("scalar", f));
        EXPECT_TRUE(same(f, number)) << f;
        std::vector<float> list;
        EXPECT_TRUE(p.param("list", list));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_TRUE(same(list[1], number));
        Eigen::Vector3d vector = Eigen::Vector3d::Zero();
        EXPECT_TRUE(p.param("vector", vector));
        EXPECT_TRUE(same(vector[1], number) && vector[0] == 2 && vector[2] == 3) << vector.transpose();
        // No whole number is an infinity or NaN.
        int i = 0;
        EXPECT_FALSE(p.param("scalar", i));
    }
    // Other texts that look alike stay texts, as YAML reads them.
    for (const std::string text : {".iNf", "-.nan", "+.nan", "+-.inf", "--.inf", ".infinity", "..inf", ". inf", "."})
    {
        Properties p;
        p.setParam("scalar", text);
        // Starts at 1 so that a failed read which still wrote to the variable would show.
        double d = 1;
        EXPECT_FALSE(p.param("scalar", d)) << text;
        EXPECT_EQ(d, 1) << text;
    }
}

TEST(Properties, NumbersOutsideTheirTypeNameTheRangeItHolds)
{
    using Finder = std::optional<std::string> (*)(std::string_view);
    struct Case
    {
        // Points to one instance of the template, which lets a single table cover several number
        // types.
        Finder find;
        std::string text;
        // Empty when nothing is out of range, which includes texts that are not numbers of the
        // kind at all.
        std::optional<std::string> range;
    };
    // The messages are compared word for word, with the limits of the real types written to six
    // significant digits.
    const std::string floats = "numbers from -3.40282e+38 to 3.40282e+38";
    const std::string doubles = "numbers from -1.79769e+308 to 1.79769e+308";
    const std::string ints = "whole numbers from -2147483648 to 2147483647";
    // Numbers too close to zero, such as 1e-50 for float, get their own message naming the
    // smallest value that can be held. One word that is no number, as in "1e39 abc", rules out a
    // range message for the whole text. For int, "1e10" does not count as a whole number, so it is
    // the wrong kind of text and not out of range, and "-0" is simply zero for an unsigned type.
    const std::vector<Case> cases = {
        {PD::numbersOutsideType<float>, "1e308", floats},
        {PD::numbersOutsideType<float>, "[0, -1e39]", floats},
        {PD::numbersOutsideType<float>, "1e-50", "0 and numbers no closer to 0 than 1.4013e-45"},
        {PD::numbersOutsideType<double>, "1 1e400 1", doubles},
        {PD::numbersOutsideType<double>, "-1e5000", doubles},
        {PD::numbersOutsideType<double>, "1e-5000", "0 and numbers no closer to 0 than 4.94066e-324"},
        {PD::numbersOutsideType<int>, "2147483648", ints},
        {PD::numbersOutsideType<int>, "+99999999999999999999999", ints},
        {PD::numbersOutsideType<unsigned>, "-1", "whole numbers from 0 to 4294967295"},
        {PD::numbersOutsideType<unsigned char>, "256", "whole numbers from 0 to 255"},
        // Numbers that fit, and texts that are no numbers of the kind, are not out of range.
        {PD::numbersOutsideType<float>, "1e38 inf .nan", std::nullopt},
        {PD::numbersOutsideType<float>, "1e39 abc", std::nullopt},
        {PD::numbersOutsideType<double>, "", std::nullopt},
        {PD::numbersOutsideType<int>, "1.5", std::nullopt},
        {PD::numbersOutsideType<int>, "1e10", std::nullopt},
        {PD::numbersOutsideType<unsigned>, "-0", std::nullopt},
        {PD::numbersOutsideType<long long>, "9223372036854775807", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.find(c.text), c.range) << c.text;
}
