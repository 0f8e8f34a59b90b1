/*
 * Writes keypoint and box sets as flat JSON documents and reads them back. One templated writer
 * and one templated reader serve both, taking the key, the log category and the coordinate layout
 * from JsonFormat. The writer turns the frame table into a list of entries beside a header with
 * the frame count and a channel mapping. The reader first splits a file into entries, an optional
 * mapping and an optional frame count, then fills a table entry by entry. Bad input has three
 * outcomes: the entry is skipped with a message, the read gives no result, or an exception passes
 * to the caller.
 */
#include <RavelithML/data/BoundedJson.h>
#include <RavelithML/io/FrameTableBuilder.h>
#include <RavelithML/io/JsonExchange.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Ravelith::ML {

using json = nlohmann::json;

namespace {

json point(const Eigen::Vector3d& p)
{
    return json::array({p.x(), p.y(), p.z()});
}

// JSON has no number for NaN or an infinity: the writer stores such a coordinate as null (as the JSON library
// writes it), and the readers take null back as NaN, so that a set the system wrote always reads back.

bool isCoordinate(const json& v)
{
    return v.is_number() || v.is_null();
}

double coordinate(const json& v)
{
    return v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>();
}

/// An array of coordinates; anything else is the JSON library's type error.
std::vector<double> coordinateList(const json& list)
{
    if (!list.is_array())
        return list.get<std::vector<double>>(); // throws the type error
    std::vector<double> values;
    values.reserve(list.size());
    for (const json& v : list)
        values.push_back(coordinate(v));
    return values;
}

/// How a reader goes on after the coordinates of one entry.
enum class Coordinates
{
    Taken,   ///< the item was read
    Skipped, ///< the entry is skipped (a message was logged)
    Stop,    ///< the whole read gives no result
};

template <typename Set>
struct JsonFormat;

template <>
struct JsonFormat<KeypointSet>
{
    using Item = Eigen::Vector3d;
    static constexpr const char* entryKey = "landmarks";
    static constexpr const char* category = "ML.landmarksFromJson";

    static json entries(json list) { return list; }
    static json coordinates(const Item& p) { return json{{"worldSpace", point(p)}}; }

    static Coordinates read(const json& coordinates, Item& p)
    {
        if (!coordinates.is_object())
            return Coordinates::Stop;
        const auto ws = coordinates.find("worldSpace");
        if (ws == coordinates.end() || !ws->is_array())
            return Coordinates::Stop;
        // The kinds of the values are checked before their count, which decides how much is lost:
        // [1, 2] skips just this entry, while ["a", 2, 3] ends the whole read.
        if (!std::all_of(ws->begin(), ws->end(), isCoordinate))
            return Coordinates::Stop;
        if (ws->size() != 3)
        {
            Log::write(Log::Error, category, "worldSpace field must be an array of size 3.");
            return Coordinates::Skipped;
        }
        p = Item(coordinate((*ws)[0]), coordinate((*ws)[1]), coordinate((*ws)[2]));
        return Coordinates::Taken;
    }
};

template <>
struct JsonFormat<BoundingBoxSet>
{
    using Item = Box;
    static constexpr const char* entryKey = "boundingboxes";
    static constexpr const char* category = "ML.boundingBoxesFromJson";

    // A set without boxes stores null, not an empty array.
    static json entries(json list) { return list.empty() ? json() : list; }
    static json coordinates(const Item& b)
    {
        // A box is stored by two opposite corners, half its extent to either side of the center.
        // Center (5, 5, 0) with extent (4, 2, 0) becomes topLeft (3, 4, 0) and bottomRight (7, 6,
        // 0); the reader rebuilds the box from these corners.
        return json{
            {"worldSpace",
             {{"topLeft", point(b.center - 0.5 * b.extent)}, {"bottomRight", point(b.center + 0.5 * b.extent)}}}};
    }

