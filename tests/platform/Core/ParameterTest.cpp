/*
 * Tests how parameters take values from Properties, write them back, signal changes and refuse
 * what they cannot hold. The usual path is to put a value under a key, call configure, and check
 * both its result and the value held afterwards, which has to be the old one after a refusal.
 * Later tests also check the message for a value of the wrong shape. Configurable is tested
 * through Widget, whose members register with it as they are constructed. Tests build their own
 * objects; the settings test also writes to a store that outlives them, and removes its keys at
 * the end.
 */
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Settings.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Ravelith;

namespace {
// Four parameters of different types, registered through the this pointer in the order they are
// declared; tests count them and expect count at index 0.
class Widget : public Configurable
{
public:
    Parameter<int> count{"count", 3, this};
    // The third argument is a default apart from the starting value. The other members are given
    // none, which is why configureDefaults brings scale back to 1.0 but leaves count alone.
    Parameter<double> scale{"scale", 1.0, 1.0, this};
    Parameter<std::vector<double>> weights{"weights", {1.0, 2.0}, this};
    Parameter<std::string> mode{"mode", "fast", this};
};
} // namespace

TEST(Parameter, ChangeSignalFiresOnlyOnRealChanges)
{
    Parameter<double> p("x", 0.0);
    int changes = 0;
    p.signalChanged.connect([&] { ++changes; });
    p = 0.0;
    // Negative zero compares equal to 0.0, so this is no change either.
    p = -0.0;
    EXPECT_EQ(changes, 0);
    p = 1.5;
    EXPECT_EQ(changes, 1);
    // NaN is unequal to everything, itself included, so both assignments count as changes: 1 + 2 =
    // 3.
    p = std::numeric_limits<double>::quiet_NaN();
    p = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(changes, 3);

    Parameter<std::vector<float>> v("v", {1.f, 2.f});
    int vChanges = 0;
    v.signalChanged.connect([&] { ++vChanges; });
    v = std::vector<float>{1.f, 2.f};
    EXPECT_EQ(vChanges, 0);
    // One changed element is a change, and so is a shorter vector whose elements match the start
    // of the old one.
    v = std::vector<float>{1.f, 3.f};
    v = std::vector<float>{1.f};
    EXPECT_EQ(vChanges, 2);
}

TEST(Parameter, ConfigureReadsNameThenDeprecatedNamesInOrder)
{
    Parameter<int> p("size", 1);
    p.addDeprecatedName("old_size");
    p.addDeprecatedName("older_size");
    // The same Properties gains keys as the test goes on: older_size, then old_size, then size.
    // Each new key outranks the ones before it, so the value read goes 5, 6, 7 while the
    // lower-ranked keys stay in place.
    Properties props;
    props.setParam("older_size", 5);
    Log::CaptureSink sink;
    EXPECT_TRUE(p.configure(&props));
    EXPECT_EQ(p.value(), 5);
    EXPECT_TRUE(sink.contains("Using deprecated parameter name 'older_size'. Please use: 'size' instead.", 3,
                              "Core.Parameter"));
    props.setParam("old_size", 6);
    EXPECT_TRUE(p.configure(&props));
    EXPECT_EQ(p.value(), 6);
    props.setParam("size", 7);
    EXPECT_TRUE(p.configure(&props));
    EXPECT_EQ(p.value(), 7);
    // A present key that does not read as the type goes on to the deprecated names.
    props.setParam("size", std::string("seven"));
    EXPECT_TRUE(p.configure(&props));
    EXPECT_EQ(p.value(), 6);
    // With no deprecated key to fall back on, the unreadable text makes configure fail, and the 6
    // from the step before has to survive.
    Properties unreadable;
    unreadable.setParam("size", std::string("seven"));
    EXPECT_FALSE(p.configure(&unreadable));
    EXPECT_EQ(p.value(), 6);
    // Null properties count as success for a single parameter, while Configurable::configure
    // returns false for null.
    EXPECT_TRUE(p.configure(nullptr));
}

