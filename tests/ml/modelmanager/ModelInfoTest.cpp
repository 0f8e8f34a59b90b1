/*
 * Checks how model catalogue entries are read from JSON, judged valid or not, and written back as
 * text. Objects built by entryObject and document pass through parseModelsJson,
 * jsonObjectToModelInfo or ModelInfo::fromJson, and the resulting entries are compared by field,
 * by their toJson text or with ==. Unreadable entries and ignored keys show up as log messages, so
 * a Log::CaptureSink is created ahead of the calls under test and its messages are counted
 * afterwards. One more logging call under the same sink changes those counts, and the wording,
 * level and category of the messages are part of what is checked.
 */
#include <RavelithML/data/BoundedJson.h>
#include <RavelithML/modelmanager/ModelManager.h>

#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using nlohmann::json;

namespace {

// Compared character by character, so it fixes the compact form, the members in sorted key order
// and the absence of extra_properties while that is unset. It also marks a read that failed as a
// whole, since such a read yields an entry with this text.
constexpr char defaultEntryText[] =
    R"({"allow_commercial_usage":false,"config_name":"","file_size_bytes":0,)"
    R"("model_file_name":"","model_hash":"","model_name":"","plugin":"","set_name":""})";
constexpr std::string_view category = "ML.ModelManager";

/// An entry object with the five names, plus or over the given members.
json entryObject(const json& members = json::object(), const std::string& name = "liver")
{
    // The file names follow from the model name: "lungs" gives lungs.yaml and lungs.pt, so entries
    // of different names differ in three members.
    json object = {{"plugin", "ML"},
                   {"set_name", "abdomen"},
                   {"model_name", name},
                   {"config_name", name + ".yaml"},
                   {"model_file_name", name + ".pt"}};
    // Empty braces passed as members, as entry() does, make a null value and not an empty object,
    // and update() raises a type error on null. A member that is already present is replaced,
    // which is how a case spoils a single name.
    if (!members.is_null())
        object.update(members);
    return object;
}

json document(const json& models)
{
    return json{{"models", models}};
}

ModelInfo entry(const std::string& name)
{
    return jsonObjectToModelInfo(entryObject({}, name));
}

} // namespace

TEST(ModelInfo, DefaultEntry)
{
    const ModelInfo info;
    // A default entry can be written out although it is not valid, which the skipping message
    // relies on.
    EXPECT_EQ(info.toJson(), defaultEntryText);
    EXPECT_FALSE(info.isValid());
    EXPECT_FALSE(info.extra_properties);
}

