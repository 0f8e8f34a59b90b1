#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/PropertiesYAML.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Resource.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <yaml-cpp/yaml.h>

using namespace Ravelith;
namespace PD = Ravelith::PropertiesDetail;

namespace {
std::unique_ptr<Properties> read(const std::string& text)
{
    auto tree = PropertiesYAML::createFromString(text);
    EXPECT_NE(tree, nullptr) << text;
    return tree;
}

/// A repository of resources that serves texts by name while it lives.
struct ServedTexts : Resource::Repository
{
    ServedTexts() { Resource::addRepository(this); }
    std::string name() const override { return "TestYamlTexts"; }
    bool contains(const std::string_view& path) const override { return texts.count(std::string(path)) > 0; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        const auto found = texts.find(std::string(path));
        if (found == texts.end())
            return std::nullopt;
        return ByteBuffer(found->second.data(), found->second.size());
    }
    std::map<std::string, std::string> texts;
};

void expectRoundTrip(const Properties& tree)
{
    const std::string text = PropertiesYAML::saveToString(tree);
    auto back = PropertiesYAML::createFromString(text);
    ASSERT_NE(back, nullptr) << text;
    // A named root comes back as the only child of an unnamed tree.
    const Properties* compared = back.get();
    if (!tree.name().empty())
    {
        ASSERT_EQ(back->numSubProperties(), 1u) << text;
        compared = back->subProperties()[0];
        EXPECT_EQ(compared->name(), tree.name());
    }
    EXPECT_TRUE(compared->compareWith(tree)) << text << "\nwritten again:\n" << PropertiesYAML::saveToString(*compared);
}

/// What a tree read from a text holds, to compare two readings: the names, every parameter with its type, the form
/// the text wrote it in, its value and its items, and the blocks in order.
std::string readingOf(const Properties& tree, const std::string& indent = "")
{
    std::string out = indent + "[" + tree.name() + "]\n";
    for (const auto& [name, param] : tree.params())
    {
        out += indent + "  " + name + " (type " + std::to_string(param.type) + ", form " +
               std::to_string(int(param.form)) + "): " + param.value;
        for (const std::string& item : param.items)
            out += " |" + item;
        out += "\n";
    }
    for (const Properties* sub : tree.subProperties())
        out += readingOf(*sub, indent + "    ");
    return out;
}

/// Whether the tree or a block in it holds a parameter that the text wrote as a list.
bool holdsListValue(const Properties& tree)
{
    for (const auto& entry : tree.params())
        if (entry.second.form != PD::ValueForm::None)
            return true;
    const std::vector<const Properties*> subs = tree.subProperties();
    return std::any_of(subs.begin(), subs.end(), [](const Properties* sub) { return holdsListValue(*sub); });
}
} // namespace

TEST(PropertiesYAML, GoldenExample)
{
    Properties tree;
    tree.setParam("alpha", 1);
    tree.setParam("empty", std::string());
    tree.setParam("names", std::vector<std::string>{"a", "b"});
    tree.addSubProperties("Resample")->setParam("factor", 2);
    tree.addSubProperties("Flip");
    const std::string expected = "alpha: 1\n"
                                 "empty: \"\"\n"
                                 "names: [a, b]\n"
                                 "__subProps__:\n"
                                 "    - Resample:\n"
                                 "        factor: 2\n"
                                 "    - Flip\n";
    EXPECT_EQ(PropertiesYAML::saveToString(tree), expected);

    auto back = read(expected);
    EXPECT_TRUE(back->compareWith(tree));
    EXPECT_EQ(back->paramType("names"), PD::TextList);
    EXPECT_EQ(PropertiesYAML::saveToString(*back), expected);
}

TEST(PropertiesYAML, ListRule)
{
    // The form keeps what the text wrote where the stored value no longer shows it: a list, and a list that holds
    // lists.
    using Form = PD::ValueForm;
    struct Case
    {
        std::string value;
        bool isList;
        std::string text;
        std::vector<std::string> items;
        Form form;
    };
    const std::vector<Case> cases = {
        {"[1, 2.5, -3]", false, "1 2.5 -3", {}, Form::List},
        {"[[1, 2], [3, 4]]", false, "[[1, 2], [3, 4]]", {}, Form::NestedList},
        {"[1, [2, 3]]", false, "1 2 3", {}, Form::NestedList},
        {"[[1, 2], 3]", false, "[[1, 2], 3]", {}, Form::NestedList},
        {"[]", false, "", {}, Form::List},
        {"[a, b, [c, ~]]", true, "", {"a", "b", "c"}, Form::NestedList},
        {"[1, x]", true, "", {"1", "x"}, Form::List},
        {"['1 2', 3]", false, "12 3", {}, Form::List},
        {"'[1, 2]'", false, "[1, 2]", {}, Form::None},
    };
    for (const auto& c : cases)
    {
        auto tree = read("k: " + c.value);
        ASSERT_TRUE(tree->contains("k")) << c.value;
        EXPECT_EQ(tree->paramForm("k"), c.form) << c.value;
        if (c.isList)
        {
            EXPECT_EQ(tree->paramType("k"), PD::TextList) << c.value;
            EXPECT_EQ(tree->paramOr("k", std::vector<std::string>()), c.items) << c.value;
        }
        else
        {
            EXPECT_NE(tree->paramType("k"), PD::TextList) << c.value;
            EXPECT_EQ(*tree->paramText("k"), c.text) << c.value;
        }
    }
}