TEST(Parameter, ConfigurationWritesValueDefaultTypeAndAttributes)
{
    // The value is 2 and the default 0, different on purpose: were they equal, the test could not
    // tell whether configuration mixed them up.
    Parameter<int> p("level", 2, 0, nullptr);
    p.setType(PropertiesDetail::Enumeration);
    p.setAttribute("values", "Low, High");
    p.addDeprecatedName("lvl");
    p.addDeprecatedName("lv");
    Properties props;
    p.configuration(&props);
    EXPECT_EQ(props.paramOr("level", -1), 2);
    EXPECT_EQ(props.paramDefault("level"), "0");
    EXPECT_EQ(props.paramType("level"), PropertiesDetail::Enumeration);
    const auto attributes = props.paramAttributes("level");
    // Both deprecated names come out under the same attribute key, after the attribute set by hand
    // and in the order they were added. The size is asserted because the lines below index the
    // list.
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"values", "Low, High"}));
    EXPECT_EQ(attributes[1], (std::pair<std::string, std::string>{"deprecatedName", "lvl"}));
    EXPECT_EQ(attributes[2], (std::pair<std::string, std::string>{"deprecatedName", "lv"}));
}

TEST(Parameter, FiniteOnlyTakesNoNanOrInfinity)
{
    Widget w;
    w.scale.setFiniteOnly();
    w.weights.setFiniteOnly();
    for (const char* number : {"nan", "inf", "-inf"})
    {
        Properties p;
        p.setParam("scale", std::string(number));
        // A single bad element refuses the whole vector: "1 nan" must not leave a vector that
        // begins with the 1.
        p.setParam("weights", "1 " + std::string(number));
        EXPECT_FALSE(w.configure(p)) << number;
        EXPECT_EQ(w.scale.value(), 1.0);
        EXPECT_EQ(w.weights.value(), (std::vector<double>{1.0, 2.0}));
    }
    Properties finite;
    finite.setParam("scale", 2.5);
    EXPECT_TRUE(w.configure(finite));
    EXPECT_EQ(w.scale.value(), 2.5);

    // Off by default, and kept by copies.
    Properties infinite;
    infinite.setParam("scale", std::string("inf"));
    Widget other;
    EXPECT_TRUE(other.configure(infinite));
    EXPECT_EQ(other.scale.value(), std::numeric_limits<double>::infinity());
    // The copy takes the flag of the parameter it was copied from, member by member: scale has it
    // and count does not.
    const Widget copy(w);
    EXPECT_TRUE(copy.scale.finiteOnly());
    EXPECT_FALSE(copy.count.finiteOnly());
}

TEST(Parameter, ABoundTakesInfinitiesButNotNaN)
{
    Parameter<float> bound("max", 1.f);
    Parameter<std::optional<double>> optional("threshold", std::nullopt);
    bound.setRefusesNaN();
    optional.setRefusesNaN();
    // The spellings with a leading dot are the YAML forms; both kinds are read, in upper or lower
    // case.
    for (const char* number : {"inf", "-inf", ".inf", "-.INF"})
    {
        Properties p;
        p.setParam("max", std::string(number));
        p.setParam("threshold", std::string(number));
        EXPECT_TRUE(bound.configure(&p)) << number;
        EXPECT_TRUE(std::isinf(bound.value())) << number;
        EXPECT_TRUE(optional.configure(&p)) << number;
        EXPECT_TRUE(optional.value() && std::isinf(*optional.value())) << number;
    }
    // Finite values replace the infinities from the loop above, so that the next loop can check
    // that a refused NaN leaves them in place.
    bound = 2.f;
    optional = 3.0;
    for (const char* number : {"nan", ".nan", ".NaN"})
    {
        Properties p;
        p.setParam("max", std::string(number));
        p.setParam("threshold", std::string(number));
        EXPECT_FALSE(bound.configure(&p)) << number;
        EXPECT_EQ(bound.value(), 2.f);
        EXPECT_FALSE(optional.configure(&p)) << number;
        EXPECT_EQ(optional.value(), 3.0);
    }
    EXPECT_TRUE(Parameter<float>(bound).refusesNaN());
}

