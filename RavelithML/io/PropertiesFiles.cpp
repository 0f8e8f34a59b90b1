#include <RavelithML/io/FrameTableBuilder.h>
#include <RavelithML/io/Open.h>

#include <Ravelith/Core/PropertiesIO.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace Ravelith::ML {

namespace {

template <typename Set>
struct PropertiesFormat;

template <>
struct PropertiesFormat<KeypointSet>
{
    static void write(Properties& block, const Eigen::Vector3d& p) { block.setParam("world", p); }
    static bool read(const Properties& block, Eigen::Vector3d& p) { return block.param("world", p); }
};

template <>
struct PropertiesFormat<BoundingBoxSet>
{
    static void write(Properties& block, const Box& b)
    {
        block.setParam("topLeft", Eigen::Vector3d(b.center - 0.5 * b.extent));
        block.setParam("bottomRight", Eigen::Vector3d(b.center + 0.5 * b.extent));
    }
    static bool read(const Properties& block, Box& b)
    {
        Eigen::Vector3d a, c;
        if (!block.param("topLeft", a) || !block.param("bottomRight", c))
            return false;
        b = boxFromCorners(a, c);
        return true;
    }
};

template <typename Set>
bool saveSet(const Set& set, const std::string& path)
{
    Properties tree;
    int counter = 0;
    const auto& table = set.frames();
    for (size_t f = 0; f < table.size(); ++f)
        for (size_t c = 0; c < table[f].size(); ++c)
            for (const auto& item : table[f][c])
            {
                Properties* block = tree.addSubProperties(std::to_string(counter++));
                block->setParam("type", static_cast<int>(c));
                block->setParam("frame", static_cast<int>(f));
                PropertiesFormat<Set>::write(*block, item);
            }
    return PropertiesIO::saveToXML(tree, path, 0, "");
}

/// The blocks of the points or boxes: for n = 0, 1, 2, ... the first sub-block named by the decimal text of n, up
/// to the first n that names none. Found in one pass over the sub-blocks rather than by a search for each name.
std::vector<const Properties*> numberedBlocks(const Properties& tree)
{
    const std::vector<const Properties*> subs = tree.subProperties();
    // Block n is reached only after blocks 0 to n - 1, so only names below the number of sub-blocks count.
    std::vector<const Properties*> numbered(subs.size(), nullptr);
    for (const Properties* sub : subs)
    {
        const std::string& name = sub->name();
        size_t n = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
        // The decimal text of a number: digits alone, without leading zeros.
        if (ec != std::errc() || end != name.data() + name.size() || (name.size() > 1 && name.front() == '0') ||
            n >= numbered.size())
            continue;
        if (!numbered[n])
            numbered[n] = sub;
    }
    numbered.erase(std::find(numbered.begin(), numbered.end(), nullptr), numbered.end());
    return numbered;
}

/// The set of a loaded tree; none when a block lacks "type" or its coordinates, or names a negative channel or
/// frame, or a frame or channel out of range. A block without "frame" is in frame 0.
template <typename Set>
std::optional<Set> setFromProperties(const Properties& tree)
{
    using Item = typename Set::Table::value_type::value_type::value_type;
    FrameTableBuilder<Item> table;
    size_t channels = 0;
    for (const Properties* block : numberedBlocks(tree))
    {
        unsigned frame = 0;
        if (block->contains("frame") && !block->param("frame", frame))
            return std::nullopt;
        if (frame > unsigned(maxFramesOrChannels) || !table.growFrames(size_t(frame) + 1))
            return std::nullopt;
        int type = 0;
        if (!block->param("type", type) || type < 0 || !table.growChannels(frame, size_t(type) + 1))
            return std::nullopt;
        channels = std::max(channels, size_t(type) + 1);
        Item item;
        if (!PropertiesFormat<Set>::read(*block, item))
            return std::nullopt;
        table.add(frame, size_t(type), std::move(item));
    }
    if (!table.setAllChannels(channels))
        return std::nullopt;
    return Set(table.take());
}

std::optional<KeypointSet> landmarksFromProperties(const Properties& tree)
{
    return setFromProperties<KeypointSet>(tree);
}

std::optional<BoundingBoxSet> boundingBoxesFromProperties(const Properties& tree)
{
    return setFromProperties<BoundingBoxSet>(tree);
}

} // namespace

bool saveKeypoints(const KeypointSet& set, const std::string& path)
{
    return saveSet(set, path);
}

bool saveBoundingBoxes(const BoundingBoxSet& set, const std::string& path)
{
    return saveSet(set, path);
}

std::optional<KeypointSet> loadKeypoints(const std::string& path)
{
    const auto tree = PropertiesIO::loadFromXML(path);
    return tree ? landmarksFromProperties(*tree) : std::nullopt;
}

std::optional<BoundingBoxSet> loadBoundingBoxes(const std::string& path)
{
    const auto tree = PropertiesIO::loadFromXML(path);
    return tree ? boundingBoxesFromProperties(*tree) : std::nullopt;
}

} // namespace Ravelith::ML
