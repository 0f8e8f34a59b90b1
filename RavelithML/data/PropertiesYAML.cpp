#include <RavelithML/data/PropertiesYAML.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace Ravelith {

namespace {

constexpr const char* yamlLogCategory = "ML.PropertiesYAML";

// ---------------------------------------------------------------------------------------------------------
// Writing

bool isNullWord(std::string_view text)
{
    return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

/// Whether a plain scalar would not read back as the same text. Ordinary texts stay plain.
bool needsQuotes(std::string_view text, bool flowItem)
{
    // A plain "<<" is a merge key, which the readers refuse where it stands as a key.
    if (text.empty() || isNullWord(text) || text == "<<")
        return true;
    if (text.front() == ' ' || text.back() == ' ' || text.back() == ':')
        return true;
    // A plain text starts with no indicator: one that starts with a closing bracket or brace, or a comma, does not
    // parse at all.
    static constexpr std::string_view leading = "[]{},#&*!|>'\"%@`";
    if (leading.find(text.front()) != std::string_view::npos)
        return true;
    if (text.substr(0, 2) == "- " || text == "-" || text.substr(0, 2) == "? " || text == "?")
        return true;
    // At the start of a line (a key of an unnamed tree), a document marker followed by a blank starts or ends a
    // document; at the start of the text, a byte-order mark tells the parser the encoding and is taken off.
    if (text.substr(0, 4) == "--- " || text.substr(0, 4) == "... " || text.substr(0, 3) == "\xef\xbb\xbf" ||
        text.substr(0, 2) == "\xff\xfe" || text.substr(0, 2) == "\xfe\xff")
        return true;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
        return true;
    // The reader takes every tab for a blank, so a tab survives only as an escape inside quotes. The other controls
    // are written as escapes too, so that the text holds none that a terminal or a tool which shows it would act on.
    for (size_t i = 0; i < text.size(); ++i)
        if (String::controlCharacterLength(text, i) != 0)
            return true;
    // The parser reads no plain "?" inside brackets ("unknown token"), wherever it stands in the item.
    if (flowItem)
        for (char c : text)
            if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == '?')
                return true;
    return false;
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        static constexpr char hex[] = "0123456789abcdef";
        // A C1 control as UTF-8 writes it (U+0080 to U+009F).
        if (String::controlCharacterLength(text, i) == 2)
        {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += hex[code >> 4];
            out += hex[code & 0xf];
            continue;
        }
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                {
                    out += "\\x";
                    out += hex[(c >> 4) & 0xf];
                    out += hex[c & 0xf];
                }
                else
                    out += c;
        }
    }
    return out + "\"";
}

/// The rows of a matrix value: the text inside every bracket pair but the outer one.
std::string rowsText(const std::string& value)
{
    const size_t first = value.find('[');
    if (first == std::string::npos)
        return " " + value;
    std::string out;
    size_t pos = first;
    while ((pos = value.find('[', pos + 1)) != std::string::npos)
    {
        const size_t close = value.find(']', pos + 1);
        out += " ";
        out += value.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
    }
    return out;
}

} // namespace

std::string PropertiesYAML::scalarText(const std::string& text, bool flowItem)
{
    return needsQuotes(text, flowItem) ? quoted(text) : text;
}