TEST(Parameter, ANumberOutOfRangeIsRefusedAndNamesTheNumbersTaken)
{
    Parameter<Eigen::Vector3d> spacing("spacing", Eigen::Vector3d(1, 1, 1));
    Parameter<Eigen::Vector3i> size("size", Eigen::Vector3i(1, 1, 1));
    Parameter<float> scale("scale", 1.f);
    spacing.setOnlyAbove(0.0);
    size.setOnlyAbove(0.0);
    // One text for one parameter, with the expected result of configure in taken and of outOfRange
    // in range. An empty range goes both with a taken value and with a text that is no number at
    // all, such as "1 abc 1".
    struct Case
    {
        const ParameterBase* parameter;
        std::string text;
        bool taken;
        std::string range;
    };
    // The range named depends on which limit was broken. A 0 in spacing breaks the bound, so the
    // answer is "numbers above 0"; 1e400 is above the bound but too large for a double, so the
    // answer is the range of the type. scale has no bound, which is why -1e30 is taken and only
    // the limits of float refuse.
    const std::vector<Case> cases = {
        {&spacing, "2 1e308 0.5", true, ""},
        {&spacing, "2 0 1", false, "numbers above 0"},
        {&spacing, "-3", false, "numbers above 0"},
        {&spacing, "1 -inf 1", false, "numbers above 0"},
        {&spacing, "1 1e400 1", false, "numbers from -1.79769e+308 to 1.79769e+308"},
        {&spacing, "1 abc 1", false, ""},
        {&size, "[4, 0, 4]", false, "whole numbers above 0"},
        {&size, "4 4 99999999999", false, "whole numbers from -2147483648 to 2147483647"},
        {&scale, "1e39", false, "numbers from -3.40282e+38 to 3.40282e+38"},
        {&scale, "-1e39", false, "numbers from -3.40282e+38 to 3.40282e+38"},
        {&scale, "-1e30", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.parameter->name() + " = " + c.text);
        // The table points at the local parameters above, which are not const themselves, so
        // casting the const away is allowed.
        auto* parameter = const_cast<ParameterBase*>(c.parameter);
        Properties p;
        p.setParam(parameter->name(), c.text);
        // Back to ones before each case, because a taken case changes a value. The first row
        // leaves spacing at 2 1e308 0.5, and without this reset the check after the second row's
        // refusal would fail.
        spacing = Eigen::Vector3d(1, 1, 1);
        size = Eigen::Vector3i(1, 1, 1);
        scale = 1.f;
        EXPECT_EQ(parameter->configure(&p), c.taken);
        EXPECT_EQ(parameter->outOfRange(p, parameter->name()), c.range);
        if (!c.taken)
        {
            EXPECT_TRUE(spacing.value() == Eigen::Vector3d(1, 1, 1) && size.value() == Eigen::Vector3i(1, 1, 1) &&
                        scale.value() == 1.f);
        }
    }
    // A vector of three reports its count of numbers; a single number reports 0, not 1.
    EXPECT_EQ(spacing.fixedSize(), 3);
    EXPECT_EQ(scale.fixedSize(), 0);
    EXPECT_EQ(Parameter<Eigen::Vector3i>(size).onlyAbove(), std::optional<double>(0.0));
}

TEST(Configurable, ConfigureConfigurationAndDefaults)
{
    Widget w;
    ASSERT_EQ(w.parameters().size(), 4u);
    Properties in;
    in.setParam("count", 9);
    in.setParam("scale", 2.5);
    // A key that no parameter has does not make configure fail, and it does not appear in the
    // configuration written below.
    in.setParam("unrelated", 1);
    EXPECT_TRUE(w.configure(&in));
    EXPECT_EQ(w.count.value(), 9);
    EXPECT_EQ(w.scale.value(), 2.5);
    const Properties out = w.configuration();
    // The names come back in alphabetical order, not in the order of declaration, which has scale
    // and weights before mode.
    EXPECT_EQ(out.paramNames(), (std::vector<std::string>{"count", "mode", "scale", "weights"}));
    w.configureDefaults();
    EXPECT_EQ(w.scale.value(), 1.0);
    EXPECT_EQ(w.count.value(), 9);
    in.setParam("count", std::string("x"));
    EXPECT_FALSE(w.configure(&in));
    EXPECT_FALSE(w.configure(nullptr));
}

TEST(Configurable, CopiesOwnTheirParameters)
{
    auto original = std::make_unique<Widget>();
    original->count = 4;
    Widget copy = *original;
    ASSERT_EQ(copy.parameters().size(), 4u);
    EXPECT_EQ(copy.parameters()[0], &copy.count);
    EXPECT_EQ(copy.count.parent(), &copy);
    // The original is gone before the copy is configured. Had the copy kept pointers to the
    // original's parameters, configure would write to freed memory instead of to copy.count.
    original.reset();
    Properties p;
    p.setParam("count", 11);
    copy.configure(&p);
    EXPECT_EQ(copy.count.value(), 11);

    // A parameter copied on its own belongs to no object.
    Widget w;
    Parameter<int> loose = w.count;
    EXPECT_EQ(loose.parent(), nullptr);
    EXPECT_EQ(w.parameters().size(), 4u);

    Widget assigned;
    // Assignment takes over the value but not the registration: the list of the assigned object
    // still points at its own members.
    assigned = copy;
    EXPECT_EQ(assigned.count.value(), 11);
    EXPECT_EQ(assigned.parameters()[0], &assigned.count);
}