    static Coordinates read(const json& coordinates, Item& b)
    {
        if (coordinates.is_null())
            return Coordinates::Stop;
        // A "coordinates" of another kind is a type error of the JSON library, which passes to the caller.
        if (!coordinates.is_object())
            coordinates.at("worldSpace");
        const auto ws = coordinates.find("worldSpace");
        if (ws == coordinates.end() || !ws->is_object() || !ws->contains("topLeft"))
            return Coordinates::Stop;
        // A corner that is no array, or a missing bottomRight, leaves the read by an exception of
        // the JSON library. An array of the wrong size only costs the entry.
        const std::vector<double> topLeft = coordinateList(ws->at("topLeft"));
        const std::vector<double> bottomRight = coordinateList(ws->at("bottomRight"));
        if (topLeft.size() != 3 || bottomRight.size() != 3)
        {
            Log::write(Log::Error, category, "'topLeft' and 'bottomRight' fields must be arrays of size 3.");
            return Coordinates::Skipped;
        }
        const Eigen::Vector3d a(topLeft[0], topLeft[1], topLeft[2]);
        const Eigen::Vector3d c(bottomRight[0], bottomRight[1], bottomRight[2]);
        b = boxFromCorners(a, c);
        return Coordinates::Taken;
    }
};

/// A JSON number as an integer: floating-point numbers are truncated and everything is clamped into the range
/// of long long; anything else is the library's type error.
long long readInteger(const json& j)
{
    // This case has to precede the next one, because the library counts unsigned numbers as
    // integers too. The minimum is taken in unsigned arithmetic, so 18446744073709551615 becomes
    // LLONG_MAX instead of turning negative.
    if (j.is_number_unsigned())
        return static_cast<long long>(std::min<uint64_t>(j.get<uint64_t>(), LLONG_MAX));
    if (j.is_number_integer())
        return j.get<long long>();
    if (j.is_number_float())
    {
        const double d = j.get<double>();
        // NaN compares false with both limits below and would reach the cast, which is undefined
        // for it.
        if (std::isnan(d))
            return LLONG_MAX;
        // The limit lies a little below 2^63, about 9.22e18, so the cast further down stays within
        // long long. That cast drops the fraction towards zero: 2.9 gives 2 and -0.5 gives 0.
        if (d >= 9.2e18)
            return LLONG_MAX;
        if (d <= -9.2e18)
            return LLONG_MIN;
        return static_cast<long long>(d);
    }
    return j.get<long long>(); // throws the type error
}

/// Clamped into [lo, hi]; values outside all mean "out of range" to the readers.
int clampedInt(long long v, int lo, int hi)
{
    return static_cast<int>(std::clamp<long long>(v, lo, hi));
}

/// getCurrentChannelIdx over the entries of one file, with the positions of the type names in an index beside
/// their list, so that a file of many named types does not search the list for every entry.
class TypeChannels
{
public:
    int channel(const std::optional<JsonMapping>& mapping, std::optional<std::vector<std::string>>& names,
                const std::string& key)
    {
        // A mapping or a bare channel number needs no position index, so both go the plain way.
        if (mapping || !names)
            return getCurrentChannelIdx(mapping, names, key);
        // A new key takes the current length of the list as its position, so the keys b, a, b give
        // 0, 1, 0. The index matches the list only while the names are appended through this one
        // object, hence one object per file.
        const auto [at, isNew] = m_positions.try_emplace(key, names->size());
        if (isNew)
            names->push_back(key);
        return static_cast<int>(at->second);
    }

private:
    std::unordered_map<std::string, size_t> m_positions;
};

// Flattens the table into one entry per item. An item in frame 0 and channel 1 is written with
// frame 0 and type 1, both counted from zero. Empty frames and channels leave no entry; the
// header's frame count and mapping keep them.
template <typename Set>
json toDocument(const Set& set)
{
    using Format = JsonFormat<Set>;
    json doc;
    writeJsonHeader(doc, set);
    json list = json::array();
    const auto& table = set.frames();
    for (size_t f = 0; f < table.size(); ++f)
        for (size_t c = 0; c < table[f].size(); ++c)
            for (const auto& item : table[f][c])
                list.push_back(json{{"coordinates", Format::coordinates(item)}, {"frame", f}, {"type", c}});
    doc[Format::entryKey] = Format::entries(std::move(list));
    return doc;
}

// Builds the set in a single pass over the entries. A declared frame count and a mapping fix the
// table's size beforehand; without them it grows with the largest frame and channel seen. JSON
// type errors and the IOError of the channel lookup are not caught here.
template <typename Set>
std::optional<Set> fromJson(const std::string& path)
{
    using Format = JsonFormat<Set>;
    const char* category = Format::category;
    json entries;
    std::optional<JsonMapping> mapping;
    std::optional<int> frames;
    if (!parseJsonDocAndMaybeMapping(path, Format::entryKey, entries, mapping, frames))
        return std::nullopt;

    FrameTableBuilder<typename Format::Item> table;
    if (frames)
    {
        if (*frames < 0)
        {
            Log::write(Log::Error, category, "Invalid number of frames {} in: {}", *frames, path);
            return std::nullopt;
        }
        // parseJsonDocAndMaybeMapping clamps a huge count to one above the limit, so it is still
        // recognised as too large here.
        if (*frames > maxFramesOrChannels || !table.setFrames(size_t(*frames)))
            return std::nullopt;
    }
    const int numChannels = mapping ? getNumChannelsFromMapping(*mapping) : 0;
    if (numChannels > maxFramesOrChannels)
        return std::nullopt;

    std::optional<std::vector<std::string>> names;
    TypeChannels typeChannels;
    int largest = 0; // the largest channel seen plus one
    for (const json& entry : entries)
    {
        if (!entry.is_object() || !entry.contains("coordinates") || !entry.contains("frame") || !entry.contains("type"))
        {
            Log::write(Log::Error, category,
                       "Json object must contain the following fields: {{'coordinates', 'frame', 'type'}}. Was the "
                       "file exported from the labelling application?");
            continue;
        }

        const long long frame = readInteger(entry.at("frame"));
        // The limit is tested before the table grows, so one entry with a huge frame number cannot
        // demand a huge table. Too large a frame ends the read, whereas a negative one, or one
        // beyond the declared count, only skips its entry.
        if (frame > maxFramesOrChannels)
            return std::nullopt;
        if (frame < 0 || (frames && frame >= *frames))
        {
            Log::write(Log::Error, category, "Skipped an entry of the invalid frame {} in: {}", frame, path);
            continue;
        }
        const size_t f = size_t(frame);
        // Growth comes before the coordinates are read, so an entry skipped for its coordinates
        // has already claimed its frame.
        if (!frames && !table.growFrames(f + 1))
            return std::nullopt;
        // The count is one more than the mapping's largest channel, so any mapped channel that is
        // not negative fits the frame.
        if (mapping && !table.setChannels(f, size_t(numChannels)))
            return std::nullopt;

        typename Format::Item item;
        const Coordinates read = Format::read(entry.at("coordinates"), item);
        if (read == Coordinates::Stop)
            return std::nullopt;
        if (read == Coordinates::Skipped)
            continue;

        const json& type = entry.at("type");
        std::string key;
        if (type.is_object() && type.contains("name"))
        {
            // Without a mapping, the first named type switches the rest of the file to positions
            // in the name list, and later bare numbers are looked up there as text. The types 2,
            // {"name": "a"}, 2 thus land in channels 2, 0 and 1.
            key = type.at("name").get<std::string>();
            if (!names)
                names.emplace();
        }
        else
        {
            const long long number = readInteger(type);
            // Only a bare number becomes the channel itself; keep it within range before it is used.
            if (!mapping && !names && number > maxFramesOrChannels)
                return std::nullopt;
            if (!mapping && !names && number < 0)
            {
                Log::write(Log::Error, category, "Skipped an entry of the invalid channel {} in: {}", number, path);
                continue;
            }
            // Going through an integer gives 2 and 2.0 the same key "2", the spelling that
            // writeJsonHeader uses for its mapping keys.
            key = std::to_string(number);
        }
        const int channel = typeChannels.channel(mapping, names, key);
        if (channel > maxFramesOrChannels)
            return std::nullopt;
        // With a mapping this happens for labels below 1: label 0 is held as channel -1.
        if (channel < 0)
        {
            Log::write(Log::Error, category, "Skipped an entry of the invalid channel {} in: {}", channel, path);
            continue;
        }
        // The largest count runs across frames, so a frame may get more channels than its own
        // entries use. Channel 0 in frame 0 and then channel 2 in frame 1 request 1 and 3
        // channels; setAllChannels(3) at the end evens them out.
        largest = std::max(largest, channel + 1);
        if (!mapping && !table.growChannels(f, size_t(largest)))
            return std::nullopt;
        table.add(f, size_t(channel), std::move(item));
    }

    // A table without frames counts as no result, even when the file declares 0 frames. A caller
    // that has to accept the document of an empty set must recognise it beforehand, as the
    // container plug-in does.
    if (table.numFrames() == 0)
        return std::nullopt;
    if (!table.setAllChannels(size_t(mapping ? numChannels : largest)))
        return std::nullopt;
    return Set(table.take());
}

} // namespace