TEST(ModelInfo, ReadingEntries)
{
    struct Case
    {
        const char* name;
        json element;
        // Whether parseModelsJson keeps the entry; a rejected one is left out of the result and
        // logged.
        bool valid;
        bool readingError; ///< "Error while reading json: ..." precedes the skipping
        // Expected file_size_bytes, compared for kept entries only.
        int64_t size = 0;
    };
    // Sizes are read from -2^53 to 2^53, the range in which a double holds each whole number
    // exactly: 9007199254740992 is kept, 9007199254740993 is a reading error. Fractions are cut,
    // so 1.9 gives 1 and -1.9 gives -1. Names used for folders and files are rejected when they
    // are dots or hold a separator or NUL, while model_name may hold a slash but not be empty. The
    // NUL case passes the length 3 because a string built from the literal alone would end at "a".
    const std::vector<Case> cases = {
        {"the five names alone", entryObject(), true, false},
        {"size as text", entryObject({{"file_size_bytes", "100"}}), false, true},
        {"fraction cut toward zero", entryObject({{"file_size_bytes", 1.9}}), true, false, 1},
        {"negative fraction", entryObject({{"file_size_bytes", -1.9}}), true, false, -1},
        {"size 2^53", entryObject({{"file_size_bytes", 9007199254740992ull}}), true, false, 9007199254740992},
        {"size 2^53 as a fraction", entryObject({{"file_size_bytes", 9007199254740992.0}}), true, false,
         9007199254740992},
        {"huge size", entryObject({{"file_size_bytes", 1e300}}), false, true},
        {"size 2^63", entryObject({{"file_size_bytes", 9223372036854775808ull}}), false, true},
        {"size 2^53 + 1", entryObject({{"file_size_bytes", 9007199254740993ull}}), false, true},
        {"size -2^53 - 1", entryObject({{"file_size_bytes", -9007199254740993ll}}), false, true},
        {"commercial flag as number", entryObject({{"allow_commercial_usage", 1}}), false, true},
        {"name as number", entryObject({{"plugin", 7}}), false, true},
        {"plugin ..", entryObject({{"plugin", ".."}}), false, false},
        {"set a/b", entryObject({{"set_name", "a/b"}}), false, false},
        {"config a\\b", entryObject({{"config_name", "a\\b"}}), false, false},
        {"weights .", entryObject({{"model_file_name", "."}}), false, false},
        {"weights with NUL", entryObject({{"model_file_name", std::string("a\0b", 3)}}), false, false},
        {"empty model name", entryObject({{"model_name", ""}}), false, false},
        {"model name with slash", entryObject({{"model_name", "liver / lungs"}}), true, false},
        {"not an object", json(5), false, true},
        {"null", json(nullptr), false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new sink for each case, so that the counts below cover this case alone.
        Log::CaptureSink log;
        const std::vector<ModelInfo> models = parseModelsJson(document(json::array({c.element})));
        // Stops the case here on a mismatch, as front() below needs an element.
        ASSERT_EQ(models.size(), c.valid ? 1u : 0u);
        if (c.valid)
        {
            const ModelInfo& info = models.front();
            EXPECT_FALSE(info.allow_commercial_usage);
            EXPECT_EQ(info.model_hash, "");
            EXPECT_EQ(info.file_size_bytes, c.size);
            EXPECT_FALSE(info.extra_properties);
            // A kept entry is read without any message, even when its size was a fraction that got
            // cut.
            EXPECT_TRUE(log.entries().empty());
            continue;
        }
        const std::vector<Log::Entry> entries = log.entries();
        // A member of the wrong type logs twice, first the reading error and then the skipping. An
        // entry that reads well but has an unusable name logs the skipping alone.
        ASSERT_EQ(entries.size(), c.readingError ? 2u : 1u);
        for (const Log::Entry& e : entries)
        {
            EXPECT_EQ(e.level, Log::Error);
            EXPECT_EQ(e.category, category);
        }
        if (c.readingError)
        {
            // rfind with position 0 tests for a prefix; the rest of the message differs from case
            // to case.
            EXPECT_EQ(entries.front().text.rfind("Error while reading json: ", 0), 0u) << entries.front().text;
            // One unreadable member resets the whole entry: the four or five good names beside it
            // are gone too, and the printed entry is the default one.
            EXPECT_EQ(entries.back().text,
                      std::string("The following ModelInfo is invalid:\n") + defaultEntryText + "\nSkipping.");
        }
        else
        {
            // Here the values were readable, so the message shows them. The entry is read again to
            // build the expected text, which cannot disturb the count because the messages were
            // copied out beforehand.
            EXPECT_EQ(entries.back().text, "The following ModelInfo is invalid:\n" +
                                               jsonObjectToModelInfo(c.element).toJson() + "\nSkipping.");
        }
    }
}

TEST(ModelInfo, EveryKeyThatIsNotReadIsNamed)
{
    // Every key of an entry misspelt: the entry reads as without it, and the key is named. A misspelt hash or size
    // leaves the download unchecked, so the word is what tells.
    const std::vector<std::string> keys = {"plugin",      "set_name",        "model_name",
                                           "config_name", "model_file_name", "allow_commercial_usage",
                                           "model_hash",  "file_size_bytes", "extra_properties"};
    // Each member has a value other than its default, so that losing any one of them changes the
    // toJson text.
    const json full = entryObject({{"allow_commercial_usage", true},
                                   {"model_hash", std::string(64, 'a')},
                                   {"file_size_bytes", 7},
                                   {"extra_properties", {{"a", 1}}}});
    // Keeps the list and the entry in step: five names from entryObject and four members from
    // above make nine keys.
    ASSERT_EQ(full.size(), keys.size());
    for (const std::string& key : keys)
    {
        SCOPED_TRACE(key);
        json misspelt = full;
        // Dropping the last letter gives a key that is close but unknown, such as "model_has" for
        // "model_hash".
        const std::string typo = key.substr(0, key.size() - 1);
        // The right-hand reference stays valid while the new key is inserted, because the object
        // is a std::map, whose elements do not move.
        misspelt[typo] = misspelt[key];
        misspelt.erase(key);
        json without = full;
        without.erase(key);
        Log::CaptureSink log;
        EXPECT_EQ(jsonObjectToModelInfo(misspelt).toJson(), jsonObjectToModelInfo(without).toJson());
        EXPECT_EQ(log.count("has the key '" + typo + "', which is not read (an entry reads plugin, set_name,",
                            Log::Warning, category),
                  1u);
        // Both reads above log into this sink, so a total of one also shows that a key which is
        // merely absent brings no message.
        EXPECT_EQ(log.entries().size(), 1u);
    }

    // An entry with every key known says nothing; extra properties that are not an object are named.
    Log::CaptureSink log;
    EXPECT_TRUE(jsonObjectToModelInfo(full).extra_properties);
    EXPECT_TRUE(log.entries().empty());
    // Unlike a name or size of the wrong type, such extras do not spoil the entry: it stays valid
    // and just has none.
    for (const json& extras : {json::array({1, 2}), json("a: 1"), json(5)})
    {
        SCOPED_TRACE(extras.dump());
        log.clear();
        const ModelInfo info = jsonObjectToModelInfo(entryObject({{"extra_properties", extras}}));
        EXPECT_TRUE(info.isValid());
        EXPECT_FALSE(info.extra_properties);
        // type_name() supplies the word in the message: "array", "string" and "number" for the
        // three values.
        EXPECT_EQ(log.count("gives 'extra_properties' as " + std::string(extras.type_name()) +
                                ", not an object: it is not read",
                            Log::Warning, category),
                  1u);
    }

    // A catalogue document reads "models" alone: another key is named, and its entries are not read.
    log.clear();
    // Without "models" the result is empty and no exception is raised, so the warning is the only
    // sign of the misspelling.
    EXPECT_TRUE(parseModelsJson(json{{"modles", json::array({entryObject()})}}).empty());
    EXPECT_EQ(log.count("The catalogue has the key 'modles', which is not read (its entries are read from 'models')",
                        Log::Warning, category),
              1u);

    // A key given twice takes its last value, and is named as the text is read.
    log.clear();
    // Written as raw text because a json object can hold a key only once; the repetition exists
    // only until the text is parsed. The later empty hash replaces the 64 letters.
    const std::string twice = R"({"models": [{"plugin": "ML", "set_name": "s", "model_name": "m", "config_name": )"
                              R"("c.yaml", "model_file_name": "w.pt", "model_hash": ")" +
                              std::string(64, 'a') + R"(", "model_hash": ""}]})";
    const std::vector<ModelInfo> models = parseModelsJson(parseBoundedJson(twice));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models.front().model_hash, "");
    EXPECT_EQ(log.count("Parameter 'model_hash' is given more than once in one object", Log::Warning), 1u);
}