TEST(PropertiesYAML, FlowListsWrappedOverLinesAreValues)
{
    // A list in brackets that starts on its key's line is the key's value wherever its items fall, as writers wrap
    // long lines (PyYAML at 80 columns); a block list stays a block, and so do a list that holds a block and one
    // that starts below its key. Each text reads as the one beside it, which writes out what its aliases name.
    struct Case
    {
        std::string text;
        std::string sameAs;
        bool value; ///< whether k is a parameter, of the tree or of its one block
    };
    const std::vector<Case> cases = {
        {"k: [1, 2,\n  3]\n", "k: [1, 2, 3]\n", true},
        {"k: [\n  a, b]\n", "k: [a, b]\n", true},
        {"x: 0\nk: [[1, 2],\n  [3, 4]]\n", "x: 0\nk: [[1, 2], [3, 4]]\n", true},
        {"k: [[1,\n  2], x, ~]\n", "k: [[1, 2], x, ~]\n", true},
        // a flow block wrapped before its key, one key or several
        {"- Op: {\n    k: [a,\n      b]}\n", "- Op: {k: [a, b]}\n", true},
        {"- Op: {j: 1,\n    k: [\n      1, 2]}\n", "- Op: {j: 1, k: [1, 2]}\n", true},
        {"k: &a\n  - x\n", "k:\n  - x\n", false},
        {"k: !!seq\n  - x\n  - y\n", "k:\n  - x\n  - y\n", false},
        {"k: [a,\n  {b: 1}]\n", "k:\n  - a\n  - b: 1\n", false},
        {"k:\n  [a, b]\n", "k:\n  - a\n  - b\n", false},
        // PyYAML's dumps of a list used twice: an alias on its key's line of a list in brackets that starts on its
        // anchor's line (wrapped or not, in a flow block or not, as an item of a list) is that list; an alias of a
        // block list or of a mapping, and one below its key, read as the node written there
        {"j: &id001 [image]\nk: *id001\n", "j: [image]\nk: [image]\n", true},
        {"j: &id001 [1, 2,\n  3]\nk: *id001\n", "j: [1, 2, 3]\nk: [1, 2, 3]\n", true},
        {"j: &id001 [\n  a, b]\nk: *id001\n", "j: [a, b]\nk: [a, b]\n", true},
        {"j: &id001 []\nk: *id001\n", "j: []\nk: []\n", true},
        {"- Op: {j: &id001 [a,\n      b], k: *id001}\n", "- Op: {j: [a, b], k: [a, b]}\n", true},
        {"- Op: {j: &id001 [1.5, 1.5, 1.5],\n    k: *id001}\n", "- Op: {j: [1.5, 1.5, 1.5], k: [1.5, 1.5, 1.5]}\n",
         true},
        {"j: &id001 [1, 2]\nk: [*id001, *id001]\n", "j: [1, 2]\nk: [[1, 2], [1, 2]]\n", true},
        {"j: &id001 [a,\n  b]\nk: [x,\n  *id001]\n", "j: [a, b]\nk: [x, [a, b]]\n", true},
        {"k: [&id001 [1, 2], *id001]\n", "k: [[1, 2], [1, 2]]\n", true},
        {"j: &s a\nk: [*s, b]\n", "j: a\nk: [a, b]\n", true},
        {"j: &id001\n- a\nk: *id001\n", "j:\n- a\nk:\n- a\n", false},
        {"j: &id001\n- a\nk: [*id001]\n", "j:\n- a\nk:\n- - a\n", false},
        {"j: &m {a: 1}\nk: *m\n", "j: {a: 1}\nk: {a: 1}\n", false},
        {"j: &id001 [a, {b: 1}]\nk: *id001\n", "j: [a, {b: 1}]\nk: [a, {b: 1}]\n", false},
        {"j: &id001 [a]\nk:\n  *id001\n", "j: [a]\nk:\n  [a]\n", false},
    };
    for (const Case& c : cases)
    {
        const auto tree = read(c.text);
        const auto same = read(c.sameAs);
        ASSERT_TRUE(tree && same) << c.text;
        EXPECT_EQ(readingOf(*tree), readingOf(*same)) << c.text;
        const Properties* holder = tree->numSubProperties() == 1 ? tree->subProperties()[0] : tree.get();
        EXPECT_EQ(tree->contains("k") || holder->contains("k"), c.value) << c.text << readingOf(*tree);
    }
}

TEST(PropertiesYAML, ARefusedAliasIsNamedInTheRefusal)
{
    // Where the key's line holds an alias that reads as a block, the refusal says what the alias names, not to write
    // on the key's line what is already there.
    struct Case
    {
        std::string text;
        ValueShape taken;
        std::string refusal;
    };
    const std::string words = "Parameter 'k' takes a list of words, not ";
    const std::vector<Case> cases = {
        {"j: &a\n- x\n- y\nk: *a\n", ValueShape::List,
         words + "a block (the alias names a list written one item a line, which reads as a block: write the list on "
                 "the key's line, k: [x, y])"},
        {"j: &a {x: 1}\nk: *a\n", ValueShape::List, words + "a block (the alias names a block)"},
        {"j: &a [x, {y: 1}]\nk: *a\n", ValueShape::One, words + "a block (the alias names a block)"},
        {"j: &a [x]\nk:\n  *a\n", ValueShape::List,
         words + "a block (an alias below its key reads as a block: write it on the key's line)"},
        {"j: &a\n- x: 1\n- y: 2\nk: *a\n", ValueShape::Block,
         "Parameter 'k' takes a list of words, not a list (the alias names keys each in a block of its own, which make "
         "a list: write them in one block, k: {x: 1, y: 2})"},
        {"j: &a\n- x\nk: *a\n", ValueShape::Blocks, ""},
        {"j: &a [x]\nk: *a\n", ValueShape::List, ""},
        // as the same keys written out
        {"j: 0\nk:\n- x\n- y\n", ValueShape::List,
         words + "a block (a list of one item a line reads as a block: write it on the key's line, k: [x, y])"},
        {"j: 0\nk: {x: 1}\n", ValueShape::List, words + "a block"},
    };
    for (const Case& c : cases)
    {
        const auto tree = read(c.text);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(ParameterDetail::wrongShapeMessage(*tree, "k", c.taken, "a list of words"), c.refusal) << c.text;
        // A copy keeps how the text wrote the block.
        EXPECT_EQ(ParameterDetail::wrongShapeMessage(Properties(*tree), "k", c.taken, "a list of words"), c.refusal);
    }
}

TEST(PropertiesYAML, AKeyGivenTwiceInOneMappingIsNamedAndItsLastValueTaken)
{
    Log::CaptureSink log;
    struct Case
    {
        std::string text;
        /// The key named, if any.
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a: 1\nb: 2\na: 3\n", "a"},
        {"Clip: {min: 0, max: 1, min: 3}\n", "min"},
        {"- batch:\n    batch_size: 2\n    batch_size: 3\n", "batch_size"},
        // Once in each of two mappings, a key is given once.
        {"- a: 1\n- a: 3\n", ""},
        {"x: {a: 3}\ny: {a: 3}\n", ""},
    };
    for (const Case& c : cases)
    {
        log.clear();
        const auto tree = read(c.text);
        ASSERT_NE(tree, nullptr) << c.text;
        const std::size_t named = log.count(": only its last value is used");
        EXPECT_EQ(named, c.named.empty() ? 0u : 1u) << c.text;
        if (!c.named.empty())
        {
            EXPECT_EQ(log.count("Parameter '" + c.named + "' is given more than once"), 1u) << c.text;
        }
    }
    // The warning names the lines of the key's entries.
    log.clear();
    ASSERT_NE(read("- batch:\n    batch_size: 2\n    drop_last: true\n    batch_size: 3\n"), nullptr);
    EXPECT_EQ(log.count("Parameter 'batch_size' is given more than once in one mapping (lines 2, 4): only its last "
                        "value is used"),
              1u);
    int a = 0;
    EXPECT_TRUE(read("a: 1\na: 3\n")->param("a", a));
    EXPECT_EQ(a, 3);
}