namespace {
using PropertiesYAML::scalarText;

void writeTree(std::ostringstream& out, const Properties& tree, int level)
{
    auto indent = [&](int l) { out << std::string(size_t(4 * l), ' '); };
    const bool hasParams = tree.numParams() > 0;
    const bool hasSub = tree.numSubProperties() > 0;
    if (!tree.name().empty())
    {
        indent(level);
        out << "- " << scalarText(tree.name()) << (hasParams || hasSub ? ":" : "") << "\n";
        ++level;
    }
    for (const auto& [name, param] : tree.params())
    {
        indent(level);
        out << scalarText(name) << ":";
        if (PropertiesDetail::isListType(param.type))
        {
            std::vector<std::string> items;
            tree.param(name, items);
            out << " [";
            for (size_t i = 0; i < items.size(); ++i)
                out << (i ? ", " : "") << scalarText(items[i], true);
            out << "]";
        }
        else if (param.type == PropertiesDetail::Matrix)
            out << rowsText(param.value);
        else if (param.form == PropertiesDetail::ValueForm::NestedList && !param.value.empty() &&
                 param.value.front() == '[')
            out << " " << param.value;
        else if (param.form != PropertiesDetail::ValueForm::None)
        {
            // A list of numbers read from a text, held as the text of its numbers: written as the list it was.
            std::istringstream numbers(param.value);
            out << " [";
            bool first = true;
            for (std::string number; numbers >> number; first = false)
                out << (first ? "" : ", ") << scalarText(number, true);
            out << "]";
        }
        else
            out << " " << (param.value.empty() ? std::string("\"\"") : scalarText(param.value));
        out << "\n";
    }
    if (hasParams && hasSub)
    {
        indent(level);
        out << "__subProps__:\n";
        for (const Properties* sub : tree.subProperties())
            writeTree(out, *sub, level + 1);
    }
    else
        for (const Properties* sub : tree.subProperties())
            writeTree(out, *sub, level);
}

// ---------------------------------------------------------------------------------------------------------
// Reading

/// The refusal of a text that goes beyond what the readers read, told as the parser tells its errors.
class BeyondLimits : public YAML::ParserException
{
public:
    using YAML::ParserException::ParserException;
};

/// Walks the parser's events of a document and refuses it, with a parser error at the node where it happens, when it
/// nests deeper than the readers go or its aliases would expand into more nodes or more text than any configuration
/// needs. A node graph shares the nodes of an anchor between its aliases, but a tree copies them, so nine levels of
/// nine aliases in a few hundred bytes would become 9^9 blocks, and a long scalar named by many aliases gigabytes of
/// text. The nesting is judged as each node opens, before the parser goes deeper: its own bound lies above ours and
/// names no depth ("bad file").
/// A key that is a list or a block (`? [a, b]`, `{a: 1}: x`, an alias of either) is refused where it starts too: a
/// tree's keys are texts, so no reader would read it, nor the entries after it.
/// So is a merge key (a plain `<<`), which the parser takes for a key of that name, so that the keys it would bring
/// into its mapping would be left out, and a tag that no reader reads (`!foo`, `!!binary`, `!!str` on a list), whose
/// node would be taken for the text, list or block it is written as.
/// It also notes the keys whose value is an alias on a line below them, which the node graph does not tell.
class ExpansionGuard : public YAML::EventHandler
{
public:
    /// Nodes that aliases may add to a document in all.
    static constexpr uint64_t maxAliasedNodes = 100000;
    /// Bytes of scalars that aliases may add to a document in all.
    static constexpr uint64_t maxAliasedBytes = uint64_t(32) << 20;
    /// Levels of nesting after expansion.
    static constexpr size_t maxDepth = PropertiesYAML::maxNesting;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor, 0); }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override
    {
        if (!m_open.empty() && m_open.back().map && m_open.back().children % 2 == 0 &&
            ((tag == "?" && value == "<<") || tag == "tag:yaml.org,2002:merge"))
            throw BeyondLimits(mark,
                               "a merge key (\"<<\"), which no reader reads: write the keys that it would merge in "
                               "this mapping itself");
        refuseTag(mark, tag, Kind::Scalar);
        leaf(mark, anchor, value.size());
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override
    {
        const auto found = m_anchors.find(anchor);
        // An alias inside its own anchor's node would repeat without end.
        if (found == m_anchors.end())
            throw BeyondLimits(mark, "alias refers to a node that contains it");
        if (found->second.collection)
            refuseAsKey(mark);
        m_aliasedNodes += found->second.nodes;
        if (m_aliasedNodes > maxAliasedNodes)
            throw BeyondLimits(mark, fmt::format("aliases expand to more than {} nodes", maxAliasedNodes));
        m_aliasedBytes += found->second.bytes;
        if (m_aliasedBytes > maxAliasedBytes)
            throw BeyondLimits(mark, fmt::format("aliases expand to more than {} bytes", maxAliasedBytes));
        if (!m_open.empty() && m_open.back().map && m_open.back().children % 2 == 1 &&
            mark.line != m_open.back().key.line)
            m_aliasesBelowKeys.insert(m_open.back().key.pos);
        add(found->second, mark);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        refuseTag(mark, tag, Kind::List);
        open(mark, anchor, false);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override
    {
        refuseTag(mark, tag, Kind::Block);
        open(mark, anchor, true);
    }
    void OnMapEnd() override { close(); }

    /// Where the keys stand (their marks' positions) whose value is an alias on a line below the key.
    const std::set<int>& aliasesBelowKeys() const { return m_aliasesBelowKeys; }

private:
    /// The nodes, bytes of scalars and levels that a node becomes once its aliases are expanded.
    struct Extent
    {
        uint64_t nodes = 1;
        uint64_t bytes = 0;
        size_t depth = 1;
        /// A list or a mapping, not a scalar.
        bool collection = false;
    };
    struct OpenNode
    {
        YAML::anchor_t anchor;
        YAML::Mark mark;
        Extent extent;
        bool map = false;
        /// The nodes inside it so far: a mapping's keys and values by turns.
        size_t children = 0;
        /// A mapping's latest key.
        YAML::Mark key;
    };

    void leaf(const YAML::Mark& mark, YAML::anchor_t anchor, uint64_t bytes)
    {
        const Extent extent{1, bytes, 1};
        if (anchor != YAML::NullAnchor)
            m_anchors[anchor] = extent;
        add(extent, mark);
    }
    void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool map)
    {
        // The node stands a level below those open around it.
        checkDepth(m_open.size() + 1, mark);
        refuseAsKey(mark);
        m_open.push_back({anchor, mark, Extent{1, 0, 1, true}, map, 0, YAML::Mark::null_mark()});
    }
    void close()
    {
        const OpenNode node = m_open.back();
        m_open.pop_back();
        if (node.anchor != YAML::NullAnchor)
            m_anchors[node.anchor] = node.extent;
        add(node.extent, node.mark);
    }
    /// Counts a child of the innermost open node.
    void add(const Extent& child, const YAML::Mark& mark)
    {
        checkDepth(m_open.size() + child.depth, mark);
        if (m_open.empty())
            return;
        OpenNode& open = m_open.back();
        if (open.map && open.children % 2 == 0)
            open.key = mark;
        ++open.children;
        Extent& parent = open.extent;
        parent.nodes += child.nodes;
        parent.bytes += child.bytes;
        parent.depth = std::max(parent.depth, child.depth + 1);
    }

    enum class Kind
    {
        Scalar,
        List,
        Block,
    };
    /// Refuses a node whose tag no reader reads: the readers take a node for the text, list or block it is written
    /// as, which is what it holds where it has no tag ("?" for a plain node, "!" for a quoted text), a tag of YAML's
    /// own for its kind (texts, numbers, true or false and null; a list; a block) or, of a list, the tag that PyYAML
    /// writes a Python tuple with.
    static void refuseTag(const YAML::Mark& mark, const std::string& tag, Kind kind)
    {
        if (tag.empty() || tag == "?" || tag == "!")
            return;
        static constexpr std::string_view core = "tag:yaml.org,2002:";
        const std::string_view name = std::string_view(tag).substr(0, core.size()) == core
                                          ? std::string_view(tag).substr(core.size())
                                          : std::string_view();
        switch (kind)
        {
            case Kind::Scalar:
                if (name == "str" || name == "int" || name == "float" || name == "bool" || name == "null")
                    return;
                break;
            case Kind::List:
                if (name == "seq" || name == "python/tuple")
                    return;
                break;
            case Kind::Block:
                if (name == "map")
                    return;
                break;
        }
        static constexpr const char* kindNames[] = {"value", "list", "block"};
        throw BeyondLimits(mark, fmt::format("a {} tagged {}, which no reader reads (the readers take the tags !!str, "
                                             "!!int, !!float, !!bool and !!null of a value, !!seq of a list and !!map "
                                             "of a block)",
                                             kindNames[size_t(kind)], name.empty() ? tag : "!!" + std::string(name)));
    }

    /// Refuses a list or a mapping that starts at the mark where the innermost open mapping takes its next key.
    void refuseAsKey(const YAML::Mark& mark) const
    {
        if (!m_open.empty() && m_open.back().map && m_open.back().children % 2 == 0)
            throw BeyondLimits(mark, "a key that is a list or a block, which no reader reads (a key is one word or "
                                     "number)");
    }

    static void checkDepth(size_t levels, const YAML::Mark& mark)
    {
        if (levels > maxDepth)
            throw BeyondLimits(mark, fmt::format("nested deeper than {} levels", maxDepth));
    }

    std::vector<OpenNode> m_open;
    std::map<YAML::anchor_t, Extent> m_anchors;
    std::set<int> m_aliasesBelowKeys;
    uint64_t m_aliasedNodes = 0;
    uint64_t m_aliasedBytes = 0;
};