TEST(ModelInfo, FromJsonOfTextThatIsNotOneValue)
{
    // No value, no text, a value cut short, two values and a trailing comment: each gives the
    // default entry and exactly one error, with no exception reaching the caller.
    for (const std::string text : {"not json", "", "{\"plugin\": \"ML\"", "{} {}", "{} // a comment"})
    {
        SCOPED_TRACE(text);
        Log::CaptureSink log;
        EXPECT_EQ(ModelInfo::fromJson(text).toJson(), defaultEntryText);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries().front().text.rfind("Error while parsing ModelInfo JSON: ", 0), 0u);
        EXPECT_EQ(log.entries().front().level, Log::Error);
        EXPECT_EQ(log.entries().front().category, category);
    }
    Log::CaptureSink log;
    // This text parses, but its value is not an object, so the message speaks of reading and not
    // of parsing.
    EXPECT_EQ(ModelInfo::fromJson("[1]").toJson(), defaultEntryText);
    EXPECT_TRUE(log.contains("Error while reading json: ", Log::Error, category));
    EXPECT_TRUE(ModelInfo::fromJson(entryObject().dump()).isValid());
}

TEST(ModelInfo, DeeplyNestedTextIsRefusedWhileRead)
{
    // An entry object whose member holds arrays or objects nested the given number of levels below it.
    const auto nestedEntry = [](const std::string& member, int levels, bool objects) {
        std::string text = entryObject().dump();
        // Takes off the closing brace so that one more member can be appended; the return puts it
        // back. With two levels of objects the addition is ,"extra_properties":{"a":{"a":1}}.
        text.pop_back();
        text += ",\"" + member + "\":";
        for (int i = 0; i < levels; ++i)
            text += objects ? "{\"a\":" : "[";
        text += "1";
        text.append(static_cast<size_t>(levels), objects ? '}' : ']');
        return text + "}";
    };
    struct Case
    {
        const char* name;
        std::string text;
        bool read;
    };
    // The entry object itself counts as a level: 63 levels below it make 64, which is still read,
    // and 64 below it make 65, which is refused.
    const std::vector<Case> cases = {
        {"size 100,000 levels deep", nestedEntry("file_size_bytes", 100000, false), false},
        {"extras 100,000 levels deep", nestedEntry("extra_properties", 100000, true), false},
        {"64 levels in all", nestedEntry("extra_properties", 63, true), true},
        {"65 levels", nestedEntry("extra_properties", 64, true), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log::CaptureSink log;
        const ModelInfo info = ModelInfo::fromJson(c.text);
        if (c.read)
        {
            EXPECT_TRUE(info.isValid());
            EXPECT_TRUE(info.extra_properties);
            EXPECT_TRUE(log.entries().empty());
            continue;
        }
        // The names come before the deep member in the text, yet none of them is kept. The deep
        // size is reported as a parsing error too, so the depth is refused before the member's
        // type matters.
        EXPECT_EQ(info.toJson(), defaultEntryText);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries().front().text,
                  "Error while parsing ModelInfo JSON: JSON text nested deeper than 64 levels");
    }
}

