/*
 * Writes Properties trees as XML and JSON, reads them back and compares the results with what went
 * in. richTree() supplies the tree for the two XML round trips, through strings and through files,
 * and asAConformingReaderSees() stands in for a stricter XML reader than the one under test. The
 * JSON tests build their own trees, because JSON carries neither the root's name nor every type
 * code. Broken texts, trees that a format cannot hold and failed file access must come back as an
 * empty or false result. The last test repeats the round trips at a size where order and repeated
 * names are hard to keep.
 */
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/PropertiesIO.h>

#include "support/LongAttributes.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ravelith;
namespace PD = Ravelith::PropertiesDetail;

namespace {

// Builds a tree in which the entries are chosen for what a writer or reader could lose: blanks at
// the ends, markup characters, empty values, line ends, defaults, type codes, attributes and
// repeated block names. The tests below rely on its three direct sub-blocks and on the second one
// holding type 2.
Properties richTree()
{
    Properties p("root");
    p.setAttribute("kind", "test");
    p.setParam("int", 7);
    p.setParam("vector", Eigen::Vector3d(1.5, -2, 3));
    p.setParam("spaces", std::string("  leading and trailing  "));
    p.setParam("markup", std::string("a<b & \"c\" 'd'>\nsecond line"));
    p.setParam("empty", std::string());
    // Carriage returns, which an XML reader turns into line feeds where they stand as themselves.
    p.setParam("line ends", std::string("windows\r\nold mac\rend"), std::string("\r"));
    p.setAttribute("ends", "\r\n");
    // Line feeds and tabs in names and default values, which a reader turns into blanks in an attribute's value.
    p.setParam("two\nlines\tname", std::string("v"), std::string("a\nb\tc"));
    // Values of blanks, tabs and line feeds alone, which a reader drops as the spacing between elements.
    p.setParam("separator", std::string("\t"));
    // Three entries made of spacing alone. The separators between list entries have to stay
    // distinct from the entries themselves, or the list would come back empty or with another
    // count.
    p.setParam("blanks", std::vector<std::string>{"  ", "\n", " \t\n "});
    p.setAttribute("indent", "    ");
    // Splitting at blanks would turn these three entries into a different list: "a b" would become
    // two and the empty one would vanish. The default is a list as well, so it needs the same
    // care.
    p.setParam("files", std::vector<std::string>{"a b", "", "c\r"}, std::vector<std::string>{"x"});
    p.setParam("mode", std::string("slow"), std::string("fast"));
    p.setParamType("mode", PD::Choice);
    p.setParamAttributes("mode", Properties::Attributes{{"values", "fast, slow"}, {"label", "Mode"}});
    Properties* first = p.addSubProperties("0");
    first->setParam("type", 1);
    first->addSubProperties("nested")->setParam("deep", 2.25);
    p.addSubProperties("0")->setParam("type", 2); // names may repeat
    p.addSubProperties("empty block");
    return p;
}

/// The text as any conforming XML reader sees it before it parses: every line end (CR LF or CR alone) a line feed, and
/// every line feed and tab in a tag's value in double quotes a blank. The reader here keeps them where they stand.
std::string asAConformingReaderSees(const std::string& xml)
{
    // Two flags follow the position: inTag holds from '<' to the closing '>', inValue between
    // double quotes inside a tag. Quotes in plain text are therefore ignored, and a '>' inside a
    // quoted value does not end the tag.
    std::string seen;
    bool inTag = false;
    bool inValue = false;
    for (size_t at = 0; at < xml.size(); ++at)
    {
        char c = xml[at];
        if (c == '\r')
        {
            // CR LF counts as one line end, so the CR is skipped and "a\r\nb" becomes "a\nb". The
            // bounds check covers a CR that is the last character.
            if (at + 1 < xml.size() && xml[at + 1] == '\n')
                ++at;
            // Done before the tag tracking below, so that a carriage return inside a quoted value
            // first becomes a line feed and then, like other line feeds there, a blank.
            c = '\n';
        }
        if (!inTag)
            inTag = c == '<';
        else if (c == '"')
            inValue = !inValue;
        else if (!inValue)
            inTag = c != '>';
        else if (c == '\n' || c == '\t')
            c = ' ';
        seen += c;
    }
    return seen;
}

} // namespace