json toJsonDocument(const KeypointSet& set)
{
    return toDocument(set);
}

json toJsonDocument(const BoundingBoxSet& set)
{
    return toDocument(set);
}

bool saveJsonDoc(const std::string& path, const json& doc, std::string* reason)
{
    return Filesystem::File(path).writeText(doc.dump(), reason);
}

template <typename Set>
void writeJsonHeader(json& doc, const Set& set)
{
    size_t channels = 0;
    // The widest frame decides the mapping. Frames of 1 and 3 channels give {"0": 1, "1": 2, "2":
    // 3}: keys count from zero and labels from one, and the parser subtracts the one again.
    for (const auto& frame : set.frames())
        channels = std::max(channels, frame.size());
    json mapping = json::object();
    for (size_t c = 0; c < channels; ++c)
        mapping[std::to_string(c)] = c + 1;
    doc["frames"] = set.frames().size();
    doc["mapping"] = std::move(mapping);
}

template void writeJsonHeader<KeypointSet>(json&, const KeypointSet&);
template void writeJsonHeader<BoundingBoxSet>(json&, const BoundingBoxSet&);

bool landmarksToJson(const std::string& path, const KeypointSet& set, std::string* reason)
{
    return saveJsonDoc(path, toDocument(set), reason);
}

bool boundingBoxesToJson(const std::string& path, const BoundingBoxSet& set, std::string* reason)
{
    return saveJsonDoc(path, toDocument(set), reason);
}