TEST(PropertiesYAML, AKeyGivenMoreThanOnceTakesItsLastValueWhateverTheShapeOfEach)
{
    // Every shape of value, each after every shape, in every kind of mapping: a file's top level (alone and beside
    // another key, which makes a single key holding a block the file's named root), a step of a list of steps, a
    // block inside a step and a flow mapping. The mapping reads as the same text with the earlier values left out,
    // and one warning names the key.
    struct Shape
    {
        std::string name;
        /// The value after "k:" at the indent of the key, its words marked by the number given.
        std::function<std::string(const std::string& indent, int mark)> text;
        bool flow;
    };
    const std::vector<Shape> shapes = {
        {"a value", [](const std::string&, int m) { return " " + std::to_string(m) + "\n"; }, true},
        {"nothing", [](const std::string&, int) { return "\n"; }, false},
        {"a flow list", [](const std::string&, int m) { return fmt::format(" [{}, {}]\n", m, m + 1); }, true},
        {"a flow block", [](const std::string&, int m) { return fmt::format(" {{x{}: {}}}\n", m, m); }, true},
        {"a block",
         [](const std::string& indent, int m) {
             return fmt::format("\n{}  x{}: {}\n{}  y: {}\n", indent, m, m, indent, m);
         },
         false},
        {"a list one item a line",
         [](const std::string& indent, int m) { return fmt::format("\n{}  - a{}\n{}  - b\n", indent, m, indent); },
         false},
        {"a list of steps",
         [](const std::string& indent, int m) {
             return fmt::format("\n{}  - Clip: {{min: {}}}\n{}  - MakeFloat: {{}}\n", indent, m, indent);
         },
         false},
        {"an alias of a block", [](const std::string&, int m) { return fmt::format(" *b{}\n", m); }, false},
    };
    // The anchors that the aliases name, in a mapping of their own before the one read.
    const std::string anchors = "anchors:\n  one: &b1 {p: 1}\n  two: &b2 {p: 2}\n  three: &b3 {p: 3}\n";
    struct Place
    {
        std::string name;
        /// The text of the mapping that holds the entries (each "k:" and its value, at the indent).
        std::function<std::string(const std::string& entries)> text;
        std::string indent;
        bool flow = false;
    };
    const std::vector<Place> places = {
        {"the top level alone", [&](const std::string& e) { return e; }, ""},
        {"the top level", [&](const std::string& e) { return anchors + e + "other: 0\n"; }, ""},
        {"a step", [&](const std::string& e) { return anchors + "steps:\n  - Step:\n" + e + "      other: 0\n"; },
         "      "},
        {"a block in a step",
         [&](const std::string& e) { return anchors + "steps:\n  - Step:\n      inner:\n" + e + "      other: 0\n"; },
         "        "},
        {"a flow mapping",
         [&](const std::string& e) { return anchors + "flow: {other: 0, " + e.substr(0, e.size() - 2) + "}\n"; }, "",
         true},
    };
    const auto entry = [](const Place& place, const Shape& shape, int mark) {
        if (place.flow)
            return "k:" + shape.text("", mark).substr(0, shape.text("", mark).size() - 1) + ", ";
        return place.indent + "k:" + shape.text(place.indent, mark);
    };
    Log::CaptureSink log;
    int cases = 0;
    for (const Place& place : places)
        for (const Shape& first : shapes)
            for (const Shape& last : shapes)
                for (const int times : {2, 3})
                {
                    if (place.flow && !(first.flow && last.flow))
                        continue;
                    // (the anchors stand beside the mapping, not in the file's top level alone)
                    if (place.name == "the top level alone" &&
                        (first.name.find("alias") != std::string::npos || last.name.find("alias") != std::string::npos))
                        continue;
                    std::string entries;
                    for (int t = 1; t < times; ++t)
                        entries += entry(place, first, t);
                    entries += entry(place, last, times);
                    const std::string text = place.text(entries);
                    const std::string alone = place.text(entry(place, last, times));
                    const std::string what = place.name + ", " + first.name + " then " + last.name + ":\n" + text;
                    log.clear();
                    const auto tree = PropertiesYAML::createFromString(text);
                    ASSERT_NE(tree, nullptr) << what;
                    EXPECT_EQ(log.count("Parameter 'k' is given more than once in one mapping (lines ",
                                        Log::Warning, "ML.PropertiesYAML"),
                              1u)
                        << what;
                    EXPECT_EQ(log.count("is given more than once"), 1u) << what;
                    log.clear();
                    const auto expected = PropertiesYAML::createFromString(alone);
                    ASSERT_NE(expected, nullptr) << alone;
                    EXPECT_TRUE(log.empty()) << alone;
                    EXPECT_EQ(readingOf(*tree), readingOf(*expected)) << what;
                    ++cases;
                }
    EXPECT_GT(cases, 200);

    // A block that stands keeps the form its text wrote (an alias), as the one alone does.
    const auto aliased = read("anchors:\n  one: &b1 {p: 1}\nk: {p: 0}\nk: *b1\nother: 0\n");
    ASSERT_EQ(aliased->subProperties().size(), 2u);
    EXPECT_EQ(aliased->subProperties("k")->blockForm(), PD::BlockForm::Alias);
}