TEST(ModelInfo, CatalogueDocuments)
{
    Log::CaptureSink log;
    const json a = entryObject({}, "a"), b = entryObject({}, "b");
    auto names = [](const std::vector<ModelInfo>& models) {
        std::vector<std::string> result;
        for (const ModelInfo& info : models)
            result.push_back(info.model_name);
        return result;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(parseModelsJson(document(json::array()))), Names{});
    // A null or absent "models" means an empty catalogue and, like an empty list, is not worth a
    // message.
    EXPECT_EQ(names(parseModelsJson(document(nullptr))), Names{});
    EXPECT_EQ(names(parseModelsJson(json::object())), Names{});
    // An object under "models" serves as a list of its values in sorted key order, so "m" comes
    // before "z" and the names are b, a. A real list keeps its own order and its duplicates.
    EXPECT_EQ(names(parseModelsJson(document({{"z", a}, {"m", b}}))), (Names{"b", "a"}));
    EXPECT_EQ(names(parseModelsJson(document(json::array({b, a, b})))), (Names{"b", "a", "b"}));
    EXPECT_TRUE(log.entries().empty());

    // A single value is one element; an entry object there is read member by member.
    EXPECT_EQ(names(parseModelsJson(document("ML"))), Names{});
    EXPECT_EQ(log.count("The following ModelInfo is invalid:"), 1u);
    log.clear();
    EXPECT_EQ(names(parseModelsJson(document(a))), Names{});
    // The five members of the entry are taken as five elements, each a string and none an entry,
    // hence one skipping message per member.
    EXPECT_EQ(log.count("The following ModelInfo is invalid:"), a.size());

    // Only the document itself has to be an object. Otherwise the library's type error 305, for a
    // key used on another type of value, reaches the caller; a null document is therefore not
    // treated like a null "models".
    for (const json& notAnObject : {json::array({a}), json(nullptr), json("models")})
    {
        SCOPED_TRACE(notAnObject.dump());
        try
        {
            parseModelsJson(notAnObject);
            ADD_FAILURE() << "no error raised";
        }
        catch (const json::type_error& e)
        {
            EXPECT_EQ(e.id, 305);
        }
    }
}