TEST(Configurable, ParameterDestroyedBeforeOwnerUnregisters)
{
    Widget w;
    {
        // Declared after w and in an inner block, so it is destroyed first. It has to take itself
        // off w's list at that point, or w would keep a pointer to a dead object.
        Parameter<int> extra("extra", 1, &w);
        EXPECT_EQ(w.parameters().size(), 5u);
    }
    EXPECT_EQ(w.parameters().size(), 4u);
    EXPECT_EQ(w.parameter("mode"), &w.mode);
    EXPECT_EQ(w.parameter("nope"), nullptr);
}

namespace Ravelith {
// Declared in the named namespace rather than the unnamed one above, because the settings test
// expects the qualified name "Ravelith::ExampleSettingsGroup" from the type.
struct ExampleSettingsGroup : Configurable
{
    Parameter<std::string> folder{"folder", "x", this};
};
} // namespace Ravelith

TEST(Settings, GlobalSettingsStoreAndLoadByName)
{
    EXPECT_EQ(GlobalSettings::settingsName<ExampleSettingsGroup>(), "Ravelith::ExampleSettingsGroup");
    ExampleSettingsGroup a;
    a.folder = "/data/models";
    GlobalSettings::get().store("group", a);
    ExampleSettingsGroup b;
    EXPECT_TRUE(GlobalSettings::get().load("group", b));
    EXPECT_EQ(b.folder.value(), "/data/models");
    EXPECT_FALSE(GlobalSettings::get().load("other", b));
    // The store is shared by the whole process, so the entry is taken out again and cannot reach
    // tests that run later.
    GlobalSettings::get().remove("group");

    Settings settings;
    EXPECT_NE(settings.defaultModelFolder().find(".Ravelith/MLModels"), std::string::npos);
    settings.setDefaultModelFolder("/models");
    // A newly made Settings reads the folder set through another object, so the value is held
    // outside both. This is why the key is removed on the next line.
    EXPECT_EQ(Settings().defaultModelFolder(), "/models");
    settings.remove(Settings::defaultModelFolderKey);
}