TEST(PropertiesYAML, TextAfterTheFirstDocumentIsRefusedWhereItStarts)
{
    Filesystem::TemporaryDirectory dir;
    const std::filesystem::path folder = dir.path().string();
    const std::string second =
        "a second YAML document starts here; a file holds one document, and the text from here on "
        "would not be read";
    const std::string afterList = "the file's top-level list ends above this line, which is no item of it (an item "
                                  "starts with \"- \"), and the text from here on would not be read";
    const std::string afterEnd =
        "the file's YAML document ends with the \"...\" above, and the text from here on would not be read";
    const std::string afterValue = "the file's YAML document ends above this line, and the text from here on would "
                                   "not be read";
    struct Refused
    {
        std::string text;
        int line;
        std::string reason;
    };
    const std::vector<Refused> refused = {
        {"- MakeFloat: {}\n---\n- Resample:\n    resolution: [2, 2, 2]\n", 2, second},
        {"interpolationMode: 1\n---\ntargetMode: 1\n", 2, second},
        {"a: 1\n--- # more\nb: 2\n", 2, second},
        {"a: 1\n---\n~\n", 2, second},
        {"a: 1\n--- !!str\n", 2, second},
        {"a: 1\n--- &x\n", 2, second},
        {"a: 1\n---\n%YAML 1.2\n", 2, second},
        {"---\n---\na: 1\n", 2, second},
        // after a document of markers alone, the one that holds something
        {"a: 1\n---\n# nothing\n---\nb: 2\n", 4, second},
        // a second document that would not even parse
        {"- a\n---\n- [b\n", 2, second},
        {"- datalist:\n    path: list.txt\nbatch:\n  batch_size: 2\n", 3, afterList},
        {"- a\n- b\n# a comment\nc\n", 4, afterList},
        {"- a\n  - b\nc: 1\n", 3, afterList},
        {"a: 1\n...\nb: 2\n", 3, afterEnd},
        {"a: 1\n...\n\n# c\nb\n", 5, afterEnd},
        {"[a]\nb: 1\n", 2, afterValue},
        {"{a: 1}\n{b: 2}\n", 2, afterValue},
        {"\"x\"\ny\n", 2, afterValue},
        // tabs read as blanks
        {"a:\t1\n---\nb:\t2\n", 2, second},
    };
    // Markers alone end the document as the text would end without them.
    const std::vector<std::pair<std::string, std::string>> read = {
        {"- a\n---\n", "- a\n"},
        {"- a\n---", "- a\n"},
        {"- a\n...\n", "- a\n"},
        {"- a\n...\n# c\n\n", "- a\n"},
        {"- a\n--- # c\n...\n---\n", "- a\n"},
        {"---\na: 1\n", "a: 1\n"},
        {"---\na: 1\n...\n", "a: 1\n"},
        {"# a comment\n---\na: 1\n---\n# the end\n", "a: 1\n"},
        {"a: |\n  ---\n  x\nb: 1\n", "a: |\n  ---\n  x\nb: 1\n"},
    };
    // PyYAML, which reads one document per file as YAML defines it, refuses each text refused here too.
    std::ofstream(folder / "check.py") << R"(import pathlib, sys, yaml
for path in sorted(pathlib.Path(sys.argv[1]).glob('refused-*.yaml')):
    try:
        yaml.safe_load(path.read_text())
        print(path.name)
    except yaml.YAMLError:
        pass
)";
    ServedTexts served;
    Log::CaptureSink log;
    for (size_t c = 0; c < refused.size(); ++c)
    {
        const Refused& r = refused[c];
        const auto unread = PropertiesYAML::textAfterFirstDocument(r.text);
        ASSERT_TRUE(unread.has_value()) << r.text;
        EXPECT_EQ(unread->line, r.line) << r.text;
        EXPECT_EQ(unread->column, 1) << r.text;
        EXPECT_EQ(unread->reason, r.reason) << r.text;
        const std::string where = fmt::format("error at line {}, column 1: {}", r.line, r.reason);
        log.clear();
        EXPECT_EQ(PropertiesYAML::createFromString(r.text), nullptr) << r.text;
        EXPECT_EQ(log.count("Yaml Parse error: "), 1u) << r.text;
        EXPECT_EQ(log.count(where, Log::Error, "ML.PropertiesYAML"), 1u) << r.text;
        // A file and a resource are named.
        const std::string path = (folder / fmt::format("refused-{}.yaml", c)).string();
        std::ofstream(path, std::ios::binary) << r.text;
        log.clear();
        EXPECT_EQ(PropertiesYAML::createFromFile(path), nullptr) << r.text;
        EXPECT_EQ(log.count("Yaml Parse error in " + path + ": "), 1u) << r.text;
        EXPECT_EQ(log.count(where), 1u) << r.text;
        log.clear();
        EXPECT_EQ(PropertiesYAML::createFromResourceOrFile(path), nullptr) << r.text;
        EXPECT_EQ(log.count(where), 1u) << r.text;
        const std::string resource = fmt::format("refused-{}.yaml", c);
        served.texts[resource] = r.text;
        log.clear();
        EXPECT_EQ(PropertiesYAML::createFromResource(resource), nullptr) << r.text;
        EXPECT_EQ(log.count("Yaml Parse error in " + resource + ": "), 1u) << r.text;
        EXPECT_EQ(log.count(where), 1u) << r.text;
    }
    const std::string command = "/usr/bin/python3 '" + (folder / "check.py").string() + "' '" + folder.string() +
                                "' > '" + (folder / "read.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << ": needs /usr/bin/python3 with PyYAML";
    std::ifstream in(folder / "read.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "")
        << "PyYAML reads these";
    for (const auto& [text, as] : read)
    {
        log.clear();
        EXPECT_FALSE(PropertiesYAML::textAfterFirstDocument(text).has_value()) << text;
        const auto tree = PropertiesYAML::createFromString(text);
        ASSERT_NE(tree, nullptr) << text;
        EXPECT_TRUE(log.empty()) << text;
        EXPECT_EQ(readingOf(*tree), readingOf(*PropertiesYAML::createFromString(as))) << text;
    }
    // A first document that does not parse is its own error, told by the reader.
    EXPECT_FALSE(PropertiesYAML::textAfterFirstDocument("a: [1\n---\nb: 2\n").has_value());
    EXPECT_FALSE(PropertiesYAML::textAfterFirstDocument("").has_value());
    EXPECT_FALSE(PropertiesYAML::textAfterFirstDocument("# nothing\n").has_value());
}

TEST(PropertiesYAML, WhatNoTreeHoldsIsRefusedWhereItStartsByEveryReader)
{
    // A tree's keys are texts: a key written as a list or a block, or as an alias of one, is refused where it starts,
    // before any tree is built, whatever stands around it, so that neither it nor the entries after it are left out
    // of a tree that is read on. So is a merge key, which would be read as a key named "<<" and the keys it merges
    // left out, and a tag that the readers do not read, whose node would be read as if it had none.
    const std::string key = "a key that is a list or a block, which no reader reads (a key is one word or number)";
    const std::string merge =
        "a merge key (\"<<\"), which no reader reads: write the keys that it would merge in this mapping itself";
    const auto tagged = [](const std::string& what, const std::string& tag) {
        return fmt::format("a {} tagged {}, which no reader reads (the readers take the tags !!str, !!int, !!float, "
                           "!!bool and !!null of a value, !!seq of a list and !!map of a block)",
                           what, tag);
    };
    struct Case
    {
        std::string text;
        int line;
        int column;
        std::string reason;
    };
    const std::vector<Case> refused = {
        {"a: 1\n? [x, y]\n: 2\n", 2, 3, key},
        {"? [x, y]\n: 2\na: 1\n", 1, 3, key},
        {"- Clip:\n    ? {min: 0}\n    : 1\n    max: 1\n", 2, 7, key},
        {"- Clip:\n    {min: 0}: 1\n    max: 1\n", 2, 5, key},
        {"- [Clip]: {min: 0, max: 1}\n", 1, 3, key},
        {"a: {[x]: 1, b: 2}\n", 1, 5, key},
        {"? - x\n  - y\n: 1\n", 1, 3, key},
        {"? a: 1\n: 2\n", 1, 3, key},
        {"l: &l [x]\nb: 1\n*l : 2\n", 3, 1, key},
        {"m: &m {x: 1}\nb: {*m : 2}\n", 2, 5, key},
        {"base: &b {min: 0}\nClip:\n  <<: *b\n  max: 1\n", 3, 3, merge},
        {"- Clip: {max: 1, <<: {min: 0}}\n", 1, 18, merge},
        {"- Clip:\n    max: 1\n    <<: [{min: 0}]\n", 3, 5, merge},
        {"a:\n  !!merge <<: {min: 0}\n", 2, 3, merge},
        {"a: !foo 1\n", 1, 4, tagged("value", "!foo")},
        {"a: !foo\nb: 1\n", 1, 4, tagged("value", "!foo")},
        {"a: !!binary aGk=\n", 1, 4, tagged("value", "!!binary")},
        {"a: !!timestamp 2001-12-14\n", 1, 4, tagged("value", "!!timestamp")},
        {"a: [1, !!python/float 2]\n", 1, 8, tagged("value", "!!python/float")},
        {"a: !!str [x]\n", 1, 4, tagged("list", "!!str")},
        {"a: !foo [x]\n", 1, 4, tagged("list", "!foo")},
        {"a: !!set {x, y}\n", 1, 4, tagged("block", "!!set")},
        {"- !!omap\n  - a: 1\n", 1, 3, tagged("list", "!!omap")},
        {"%TAG !e! tag:example.com,2000:\n---\na: !e!x 1\n", 3, 4, tagged("value", "tag:example.com,2000:x")},
    };
    ServedTexts served;
    Log::CaptureSink log;
    for (size_t c = 0; c < refused.size(); ++c)
    {
        const Case& r = refused[c];
        SCOPED_TRACE(r.text);
        const auto beyond = PropertiesYAML::textBeyondLimits(r.text);
        ASSERT_TRUE(beyond.has_value());
        EXPECT_EQ(beyond->line, r.line);
        EXPECT_EQ(beyond->column, r.column);
        EXPECT_EQ(beyond->reason, r.reason);
        const std::string where = fmt::format("error at line {}, column {}: {}", r.line, r.column, r.reason);
        log.clear();
        EXPECT_EQ(PropertiesYAML::createFromString(r.text), nullptr);
        EXPECT_EQ(log.count("Yaml Parse error: "), 1u);
        EXPECT_EQ(log.count(where, Log::Error, "ML.PropertiesYAML"), 1u);
        EXPECT_EQ(log.count("Failed to create Properties"), 0u);
        const std::string resource = fmt::format("complex-key-{}.yaml", c);
        served.texts[resource] = r.text;
        log.clear();
        std::string refusal;
        EXPECT_EQ(PropertiesYAML::createFromResourceOrFile(resource, refusal), nullptr);
        EXPECT_NE(refusal.find(where), std::string::npos) << refusal;
        EXPECT_EQ(log.count("Yaml Parse error in " + resource + ": "), 1u);
    }
    // A key that is one value, whatever its style, tag or alias, is a key; a quoted "<<" is a key of that name; YAML's
    // own tags of a node's kind, and the one of a tuple that PyYAML writes, are read as the node's text, list or block.
    log.clear();
    for (const auto& [text, key] : std::vector<std::pair<std::string, std::string>>{
             {"? x\n: 1\n", "x"},
             {"? |-\n  x\n: 1\n", "x"},
             {"!!str 3: 1\n", "3"},
             {"s: &s x\n*s : 1\n", "x"},
             {"{\"x\": 1}\n", "x"},
             {"\"<<\": 1\nb: 2\n", "<<"},
             {"'<<': 1\nb: 2\n", "<<"},
             {"x: !!int \"1\"\n", "x"},
             {"x: ! 1\n", "x"},
             {"!!map {x: !!float 1}\n", "x"},
         })
    {
        const auto tree = PropertiesYAML::createFromString(text);
        ASSERT_NE(tree, nullptr) << text;
        EXPECT_EQ(tree->paramOr(key, 0), 1) << text;
    }
    for (const std::string text : {"x: !!seq [1, 2]\n", "x: !!python/tuple [1, 2]\n", "x: !!seq [!!int 1, 2]\n"})
    {
        const auto tree = PropertiesYAML::createFromString(text);
        ASSERT_NE(tree, nullptr) << text;
        EXPECT_EQ(tree->paramOr("x", std::string()), "1 2") << text;
    }
    EXPECT_TRUE(log.empty());
}

TEST(PropertiesYAML, PyYAMLDumpsOfTheShippedConfigurationsReadAsTheFiles)
{
    // PyYAML's dumps of every configuration that the repository ships, of a sequence whose steps share lists and of
    // one with keys given None, in each of its styles: flow lists wrapped at 80 columns (the default), everything in
    // flow style, and block style; in the first two with equal lists made one object, as configurations built in
    // Python use one list in several places, which PyYAML writes as an anchor and aliases of it; with a "---" before
    // the document, and with one before and a "..." after it; wrapped at 10 columns; with every list a tuple, which
    // `yaml.dump` tags "!!python/tuple"; and in its canonical form, every node tagged and quoted (None as
    // `!!null "null"`).
    Filesystem::TemporaryDirectory dir;
    const std::filesystem::path out = dir.path().string();
    const std::filesystem::path sample = RAVELITH_SAMPLE_DIR;
    std::ofstream(out / "dump.py") << R"(import json, pathlib, sys, yaml
source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
def shared(data, lists):
    if isinstance(data, dict):
        return {key: shared(value, lists) for key, value in data.items()}
    if isinstance(data, list):
        items = [shared(value, lists) for value in data]
        return lists.setdefault(json.dumps(items), items)
    return data
def tuples(data):
    if isinstance(data, dict):
        return {key: tuples(value) for key, value in data.items()}
    if isinstance(data, list):
        return tuple(tuples(value) for value in data)
    return data
steps = [{'NormalizePercentile': {'min_percentile': 0.01, 'max_percentile': 0.99, 'apply_to': ['image']}},
         {'ImageMath': {'formula': 'image=image*2', 'meta_data_from': 'image', 'apply_to': ['image']}},
         {'Resample': {'resolution': [2.0, 2.0, 2.0], 'apply_to': ['image']}},
         {'Resample': {'resolution': [2.0, 2.0, 2.0]}}]
(out / 'steps.yaml').write_text(yaml.safe_dump(steps, default_flow_style=None, sort_keys=False))
nones = [{'MakeFloat': None}, {'Clip': {'min': 0, 'max': 1, 'seed': None, 'apply_to': None}},
         {'Sequence': {'operations': [{'MakeFloat': None}], 'phase': None}}]
(out / 'nones.yaml').write_text(yaml.safe_dump(nones, default_flow_style=None, sort_keys=False))
configurations = [(path.stem, yaml.safe_load(path.read_text())) for path in sorted(source.glob('*.yaml'))]
for stem, data in configurations + [('steps', steps), ('nones', nones)]:
    (out / (stem + '.start.yaml')).write_text(yaml.safe_dump(data, explicit_start=True, default_flow_style=None, sort_keys=False))
    (out / (stem + '.canonical.yaml')).write_text(yaml.safe_dump(data, canonical=True, sort_keys=False))
    (out / (stem + '.tuples.yaml')).write_text(yaml.dump(tuples(data), default_flow_style=None, sort_keys=False))
    (out / (stem + '.narrow.yaml')).write_text(yaml.safe_dump(data, width=10, default_flow_style=None, sort_keys=False))
    (out / (stem + '.ended.yaml')).write_text(yaml.safe_dump(data, explicit_start=True, explicit_end=True,
                                                            allow_unicode=True, default_flow_style=None, sort_keys=False))
    for name, style in (('None', None), ('True', True), ('False', False)):
        text = yaml.safe_dump(data, default_flow_style=style, sort_keys=False)
        (out / (stem + '.' + name + '.yaml')).write_text(text)
        if style is not False:
            text = yaml.safe_dump(shared(data, {}), default_flow_style=style, sort_keys=False)
            (out / (stem + '.shared-' + name + '.yaml')).write_text(text)
)";
    const std::string command = "/usr/bin/python3 '" + (out / "dump.py").string() + "' '" + sample.string() + "' '" +
                                out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << command
        << ": needs /usr/bin/python3 with PyYAML (Debian's python3-yaml, which scripts/install-deps installs)";

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(sample))
        if (entry.path().extension() == ".yaml")
            files.push_back(entry.path());
    ASSERT_FALSE(files.empty()) << sample;
    files.push_back(out / "steps.yaml");
    files.push_back(out / "nones.yaml");
    for (const auto& file : files)
    {
        const auto original = PropertiesYAML::createFromFile(file.string());
        ASSERT_NE(original, nullptr) << file;
        for (const std::string style :
             {"None", "True", "False", "shared-None", "shared-True", "start", "canonical", "tuples", "narrow", "ended"})
        {
            const std::filesystem::path dump = out / (file.stem().string() + "." + style + ".yaml");
            const auto tree = PropertiesYAML::createFromFile(dump.string());
            ASSERT_NE(tree, nullptr) << dump;
            // Block style writes every list one item a line, and the canonical form every list on the line below its
            // key, which reads as a block of its items wherever it stands.
            if ((style == "False" || style == "canonical") && holdsListValue(*original))
                continue;
            std::ifstream in(dump);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(readingOf(*tree), readingOf(*original)) << file << ", default_flow_style=" << style << ":\n"
                                                              << text;
            // (the shipped files hold no two equal lists; the sequence's steps share two)
            if (file.stem() == "steps" && style.rfind("shared", 0) == 0)
            {
                EXPECT_NE(text.find("*id002"), std::string::npos) << text;
            }
        }
    }
}

