/*
 * Turns a Properties tree into count- and length-prefixed binary data and back. Writing and
 * reading walk the tree recursively in the same order: name, block attributes, parameters,
 * sub-blocks. Nothing in the data tags the fields, so a field added to the writer has to be added
 * to the reader at the same place. The reader checks each count against the bytes left before it
 * reserves or loops.
 */
#include "PropertiesCodec.h"

namespace Ravelith::IO {

namespace {
// Bounds the recursion of readTree, so that deeply nested input cannot exhaust the stack. The root
// has depth 0, so a block at depth 64 is still read and one at depth 65 fails.
constexpr int maxCodecDepth = 64;

void writeAttributes(ByteWriter& out, const Properties::Attributes& attributes)
{
    out.write(static_cast<uint32_t>(attributes.size()));
    for (const auto& [name, value] : attributes)
    {
        out.writeString(name);
        out.writeString(value);
    }
}

bool readAttributes(ByteReader& in, Properties::Attributes& attributes)
{
    uint32_t n = 0;
    // Every attribute takes at least its two 4-byte lengths.
    if (!in.read(n) || !in.canRead(n, 8))
        return (in.fail(), false);
    attributes.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        std::string name, value;
        if (!in.readString(name) || !in.readString(value))
            return false;
        attributes.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

void writeTree(ByteWriter& out, const Properties& p)
{
    out.writeString(p.name());
    writeAttributes(out, p.attributes());
    out.write(static_cast<uint32_t>(p.params().size()));
    for (const auto& [name, param] : p.params())
    {
        out.writeString(name);
        out.writeString(param.value);
        out.write(static_cast<int32_t>(param.type));
        // The flag is written for each parameter, so that a missing default stays distinct from an
        // empty one.
        out.write(static_cast<uint8_t>(param.defaultValue ? 1 : 0));
        if (param.defaultValue)
            out.writeString(*param.defaultValue);
        writeAttributes(out, param.attributes);
        out.write(static_cast<uint32_t>(param.items.size()));
        for (const auto& item : param.items)
            out.writeString(item);
    }
    const auto subs = p.subProperties();
    out.write(static_cast<uint32_t>(subs.size()));
    for (const Properties* sub : subs)
        writeTree(out, *sub);
}

// Fills p while reading, so after a false return p may hold part of the tree.
bool readTree(ByteReader& in, Properties& p, int depth)
{
    if (depth > maxCodecDepth)
        return (in.fail(), false);
    std::string name;
    if (!in.readString(name))
        return false;
    p.setName(name);
    Properties::Attributes blockAttributes;
    if (!readAttributes(in, blockAttributes))
        return false;
    for (const auto& [n, v] : blockAttributes)
        p.setAttribute(n, v);

    // The smallest parameter is 4 + 4 + 4 + 1 + 4 + 4 = 21 bytes. With 100 bytes left a count of 4
    // (84 bytes) passes and a count of 5 (105 bytes) fails.
    uint32_t numParams = 0;
    // name, value, type, default flag, attribute count, item count: at least 21 bytes each.
    if (!in.read(numParams) || !in.canRead(numParams, 21))
        return (in.fail(), false);
    for (uint32_t i = 0; i < numParams; ++i)
    {
        std::string key, value, defaultValue;
        int32_t type = 0;
        uint8_t hasDefault = 0;
        if (!in.readString(key) || !in.readString(value) || !in.read(type) || !in.read(hasDefault))
            return false;
        if (hasDefault && !in.readString(defaultValue))
            return false;
        Properties::Attributes attributes;
        if (!readAttributes(in, attributes))
            return false;
        uint32_t numItems = 0;
        if (!in.read(numItems) || !in.canRead(numItems, 4))
            return (in.fail(), false);
        std::vector<std::string> items;
        items.reserve(numItems);
        for (uint32_t k = 0; k < numItems; ++k)
        {
            std::string item;
            if (!in.readString(item))
                return false;
            items.push_back(std::move(item));
        }
        if (hasDefault)
            p.setParam<std::string>(key, value, defaultValue);
        else
            p.setParam<std::string>(key, value);
        // The parameter is first set as text and gets its stored type code afterwards; a list is
        // set from its items instead.
        if (type == PropertiesDetail::TextList)
            p.setParam(key, items); // keeps the default written above
        else
            p.setParamType(key, type);
        if (!attributes.empty())
            p.setParamAttributes(key, attributes);
    }

    uint32_t numSubs = 0;
    // A sub-block takes at least its name length and three counts.
    if (!in.read(numSubs) || !in.canRead(numSubs, 16))
        return (in.fail(), false);
    for (uint32_t i = 0; i < numSubs; ++i)
    {
        // Added without a name, because the recursive call reads the name first and sets it.
        Properties* sub = p.addSubProperties(std::string());
        if (!readTree(in, *sub, depth + 1))
            return false;
    }
    return true;
}
} // namespace

void writeProperties(ByteWriter& out, const Properties& properties)
{
    writeTree(out, properties);
}

bool readProperties(ByteReader& in, Properties& properties)
{
    // Read into a temporary, so that the caller's tree stays as it was when the input turns out to
    // be damaged.
    Properties result;
    if (!readTree(in, result, 0))
        return false;
    properties = std::move(result);
    return true;
}

} // namespace Ravelith::IO