/// What the parser reads of one document: where it starts, its first node, and whether it holds anything at all.
/// A document of nothing but its markers ("---" or "...", with comments and blanks) is a null node that stands at
/// the next marker or at the end of the text; a null written out ("~", "null", a tag or an anchor) stands where it
/// is written.
class DocumentProbe : public YAML::EventHandler
{
public:
    void OnDocumentStart(const YAML::Mark& mark) override
    {
        m_started = true;
        m_start = mark;
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override
    {
        node(mark, anchor != YAML::NullAnchor ? Kind::Other : Kind::Null);
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string&) override
    {
        node(mark, Kind::Other);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { node(mark, Kind::Other); }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value style) override
    {
        node(mark, style == YAML::EmitterStyle::Block ? Kind::BlockList : Kind::Other);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        node(mark, Kind::Other);
    }
    void OnMapEnd() override {}

    bool started() const { return m_started; }
    const YAML::Mark& start() const { return m_start; }
    /// Whether the document is a list written one item a line.
    bool isBlockList() const { return m_first == Kind::BlockList; }
    /// Whether the document holds nothing but its markers.
    bool holdsNothing(const std::string& text) const
    {
        if (m_nodes != 1 || m_first != Kind::Null)
            return false;
        const size_t at = size_t(std::max(m_firstMark.pos, 0));
        if (at >= text.size())
            return true;
        const std::string_view rest = std::string_view(text).substr(at);
        const bool marker = rest.substr(0, 3) == "---" || rest.substr(0, 3) == "...";
        return m_firstMark.column == 0 && marker && (rest.size() == 3 || std::isspace((unsigned char)rest[3]));
    }

private:
    enum class Kind
    {
        None,
        Null,
        BlockList,
        Other,
    };
    void node(const YAML::Mark& mark, Kind kind)
    {
        if (m_nodes++ == 0)
        {
            m_first = kind;
            m_firstMark = mark;
        }
    }

    bool m_started = false;
    YAML::Mark m_start = YAML::Mark::null_mark();
    size_t m_nodes = 0;
    Kind m_first = Kind::None;
    YAML::Mark m_firstMark = YAML::Mark::null_mark();
};

/// The lines of the text (without their ends), from the first up to the one given (counted from 0).
std::vector<std::string_view> linesUpTo(const std::string& text, int line)
{
    std::vector<std::string_view> lines;
    size_t begin = 0;
    while (int(lines.size()) <= line && begin <= text.size())
    {
        const size_t end = std::min(text.find('\n', begin), text.size());
        lines.push_back(std::string_view(text).substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

/// Why the document that starts at the mark is not read, as the reader says it there.
std::string unreadDocumentText(const std::string& text, const YAML::Mark& start, bool firstIsBlockList)
{
    const std::vector<std::string_view> lines = linesUpTo(text, start.line);
    const std::string_view here = start.line < int(lines.size()) ? lines[size_t(start.line)] : std::string_view();
    if (here.substr(0, 3) == "---")
        return "a second YAML document starts here; a file holds one document, and the text from here on would not "
               "be read";
    // The line above that holds more than blanks and a comment.
    for (int line = start.line - 1; line >= 0 && line < int(lines.size()); --line)
    {
        const std::string_view above = lines[size_t(line)];
        const size_t first = above.find_first_not_of(" \r");
        if (first == std::string_view::npos || above[first] == '#')
            continue;
        if (above.substr(0, 3) == "...")
            return "the file's YAML document ends with the \"...\" above, and the text from here on would not be read";
        break;
    }
    if (firstIsBlockList)
        return "the file's top-level list ends above this line, which is no item of it (an item starts with \"- \"), "
               "and the text from here on would not be read";
    return "the file's YAML document ends above this line, and the text from here on would not be read";
}

/// The parser error that refuses the text after the first document, at the place where the text that no reader
/// reads starts: a later document that holds anything, or one that does not parse. None when the text ends with
/// its first document, or when the first does not parse (the reader tells that error).
std::optional<YAML::ParserException> unreadTextError(const std::string& text)
{
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentProbe first;
    try
    {
        if (!parser.HandleNextDocument(first))
            return std::nullopt;
    }
    catch (const YAML::ParserException&)
    {
        return std::nullopt;
    }
    while (true)
    {
        DocumentProbe later;
        try
        {
            if (!parser.HandleNextDocument(later))
                return std::nullopt;
        }
        catch (const YAML::ParserException& e)
        {
            if (!later.started())
                return e;
            return YAML::ParserException(later.start(), unreadDocumentText(text, later.start(), first.isBlockList()));
        }
        if (!later.holdsNothing(text))
            return YAML::ParserException(later.start(), unreadDocumentText(text, later.start(), first.isBlockList()));
    }
}

/// Whether a node is a null (PropertiesYAML::isNull).
bool isNullNode(const YAML::Node& node)
{
    return node.IsNull() || (node.IsScalar() && node.Tag() == "tag:yaml.org,2002:null");
}

std::string nodeText(const YAML::Node& node)
{
    if (isNullNode(node))
        return "null";
    return node.as<std::string>();
}

/// Whether the elements of a flow list, and those of the lists in it, are all scalars, nulls and flow lists of such
/// values, written in the list itself (on the line where it starts or on the lines below where a writer wrapped it, as
/// PyYAML does at 80 columns) or named by an alias in it. An element that starts above the list is an alias of a node
/// written there (PyYAML names a list used twice so): a scalar, or a flow list that holds only values from its
/// anchor's line on.
bool holdsOnlyValues(const YAML::Node& list)
{
    for (const auto& element : list)
    {
        if (element.IsScalar() || element.IsNull())
            continue;
        if (!element.IsSequence() || element.Style() != YAML::EmitterStyle::Flow || !holdsOnlyValues(element))
            return false;
    }
    return true;
}

/// Whether a value node is one value: a scalar, a null, or a list written in flow style that starts on the given
/// line (its key's) and holds only scalars, nulls and such lists. A block list (its items on the lines below the key)
/// never is, even with an anchor or a tag on the key's line.
bool isSimple(const YAML::Node& node, int line)
{
    if (node.IsScalar() || node.IsNull())
        return true;
    return node.IsSequence() && node.Style() == YAML::EmitterStyle::Flow && node.Mark().line == line &&
           holdsOnlyValues(node);
}

/// How the text wrote the value of a mapping's entry. A value that starts before its key is an alias (`key: *name`):
/// the node graph gives the node at its anchor, which starts there. The parser's events tell the aliases that stand
/// on a line below their key (by their keys' positions).
PropertiesDetail::BlockForm writtenAs(const YAML::Node& key, const YAML::Node& value,
                                      const std::set<int>& aliasesBelowKeys)
{
    const int at = key.Mark().pos;
    if (value.Mark().pos >= at)
        return PropertiesDetail::BlockForm::Written;
    return aliasesBelowKeys.count(at) ? PropertiesDetail::BlockForm::AliasBelowKey : PropertiesDetail::BlockForm::Alias;
}

/// Whether the value of a mapping's entry is one value, as the text would be with the node that an alias names
/// written in its place: an alias on its key's line is one value where its node is one on its anchor's line (a list
/// in brackets that starts there), an alias below its key where its node is a scalar or a null. An alias of a block
/// list or of a mapping is a block, as the node is at its anchor.
bool isValue(const YAML::Node& key, const YAML::Node& value, const std::set<int>& aliasesBelowKeys)
{
    switch (writtenAs(key, value, aliasesBelowKeys))
    {
        case PropertiesDetail::BlockForm::Written: return isSimple(value, key.Mark().line);
        case PropertiesDetail::BlockForm::Alias: return isSimple(value, value.Mark().line);
        case PropertiesDetail::BlockForm::AliasBelowKey: break;
    }
    return value.IsScalar() || value.IsNull();
}

/// Numeric when reading doubles one after another stops only at the end of the text.
bool isNumericText(const std::string& text)
{
    std::istringstream in(text);
    double value = 0;
    while (in >> value)
    {
    }
    return in.eof();
}

bool isNumeric(const YAML::Node& node)
{
    if (isNullNode(node))
        return false;
    if (node.IsScalar())
        return isNumericText(node.Scalar());
    if (node.IsSequence())
    {
        for (const auto& element : node)
            if (!isNumeric(element))
                return false;
        return true;
    }
    return false;
}

std::string numericContribution(const YAML::Node& node, bool nested)
{
    if (node.IsScalar())
    {
        std::istringstream in(node.Scalar());
        std::string piece, out;
        while (in >> piece)
            out += piece;
        return out;
    }
    std::string out = nested ? "[" : "";
    bool first = true;
    for (const auto& element : node)
    {
        if (!first)
            out += nested ? ", " : " ";
        out += numericContribution(element, nested);
        first = false;
    }
    return nested ? out + "]" : out;
}

void collectScalars(const YAML::Node& node, std::vector<std::string>& items)
{
    for (const auto& element : node)
    {
        if (isNullNode(element))
            continue;
        if (element.IsScalar())
            items.push_back(element.Scalar());
        else if (element.IsSequence())
            collectScalars(element, items);
    }
}

/// The form in which the text wrote the list: a list of lists when any of its elements is one, which the stored
/// value may no longer show (the rule below flattens it).
PropertiesDetail::ValueForm listForm(const YAML::Node& value)
{
    for (const auto& element : value)
        if (element.IsSequence())
            return PropertiesDetail::ValueForm::NestedList;
    return PropertiesDetail::ValueForm::List;
}

void applyListRule(const YAML::Node& value, const std::string& key, Properties& tree)
{
    if (isNumeric(value))
    {
        const bool nested = value.size() > 0 && value[0].IsSequence();
        tree.setParam(key, numericContribution(value, nested));
    }
    else
    {
        std::vector<std::string> items;
        collectScalars(value, items);
        tree.setParam(key, items);
    }
    tree.setParamForm(key, listForm(value));
}

/// Inserts a node into the tree; element is set for the items of a YAML sequence. aliasesBelowKeys are the positions
/// of the keys whose value is an alias on a line below them.
void insertPropertiesHelper(const YAML::Node& node, Properties& tree, bool element,
                            const std::set<int>& aliasesBelowKeys)
{
    // A block made for the key's value, which notes whether the text wrote an alias there.
    auto blockOf = [&](const YAML::Node& key, const YAML::Node& value) {
        Properties* block = tree.addSubProperties(nodeText(key));
        block->setBlockForm(writtenAs(key, value, aliasesBelowKeys));
        return block;
    };
    if (node.IsSequence())
    {
        for (const auto& item : node)
            insertPropertiesHelper(item, *tree.addSubProperties(std::string()), true, aliasesBelowKeys);
        return;
    }
    if (node.IsScalar() || node.IsNull())
    {
        tree.setName(nodeText(node));
        return;
    }
    if (!node.IsMap())
        return;
    // A key given more than once in one mapping takes its last value, whatever the shape of each (a value, a list, a
    // block, a list of steps): the mapping reads as if the earlier ones were not there, and the key is named once.
    std::vector<std::pair<YAML::Node, YAML::Node>> entries;
    {
        const auto isKeyText = [](const YAML::Node& key) { return key.IsScalar() || key.IsNull(); };
        std::map<std::string, size_t> lastOf;
        size_t index = 0;
        for (const auto& entry : node)
        {
            if (isKeyText(entry.first))
                lastOf[nodeText(entry.first)] = index;
            ++index;
        }
        // The lines of each key's entries, where the text is known (a tree made in code has none).
        std::map<std::string, std::vector<int>> linesOf;
        for (const auto& entry : node)
            if (isKeyText(entry.first) && entry.first.Mark().line >= 0)
                linesOf[nodeText(entry.first)].push_back(entry.first.Mark().line + 1);
        std::set<std::string> named;
        index = 0;
        for (const auto& entry : node)
        {
            const size_t at = index++;
            if (isKeyText(entry.first))
                if (const std::string key = nodeText(entry.first); lastOf[key] != at)
                {
                    if (named.insert(key).second)
                    {
                        const std::vector<int>& lines = linesOf[key];
                        Log::write(Log::Warning, yamlLogCategory,
                                   "Parameter '{}' is given more than once in one mapping{}: only its last value is "
                                   "used",
                                   key,
                                   lines.size() < 2 ? std::string()
                                                    : fmt::format(" (lines {})", fmt::join(lines, ", ")));
                    }
                    continue;
                }
            entries.emplace_back(entry.first, entry.second);
        }
    }
    if (entries.size() == 1)
    {
        const auto& [keyNode, value] = entries.front();
        // Judged from the key's line, which is the mapping's but where a flow mapping wraps before its key
        // ("{\n  key: [a]}").
        if (!isValue(keyNode, value, aliasesBelowKeys))
        {
            const std::string key = nodeText(keyNode);
            if (key == "__subProps__")
                insertPropertiesHelper(value, tree, false, aliasesBelowKeys);
            else if (!tree.name().empty())
                insertPropertiesHelper(value, *blockOf(keyNode, value), false, aliasesBelowKeys);
            else
            {
                tree.setName(key);
                insertPropertiesHelper(value, tree, false, aliasesBelowKeys);
            }
            return;
        }
    }
    for (const auto& [keyNode, value] : entries)
    {
        const std::string key = nodeText(keyNode);
        if (key == "__subProps__")
        {
            insertPropertiesHelper(value, tree, false, aliasesBelowKeys);
            continue;
        }
        if (tree.name().empty() && element)
            tree.setName(key);
        if (!isValue(keyNode, value, aliasesBelowKeys))
        {
            insertPropertiesHelper(value, *blockOf(keyNode, value), false, aliasesBelowKeys);
            continue;
        }
        if (isNullNode(value))
            continue;
        else if (value.IsSequence())
            applyListRule(value, key, tree);
        else
            tree.setParam(key, value.Scalar());
    }
}

/// The tree of a node, with the keys whose value is an alias below them.
std::unique_ptr<Properties> treeOf(const YAML::Node& node, const std::set<int>& aliasesBelowKeys)
{
    if (!node.IsDefined())
    {
        Log::write(Log::Error, yamlLogCategory, "YAML node is not defined");
        return nullptr;
    }
    auto tree = std::make_unique<Properties>();
    try
    {
        insertPropertiesHelper(node, *tree, false, aliasesBelowKeys);
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, yamlLogCategory, "Failed to create Properties from YAML:{}", e.what());
    }
    return tree;
}

/// The text as the readers parse it: every tab taken for a blank.
std::string withBlanksForTabs(std::string text)
{
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

/// Walks the parser's events of the text's first document with the guard, which throws where the text goes beyond the
/// readers' limits.
void guardFirstDocument(const std::string& text, ExpansionGuard& guard)
{
    std::istringstream events(text);
    YAML::Parser(events).HandleNextDocument(guard);
}

/// The tree of a YAML text, which comes from the origin (a file or a resource; empty for a text given as such), which
/// a parse error names. Where the text is refused, the refusal (when asked for) is the parser's error.
std::unique_ptr<Properties> treeOfText(const std::string& text, const std::string& origin,
                                       std::string* refusal = nullptr)
{
    const std::string copy = withBlanksForTabs(text);
    YAML::Node node;
    ExpansionGuard guard;
    try
    {
        guardFirstDocument(copy, guard);
        if (auto unread = unreadTextError(copy))
            throw *unread;
        std::istringstream in(copy);
        node = YAML::Load(in);
    }
    catch (const YAML::ParserException& e)
    {
        if (refusal)
            *refusal = e.what();
        if (origin.empty())
            Log::write(Log::Error, yamlLogCategory, "Yaml Parse error: {}", e.what());
        else
            Log::write(Log::Error, yamlLogCategory, "Yaml Parse error in {}: {}", origin, e.what());
        return nullptr;
    }
    return treeOf(node, guard.aliasesBelowKeys());
}

std::unique_ptr<Properties> treeOfFile(const std::string& path, std::string* refusal)
{
    // Opened once: what lies at the name when it is read is read whole, or named (a folder, a named pipe).
    Filesystem::InputFile file{Filesystem::Path(path)};
    if (file.error() == ENOENT || file.error() == ENOTDIR)
    {
        Log::write(Log::Error, yamlLogCategory, "Couldn't open file {}\n", path);
        return nullptr;
    }
    std::optional<ByteBuffer> bytes;
    if (file.isOpen())
    {
        Log::write(Log::Debug, yamlLogCategory, "Loading from File");
        bytes = file.readAll();
    }
    if (!bytes)
    {
        Log::write(Log::Error, yamlLogCategory, "Couldn't open file {}: {}\n", path, file.reason());
        return nullptr;
    }
    return treeOfText(bytes->toString(), path, refusal);
}

std::unique_ptr<Properties> treeOfResource(const std::string& path, bool silent, std::string* refusal)
{
    const auto bytes = Resource::query("", path);
    if (!bytes)
    {
        if (!silent)
            Log::write(Log::Error, yamlLogCategory, "Couldn't open file Resource {}\n", path);
        return nullptr;
    }
    Log::write(Log::Debug, yamlLogCategory, "Loading from Resource");
    return treeOfText(bytes->toString(), path, refusal);
}

std::unique_ptr<Properties> treeOfResourceOrFile(const std::string& path, std::string* refusal)
{
    const Filesystem::Path location(path);
    if (!location.isAbsolute())
        if (auto tree = treeOfResource(path, true, refusal))
            return tree;
    return treeOfFile(path, refusal);
}

} // namespace

namespace PropertiesYAML {

std::string saveToString(const Properties& properties)
{
    std::ostringstream out;
    writeTree(out, properties, 0);
    return out.str();
}

std::optional<UnreadText> textAfterFirstDocument(const std::string& text)
{
    const std::optional<YAML::ParserException> unread = unreadTextError(withBlanksForTabs(text));
    if (!unread)
        return std::nullopt;
    return UnreadText{unread->mark.line + 1, unread->mark.column + 1, unread->msg};
}

std::optional<UnreadText> textBeyondLimits(const std::string& text)
{
    ExpansionGuard guard;
    try
    {
        guardFirstDocument(withBlanksForTabs(text), guard);
    }
    catch (const BeyondLimits& e)
    {
        return UnreadText{e.mark.line + 1, e.mark.column + 1, e.msg};
    }
    catch (const YAML::ParserException&)
    {
    }
    return std::nullopt;
}

bool saveToFile(const Properties& properties, const std::string& path)
{
    return Filesystem::File(path).writeBinary(ByteBufferView(saveToString(properties)));
}

bool isNull(const YAML::Node& node)
{
    return isNullNode(node);
}

std::unique_ptr<Properties> createFromNode(const YAML::Node& node)
{
    // A node graph does not tell where an alias stood: each is taken to stand on its key's line.
    return treeOf(node, {});
}

std::unique_ptr<Properties> createFromString(const std::string& text)
{
    return treeOfText(text, {});
}

std::unique_ptr<Properties> createFromFile(const std::string& path)
{
    return treeOfFile(path, nullptr);
}

std::unique_ptr<Properties> createFromResource(const std::string& path, bool silent)
{
    return treeOfResource(path, silent, nullptr);
}

std::unique_ptr<Properties> createFromResourceOrFile(const std::string& path)
{
    return treeOfResourceOrFile(path, nullptr);
}

std::unique_ptr<Properties> createFromResourceOrFile(const std::string& path, std::string& refusal)
{
    refusal.clear();
    return treeOfResourceOrFile(path, &refusal);
}

} // namespace PropertiesYAML
} // namespace Ravelith