TEST(PropertiesYAML, ReadingShapes)
{
    auto empty = read("");
    EXPECT_EQ(empty->name(), "null");
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(read("word")->name(), "word");

    // A single key holding a mapping names the tree itself.
    auto single = read("Model:\n  a: 1\n  b: 2\n");
    EXPECT_EQ(single->name(), "Model");
    EXPECT_EQ(single->paramOr("a", 0), 1);
    EXPECT_EQ(single->numSubProperties(), 0u);
    auto several = read("a: 1\nB:\n  c: 2\n");
    EXPECT_EQ(several->name(), "");
    EXPECT_EQ(several->subProperties("B")->paramOr("c", 0), 2);

    // Null values create nothing; block sequences become unnamed children named by scalar items.
    auto nulls = read("a:\nb: ~\nc: 1\n");
    EXPECT_EQ(nulls->paramNames(), (std::vector<std::string>{"c"}));
    auto block =
        read("x: 1\nops:\n  - Flip\n  - Resample:\n      factor: 2\n  - Crop:\n      size: 3\n      mode: a\n");
    const Properties* ops = block->subProperties("ops");
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(ops->numSubProperties(), 3u);
    EXPECT_EQ(ops->subProperties()[0]->name(), "Flip");
    EXPECT_EQ(ops->subProperties()[1]->name(), "Resample");
    EXPECT_EQ(ops->subProperties()[1]->paramOr("factor", 0), 2);
    // An element mapping of several entries is named by its first key, which also stays a child.
    EXPECT_EQ(ops->subProperties()[2]->name(), "Crop");

    // Tabs read as spaces, also inside quotes.
    auto tabs = read("k:\t\"a\tb\"\n");
    EXPECT_EQ(tabs->paramOr("k", std::string()), "a b");
}

