/*
 * Gives an object's keys other values and finds the values that change neither the result nor the
 * log. The sweep runs a subject once per mode for a reference, then again for each key and value,
 * and compares the outcomes by fingerprint and messages. Settings holds the ordered key and value
 * texts of a run, derivedValues proposes other values, and fingerprint turns a processed item into
 * bytes that can be compared for equality. Printed settings can be read back and run as well, to
 * check that they are true. Capturing messages changes the global log level for a while, so such
 * runs must not overlap.
 */
#include "KeySweep.h"

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeysText.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/Mask.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>
#include <typeinfo>

namespace Ravelith::ML::KeySweep {

// --- settings ----------------------------------------------------------------------------------------------------

Settings::Settings(std::initializer_list<std::pair<std::string, std::string>> entries)
{
    // Goes through set, so a key listed twice keeps its first place and takes the last value.
    for (const auto& [key, value] : entries)
        set(key, value);
}

void Settings::set(const std::string& key, const std::string& value)
{
    // Replacing the value in place keeps the order of first insertion. With "a: 1, b: 2", setting
    // a to 3 gives "a: 3, b: 2", so texts made from related settings stay comparable.
    for (auto& entry : m_entries)
        if (entry.first == key)
        {
            entry.second = value;
            return;
        }
    m_entries.emplace_back(key, value);
}

void Settings::remove(const std::string& key)
{
    std::erase_if(m_entries, [&](const auto& entry) { return entry.first == key; });
}

// The pointer leads into the entries, so use it before the next set or remove on this object. Null
// means that the key is absent, which is different from a key with an empty value.
const std::string* Settings::find(const std::string& key) const
{
    for (const auto& entry : m_entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

Settings Settings::with(const Settings& other) const
{
    // Works on a copy in which the other's values win and its new keys go to the end. The settings
    // it is called on stay as they are, so the sweep can derive each mode from the same base.
    Settings result = *this;
    for (const auto& [key, value] : other.m_entries)
        result.set(key, value);
    return result;
}

std::string Settings::yamlLines(const std::string& blanks) const
{
    std::string text;
    // Values go out as they stand, with no quoting, so each one must already be valid YAML text.
    // The blanks are the indentation put before each key.
    for (const auto& [key, value] : m_entries)
        text += blanks + key + ": " + value + "\n";
    return text;
}

// Besides being shown in reports, this text is an identity: the sweep uses it in the keys of its
// stored references and printed runs. The same entries in another order give another text.
std::string Settings::text() const
{
    std::vector<std::string> parts;
    for (const auto& [key, value] : m_entries)
        parts.push_back(key + ": " + value);
    return fmt::format("{}", fmt::join(parts, ", "));
}

// --- values ------------------------------------------------------------------------------------------------------

namespace {

/// The numbers of a written value: its words, split at blanks, commas and brackets.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    // The blank added at the end closes the last word, so the loop needs no extra step after it.
    // "[1, 2.5]" gives "1" and "2.5"; a comma followed by a blank adds no empty word.
    for (char c : text + " ")
    {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '[' || c == ']')
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
            word += c;
    }
    return words;
}

std::optional<double> numberOf(const std::string& word)
{
    try
    {
        size_t used = 0;
        const double value = std::stod(word, &used);
        // stod stops at the first character that it cannot use, so the whole word must have been
        // consumed: "3mm" uses one character of three and is no number. A word with no number, or
        // one out of range, throws and goes on to the checks below.
        if (used == word.size())
            return value;
    }
    catch (const std::exception&)
    {
    }
    // stod does not read the YAML spelling with a leading dot, so ".inf" and "-.inf" are
    // recognised here.
    if (word == "inf" || word == ".inf")
        return INFINITY;
    if (word == "-inf" || word == "-.inf")
        return -INFINITY;
    return std::nullopt;
}

std::string changedNumber(double value, bool whole)
{
    // A whole number goes up by one, 5 to 6, while zero and negative ones become 2. The new value
    // is thus above zero for ordinary input.
    if (whole)
    {
        const long long n = std::llround(value);
        return std::to_string(n <= 0 ? 2 : n + 1);
    }
    // A finite value gets a different one: 0 becomes 0.25, 0.5 becomes 0.25 and 4 becomes 6.
    // Values from -1 to 1 are halved and not raised, so a fraction that must not exceed 1 stays
    // within its range. Infinity and not-a-number become 1.
    double changed = 0.0;
    if (!std::isfinite(value))
        changed = 1.0;
    else if (value == 0.0)
        changed = 0.25;
    else if (std::abs(value) <= 1.0)
        changed = value / 2.0;
    else
        changed = value * 1.5;
    return fmt::format("{}", changed);
}

/// Each number of the text changed, as one YAML value (a list where the text holds several or the value is a list).
std::optional<std::string> changedNumbers(const std::string& text, bool whole, bool list)
{
    std::vector<std::string> changed;
    for (const std::string& word : wordsOf(text))
    {
        const std::optional<double> number = numberOf(word);
        // One word that is no number rejects the whole text, so a mixed value is not changed in
        // part.
        if (!number)
            return std::nullopt;
        changed.push_back(changedNumber(*number, whole));
    }
    if (changed.empty())
        return std::nullopt;
    // A single number keeps its brackets where a list is wanted: as whole numbers, "[4]" becomes
    // "[5]" for a list and "4" becomes "5" otherwise.
    if (changed.size() == 1 && !list)
        return changed.front();
    return fmt::format("[{}]", fmt::join(changed, ", "));
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A key without a written value counts as false and so gives "true". A text that is neither true
// nor false gives nothing, and both callers then propose no value.
std::optional<std::string> flipped(const std::optional<std::string>& current)
{
    const std::string text = lower(current.value_or("false"));
    if (text == "true" || text == "1")
        return "false";
    if (text == "false" || text == "0" || text.empty())
        return "true";
    return std::nullopt;
}

} // namespace

// Tries the most exact source first: the listed choices, then true or false, then numbers. A
// description without the word "number", or a number with no written value to start from, ends in
// an empty list, which the sweep does not try to run.
std::vector<std::string> derivedValues(const ParameterBase& parameter, const Properties& written)
{
    const std::string& key = parameter.name();
    const std::optional<std::string> current = written.paramText(key);
    const std::string what = parameter.valueDescription();
    const std::string choices = written.paramAttribute(key, "values").value_or("");
    if (!choices.empty())
    {
        std::vector<std::string> others;
        std::stringstream words(choices);
        // The current choice is left out whatever its case: from "linear,nearest,cubic" with
        // "Linear" written, "nearest" and "cubic" remain. Words are cut at commas alone, so a
        // blank after a comma would stay part of the word.
        for (std::string word; std::getline(words, word, ',');)
            if (lower(word) != lower(current.value_or("")))
                others.push_back(word);
        return others;
    }
    if (what == "true or false")
    {
        const auto value = flipped(current);
        return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
    }
    if (what.find("number") == std::string::npos || !current)
        return {};
    const int type = written.paramType(key);
    // Taking the vector bit away leaves the type of the elements, so a vector of integers is
    // changed in whole numbers even if the description does not say so.
    const bool whole = what.find("whole") != std::string::npos ||
                       (type & ~PropertiesDetail::VectorBit) == PropertiesDetail::Integer;
    const bool list = parameter.shape() == ValueShape::List || parameter.shape() == ValueShape::Lists;
    const auto value = changedNumbers(*current, whole, list);
    return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
}

// Works from a description and the current text alone, where there is no parameter object to ask
// for choices, type or shape. A whole number without a value starts at 2, and a text gets a
// suffix: "abc" becomes "abc_swept".
std::vector<std::string> derivedValues(const std::string& what, const std::optional<std::string>& current)
{
    if (what == "true or false")
    {
        const auto value = flipped(current);
        return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
    }
    if (what == "one whole number" && !current)
        return {"2"};
    if (what.find("number") != std::string::npos && current)
    {
        // The plural "numbers" in the description asks for the list form here, in the role that
        // the shape has in the other overload.
        const auto value = changedNumbers(*current, what.find("whole") != std::string::npos,
                                          what.find("numbers") != std::string::npos);
        return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
    }
    if (what == "one text")
        return {current && !current->empty() ? *current + "_swept" : "swept"};
    return {};
}

// Both texts are compared in lower case and without underscores, so a message that says
// "targetSize" names the key "target_size". The match must be a whole word. As the underscores are
// gone, "target_size" in a message does not name the key "size".
bool names(const std::string& message, const std::string& key)
{
    const auto normal = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != '_')
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string text = normal(message);
    const std::string word = normal(key);
    // An empty word would be found at every position, so a key that is empty or made of
    // underscores alone names nothing.
    if (word.empty())
        return false;
    // The search goes on one character after a match that fails the border test, as a later one
    // may pass. In "resized to size 3" the key "size" is first found inside "resized" and then as
    // a word of its own.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    {
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + word.size();
        const bool after = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (before && after)
            return true;
    }
    return false;
}