TEST(PropertiesIO, TreesComeBackWithEverythingTheyHold)
{
    const Properties tree = richTree();
    // Both layouts have to give the same tree: the spacing that Indented adds between elements
    // must not leak into values.
    for (int format : {PropertiesIO::Indented, PropertiesIO::Compact})
    {
        // XML forbids two hyphens in a row inside a comment, so this third argument checks that
        // such a text still leaves the document readable.
        const std::string xml = PropertiesIO::toXML(tree, format, "made by -- a test");
        auto back = PropertiesIO::fromXML(xml);
        ASSERT_TRUE(back) << xml;
        EXPECT_EQ(back->name(), "root");
        EXPECT_TRUE(back->compareWith(tree, Properties::CompareEverything)) << xml;
        // The second reading goes through the normalised text. If it differs while the first one
        // matched, the writer left a line end or tab standing as itself where it needed a
        // character reference.
        const auto seen = PropertiesIO::fromXML(asAConformingReaderSees(xml));
        ASSERT_TRUE(seen) << xml;
        EXPECT_TRUE(seen->compareWith(tree, Properties::CompareEverything)) << xml;
        // Values are also checked against literals, so the test does not rest on compareWith
        // alone.
        EXPECT_EQ(back->paramText("spaces"), "  leading and trailing  ");
        EXPECT_EQ(back->paramText("markup"), "a<b & \"c\" 'd'>\nsecond line");
        std::vector<std::string> files;
        ASSERT_TRUE(back->param("files", files));
        EXPECT_EQ(files, (std::vector<std::string>{"a b", "", "c\r"}));
        EXPECT_EQ(back->paramText("line ends"), "windows\r\nold mac\rend");
        // Direct children only: "0", "0" and "empty block"; "nested" lies one level deeper. Index
        // 1 is the second "0", so its type 2 shows that equal names are neither merged nor
        // swapped.
        ASSERT_EQ(back->numSubProperties(), 3u);
        EXPECT_EQ(back->subProperties()[1]->paramOr("type", 0), 2);
    }
    // No name or value here holds a line feed, so a '\n' in the output can come only from the
    // layout.
    Properties plain("plain");
    plain.addSubProperties("0")->setParam("type", 1);
    EXPECT_EQ(PropertiesIO::toXML(plain, PropertiesIO::Compact).find('\n'), std::string::npos);
    EXPECT_NE(PropertiesIO::toXML(plain, PropertiesIO::Indented).find('\n'), std::string::npos);
}

TEST(PropertiesIO, FilesRoundTripAndFailuresAreReported)
{
    Filesystem::TemporaryDirectory dir;
    const Filesystem::Path path = dir.path() / "tree.xml";
    const Properties tree = richTree();
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, path, 0, ""));
    auto back = PropertiesIO::loadFromXML(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->compareWith(tree, Properties::CompareEverything));

    EXPECT_FALSE(PropertiesIO::loadFromXML(dir.path() / "missing.xml"));
    // The parent folders do not exist, so the file cannot be opened, and saving has to report that
    // instead of passing for success.
    EXPECT_FALSE(PropertiesIO::saveToXML(tree, dir.path() / "no" / "such" / "folder.xml"));
    // The device accepts the open but no byte: the failed write must not pass for success.
    if (Filesystem::Path("/dev/full").exists())
    {
        // On Linux a write to this device fails for lack of space, and with buffered output the
        // error may show only at the flush or close. The result has to take that into account.
        // Platforms without the device skip the check.
        EXPECT_FALSE(PropertiesIO::saveToXML(tree, "/dev/full"));
    }
}

TEST(PropertiesIO, MalformedTextsGiveNoTree)
{
    // Well-formed and balanced, 200 blocks deep and with names in place, so the nesting depth is
    // the one reason left to refuse it.
    std::string deep = "<propertyfile version=\"1\">";
    for (int i = 0; i < 200; ++i)
        deep += "<property name=\"x\">";
    for (int i = 0; i < 200; ++i)
        deep += "</property>";
    deep += "</propertyfile>";

    // Several cases leave out the version attribute, which the minimal text further down shows to
    // be optional, so they fail for the fault they carry. A parameter named twice in a block is
    // refused here, whereas the JSON reader lets a later member replace an earlier one.
    const std::vector<std::string> cases = {
        "",
        "not xml at all",
        "{\"frames\":1}",
        "<propertyfile version=\"1\"><property name=\"r\"><param name=\"a\">1</param>", // cut short
        "<other><property name=\"r\"/></other>",                                        // wrong root
        "<propertyfile version=\"1\"/>",                                                // no block
        "<propertyfile><property name=\"r\"/><property name=\"s\"/></propertyfile>",    // two roots
        "<propertyfile><property/></propertyfile>",                                     // block without name
        "<propertyfile><property name=\"r\"><param>1</param></property></propertyfile>",
        "<propertyfile><property name=\"r\"><param name=\"a\" type=\"x\">1</param></property></propertyfile>",
        "<propertyfile><property name=\"r\"><param name=\"a\">1</param><param name=\"a\">2</param></property>"
        "</propertyfile>",
        "<propertyfile><property name=\"r\"><unknown/></property></propertyfile>",
        deep,
    };
    for (const auto& text : cases)
        EXPECT_FALSE(PropertiesIO::fromXML(text)) << text;

    // The least that is accepted: no version, a type given as a number, and a child block without
    // content.
    auto minimal = PropertiesIO::fromXML("<propertyfile><property name=\"r\"><param name=\"a\" type=\"3\">5</param>"
                                         "<property name=\"0\"/></property></propertyfile>");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->paramOr("a", 0), 5);
    EXPECT_EQ(minimal->paramType("a"), PD::Integer);
    EXPECT_TRUE(minimal->subProperties("0"));
}