TEST(PropertiesYAML, ErrorsAreLoggedAndNeverThrow)
{
    Log::CaptureSink sink;
    EXPECT_EQ(PropertiesYAML::createFromString("a: [1, 2\n"), nullptr);
    EXPECT_TRUE(sink.contains("Yaml Parse error: ", 4, "ML.PropertiesYAML"));

    // A node graph given as such keeps what reads before a key that no tree holds (a text is refused whole).
    auto partial = PropertiesYAML::createFromNode(YAML::Load("a: 1\n? [x, y]\n: 2\n"));
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->contains("a"));
    EXPECT_TRUE(sink.contains("Failed to create Properties from YAML:", 4));

    EXPECT_EQ(PropertiesYAML::createFromNode(YAML::Node()["missing"]), nullptr);
    EXPECT_EQ(PropertiesYAML::createFromFile("/nonexistent/file.yaml"), nullptr);
    EXPECT_TRUE(sink.contains("Couldn't open file /nonexistent/file.yaml\n", 4));
    sink.clear();
    EXPECT_EQ(PropertiesYAML::createFromResource("no/such/resource"), nullptr);
    EXPECT_TRUE(sink.contains("Couldn't open file Resource no/such/resource\n", 4));
    sink.clear();
    EXPECT_EQ(PropertiesYAML::createFromResource("no/such/resource", true), nullptr);
    EXPECT_EQ(PropertiesYAML::createFromResourceOrFile("no/such/resource"), nullptr);
    EXPECT_FALSE(sink.contains("Couldn't open file Resource"));
    EXPECT_TRUE(sink.contains("Couldn't open file no/such/resource\n"));
}

namespace {
class YamlResource : public Resource::Repository
{
public:
    YamlResource() { Resource::addRepository(this); }
    std::string name() const override { return "TestYaml"; }
    bool contains(const std::string_view& path) const override { return path == "cfg.yaml"; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        if (!contains(path))
            return std::nullopt;
        const std::string text = "from: resource\n";
        return ByteBuffer(text.data(), text.size());
    }
};
} // namespace

TEST(PropertiesYAML, FilesAndResources)
{
    Filesystem::TemporaryDirectory dir;
    Properties tree;
    tree.setParam("from", std::string("file"));
    const std::string path = (dir.path() / "cfg.yaml").string();
    ASSERT_TRUE(PropertiesYAML::saveToFile(tree, path));
    EXPECT_EQ(PropertiesYAML::createFromFile(path)->paramOr("from", std::string()), "file");
    EXPECT_EQ(PropertiesYAML::createFromResourceOrFile(path)->paramOr("from", std::string()), "file");

    YamlResource resource;
    EXPECT_EQ(PropertiesYAML::createFromResourceOrFile("cfg.yaml")->paramOr("from", std::string()), "resource");
    EXPECT_EQ(PropertiesYAML::createFromResource("TestYaml/cfg.yaml")->paramOr("from", std::string()), "resource");
}