// Accepts two layouts: a bare array of entries, which leaves mapping and frames unset, and an
// object holding both a mapping and the entry key. Failures found here are logged before false is
// returned, so callers need not log again. A label or frame count that is not a number throws
// instead, as it is read outside the try block.
bool parseJsonDocAndMaybeMapping(const std::string& path, const std::string& entryKey, json& entries,
                                 std::optional<JsonMapping>& mapping, std::optional<int>& frames)
{
    const char* category = entryKey == JsonFormat<KeypointSet>::entryKey ? JsonFormat<KeypointSet>::category
                                                                         : JsonFormat<BoundingBoxSet>::category;
    // Opened once: what lies at the name when it is read is read whole, or named (a folder, a named pipe).
    Filesystem::InputFile file{Filesystem::Path(path)};
    const std::optional<ByteBuffer> text = file.readAll();
    if (!text && (file.error() == ENOENT || file.error() == ENOTDIR))
    {
        Log::write(Log::Error, category, "Could not find file: {}", path);
        return false;
    }
    if (!text)
    {
        Log::write(Log::Error, category, "Could not read file: {}: {}", path, file.reason());
        return false;
    }
    json doc;
    try
    {
        doc = parseBoundedJson(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    }
    catch (const json::exception& e)
    {
        Log::write(Log::Error, category, "{}", e);
        return false;
    }

    if (doc.is_array())
    {
        entries = std::move(doc);
        return true;
    }
    if (doc.is_object() && doc.contains("mapping") && doc.contains(entryKey))
    {
        const json& members = doc.at(entryKey);
        const json& map = doc.at("mapping");
        // Null has to be accepted because a box set without boxes is written that way; looping
        // over it yields no entries. An object passes too, its member values becoming the entries.
        if ((members.is_array() || members.is_object() || members.is_null()) && (map.is_object() || map.is_array()))
        {
            entries = json::array();
            for (json& e : doc.at(entryKey))
                entries.push_back(std::move(e));
            JsonMapping channels;
            // For a mapping given as an array, items() uses the indices as keys, so [5, 6] maps
            // "0" to channel 4 and "1" to channel 5. Clamping comes before the subtraction: label
            // -7 becomes -1 and then channel -2, and a huge label ends up one above the limit,
            // where fromJson refuses it.
            for (const auto& member : map.items())
                // Labels far out of range are kept out of range without overflowing.
                channels[member.key()] = clampedInt(readInteger(member.value()), -1, maxFramesOrChannels + 2) - 1;
            mapping = std::move(channels);
            if (doc.contains("frames"))
                frames = clampedInt(readInteger(doc.at("frames")), -1, maxFramesOrChannels + 1);
            return true;
        }
    }
    Log::write(Log::Error, category, "File format is invalid in: {}", path);
    return false;
}

// Gaps count: channels 0 and 4 give 5. An empty mapping, or one with negative channels alone,
// gives 0.
int getNumChannelsFromMapping(const JsonMapping& mapping)
{
    int channels = 0;
    for (const auto& [key, channel] : mapping)
        channels = std::max(channels, channel + 1);
    return channels;
}

int getCurrentChannelIdx(const std::optional<JsonMapping>& mapping, std::optional<std::vector<std::string>>& names,
                         const std::string& typeKey)
{
    if (mapping)
    {
        // A type that the mapping lacks is an error for the whole file, not a skipped entry.
        const auto it = mapping->find(typeKey);
        if (it == mapping->end())
            throw IOError(fmt::format("Point of type {} not found in mapping", typeKey));
        return it->second;
    }
    if (names)
    {
        // Names are numbered in order of first appearance, as TypeChannels does without the
        // search; the two must agree.
        const auto it = std::find(names->begin(), names->end(), typeKey);
        if (it != names->end())
            return static_cast<int>(it - names->begin());
        names->push_back(typeKey);
        return static_cast<int>(names->size()) - 1;
    }
    int channel = 0;
    const auto [end, ec] = std::from_chars(typeKey.data(), typeKey.data() + typeKey.size(), channel);
    // The whole key has to be a number that fits an int: "3x", an empty key and an overflowing
    // number all throw, while "-1" passes as a negative channel for the caller to judge.
    if (ec != std::errc() || end != typeKey.data() + typeKey.size())
        throw IOError(fmt::format("Point type {} is not a channel number", typeKey));
    return channel;
}

std::optional<KeypointSet> landmarksFromJson(const std::string& path)
{
    return fromJson<KeypointSet>(path);
}

std::optional<BoundingBoxSet> boundingBoxesFromJson(const std::string& path)
{
    return fromJson<BoundingBoxSet>(path);
}

} // namespace Ravelith::ML