TEST(PropertiesIO, JsonTextReadsBackWhatItWrites)
{
    // The root's name has no place in the JSON text, so the tree read back has an empty name.
    Properties tree("ignored root name");
    tree.setParam("count", 7);
    tree.setParam("ratio", 2.25);
    tree.setParam("whole", 3.0);
    tree.setParam("enabled", true);
    // Beyond the non-ASCII letters, the quotes and the line feed have to be escaped; the check
    // below that the text holds no '\n' depends on it.
    tree.setParam("name", std::string("Leber – 肝臓 \"quoted\"\n"));
    // Has to be written with quotes. As a bare 5 it would come back as an integer, which the type
    // check below would catch.
    tree.setParam("number as text", std::string("5"));
    tree.setParam("empty", std::string());
    tree.setParam("files", std::vector<std::string>{"a b", "", "c"});
    tree.setParam("no files", std::vector<std::string>{});
    tree.setParam("spacing", std::vector<double>{1.5, -2, 1e-7});
    tree.setParam("vector", Eigen::Vector3d(1, 2, 3));
    tree.setParam("matrix", Eigen::Matrix3d::Identity().eval());
    tree.setParam("blank", std::string());
    // An empty value with the code None, in contrast to the empty text above. The JSON reader
    // gives this code to null, and the type check below expects it back.
    tree.setParamType("blank", PD::None);
    // Formatting this number anew from a double would give 1.5 and drop the trailing zero.
    tree.setParam("odd real", std::string("1.50"));
    tree.setParamType("odd real", PD::Real);
    // Added before "input" although it sorts after it, so sub-blocks have to keep their order of
    // insertion.
    tree.addSubProperties("z first")->setParam("k", 1);
    Properties* input = tree.addSubProperties("input");
    input->addSubProperties("nested")->setParam("deep", std::string("x"));
    // The second "input" directly follows the first. JSON brings blocks of one name together at
    // the place of the first, so the order of this tree survives the trip.
    tree.addSubProperties("input")->setParam("k", 2);
    tree.addSubProperties("empty block");

    // JSON has no comments, so the third argument is dropped, which the search for it below
    // confirms.
    const std::optional<std::string> text = PropertiesIO::saveToString(tree, PropertiesIO::Json, "not written");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_EQ(text->find("not written"), std::string::npos);
    auto back = PropertiesIO::loadFromString(*text, PropertiesIO::Json);
    ASSERT_TRUE(back) << *text;
    EXPECT_TRUE(back->compareWith(tree)) << *text;
    EXPECT_EQ(back->name(), "");
    // The default comparison above ignores type codes, so they are checked by name. Left out are
    // entries such as "vector", "matrix" and "whole", as the code read back is derived from the
    // JSON value and need not be the one set here.
    for (const char* name : {"count", "enabled", "name", "number as text", "files", "spacing", "blank"})
        EXPECT_EQ(back->paramType(name), tree.paramType(name)) << name;
    EXPECT_EQ(PropertiesIO::saveToString(*back, PropertiesIO::Json), text);

    // The XML formats go through the same pair of calls.
    const std::optional<std::string> xml = PropertiesIO::saveToString(tree, PropertiesIO::Compact, "made by a test");
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, PropertiesIO::toXML(tree, PropertiesIO::Compact, "made by a test"));
    // Written as Compact but read as Indented: for reading, either XML format accepts either
    // layout.
    auto fromXml = PropertiesIO::loadFromString(*xml, PropertiesIO::Indented);
    ASSERT_TRUE(fromXml);
    EXPECT_TRUE(fromXml->compareWith(tree, Properties::CompareEverything));
}