TEST(ModelInfo, EqualityAndExtraProperties)
{
    const ModelInfo base = entry("liver");
    ModelInfo withExtras = base;
    withExtras.extra_properties.emplace();
    withExtras.extra_properties->setParam("threshold", 0.5);
    // Equality leaves the extras out, so entries that differ only there count as the same model.
    EXPECT_EQ(withExtras, base);

    // Applies one change to a fresh copy, so each comparison below differs from base in a single
    // member.
    auto changed = [&](auto change) {
        ModelInfo other = base;
        change(other);
        return other;
    };
    EXPECT_NE(changed([](ModelInfo& m) { m.model_hash = "ab"; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.plugin = "Seg"; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.set_name = "head"; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.model_name = "lungs"; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.config_name = "c.yaml"; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.model_file_name = "w.pt"; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.allow_commercial_usage = true; }), base);
    EXPECT_NE(changed([](ModelInfo& m) { m.file_size_bytes = 1; }), base);

    // Extras written by toJson come back; copies are deep.
    Properties& extras = *withExtras.extra_properties;
    extras.setParam("labels", std::vector<std::string>{"liver", "spleen"});
    extras.setParam("note", std::string("Leber – 肝臓"));
    extras.addSubProperties("input")->setParam("size", 128);
    const ModelInfo copy = withExtras;
    // Made after the copy: the 0.5 read back further down shows that the copy does not share its
    // extras with the source.
    extras.setParam("threshold", 0.75);
    const std::string text = copy.toJson();
    EXPECT_TRUE(json::parse(text).at("extra_properties").is_object()) << text;
    const ModelInfo back = ModelInfo::fromJson(text);
    ASSERT_TRUE(back.extra_properties);
    // Needed beside the == below, which would hold even if the extras were lost.
    EXPECT_TRUE(back.extra_properties->compareWith(*copy.extra_properties)) << text;
    EXPECT_EQ(back.extra_properties->paramOr("threshold", 0.0), 0.5);
    EXPECT_EQ(back, copy);

    // Extras from a catalogue object are written back as the same object.
    const json catalogueExtras = {{"threshold", 0.5},
                                  {"labels", {"a", "b"}},
                                  {"spacing", {1, 1.5, 2}},
                                  {"input", {{"size", 128}, {"channels", nullptr}}},
                                  {"flag", true}};
    const ModelInfo fromCatalogue = jsonObjectToModelInfo(entryObject({{"extra_properties", catalogueExtras}}));
    ASSERT_TRUE(fromCatalogue.extra_properties);
    // The list mixes whole numbers with a fraction and the nested object holds a null, which must
    // all survive. json compares numbers by value, so 1 and 1.0 would pass as equal here.
    EXPECT_EQ(modelInfoToJsonObject(fromCatalogue).at("extra_properties"), catalogueExtras);
}

TEST(ModelInfo, EntryWithManyExtraPropertiesReadsAndWritesBack)
{
    // 100,000 extra properties: numbers, texts, lists of numbers and objects.
    json extras = json::object();
    for (int i = 0; i < 100000; ++i)
    {
        const std::string name = "p" + std::to_string(i);
        // Three of the four kinds become parameters and the objects become sub-properties, which
        // gives the 75,000 and 25,000 checked below.
        switch (i % 4)
        {
            case 0: extras[name] = i; break;
            case 1: extras[name] = "text " + std::to_string(i); break;
            case 2: extras[name] = {i, 0.5}; break;
            default: extras[name] = {{"k", i}};
        }
    }
    const std::string text = json{{"models", {entryObject({{"extra_properties", extras}})}}}.dump();
    const std::vector<ModelInfo> models = parseModelsJson(parseBoundedJson(text));
    ASSERT_EQ(models.size(), 1u);
    ASSERT_TRUE(models[0].extra_properties);
    EXPECT_EQ(models[0].extra_properties->numParams(), 75000u);
    EXPECT_EQ(models[0].extra_properties->numSubProperties(), 25000u);
    // The last sub-property is p99999 (99999 % 4 is 3), which comes last in text order as well as
    // in number order.
    EXPECT_EQ(models[0].extra_properties->subProperties()[24999]->paramOr("k", 0), 99999);
    EXPECT_EQ(json::parse(localModelListText(models)).at("models").at(0).at("extra_properties"), extras);
}

TEST(ModelInfo, LocalModelListText)
{
    const std::string empty = localModelListText({});
    // An empty list is written as null and not as [], and parseModelsJson reads that back as no
    // entries.
    EXPECT_EQ(empty, "{\n    \"models\": null\n}");
    EXPECT_TRUE(parseModelsJson(json::parse(empty)).empty());

    ModelInfo liver = entry("liver");
    // Changed after the entry was built, so its file names remain liver.yaml and liver.pt.
    liver.model_name = "Leber – 肝臓";
    liver.allow_commercial_usage = true;
    liver.file_size_bytes = 2000;
    const std::vector<ModelInfo> models = {liver, entry("lungs"), liver};
    const std::string text = localModelListText(models);
    EXPECT_NE(text.find("\n    \"models\": [\n        {\n            \"allow_commercial_usage\": true,\n"
                        "            \"config_name\": \"liver.yaml\",\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"model_name\": \"Leber – 肝臓\""), std::string::npos) << text;
    // The entry given twice comes back twice, in the same places.
    EXPECT_EQ(parseModelsJson(json::parse(text)), models);
}