TEST(Parameter, AValueOfAShapeThatItDoesNotTakeIsRefused)
{
    // The forms in which a text wrote a value, as its reader marks them, and a block of keys.
    enum Given
    {
        One,
        List,
        Lists,
        Block
    };
    const auto given = [](Given shape) {
        Properties p;
        if (shape == Block)
            p.addSubProperties("k")->setParam("a", 1);
        else
        {
            // List and Lists hold the same text, "1 2 3"; only the form set next to it tells them
            // apart.
            p.setParam("k", std::string(shape == One ? "1" : "1 2 3"));
            if (shape != One)
                p.setParamForm("k", shape == List ? PropertiesDetail::ValueForm::List
                                                  : PropertiesDetail::ValueForm::NestedList);
        }
        return p;
    };
    // A parameter, the words its message uses for what it takes, and the shapes it takes. A row is
    // move-only because of the unique_ptr, so the rows are added with push_back: an initializer
    // list would have to copy them.
    struct Row
    {
        std::unique_ptr<ParameterBase> parameter;
        std::string what;
        std::vector<Given> taken;
    };
    std::vector<Row> rows;
    rows.push_back({std::make_unique<Parameter<double>>("k", 0.0), "one number", {One}});
    // A flat list of numbers is the text of its numbers, as the YAML rule stores it.
    rows.push_back({std::make_unique<Parameter<std::string>>("k", ""), "one text", {One, List}});
    rows.push_back({std::make_unique<Parameter<std::optional<int>>>("k", std::nullopt), "one whole number", {One}});
    rows.push_back({std::make_unique<Parameter<Eigen::Vector3d>>("k", Eigen::Vector3d::Zero()),
                    "3 numbers",
                    {One, List}});
    rows.push_back({std::make_unique<Parameter<std::vector<std::string>>>("k", std::vector<std::string>{}),
                    "a list of words",
                    {One, List}});
    rows.push_back({std::make_unique<Parameter<std::vector<Eigen::Vector3d>>>("k", std::vector<Eigen::Vector3d>{}),
                    "a list of lists of 3 numbers",
                    {One, List, Lists}});
    // Indexed by Given. The first entry is never used as a refusal, since each row takes One.
    const char* refusals[] = {"", "not a list", "not a list that holds lists", "not a block"};
    for (Row& row : rows)
        for (const Given shape : {One, List, Lists, Block})
        {
            SCOPED_TRACE(row.what + ", given " + std::to_string(shape));
            const Properties p = given(shape);
            const bool taken = std::find(row.taken.begin(), row.taken.end(), shape) != row.taken.end();
            const std::string message = row.parameter->wrongShape(p, "k");
            if (taken)
            {
                // Taken speaks of the shape alone, so configure is not tried here: the single "1"
                // has the right shape for 3 numbers but does not supply three.
                EXPECT_EQ(message, "");
                continue;
            }
            // A list that holds lists where one value is read is a list all the same.
            const bool one = row.parameter->shape() == ValueShape::One || row.parameter->shape() == ValueShape::Text;
            // Given Lists, the row for one number expects entry 1, "not a list", while the row for
            // 3 numbers, which does take a flat list, expects entry 2, "not a list that holds
            // lists".
            const char* refusal = shape == Lists && one ? refusals[List] : refusals[shape];
            // Cuts off a trailing note such as " (k=[a, b])" before comparing. Without a note,
            // find returns npos and substr keeps the whole message. This works as long as no text
            // in what contains " (".
            EXPECT_EQ(message.substr(0, message.find(" (")),
                      "Parameter 'k' takes " + row.what + ", " + std::string(refusal));
            EXPECT_FALSE(row.parameter->configure(&p));
        }
    // The value given is named where it is a flat list, and writing it again forgets how it was written.
    Properties words;
    words.setParam("k", std::vector<std::string>{"a", "b c"});
    // The form has to be set after the value, because setParam resets it to None, as checked
    // further down. The words and the numbers below are both marked as flat lists, yet one text
    // refuses the first and takes the second.
    words.setParamForm("k", PropertiesDetail::ValueForm::List);
    EXPECT_EQ(Parameter<std::string>("k", "").wrongShape(words, "k"),
              "Parameter 'k' takes one text, not a list (k=[a, b c])");
    Parameter<std::string> text("k", "");
    const Properties numbers = given(List);
    EXPECT_TRUE(text.configure(&numbers));
    EXPECT_EQ(text.value(), "1 2 3");
    words.setParam("k", std::string("a"));
    EXPECT_EQ(words.paramForm("k"), PropertiesDetail::ValueForm::None);
    // A list written one item a line is read as a block of keys named by its items, and the refusal says so.
    Properties lines;
    // The same tree as a list of x and y written one item a line: k holds two empty blocks named
    // by the items, which the message turns back into k: [x, y].
    Properties* list = lines.addSubProperties("k");
    list->addSubProperties("x");
    list->addSubProperties("y");
    EXPECT_EQ(Parameter<std::vector<std::string>>("k", {}).wrongShape(lines, "k"),
              "Parameter 'k' takes a list of words, not a block (a list of one item a line reads as a block: write it "
              "on the key's line, k: [x, y])");
    EXPECT_EQ(Parameter<std::string>("k", "").wrongShape(words, "k"), "");
}