TEST(PropertiesIO, AnyJsonObjectReads)
{
    // Holds one member for each kind of JSON value, with 18446744073709551615, the largest
    // unsigned 64-bit number, as an integer that neither a signed 64-bit type nor a double can
    // hold exactly.
    const std::string text = R"({"threshold":0.5,"size":128,"big":18446744073709551615,"flag":false,"label":"liver",)"
                             R"("channels":null,"labels":["a","b"],"shape":[64,64,32],"spacing":[1,1.5],"none":[],)"
                             R"("mixed":[1,"a",null],"nested":[[1],[2]],"input":{"mean":0},)"
                             R"("heads":[{"k":1},{"k":2}],"":"empty key"})";
    auto tree = PropertiesIO::loadFromString(text, PropertiesIO::Json);
    ASSERT_TRUE(tree);
    struct Expected
    {
        const char* name;
        const char* value;
        int type;
    };
    // An array takes its code from its elements: texts give TextList, whole numbers IntegerVector,
    // and one fraction among them makes it RealVector. An empty array counts as TextList. Arrays
    // that are mixed or nested have no list code and are kept as their JSON text.
    for (const Expected& e : std::vector<Expected>{{"threshold", "0.5", PD::Real},
                                                   {"size", "128", PD::Integer},
                                                   {"big", "18446744073709551615", PD::Integer},
                                                   {"flag", "false", PD::Bool},
                                                   {"label", "liver", PD::Text},
                                                   {"channels", "", PD::None},
                                                   {"labels", "a b", PD::TextList},
                                                   {"shape", "64 64 32", PD::IntegerVector},
                                                   {"spacing", "1 1.5", PD::RealVector},
                                                   {"none", "", PD::TextList},
                                                   {"mixed", "[1,\"a\",null]", PD::Text},
                                                   {"nested", "[[1],[2]]", PD::Text},
                                                   {"", "empty key", PD::Text}})
    {
        EXPECT_EQ(tree->paramText(e.name), e.value) << e.name;
        EXPECT_EQ(tree->paramType(e.name), e.type) << e.name;
    }
    EXPECT_EQ(tree->paramOr("threshold", 0.0), 0.5);
    EXPECT_EQ(tree->paramOr("shape", std::vector<int>{}), (std::vector<int>{64, 64, 32}));
    // One block for "input" and two for "heads": an array of objects becomes one block per object,
    // each under the array's key.
    ASSERT_EQ(tree->numSubProperties(), 3u);
    // The fallback -1 tells a stored 0 from a missing parameter.
    EXPECT_EQ(tree->subProperties("input")->paramOr("mean", -1), 0);
    EXPECT_EQ(tree->subPropertiesNamed("heads").size(), 2u);
    EXPECT_EQ(tree->subPropertiesNamed("heads")[1]->paramOr("k", 0), 2);

    const std::optional<std::string> written = PropertiesIO::saveToString(*tree, PropertiesIO::Json);
    ASSERT_TRUE(written);
    auto again = PropertiesIO::loadFromString(*written, PropertiesIO::Json);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->compareWith(*tree, Properties::CompareTypes)) << *written;
}