// --- fingerprints ------------------------------------------------------------------------------------------------

namespace {

template <typename T>
void appendBytes(std::string& out, T value)
{
    // A negative zero is the zero of the other sign, which a result holds alike.
    if constexpr (std::is_floating_point_v<T>)
        if (value == T(0))
            value = T(0);
    // Raw bytes make the comparison exact, with no rounding through text. The string may therefore
    // hold zero bytes and must be handled by its length.
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

void appendMatrix(std::string& out, const Eigen::Matrix4d& matrix)
{
    for (int i = 0; i < 16; ++i)
        appendBytes(out, matrix.data()[i]);
}

void appendComponents(std::string& out, const DataComponentList& components)
{
    for (const auto& component : components)
    {
        // Processing records are left out, so two results that differ in nothing else have the
        // same fingerprint.
        if (!component || dynamic_cast<const ProcessingRecordComponent*>(component.get()))
            continue;
        out += "|component " + component->id() + ":";
        if (const auto* inversion = dynamic_cast<const InversionComponent*>(component.get()))
        {
            // The identifier and the operation's name are enough here, as the effect of the stored
            // inversion is measured by running it in undone.
            for (const auto& info : inversion->infos())
                out += info.identifier + "=" + info.operationName + ";";
            continue;
        }
        Properties written;
        component->configuration(&written);
        out += PropertiesYAML::saveToString(written);
    }
}

void appendImages(std::string& out, const SharedImageSet& set)
{
    // The kind of container, and the tracking that a tracked one holds.
    out += fmt::format("|images {} modality {} of {}", set.size(), static_cast<int>(set.modality()), typeid(set).name());
    if (const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(&set))
        out += fmt::format(" tracking {} in use {} one-to-one {}", tracked->numTracking(), tracked->useTracking(),
                           tracked->hasOneToOneMatrixMapping());
    Properties properties = set.properties();
    out += PropertiesYAML::saveToString(properties);
    for (int f = 0; f < set.size(); ++f)
    {
        const SharedImage* image = set.get(f);
        const ImageDescriptor& d = image->descriptor();
        out += fmt::format("|frame {} type {} dims {} {} {} channels {} metric {}", f, static_cast<int>(d.pixelType()),
                           d.width(), d.height(), d.slices(), d.channels(), d.isMetric());
        for (int a = 0; a < 3; ++a)
            appendBytes(out, d.spacing()[a]);
        appendBytes(out, d.shift());
        appendBytes(out, d.scale());
        appendMatrix(out, set.matrix(f));
        const MemImage* mem = set.mem(f);
        // The pixels go in whole. A frame with no memory image is represented by its descriptor,
        // matrix and the parts below.
        if (mem)
            out.append(static_cast<const char*>(mem->data()), d.byteSize());
        if (const auto deformation = image->deformation(); deformation && !deformation->isIdentity())
        {
            out += "|deformation";
            // The deformation is represented by its displacement at three fixed points, the origin
            // among them. An identity deformation is treated like having none, so attaching one
            // does not count as a change.
            for (const Eigen::Vector3d& at :
                 {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(-2, 1, 4)})
                for (int a = 0; a < 3; ++a)
                    appendBytes(out, deformation->displacement(at)[a]);
        }
        if (const auto mask = image->mask())
        {
            // The type of the mask goes in, not the pixels that it covers.
            const auto& held = *mask;
            out += std::string("|mask ") + typeid(held).name();
        }
    }
}

template <typename Item, typename Append>
void appendTable(std::string& out, const std::vector<std::vector<std::vector<Item>>>& table, const Append& append)
{
    // The size at each level marks where a group ends. Without it, channels of two and one items
    // would give the same bytes as channels of one and two: here they read "|c2" and "|c1" against
    // "|c1" and "|c2".
    out += fmt::format("|table {}", table.size());
    for (const auto& frame : table)
    {
        out += fmt::format("|f{}", frame.size());
        for (const auto& channel : frame)
        {
            out += fmt::format("|c{}", channel.size());
            for (const Item& item : channel)
                append(item);
        }
    }
}

void appendVector(std::string& out, const Eigen::Vector3d& v)
{
    for (int a = 0; a < 3; ++a)
        appendBytes(out, v[a]);
}

} // namespace

namespace {

/// What the inverse of every record that the item's elements hold gives: the item after Inverse of each of their
/// identifiers, as a later step that reads the records would have it.
std::string undone(const DataItem& item)
{
    // A set, because several elements can hold records with the same identifier and each
    // identifier is to be undone once. It also fixes the order, so the text does not depend on the
    // order of the elements.
    std::set<std::string> identifiers;
    for (const auto& [name, element] : item.elements())
        if (element && element->content())
            if (const auto* records = element->components().get<InversionComponent>())
                for (const auto& info : records->infos())
                    identifiers.insert(info.identifier);
    std::string out;
    for (const std::string& identifier : identifiers)
    {
        out += "|undone " + identifier;
        Properties steps;
        // Builds a sequence with the single step Inverse, the same way as one from a configuration
        // would be built.
        steps.addSubProperties("Inverse")->setParam("target_identifier", identifier);
        const auto sequence = OperationsSequence::fromProperties(steps);
        if (!sequence || !sequence->status().ok())
        {
            out += " not made";
            continue;
        }
        // Each identifier starts from a fresh deep copy, so undoing one does not show in the next,
        // and the caller's item stays as it is.
        DataItem copy = item.clone(DataElement::DeepCopy);
        try
        {
            const Status status = sequence->process(copy, Phase::Training);
            // Passing false keeps fingerprintOf from calling this function again for the records
            // left in the copy. A failure or an exception becomes part of the text, so a setting
            // that makes the inverse fail counts as a change of the result.
            out += status.ok() ? fingerprintOf(copy, false) : "|failed " + status.message.value_or("");
        }
        catch (const std::exception& e)
        {
            out += std::string("|threw ") + e.what();
        }
    }
    return out;
}

} // namespace

// Includes the undone results, so a key that alters nothing but what a later inverse gives still
// shows as having an effect.
std::string fingerprint(const DataItem& item)
{
    return fingerprintOf(item, true);
}

std::string fingerprintOf(const DataItem& item, bool withUndone)
{
    std::string out;
    appendComponents(out, item.components());
    for (const auto& [name, element] : item.elements())
    {
        out += "|element " + name;
        // An element without an object, or without content, leaves just what has been written so
        // far. Its name still goes in, so a missing element and an empty one differ.
        if (!element)
            continue;
        out += fmt::format(" kind {} target {}", static_cast<int>(element->type()), element->isTarget());
        const std::shared_ptr<Data> content = element->content();
        if (!content)
            continue;
        appendComponents(out, content->components());
        if (const auto* images = dynamic_cast<const SharedImageSet*>(content.get()))
            appendImages(out, *images);
        else if (const auto* points = dynamic_cast<const KeypointSet*>(content.get()))
        {
            appendMatrix(out, points->matrix());
            appendTable(out, points->keypoints, [&](const Eigen::Vector3d& p) { appendVector(out, p); });
        }
        else if (const auto* boxes = dynamic_cast<const BoundingBoxSet*>(content.get()))
        {
            appendMatrix(out, boxes->matrix());
            appendTable(out, boxes->boxes, [&](const Box& box) {
                appendVector(out, box.center);
                appendVector(out, box.extent);
            });
        }
        else if (const auto* tensors = dynamic_cast<const TensorSet*>(content.get()))
            for (const auto& tensor : tensors->tensors())
            {
                std::ostringstream bytes;
                // A null tensor gives the marker with no bytes after it, so the number of tensors
                // still shows.
                if (tensor)
                    tensor->serialize(bytes);
                out += "|tensor" + bytes.str();
            }
        else
            out += "|content " + content->describe();
    }
    // The undone part comes last and only on request, which is what ends the mutual calls between
    // this function and undone.
    if (withUndone)
        out += undone(item);
    return out;
}

std::vector<std::string> messagesOf(const std::function<void()>& run, int least)
{
    // The level is process-wide and is kept here to be put back. It is set before the run so that
    // messages from the wanted level upwards can reach the sink.
    const int level = Log::g_globalLevel.load();
    Log::g_globalLevel = least;
    std::vector<std::string> messages;
    {
        Log::CaptureSink sink;
        try
        {
            run();
        }
        catch (...)
        {
            // The level is restored on this way out too; otherwise an exception from the run would
            // leave the changed level to everything that follows.
            Log::g_globalLevel = level;
            throw;
        }
        // Below warnings, as a reader of the log finds them: under their category.
        for (const Log::Entry& entry : sink.entries())
            if (entry.level >= least)
                messages.push_back(least < Log::Warning ? "[" + entry.category + "] " + entry.text : entry.text);
    }
    Log::g_globalLevel = level;
    return messages;
}

// Durations differ from run to run, and a message that holds one would look new when messages are
// compared as text. "done in 12.5 ms" becomes "done in <time>", and "2 min 3.5 s" is masked as one
// time.
std::string withTimesMasked(std::string message)
{
    const auto digit = [&](size_t at) { return at < message.size() && std::isdigit(static_cast<unsigned char>(message[at])); };
    // The end of the number at the place (digits, a decimal part), or the place where none starts.
    const auto number = [&](size_t at) {
        while (digit(at))
            ++at;
        // A dot belongs to the number only if a digit follows, so the full stop in "took 12." is
        // left alone.
        if (at + 1 < message.size() && message[at] == '.' && digit(at + 1))
            for (++at; digit(at);)
                ++at;
        return at;
    };
    // The end of the word at the place where it stands as a whole word, or nothing.
    const auto word = [&](size_t at, const std::string& text) -> std::optional<size_t> {
        // The place must not lie beyond the end of the message, as compare would throw; the calls
        // below pass the end of a number, which is at most the message's size.
        if (message.compare(at, text.size(), text) != 0)
            return std::nullopt;
        // The unit must end there, so the " s" at the start of " samples" in "3 samples" is no
        // unit of time.
        const size_t end = at + text.size();
        if (end < message.size() && std::isalnum(static_cast<unsigned char>(message[end])))
            return std::nullopt;
        return end;
    };
    for (size_t at = 0; at < message.size(); ++at)
    {
        // A number starts here only if no letter, digit or dot stands before it. This passes over
        // the 2 in "v2" and, once "12.5" was found to be no time, its remaining digits.
        if (!digit(at) || (at > 0 && (std::isalnum(static_cast<unsigned char>(message[at - 1])) || message[at - 1] == '.')))
            continue;
        const size_t end = number(at);
        std::optional<size_t> time;
        // The form with minutes is tried first. If it were not, "2 min 3 s" would end up as "2 min
        // <time>" and still differ between runs.
        if (message.compare(end, 5, " min ") == 0 && digit(end + 5))
            time = word(number(end + 5), " s");
        if (!time)
            time = word(end, " ms");
        if (!time)
            time = word(end, " s");
        // The loop goes on inside the inserted text, which holds no digit, so nothing is masked
        // twice.
        if (time)
            message.replace(at, *time - at, "<time>");
    }
    return message;
}

// Without the environment variable, or with an empty one, each object is swept. Otherwise its
// value is a list cut at commas and compared exactly: "A,B" selects A and B, while a blank after
// the comma would become part of the name.
bool swept(const std::string& object)
{
    const char* only = std::getenv("RAVELITH_SWEEP_ONLY");
    if (!only || !*only)
        return true;
    std::stringstream names(only);
    for (std::string name; std::getline(names, name, ',');)
        if (name == object)
            return true;
    return false;
}

std::string sweepFolder()
{
    // Made at the first call and shared by the whole process, so files written by sweepFile lie in
    // the same folder that filesWrittenBy walks.
    static const Filesystem::TemporaryDirectory folder;
    return folder.path().string();
}

std::string sweepFile(const std::string& name, const std::string& text)
{
    const std::string path = sweepFolder() + "/" + name;
    // Throws instead of returning a path that leads to no file, as a run with such a path would be
    // judged by the wrong failure.
    if (!Filesystem::File(path).writeText(text))
        throw std::runtime_error("cannot write " + path);
    return path;
}

namespace {

/// The value of the tree's one key as the writer writes it, a YAML text.
std::string writtenValue(const Properties& tree, const std::string& key)
{
    // The writer works on whole trees, so the key is copied alone into a new one and its blocks
    // are dropped. From "size: 3" with its line end, the text after the first ": " is kept and the
    // line end removed, which gives "3". A text without ": " gives an empty value.
    Properties one;
    one.copyFrom(tree, Properties::PlainMerge, [&](const std::string& name) { return name == key; });
    one.clearSubProperties();
    std::string text = PropertiesYAML::saveToString(one);
    const size_t colon = text.find(": ");
    text = colon == std::string::npos ? std::string() : text.substr(colon + 2);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

/// A block of keys as one YAML flow text: "{key: value, block: {...}}".
std::string flowText(const Properties& block)
{
    // The flow form puts a nested block on one line, so it can stand as the value of one entry in
    // Settings. Inner blocks recurse: a block with a = 1 and an inner block b with c = 2 gives
    // "{a: 1, b: {c: 2}}".
    std::vector<std::string> parts;
    for (const std::string& key : block.paramNames())
        parts.push_back(PropertiesYAML::scalarText(key, true) + ": " + writtenValue(block, key));
    for (const Properties* inner : block.subProperties())
        parts.push_back(PropertiesYAML::scalarText(inner->name(), true) + ": " + flowText(*inner));
    // The doubled braces are how fmt writes a literal brace; the pair between them takes the
    // joined parts.
    return fmt::format("{{{}}}", fmt::join(parts, ", "));
}

} // namespace

std::optional<Settings> printedSettings(const std::string& name, const Properties& configuration,
                                        const std::vector<std::string>& unused)
{
    // As `keys` lists the block, read back.
    const std::unique_ptr<Properties> file = PropertiesYAML::createFromString(listedBlock(name, configuration));
    // Gives nothing if the text cannot be read, does not hold exactly one block, or that block has
    // a block "operations" inside it.
    if (!file || file->numSubProperties() != 1 || file->subProperties().front()->subProperties("operations"))
        return std::nullopt;
    const Properties& block = *file->subProperties().front();
    Settings settings;
    // Keys and blocks listed as unused are left out, so giving the settings back shows whether the
    // result depends on them.
    for (const std::string& key : block.paramNames())
        if (std::find(unused.begin(), unused.end(), key) == unused.end())
            settings.set(key, writtenValue(block, key));
    for (const Properties* inner : block.subProperties())
        if (std::find(unused.begin(), unused.end(), inner->name()) == unused.end())
            settings.set(inner->name(), flowText(*inner));
    return settings;
}

std::string filesWrittenBy(const std::function<void()>& run)
{
    namespace fs = std::filesystem;
    // Every file is given a time of its last write long past, which one that the run writes, anew or again, leaves.
    const fs::file_time_type past{};
    std::error_code ec;
    for (auto at = fs::recursive_directory_iterator(sweepFolder(), ec); !ec && at != fs::end(at); at.increment(ec))
        if (at->is_regular_file(ec))
            fs::last_write_time(at->path(), past, ec);
    run();
    // A set puts the entries in order, so the result does not depend on the order in which the
    // folder is walked.
    std::set<std::string> written;
    for (auto at = fs::recursive_directory_iterator(sweepFolder(), ec); !ec && at != fs::end(at); at.increment(ec))
    {
        // A file that still has the time stamped on it before the run was not touched. One that
        // the run wrote again counts even if its content is the same as before.
        if (!at->is_regular_file(ec) || at->last_write_time(ec) == past)
            continue;
        std::ifstream in(at->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Each run caches into a folder of its own number.
        std::string name = fs::relative(at->path(), sweepFolder(), ec).string();
        // "cache12/a.bin" becomes "cache/a.bin". With the number kept, two runs that write the
        // same files would give different texts.
        if (name.rfind("cache", 0) == 0)
        {
            size_t end = 5;
            while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
                ++end;
            name.erase(5, end - 5);
        }
        // The content goes in as a std::hash value, which is certain to repeat only within one
        // execution of the program. The text is for comparing runs of this process, not for
        // storing.
        written.insert("|file " + name + " " + std::to_string(std::hash<std::string>{}(bytes.str())));
    }
    return fmt::format("{}", fmt::join(written, ""));
}

// --- the sweep ---------------------------------------------------------------------------------------------------

namespace {

bool namedSo(const Outcome& run, const std::string& key, const std::string& words, bool reason)
{
    // Messages give the key without its blocks, so only the part after the last dot is searched
    // for: "block.key" is looked up as "key". A key without a dot is taken whole.
    const std::string name = key.substr(key.rfind('.') == std::string::npos ? 0 : key.rfind('.') + 1);
    for (const std::string& message : run.messages)
        if (message.find("Parameter '" + name + "'") != std::string::npos && message.find(words) != std::string::npos &&
            (!reason || message.find(" (") != std::string::npos))
            return true;
    return false;
}

} // namespace

// Asks for the full wording and for an opening bracket in the same message, where the reason is
// given.
bool namedWithoutEffect(const Outcome& run, const std::string& key)
{
    return namedSo(run, key, "was specified but not used", true);
}

// Matches whatever follows "but ", so it also accepts each message with the wording of
// namedWithoutEffect, with or without a reason.
bool namedAsDoingNothing(const Outcome& run, const std::string& key)
{
    return namedSo(run, key, "was specified but ", false);
}

namespace {

/// How what `keys` printed, given back, is not what the settings give: another result, or a key that it prints twice
/// in one block, which the reader names as it takes the last; empty where it is.
std::string printedOtherwise(const Outcome& printed, const Outcome& given)
{
    if (printed.made != given.made || printed.fingerprint != given.fingerprint)
        return "gives another result" + (printed.made ? std::string() : " (not made: " + printed.refusal + ")");
    // A message that the given settings cause as well is not blamed on the printing, so it must be
    // missing from the other run.
    for (const std::string& message : printed.messages)
        if (message.find("is given more than once in one mapping") != std::string::npos &&
            std::find(given.messages.begin(), given.messages.end(), message) == given.messages.end())
            return "gives a key twice (" + message + ")";
    return {};
}

/// Whether the run tells of the key's value: a warning or an error that names the key, or one that the reference
/// run did not give (which says what the value did).
bool toldOf(const Outcome& run, const Outcome& reference, const std::string& key)
{
    // Messages are compared as whole texts, so the same message with another number in it counts
    // as told. A message that the reference gave and this run did not is no sign.
    for (const std::string& message : run.messages)
        if (names(message, key) ||
            std::find(reference.messages.begin(), reference.messages.end(), message) == reference.messages.end())
            return true;
    return false;
}

} // namespace

// Builds the modes, takes a reference in each, and runs each key and value against it while
// collecting per key and value where nothing happened. The entries for silent values are made
// after all modes are done, as they depend on how many modes a value was silent in. Findings go
// into the report, and the sweep carries on with the next mode or value after one.
void sweep(const Subject& subject, Report& report)
{
    const std::string who = subject.family + " " + subject.name;
    // The key is filled in only for a mode that one key's value selects. An empty text marks the
    // base settings, and the tests below rely on that to tell the base mode from the others.
    struct Mode
    {
        std::string key;
        std::string text;
        Settings settings;
        /// The input of the family that it runs on, empty for the object's own.
        std::string input = {};
    };
    // The base mode comes first, then one mode per value of each selecting key, then the
    // combinations and the runs on other inputs. A selecting key with two values, one combination
    // and one other input make five modes.
    std::vector<Mode> modes = {{"", "", subject.base}};
    for (const SweptKey& key : subject.keys)
        if (key.selectsMode)
            for (const std::string& value : key.values)
                modes.push_back({key.name, key.name + ": " + value, subject.base.with({{key.name, value}})});
    for (const Settings& combined : subject.combinedModes)
        modes.push_back({"", combined.text(), subject.base.with(combined)});
    for (const auto& [input, settings] : subject.modesOn)
        modes.push_back(
            {"", "on " + input + (settings.empty() ? "" : " with " + settings.text()), subject.base.with(settings), input});
    const auto runIn = [&](const Mode& mode, const Settings& settings) {
        return mode.input.empty() ? subject.run(settings) : subject.runOn(settings, mode.input);
    };
    // What `keys` prints given back, run once for settings and an input: a mode that a key's value selects is the base
    // settings with that value.
    std::map<std::string, std::optional<Outcome>> printedRuns;
    const auto runPrinted = [&](const Settings& settings, const std::string& input) {
        // The text of the settings and the input together identify a run. Changing a selecting key
        // to "a" from the base settings gives the same text as the mode for "a", so the second
        // request is answered from the map.
        const std::string id = settings.text() + "|" + input;
        auto found = printedRuns.find(id);
        if (found == printedRuns.end())
            found = printedRuns.emplace(id, subject.runPrinted(settings, input)).first;
        else
            --report.pairs;
        return found->second;
    };

    // Per key and value, the modes in which it was judged and those in which it changed nothing without a word.
    struct Judged
    {
        // The three silent lists run in parallel: the same index means the same mode in each. They
        // must be extended together, since the entries made at the end read them by one index.
        std::vector<std::string> modes;
        std::vector<std::string> silent;
        std::vector<Settings> silentSettings;
        std::vector<std::string> silentInputs;
    };
    // One map for each key, at the same index as in the subject's keys, and in it one record for
    // each value.
    std::vector<std::map<std::string, Judged>> judged(subject.keys.size());
    for (const Mode& mode : modes)
    {
        // The outcomes of this mode are compared with this one run, so it comes before any key is
        // changed.
        const Outcome reference = runIn(mode, mode.settings);
        // A mode that the object refuses, or that fails on every input, shows its own effect so; the other keys are
        // judged in the modes where it acts.
        if (!mode.text.empty() && (!reference.made || !reference.ran))
            continue;
        // Only the base settings can get here, as a refused mode was passed over above. Their
        // refusal is a fault of its own, and the other modes are still tried.
        if (!reference.made)
        {
            report.faults.push_back(fmt::format("{} cannot be made with {}: {}", who,
                                                mode.settings.empty() ? "no settings" : mode.settings.text(),
                                                reference.refusal));
            continue;
        }
        if (!reference.ran)
        {
            report.faults.push_back(fmt::format("{} fails on every input{}: {} ({})", who,
                                                mode.text.empty() ? "" : " with " + mode.text, reference.failures,
                                                fmt::join(reference.messages, " / ")));
            continue;
        }
        // The key under which a reference is stored does not say which input was used. A run on
        // another input could have the same settings text as the base mode and would replace its
        // entry, so it is not stored.
        if (mode.input.empty())
            report.references[subject.family + "|" + subject.name + "|" + mode.settings.text()] = reference;
        const std::string modeText = mode.text.empty() ? "the base settings" : mode.text;
        // What `keys` prints for the object, given back, gives what the settings give; the keys it prints as not used
        // change nothing.
        const std::vector<std::string> unused =
            subject.printedUnused ? subject.printedUnused(mode.settings) : std::vector<std::string>{};
        if (const std::optional<Outcome> printed =
                subject.runPrinted ? runPrinted(mode.settings, mode.input) : std::nullopt)
        {
            ++report.pairs;
            if (const std::string otherwise = printedOtherwise(*printed, reference); !otherwise.empty())
                report.printedButUntrue.push_back(
                    fmt::format("{} with {}: what keys prints for it, given back, {}", who, modeText, otherwise));
        }
        for (size_t k = 0; k < subject.keys.size(); ++k)
        {
            // In a combination, a key is passed over if the combination sets it and the base
            // settings do not. A key that both set is still swept, starting from the combination's
            // value.
            const SweptKey& key = subject.keys[k];
            // The keys that select the mode are swept in the others.
            if (key.name == mode.key || (mode.key.empty() && !mode.text.empty() && mode.settings.find(key.name) &&
                                         !subject.base.find(key.name)))
                continue;
            // Such keys are tried on the base settings alone, so they add no runs in the other
            // modes.
            if (key.everyObjects && !mode.text.empty())
                continue;
            if (key.values.empty())
            {
                if (mode.key.empty())
                    report.faults.push_back(fmt::format("{}: no value to give '{}'", who, key.name));
                continue;
            }
            for (const std::string& value : key.values)
            {
                // A value that is already in force would only repeat the reference and look
                // silent, so it is neither run nor counted as judged.
                const std::string* current = mode.settings.find(key.name);
                if ((current && *current == value) || (key.holdsAlready && key.holdsAlready(mode.settings, value)))
                    continue;
                const Outcome outcome = runIn(mode, mode.settings.with({{key.name, value}}));
                ++report.pairs;
                Judged& entry = judged[k][value];
                // Entered before the refusal is tested, so a refused value counts as judged in
                // this mode. If it is refused in one of three modes and silent in the other two,
                // it ends as two entries by mode, not as one for all.
                entry.modes.push_back(modeText);
                // A value that the object refuses is not taken in silence.
                if (!outcome.made)
                {
                    report.refused.push_back(fmt::format("{} refuses '{}: {}'{}: {}", who, key.name, value,
                                                         mode.text.empty() ? "" : " with " + mode.text,
                                                         outcome.refusal));
                    continue;
                }
                // What `keys` prints for the object with every key at a value other than its own (the first that
                // it is given), given back, and as a step nested in others, gives what the keys give.
                const bool givenBack = mode.text.empty() && value == key.values.front();
                // Printing is checked for one changed value per key and on the base settings,
                // which limits the extra runs.
                if (givenBack && subject.runPrinted)
                    if (const std::optional<Outcome> printed =
                            runPrinted(mode.settings.with({{key.name, value}}), mode.input))
                    {
                        ++report.pairs;
                        if (const std::string otherwise = printedOtherwise(*printed, outcome); !otherwise.empty())
                            report.printedButUntrue.push_back(
                                fmt::format("{} with '{}: {}': what keys prints for it, given back, {}", who, key.name,
                                            value, otherwise));
                    }
                if (givenBack && subject.nestedPrintingFaults)
                    for (const std::string& fault : subject.nestedPrintingFaults(mode.settings.with({{key.name, value}})))
                        report.printedButUntrue.push_back(fmt::format("{} with '{}: {}': {}", who, key.name, value, fault));
                // Silent needs both: an equal fingerprint and no word about it. A value that
                // changes nothing but draws a warning is not listed.
                if (outcome.fingerprint == reference.fingerprint && !toldOf(outcome, reference, key.name))
                {
                    entry.silent.push_back(modeText);
                    entry.silentSettings.push_back(mode.settings);
                    entry.silentInputs.push_back(mode.input);
                }
                if (outcome.fingerprint != reference.fingerprint &&
                    std::find(unused.begin(), unused.end(), key.name) != unused.end())
                    report.printedButUntrue.push_back(fmt::format("{}: '{}: {}'{} is printed by keys as not used, yet "
                                                                  "changes the result",
                                                                  who, key.name, value,
                                                                  mode.text.empty() ? "" : " with " + mode.text));
                // A key named as without effect (or as one that nothing reads) must have none; where no draw follows
                // it, neither may one named as doing nothing of what it names.
                if (outcome.fingerprint != reference.fingerprint &&
                    (mode.input.empty() ? namedSo(outcome, key.name, "was specified but not used", false)
                                        : namedAsDoingNothing(outcome, key.name)))
                    report.namedButChanged.push_back(fmt::format("{}: '{}: {}'{} is named as without effect, yet "
                                                                 "changes the result",
                                                        who, key.name, value,
                                                        mode.text.empty() ? "" : " with " + mode.text));
            }
        }
    }
    // A value silent in every mode in which it was judged is one entry; else one entry for each mode.
    const auto add = [&](size_t k, const std::string& value, const std::vector<std::string>& silent, size_t judgedIn,
                         const std::vector<Settings>& settings, const std::vector<std::string>& inputs) {
        if (silent.empty())
            return;
        // Judged in three modes and silent in three gives one entry with an empty mode, which
        // carries the settings and inputs of all three. Silent in two of three gives two entries,
        // each with its mode, settings and input.
        if (silent.size() == judgedIn)
        {
            report.silent.push_back({subject.family, subject.name, subject.keys[k].name, value, "", settings, inputs});
            return;
        }
        for (size_t m = 0; m < silent.size(); ++m)
            report.silent.push_back(
                {subject.family, subject.name, subject.keys[k].name, value, silent[m], {settings[m]}, {inputs[m]}});
    };
    for (size_t k = 0; k < subject.keys.size(); ++k)
    {
        // Alternatives are silent where every one of them is.
        if (subject.keys[k].alternatives)
        {
            Judged together;
            std::vector<Settings> silentSettings;
            std::vector<std::string> silentInputs;
            std::string values;
            for (const auto& [value, entry] : judged[k])
            {
                // The map is ordered by text, so the joined values appear sorted and not in the
                // order in which the key lists them.
                values += (values.empty() ? "" : ", ") + value;
                // Collects the modes of all values without repeats, so that their number can be
                // compared with the number of silent modes in add.
                for (const std::string& mode : entry.modes)
                    if (std::find(together.modes.begin(), together.modes.end(), mode) == together.modes.end())
                        together.modes.push_back(mode);
            }
            // A mode is silent for the key only if it is in the silent list of each judged value.
            // With a silent in modes 1 and 2 and b silent in mode 2, only mode 2 is taken.
            for (const std::string& mode : together.modes)
                if (std::all_of(judged[k].begin(), judged[k].end(), [&](const auto& entry) {
                        return std::find(entry.second.silent.begin(), entry.second.silent.end(), mode) !=
                               entry.second.silent.end();
                    }))
                {
                    together.silent.push_back(mode);
                    // The map has an entry here, as the mode came from one, and the test above has
                    // shown that the first value is silent in this mode, so the search finds it.
                    // The stored settings are those of the mode, without the tried value, so any
                    // of the values could supply them.
                    const Judged& first = judged[k].begin()->second;
                    const auto at = std::find(first.silent.begin(), first.silent.end(), mode) - first.silent.begin();
                    silentSettings.push_back(first.silentSettings[static_cast<size_t>(at)]);
                    silentInputs.push_back(first.silentInputs[static_cast<size_t>(at)]);
                }
            add(k, values, together.silent, together.modes.size(), silentSettings, silentInputs);
            continue;
        }
        for (const auto& [value, entry] : judged[k])
            add(k, value, entry.silent, entry.modes.size(), entry.silentSettings, entry.silentInputs);
    }
    // Added at the end whatever was found, so a subject with faults is still listed among those
    // swept.
    report.subjects.push_back(subject);
}

} // namespace Ravelith::ML::KeySweep