TEST(PropertiesYAML, RoundTripTable)
{
    std::vector<Properties> trees;
    {
        Properties t;
        t.setParam("i", 3);
        t.setParam("neg", -2.5);
        t.setParam("flag", true);
        t.setParam("text", std::string("plain words here"));
        t.setParam("empty", std::string());
        trees.push_back(t);
    }
    {
        Properties t;
        t.setParam("vec", Eigen::Vector3d(1, 2.5, -3));
        t.setParam("ints", std::vector<int>{1, 2, 3});
        t.setParam("names", std::vector<std::string>{"image", "label map"});
        t.setParam("none", std::vector<std::string>{});
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(0, 3) = 12.5;
        t.setParam("matrix", m);
        t.setParam("nested", std::string("[[1, 2], [3, 4]]"));
        trees.push_back(t);
    }
    {
        Properties t("Sequence");
        t.addSubProperties("Op")->setParam("k", 1);
        t.addSubProperties("Op")->setParam("k", 2);
        Properties* inner = t.addSubProperties("Group");
        inner->setParam("x", 1);
        inner->addSubProperties("Leaf")->setParam("y", std::string("z"));
        inner->addSubProperties("Bare");
        trees.push_back(t);
    }
    {
        // Awkward texts are quoted so that they come back unchanged, as values, list items, keys and block names.
        Properties t;
        const std::vector<std::string> awkward = {
            "a: b",      "[x",          "{y",   "#z",    "&a",       "*b",   "!c",
            "|d",        ">e",          "'f",   "\"g",   "%h",       "@i",   "`j",
            "- k",       "null",        "~",    "ends:", " padded ", "x #y", "back\\slash \"q\"",
            "tab\there", "\ttab first", "<<",   "]l",    "}m",       ",n",   "o?",
            "?p",        "--- q",       "... r"};
        Properties names;
        for (size_t i = 0; i < awkward.size(); ++i)
        {
            t.setParam("v" + std::to_string(i), awkward[i]);
            names.setParam(awkward[i], std::vector<std::string>{awkward[i], "x"});
            names.addSubProperties(awkward[i])->setParam("k", int(i));
        }
        trees.push_back(names);
        t.setParam("items", std::vector<std::string>{"a, b", "c]", "[d", "", "null", "e: f", "tab\tin item"});
        t.setParam("key\twith tab", 1);
        t.addSubProperties("block\tname")->setParam("k", 1);
        // A plain "<<" is a merge key, which the readers refuse: one written as a key is quoted.
        t.setParam("<<", 2);
        t.addSubProperties("<<")->setParam("<<", std::string("<<"));
        trees.push_back(t);
    }
    // A key that opens the text with a byte-order mark.
    for (const std::string mark : {"\xef\xbb\xbf", "\xff\xfe"})
    {
        trees.emplace_back();
        trees.back().setParam(mark + "key", 1);
    }
    for (const auto& tree : trees)
        expectRoundTrip(tree);

    // Ordinary values stay plain.
    Properties plain;
    plain.setParam("path", std::string("/data/a-b_c.nii.gz"));
    plain.setParam("sentence", std::string("It's fine: really"));
    EXPECT_EQ(PropertiesYAML::saveToString(plain), "path: /data/a-b_c.nii.gz\nsentence: \"It's fine: really\"\n");
}

TEST(PropertiesYAML, AValueReadIsWrittenBackAsTheValueItWasAlsoWhereAnObjectKeepsItAsGiven)
{
    // Each value as a file gives it, and where its reading is not the one of the text (a list that holds lists whose
    // first item is none, flattened), the form it reads back in. Written again, alone or as a key that an object keeps
    // as it was given (withKeysGiven, as `keys` prints it), it reads back as it was read.
    using Form = PD::ValueForm;
    struct Case
    {
        std::string value;
        std::optional<Form> formAgain = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"[4, 3, 2]"},       {"[1, 2.5, -3]"},       {"[1e-3, -.5]"},         {"[7]"},
        {"[]"},              {"[[1, 2], [3, 4]]"},   {"[[1, 2], 3]"},         {"[1, [2, 3]]", Form::List},
        {"[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"},         {"['1 2', 3]"},
        {"[a, b]"},          {"[image, 'label map', 'c, d', 'e: f', '']"},    {"[1, x]"},
        {"[a, b, [c, ~]]", Form::List},              {"'[1, 2]'"},            {"4 3 2"},
        {"plain words"},     {"'a: b'"},             {"'x #y'"},              {"\"tab\there\""},
        {"''"},              {"zero"},               {"GPUIfOpenGl"},         {"true"},
        {"-0.25"},           {".inf"},               {"'null'"},              {"\"[x\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        const auto block = read("k: " + c.value);
        ASSERT_TRUE(block && block->contains("k"));
        Properties expected = *block;
        if (c.formAgain)
            expected.setParamForm("k", *c.formAgain);
        Properties configuration;
        configuration.setParam("other", 1);
        const Properties kept = ML::withKeysGiven(configuration, *block, {"k"});
        for (const Properties* written : {static_cast<const Properties*>(block.get()), &kept})
        {
            const std::string text = PropertiesYAML::saveToString(*written);
            const auto back = read(text);
            ASSERT_TRUE(back && back->contains("k")) << text;
            back->removeParam("other");
            EXPECT_EQ(readingOf(*back), readingOf(expected)) << text;
        }
    }
}

TEST(PropertiesYAML, AliasExpansionIsBounded)
{
    // A few aliases read as copies of their anchor.
    auto shared = read("base: &b\n    x: 1\n    y: [1, 2]\nfirst: *b\nsecond: *b\nlist: &l [a, b]\nagain: *l\n");
    for (const char* name : {"base", "first", "second"})
    {
        ASSERT_NE(shared->subProperties(name), nullptr) << name;
        EXPECT_EQ(shared->subProperties(name)->paramOr("x", 0), 1) << name;
        EXPECT_EQ(*shared->subProperties(name)->paramText("y"), "1 2") << name;
    }
    // (an alias on its key's line of a list in brackets is that list)
    std::vector<std::string> again;
    EXPECT_TRUE(shared->param("again", again));
    EXPECT_EQ(again, (std::vector<std::string>{"a", "b"}));

    // levels of aliases, each naming the level below `width` times
    auto aliasLevels = [](int levels, int width) {
        std::string text = "l0: &l0 [x]\n";
        for (int level = 1; level <= levels; ++level)
        {
            const std::string below = "*l" + std::to_string(level - 1);
            text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + below;
            for (int i = 1; i < width; ++i)
                text += ", " + below;
            text += "]\n";
        }
        return text;
    };
    // anchors that each nest the one before 100 levels deeper: few nodes, deep nesting
    auto deepChain = [](int anchors) {
        std::string text = "d0: &d0 x\n";
        for (int a = 1; a <= anchors; ++a)
            text += "d" + std::to_string(a) + ": &d" + std::to_string(a) + " " + std::string(100, '[') + "*d" +
                    std::to_string(a - 1) + std::string(100, ']') + "\n";
        return text;
    };

    // a quoted scalar of 64 KiB under an anchor, then a list of that many aliases of it
    const std::string longScalar(64 << 10, 's');
    auto aliasesOfLongScalar = [&](int aliases) {
        std::string text = "a: &x \"" + longScalar + "\"\nb:\n";
        for (int i = 0; i < aliases; ++i)
            text += "  - *x\n";
        return text;
    };

    struct Case
    {
        std::string name;
        std::string text;
        std::string reason;
    };
    const std::vector<Case> refused = {
        {"a long scalar under 99990 aliases", aliasesOfLongScalar(99990), "aliases expand to more than 33554432 bytes"},
        {"a long scalar under 600 aliases", aliasesOfLongScalar(600), "aliases expand to more than 33554432 bytes"},
        {"nine levels of nine", aliasLevels(9, 9), "aliases expand to more than 100000 nodes"},
        {"six levels of nine", aliasLevels(6, 9), "aliases expand to more than 100000 nodes"},
        {"deep chain", deepChain(4), "nested deeper than 400 levels"},
        {"alias inside its anchor", "a: &a [1, *a]\n", "alias refers to a node that contains it"},
    };
    Log::CaptureSink sink;
    for (const auto& c : refused)
    {
        sink.clear();
        EXPECT_EQ(PropertiesYAML::createFromString(c.text), nullptr) << c.name;
        EXPECT_TRUE(sink.contains("Yaml Parse error: ", Log::Error, "ML.PropertiesYAML")) << c.name;
        EXPECT_TRUE(sink.contains(c.reason)) << c.name;
    }

    // Just within the bounds, the expansion is read in full (a list of lists of the 9^4 items).
    auto wide = read(aliasLevels(4, 9));
    std::vector<std::string> items;
    EXPECT_TRUE(wide->param("l4", items));
    EXPECT_EQ(items.size(), 6561u);
    EXPECT_EQ(wide->paramForm("l4"), PD::ValueForm::NestedList);
    EXPECT_NE(read(deepChain(3)), nullptr);

    // A few aliases of a long scalar are copies of it.
    auto few = read(aliasesOfLongScalar(3));
    EXPECT_EQ(*few->paramText("a"), longScalar);
    ASSERT_NE(few->subProperties("b"), nullptr);
    EXPECT_EQ(few->subProperties("b")->numSubProperties(), 3u);
}