TEST(PropertiesIO, JsonFailuresGiveNothing)
{
    std::string deep;
    // Valid JSON apart from its depth: 200 nested objects around a single 1.
    for (int i = 0; i < 200; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(200, '}');
    // The top level has to be an object with nothing after it, not even a second object or a
    // comment. The byte 0xff cannot occur in UTF-8.
    const std::vector<std::string> texts = {
        "", "[1]", "5", "null", "\"x\"", "{", "{} {}", "{\"a\":1} // comment", "<x/>", "{\"a\":\"\xff\"}", deep};
    for (const std::string& text : texts)
        EXPECT_FALSE(PropertiesIO::loadFromString(text, PropertiesIO::Json)) << text;
    // An empty object is a valid, empty tree, so "{}" with an unknown format further down fails
    // because of the format.
    EXPECT_TRUE(PropertiesIO::loadFromString("{}", PropertiesIO::Json));

    // A parameter and a sub-block of one name would both need the key "input" in the same JSON
    // object, so writing has to fail instead of losing one of them.
    Properties clash;
    clash.setParam("input", 1);
    clash.addSubProperties("input");
    EXPECT_FALSE(PropertiesIO::saveToString(clash, PropertiesIO::Json));
    Properties notUtf8;
    notUtf8.setParam("name", std::string("\xff"));
    EXPECT_FALSE(PropertiesIO::saveToString(notUtf8, PropertiesIO::Json));
    Properties tooDeep;
    // The pointer moves down with each new block, giving a chain of 100 blocks below the root,
    // which is deeper than the writer accepts.
    Properties* block = &tooDeep;
    for (int i = 0; i < 100; ++i)
        block = block->addSubProperties("a");
    EXPECT_FALSE(PropertiesIO::saveToString(tooDeep, PropertiesIO::Json));

    for (int unknown : {2, 4, -1})
    {
        EXPECT_FALSE(PropertiesIO::saveToString(clash, unknown));
        EXPECT_FALSE(PropertiesIO::loadFromString("{}", unknown));
    }
}

TEST(PropertiesIO, LargeTreesReadBackInOrder)
{
    // XML: 40,000 attributes of a block and of a parameter (names repeated), between sub-blocks.
    Properties tree("large");
    const Properties::Attributes pairs = addLongAttributeLists(tree, 40000);
    // Names run from "0" to "99" and each comes ten times; block 105 is named "5", for example.
    // The number in "i" makes a swapped pair visible.
    for (int i = 0; i < 1000; ++i)
        tree.addSubProperties(std::to_string(i % 100))->setParam("i", i);
    auto fromXml = PropertiesIO::fromXML(PropertiesIO::toXML(tree, PropertiesIO::Compact));
    ASSERT_TRUE(fromXml);
    EXPECT_TRUE(fromXml->compareWith(tree, Properties::CompareEverything));
    EXPECT_EQ(fromXml->paramAttributes("x"), pairs);

    // JSON: 50,000 parameters and 50,000 sub-blocks whose names come twice, scattered. The blocks of a name
    // follow each other, at the place of the first.
    Properties wide;
    for (int i = 0; i < 50000; ++i)
        wide.setParam("p" + std::to_string(i), i);
    // Block i is named by i * 7919 mod 25000: blocks i and i + 25000 share a name, first seen at block i.
    auto blockName = [](int i) { return "b" + std::to_string(int64_t(i) * 7919 % 25000); };
    // 7919 and 25000 have no common factor, so the first 25,000 blocks use every name once, in
    // scattered order: b0, b7919, b15838, b23757, b6676 and so on.
    for (int i = 0; i < 50000; ++i)
        wide.addSubProperties(blockName(i))->setParam("i", i);
    std::vector<int> order; // block numbers as they read back
    // Expected order 0, 25000, 1, 25001 and so on, since the later block of a name moves up behind
    // the first.
    for (int i = 0; i < 25000; ++i)
        order.insert(order.end(), {i, i + 25000});
    const std::optional<std::string> text = PropertiesIO::saveToString(wide, PropertiesIO::Json);
    ASSERT_TRUE(text);
    auto back = PropertiesIO::loadFromString(*text, PropertiesIO::Json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->numParams(), 50000u);
    EXPECT_EQ(back->paramOr("p49999", 0), 49999);
    const auto blocks = back->subProperties();
    ASSERT_EQ(blocks.size(), order.size());
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        // Asserting stops at the first wrong block instead of reporting thousands that follow from
        // it.
        ASSERT_EQ(blocks[k]->paramOr("i", -1), order[k]) << k;
        ASSERT_EQ(blocks[k]->name(), blockName(order[k])) << k;
    }
    EXPECT_EQ(PropertiesIO::saveToString(*back, PropertiesIO::Json), text);

    // A repeated name keeps its first place and takes its last value, in a long object as in a short one.
    for (int members : {3, 100000})
    {
        // With 3 members the loop writes m0, m2, m1 with the values 0, 1, 2, and the closing text
        // adds m0 with -1 and m1 with -2. The result has to be m0 = -1, m2 = 1, m1 = -2, in that
        // order.
        std::string objects = "{";
        for (int i = 0; i < members; ++i)
            objects += "\"m" + std::to_string(int64_t(i) * 7919 % members) + "\":{\"v\":" + std::to_string(i) + "},";
        objects += "\"m0\":{\"v\":-1},\"m1\":{\"v\":-2}}";
        auto read = PropertiesIO::loadFromString(objects, PropertiesIO::Json);
        ASSERT_TRUE(read);
        const auto subs = read->subProperties();
        ASSERT_EQ(subs.size(), size_t(members)) << members;
        for (int i = 0; i < members; ++i)
        {
            const int64_t name = int64_t(i) * 7919 % members;
            ASSERT_EQ(subs[size_t(i)]->name(), "m" + std::to_string(name));
            ASSERT_EQ(subs[size_t(i)]->paramOr("v", 0), name == 0 ? -1 : name == 1 ? -2 : i) << members;
        }
    }
}