TEST(Parameter, AKeyThatTakesABlockIsRefusedAValueOrAListInItsPlace)
{
    // The values that a block of keys (Block) and blocks of any kind (Blocks, a list of steps) are given in place of
    // one: one value, a flat list, a list of lists, keys written each in a block of its own (one a line after dashes,
    // which reads as a list of one-key blocks), words written one a line, and a block itself.
    const auto tree = [](const std::string& shape) {
        // The shape is chosen by its name in rows, and a name that matches no branch ends as a
        // plain block, so a misspelt one would silently test that.
        Properties p;
        if (shape == "one value")
            p.setParam("k", std::string("foo"));
        else if (shape == "a flat list" || shape == "a list of lists")
        {
            p.setParam("k", std::vector<std::string>{"a", "b"});
            p.setParamForm("k", shape == "a flat list" ? PropertiesDetail::ValueForm::List
                                                       : PropertiesDetail::ValueForm::NestedList);
        }
        else
        {
            Properties* block = p.addSubProperties("k");
            if (shape == "keys each in a block")
                for (const char* key : {"a", "b"})
                    block->addSubProperties(key)->setParam(key, std::string(key) + "1");
            else if (shape == "words one a line")
                for (const char* word : {"a", "b"})
                    block->addSubProperties(word);
            else
                block->setParam("a", std::string("a1"));
        }
        return p;
    };
    // The expected refusals when the key takes one block of keys (asBlock) or blocks of any kind
    // (asBlocks); an empty text means that the shape is taken.
    struct Row
    {
        std::string shape;
        std::string asBlock;
        std::string asBlocks;
    };
    const std::vector<Row> rows = {
        {"one value", "not one value", "not one value"},
        {"a flat list", "not a list (k=[a, b])", "not a list (k=[a, b])"},
        {"a list of lists", "not a list", "not a list"},
        {"keys each in a block",
         "not a list (each key in a block of its own makes a list: write them in one block, k: {a: a1, b: b1})", ""},
        {"words one a line", "not a list", ""},
        {"a block", "", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.shape);
        const Properties p = tree(row.shape);
        // Only the first pair spells out its type: the element type of the list is deduced from
        // it, and the braces after it are converted to that type.
        for (const auto& [taken, refusal] :
             {std::pair{ValueShape::Block, row.asBlock}, {ValueShape::Blocks, row.asBlocks}})
            EXPECT_EQ(ParameterDetail::wrongShapeMessage(p, "k", taken, "a block of keys"),
                      refusal.empty() ? std::string() : "Parameter 'k' takes a block of keys, " + refusal);
        // What takes one value or a list takes no block, whatever it holds.
        if (row.shape != "one value" && row.shape != "a flat list" && row.shape != "a list of lists")
        {
            // The message stays bare even for words written one a line. The hint on how to write
            // them as a list, seen in the test above, is of no use to a parameter that takes one
            // number.
            EXPECT_EQ(ParameterDetail::wrongShapeMessage(p, "k", ValueShape::One, "one number"),
                      "Parameter 'k' takes one number, not a block");
        }
    }
}

TEST(Parameter, AnEmptyListOrBlockIsTheEmptyValueOfAListAndOfABlockAlike)
{
    // `[]` on the key's line (stored as the text of a list of no items, as the YAML rule stores it) and `{}` (a
    // block of no keys): every shape of lists or blocks takes either, one value neither, and one text `[]` alone,
    // its empty text.
    Properties list;
    list.setParam("k", std::string());
    list.setParamForm("k", PropertiesDetail::ValueForm::List);
    Properties block;
    block.addSubProperties("k");
    struct Row
    {
        ValueShape taken;
        std::string asList;
        std::string asBlock;
    };
    const std::vector<Row> rows = {
        {ValueShape::One, "not a list (k=[])", "not a block"},
        {ValueShape::Text, "", "not a block"},
        {ValueShape::List, "", ""},
        {ValueShape::Lists, "", ""},
        {ValueShape::Block, "", ""},
        {ValueShape::Blocks, "", ""},
    };
    for (const Row& row : rows)
        for (const auto& [tree, refusal] : {std::pair{&list, row.asList}, {&block, row.asBlock}})
            EXPECT_EQ(ParameterDetail::wrongShapeMessage(*tree, "k", row.taken, "values"),
                      refusal.empty() ? std::string() : "Parameter 'k' takes values, " + refusal)
                << int(row.taken) << (tree == &list ? " given []" : " given {}");

    // A list given `{}` is left as it was, as a key given nothing; `[]` is the empty list, which a fixed count of
    // numbers does not read.
    Parameter<std::vector<std::string>> words("k", {"a"});
    // The block goes first on purpose: after [] the list is empty, and it could no longer be seen
    // whether {} leaves the value alone.
    EXPECT_TRUE(words.configure(&block));
    EXPECT_EQ(words.value(), std::vector<std::string>{"a"});
    EXPECT_TRUE(words.configure(&list));
    EXPECT_TRUE(words.value().empty());
    Parameter<Eigen::Vector3d> point("k", Eigen::Vector3d(1, 2, 3));
    EXPECT_TRUE(point.configure(&block));
    // No numbers are not three numbers, so this fails where the list of words succeeded. The value
    // check after it covers both calls, since neither may change the point.
    EXPECT_FALSE(point.configure(&list));
    EXPECT_EQ(point.value(), Eigen::Vector3d(1, 2, 3));
}