TEST(PropertiesYAML, ATextNestedTooDeepIsRefusedAtTheNodeThatGoesDeeperByEveryReader)
{
    // Each shape of nesting, `levels` deep (the document's node at level 1, the value at the bottom at the last), and
    // where the node one level below the limit stands: every reader refuses the text there, however much deeper it
    // goes, and reads it whole at the limit. The parser's own bound (499 levels, as "bad file") is never reached.
    constexpr int limit = PropertiesYAML::maxNesting;
    const auto repeated = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    struct Shape
    {
        std::string name;
        std::function<std::string(int levels)> text;
        int line, column; // of the node at level limit + 1
        int farLevels = 10000;
    };
    const std::vector<Shape> shapes = {
        {"lists in brackets",
         [&](int levels) { return repeated("[", levels - 1) + "x" + repeated("]", levels - 1) + "\n"; }, 1, limit + 1},
        // a mapping's key stands a level below it, as its value does
        {"mappings in braces",
         [&](int levels) { return repeated("{a: ", levels - 1) + "x" + repeated("}", levels - 1) + "\n"; }, 1,
         4 * (limit - 1) + 2},
        {"lists one item a line", [&](int levels) { return repeated("- ", levels - 1) + "x\n"; }, 1, 2 * limit + 1},
        {"mappings by indentation",
         [](int levels) {
             std::string text;
             for (int i = 0; i < levels - 1; ++i)
                 text += std::string(size_t(i), ' ') + "a:\n";
             return text + std::string(size_t(levels - 1), ' ') + "x\n";
         },
         limit, limit, limit + 20},
        // under a step of a sequence file: a list, a mapping, the step's mapping, then the value's lists
        {"a value of a step",
         [&](int levels) {
             return "- Clip:\n    min: " + repeated("[", levels - 4) + "1" + repeated("]", levels - 4) + "\n";
         },
         2, 9 + (limit - 2)},
        // an alias at level 152 (in 150 lists) of a list written within the limit: refused where the alias stands
        {"an alias expanded",
         [&](int levels) {
             const int inner = levels - 152;
             return "a: &a " + repeated("[", inner) + "x" + repeated("]", inner) + "\nb: " + repeated("[", 150) + "*a" +
                    repeated("]", 150) + "\n";
         },
         2, 154, 152 + limit - 2},
    };

    ServedTexts served;
    Filesystem::TemporaryDirectory dir;
    // Every entry point of the reader on one text: the tree (or none) and the refusal it names, where it tells one.
    struct Reader
    {
        std::string name;
        std::function<bool(const std::string& text, const std::string& file, std::string& refusal)> reads;
    };
    const std::vector<Reader> readers = {
        {"a text", [](const std::string& text, const std::string&,
                      std::string&) { return PropertiesYAML::createFromString(text) != nullptr; }},
        {"a file", [](const std::string&, const std::string& file,
                      std::string&) { return PropertiesYAML::createFromFile(file) != nullptr; }},
        {"a resource",
         [&](const std::string& text, const std::string&, std::string&) {
             served.texts["deep.yaml"] = text;
             return PropertiesYAML::createFromResource("deep.yaml") != nullptr;
         }},
        {"a resource or file", [](const std::string&, const std::string& file,
                                  std::string&) { return PropertiesYAML::createFromResourceOrFile(file) != nullptr; }},
        {"a resource or file, with the refusal",
         [](const std::string&, const std::string& file, std::string& refusal) {
             return PropertiesYAML::createFromResourceOrFile(file, refusal) != nullptr;
         }},
    };

    Log::CaptureSink log;
    for (const Shape& shape : shapes)
        for (const int levels : {limit, limit + 1, shape.farLevels})
        {
            SCOPED_TRACE(fmt::format("{}, {} levels", shape.name, levels));
            const std::string text = shape.text(levels);
            const std::string file = (dir.path() / "deep.yaml").string();
            std::ofstream(file, std::ios::binary) << text;
            const bool within = levels <= limit;
            const auto beyond = PropertiesYAML::textBeyondLimits(text);
            ASSERT_EQ(beyond.has_value(), !within);
            const std::string where = fmt::format("error at line {}, column {}: nested deeper than {} levels",
                                                  shape.line, shape.column, limit);
            if (beyond)
            {
                EXPECT_EQ(beyond->line, shape.line);
                EXPECT_EQ(beyond->column, shape.column);
                EXPECT_EQ(beyond->reason, fmt::format("nested deeper than {} levels", limit));
            }
            for (const Reader& reader : readers)
            {
                SCOPED_TRACE(reader.name);
                log.clear();
                std::string refusal = "not told";
                EXPECT_EQ(reader.reads(text, file, refusal), within);
                if (within)
                {
                    EXPECT_TRUE(log.empty());
                    continue;
                }
                EXPECT_EQ(log.count("Yaml Parse error"), 1u);
                EXPECT_EQ(log.count(where, Log::Error, "ML.PropertiesYAML"), 1u);
                EXPECT_FALSE(log.contains("bad file"));
                if (reader.name == "a file")
                {
                    EXPECT_TRUE(log.contains("Yaml Parse error in " + file + ": yaml-cpp: " + where));
                }
                if (refusal != "not told")
                {
                    EXPECT_EQ(refusal, "yaml-cpp: " + where);
                }
            }
        }
    // A text that the reader reads leaves no refusal from an earlier one.
    const std::string file = (dir.path() / "fine.yaml").string();
    std::ofstream(file) << "a: [1]\n";
    std::string refusal = "not told";
    EXPECT_NE(PropertiesYAML::createFromResourceOrFile(file, refusal), nullptr);
    EXPECT_EQ(refusal, "");
}
