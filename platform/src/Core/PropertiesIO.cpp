/*
 * Converts a Properties tree to XML or JSON text and back. Writing recurses through the tree into
 * a tinyxml2 document or an ordered JSON value and then prints it; the printed XML is scanned once
 * more so that whitespace survives a reader. Reading parses the text first, then fills a new tree
 * from the parsed form, and hands that tree out only if every element or member was accepted.
 * Failures come back as a null pointer or an empty optional, so a partly filled tree stays inside.
 */
#include <Ravelith/Core/PropertiesIO.h>

#include <Ravelith/Core/String.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tinyxml2.h>
#include <unordered_map>

namespace Ravelith::PropertiesIO {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

constexpr const char* rootTag = "propertyfile";
constexpr const char* blockTag = "property";
constexpr const char* paramTag = "param";
constexpr const char* attributeTag = "attribute";
constexpr const char* itemTag = "item";
constexpr const char* valueTag = "value";
// Deeper trees are refused when reading, so that a hostile file cannot exhaust the stack.
constexpr int maxPropertiesDepth = 64;

// The document owns the element; inserting it only links it under the parent. An empty text adds
// no text node, which textOf reads back as an empty string.
void addTextElement(XMLDocument& doc, XMLElement* parent, const char* tag, const std::string& text,
                    const char* name = nullptr)
{
    XMLElement* e = doc.NewElement(tag);
    if (name)
        e->SetAttribute("name", name);
    if (!text.empty())
        e->SetText(text.c_str());
    parent->InsertEndChild(e);
}

// Fills an element that the caller has already created and linked. Attributes come first, then
// parameters, then sub-blocks, though readBlock takes them in any order.
void writeBlock(XMLDocument& doc, XMLElement* element, const Properties& p)
{
    element->SetAttribute("name", p.name().c_str());
    for (const auto& [name, value] : p.attributes())
        addTextElement(doc, element, attributeTag, value, name.c_str());
    for (const auto& [name, param] : p.params())
    {
        XMLElement* e = doc.NewElement(paramTag);
        e->SetAttribute("name", name.c_str());
        e->SetAttribute("type", param.type);
        // A default that is present but empty is still written, because the reader tells "no
        // default" from "empty default" by the presence of this attribute.
        if (param.defaultValue)
            e->SetAttribute("default", param.defaultValue->c_str());
        const bool isList = param.type == PropertiesDetail::TextList;
        if (isList)
            for (const auto& item : param.items)
                addTextElement(doc, e, itemTag, item);
        else if (param.attributes.empty())
        {
            // Without attributes the value is the element's own text. With them it moves to a
            // value child, since readParam looks at the element's own text only when there are no
            // child elements.
            if (!param.value.empty())
                e->SetText(param.value.c_str());
        }
        else
            addTextElement(doc, e, valueTag, param.value);
        for (const auto& [attribute, value] : param.attributes)
            addTextElement(doc, e, attributeTag, value, attribute.c_str());
        element->InsertEndChild(e);
    }
    // Each sub-block gets an element of its own, so blocks of the same name stay separate and keep
    // their order.
    for (const Properties* sub : p.subProperties())
    {
        XMLElement* e = doc.NewElement(blockTag);
        element->InsertEndChild(e);
        writeBlock(doc, e, *sub);
    }
}

std::string textOf(const XMLElement* e)
{
    // GetText gives null for an element without text, and a std::string must not be built from
    // null.
    const char* text = e->GetText();
    return text ? text : "";
}

// Leaves the output untouched when the attribute is absent. A name that is present but empty is
// accepted.
bool nameOf(const XMLElement* e, std::string& name)
{
    const char* text = e->Attribute("name");
    if (!text)
        return false;
    name = text;
    return true;
}

// Reads one parameter strictly: a missing name, a name the block already has, a malformed type or
// an unexpected child refuses it. Everything is gathered in locals first, so p is changed only
// once the whole element has passed.
bool readParam(const XMLElement* e, Properties& p)
{
    std::string name;
    if (!nameOf(e, name) || p.contains(name))
        return false;
    // An element without a type attribute is taken as untyped; a type that is present has to be a
    // number.
    int type = PropertiesDetail::None;
    if (const char* typeText = e->Attribute("type"))
    {
        const std::string_view t(typeText);
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), type);
        // The number must use up the whole attribute: "12" passes, while "12x", " 12" and an empty
        // text are refused.
        if (ec != std::errc() || end != t.data() + t.size())
            return false;
    }
    const bool isList = type == PropertiesDetail::TextList;

    std::string value;
    // Tracked apart from the value, so that a second value element is refused even if the first
    // was empty.
    bool hasValueElement = false;
    std::vector<std::string> items;
    Properties::Attributes attributes;
    for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        // The type decides which children are legal: item only in a list, value only once and only
        // outside a list, attribute in both.
        const std::string_view tag = c->Name();
        if (tag == attributeTag)
        {
            std::string attribute;
            if (!nameOf(c, attribute))
                return false;
            attributes.emplace_back(std::move(attribute), textOf(c));
        }
        else if (tag == itemTag && isList)
            items.push_back(textOf(c));
        else if (tag == valueTag && !isList && !hasValueElement)
        {
            value = textOf(c);
            hasValueElement = true;
        }
        else
            return false;
    }
    // With child elements present, the element's own text would be the indentation before the
    // first child, because fromXML parses with whitespace preserved.
    if (!e->FirstChildElement())
        value = textOf(e);

    // The value goes in as plain text first, whatever its type; the steps below then replace it
    // with the list or set the type read from the file.
    if (const char* defaultText = e->Attribute("default"))
        p.setParam<std::string>(name, value, std::string(defaultText));
    else
        p.setParam<std::string>(name, value);
    if (isList)
        p.setParam(name, items); // keeps the default written above
    else
        p.setParamType(name, type);
    if (!attributes.empty())
        p.setParamAttributes(name, attributes);
    return true;
}

// Fills p while it reads, so after a false result p holds whatever came before the error. The
// depth is 0 for the outermost block.
bool readBlock(const XMLElement* element, Properties& p, int depth)
{
    if (depth > maxPropertiesDepth)
        return false;
    std::string name;
    if (!nameOf(element, name))
        return false;
    p.setName(name);
    for (const XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
    {
        const std::string_view tag = c->Name();
        if (tag == attributeTag)
        {
            std::string attribute;
            if (!nameOf(c, attribute))
                return false;
            p.setAttribute(attribute, textOf(c));
        }
        else if (tag == paramTag)
        {
            if (!readParam(c, p))
                return false;
        }
        else if (tag == blockTag)
        {
            // The sub-block is added without a name; the recursive call sets it from the element's
            // own name attribute.
            if (!readBlock(c, *p.addSubProperties(std::string()), depth + 1))
                return false;
        }
        else
            return false;
    }
    return true;
}

// --- JSON ------------------------------------------------------------------------------------------------------
// Ordered objects keep the sub-blocks in the order of the tree and of the text.
using OrderedJson = nlohmann::ordered_json;
/// The members of an ordered object as the vector they are, appended and indexed without the object's search.
using JsonMembers = OrderedJson::object_t::Container;

JsonMembers& membersOf(OrderedJson& object)
{
    // get_ref throws a type_error if the value is not an object, so callers pass objects only.
    // Appending to the vector checks no names: keeping them unique is up to the caller.
    return object.get_ref<OrderedJson::object_t&>();
}

/// The number that the text is exactly the JSON literal of.
std::optional<OrderedJson> numberLiteral(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // With exceptions turned off, bad text yields a discarded value, which is not a number and so
    // fails the next test.
    OrderedJson number = OrderedJson::parse(text, nullptr, false);
    // Comparing with the dumped form ensures that reading back gives the same characters: "1.5"
    // passes, but "1.50" would return as "1.5" and is therefore left to be written as a string.
    if (!number.is_number() || number.dump() != text)
        return std::nullopt;
    return number;
}

// JSON has no place for the type number, so the kind of JSON value has to carry it; readJsonMember
// derives the type from that kind. Only the value or the items are used here, not the default or
// the attributes.
OrderedJson paramToJson(const Properties::Parameter& p)
{
    namespace PD = PropertiesDetail;
    if (p.type == PD::TextList)
        return OrderedJson(p.items);
    // An untyped parameter with an empty value becomes null, which readJsonMember turns back into
    // the same thing. An untyped one with a value is written as a string.
    if (p.type == PD::None && p.value.empty())
        return nullptr;
    // Other spellings of a Bool, such as "yes", fall through and are written as strings, so their
    // text is kept.
    if (p.type == PD::Bool && (p.value == "true" || p.value == "false"))
        return p.value == "true";
    if (p.type == PD::Integer || p.type == PD::Real)
    {
        if (auto number = numberLiteral(p.value))
            return *number;
    }
    else if ((p.type & PD::VectorBit) && !p.value.empty())
    {
        // A value "1 2.5" becomes the array [1,2.5]. If a single token is not an exact literal, as
        // in "1 x 3", the numbers gathered so far are dropped and the whole value is written as
        // one string.
        OrderedJson numbers = OrderedJson::array();
        for (const std::string& token : String::split(p.value, " "))
        {
            auto number = numberLiteral(token);
            if (!number)
                return p.value;
            numbers.push_back(std::move(*number));
        }
        return numbers;
    }
    return p.value;
}

/// The parameters in byte order of their names, then the sub-blocks in order: the first of a name takes its place,
/// those after it join it in an array. The members are appended directly (every name is new there, or found in
/// the index of the block names), not through the ordered object's search of all members.
bool blockToJson(const Properties& p, OrderedJson& out, int depth)
{
    // The same limit as in readJsonBlock, so a tree too deep to be read back is not written.
    if (depth > maxPropertiesDepth)
        return false;
    out = OrderedJson::object();
    JsonMembers& members = membersOf(out);
    // An upper bound, as sub-blocks that share a name take up one member.
    members.reserve(p.numParams() + p.numSubProperties());
    for (const auto& [name, param] : p.params())
        members.emplace_back(name, paramToJson(param));
    // Maps a block name to its position in members rather than to a pointer.
    std::unordered_map<std::string_view, size_t> blockMember;
    for (const Properties* sub : p.subProperties())
    {
        OrderedJson block;
        if (!blockToJson(*sub, block, depth + 1))
            return false;
        if (p.contains(sub->name()))
            return false; // a parameter holds the name already
        // members.size() is the position the block will have if it is appended next. For a name
        // already known try_emplace changes nothing and gives the first position.
        const auto [at, isNew] = blockMember.try_emplace(sub->name(), members.size());
        if (isNew)
        {
            members.emplace_back(sub->name(), std::move(block));
            continue;
        }
        OrderedJson& existing = members[at->second].second;
        // The second block of a name wraps the first in an array, and later ones find the array.
        // Three blocks named "a" go from {} to [{},{}] to [{},{},{}].
        if (existing.is_object())
            existing = OrderedJson::array({std::move(existing)});
        existing.push_back(std::move(block));
    }
    return true;
}

// Declared ahead because blocks and members read each other recursively.
bool readJsonBlock(const OrderedJson& object, Properties& p, int depth);

// Turns one member into a parameter or, for an object or an array of objects, into sub-blocks of
// that name. Only sub-blocks can fail on depth, so scalars return true at once.
bool readJsonMember(const std::string& name, const OrderedJson& value, Properties& p, int depth)
{
    namespace PD = PropertiesDetail;
    // Stores the number as its dumped text and then sets the type, since the text alone would
    // leave a string parameter.
    auto setLiteral = [&](int type) {
        p.setParam(name, value.dump());
        p.setParamType(name, type);
    };
    switch (value.type())
    {
        case OrderedJson::value_t::object: return readJsonBlock(value, *p.addSubProperties(name), depth + 1);
        case OrderedJson::value_t::string: p.setParam(name, value.get<std::string>()); return true;
        case OrderedJson::value_t::boolean: p.setParam(name, value.get<bool>()); return true;
        case OrderedJson::value_t::number_integer:
        case OrderedJson::value_t::number_unsigned: setLiteral(PD::Integer); return true;
        case OrderedJson::value_t::number_float: setLiteral(PD::Real); return true;
        case OrderedJson::value_t::null:
            p.setParam(name, std::string());
            p.setParamType(name, PD::None);
            return true;
        case OrderedJson::value_t::array: break;
        default: return false;
    }
    // This holds for an empty array too, so [] takes the first branch and becomes an empty text
    // list, the form in which paramToJson writes one. An array that is mixed or holds arrays, such
    // as [1,"a"], matches no test and is kept as its JSON text in a string parameter.
    auto all = [&](auto test) { return std::all_of(value.begin(), value.end(), test); };
    if (all([](const OrderedJson& e) { return e.is_string(); }))
        p.setParam(name, value.get<std::vector<std::string>>());
    else if (all([](const OrderedJson& e) { return e.is_number(); }))
    {
        std::vector<std::string> texts;
        for (const OrderedJson& e : value)
            texts.push_back(e.dump());
        p.setParam(name, String::join(texts, " "));
        // is_number_integer covers signed and unsigned numbers. One float makes the whole vector
        // real: [1,2.5] gives the text "1 2.5" as a RealVector.
        const bool integers = all([](const OrderedJson& e) { return e.is_number_integer(); });
        p.setParamType(name, integers ? PD::IntegerVector : PD::RealVector);
    }
    else if (all([](const OrderedJson& e) { return e.is_object(); }))
    {
        // The counterpart of the array that blockToJson builds for blocks sharing a name: each
        // object becomes a sub-block, in order.
        for (const OrderedJson& e : value)
            if (!readJsonBlock(e, *p.addSubProperties(name), depth + 1))
                return false;
    }
    else
        p.setParam(name, value.dump());
    return true;
}

// Reads the members into p in the order of the text and stops at the first that is refused,
// leaving the earlier ones in p.
bool readJsonBlock(const OrderedJson& object, Properties& p, int depth)
{
    if (depth > maxPropertiesDepth)
        return false;
    for (const auto& [name, value] : object.items())
        if (!readJsonMember(name, value, p, depth))
            return false;
    return true;
}

std::optional<std::string> toJSON(const Properties& properties)
{
    OrderedJson object;
    if (!blockToJson(properties, object, 0))
        return std::nullopt;
    // Strings were copied into the object unchecked; dump is the step that checks their encoding
    // and throws.
    try
    {
        return object.dump();
    }
    catch (const OrderedJson::type_error&) // a name or value that is not UTF-8
    {
        return std::nullopt;
    }
}

/// Builds an ordered value from the parser's events as the library's own parser does (a repeated name keeps its
/// first place and takes its last value), finding the names of a long object in an index instead of searching all
/// its members for each.
class OrderedJsonBuilder
{
public:
    explicit OrderedJsonBuilder(OrderedJson& root) : m_root(root) {}

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(OrderedJson::number_integer_t value) { return place(value); }
    bool number_unsigned(OrderedJson::number_unsigned_t value) { return place(value); }
    // The spelling in the text is ignored, so 1.50 in a file ends up as the parameter text "1.5".
    bool number_float(OrderedJson::number_float_t value, const OrderedJson::string_t&) { return place(value); }
    bool string(OrderedJson::string_t& value) { return place(std::move(value)); }
    bool binary(OrderedJson::binary_t& value) { return place(OrderedJson::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(OrderedJson::object()); }
    bool start_array(std::size_t) { return open(OrderedJson::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Chooses the member that the next value event will fill. A new name is appended with null as
    // a placeholder, a repeated one points back to its existing member.
    bool key(OrderedJson::string_t& name)
    {
        Open& object = m_open.back();
        JsonMembers& members = membersOf(*object.value);
        // The index is built once, when the 17th name arrives: it takes in the 16 members present,
        // and from then on new names are added one at a time.
        if (members.size() >= indexedMembers && object.index.empty())
            for (size_t i = 0; i < members.size(); ++i)
                object.index.emplace(members[i].first, i);
        // One past the last member stands for "not found", and is also where a new member will
        // land.
        size_t at = members.size();
        if (!object.index.empty())
        {
            const auto found = object.index.find(name);
            if (found != object.index.end())
                at = found->second;
            else
                object.index.emplace(name, at);
        }
        else
            for (size_t i = 0; i < members.size(); ++i)
                if (members[i].first == name)
                {
                    at = i;
                    break;
                }
        // The name is moved only here, after the index has made its own copy.
        if (at == members.size())
            members.emplace_back(std::move(name), nullptr);
        // The pointer holds until this object gets another member, and that happens only in the
        // next call of key, which sets it anew.
        m_member = &members[at].second;
        return true;
    }
    // Returning false makes sax_parse report failure to fromJSON.
    bool parse_error(std::size_t, const std::string&, const OrderedJson::exception&) { return false; }

private:
    /// Objects with fewer members are searched.
    static constexpr size_t indexedMembers = 16;

    struct Open
    {
        // Points into the tree under m_root. It stays valid while the container is open, because
        // the parent gets no further elements or members until the container is closed.
        OrderedJson* value;
        /// The position of each member's name, once the object has grown long.
        std::unordered_map<std::string, size_t> index;
    };

    /// The value at its place: the root, the next element of the open array, or the member just named.
    OrderedJson* put(OrderedJson&& value)
    {
        if (m_open.empty())
        {
            m_root = std::move(value);
            return &m_root;
        }
        OrderedJson& container = *m_open.back().value;
        if (container.is_array())
        {
            // Growing the vector may move earlier elements, but those are all closed by now, so no
            // entry of m_open points to them.
            auto& elements = container.get_ref<OrderedJson::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        return m_member;
    }
    bool place(OrderedJson&& value)
    {
        put(std::move(value));
        return true;
    }
    bool open(OrderedJson&& container)
    {
        // The container is put in its place while still empty, and the values that follow are
        // built inside it, so nothing is copied when it closes.
        m_open.push_back({put(std::move(container)), {}});
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    OrderedJson& m_root;
    // The containers not yet closed, innermost last; empty before the root value and after its
    // end.
    std::vector<Open> m_open;
    // Set by key and used by the value right after it; elements of arrays do not touch it.
    OrderedJson* m_member = nullptr;
};

std::unique_ptr<Properties> fromJSON(std::string_view text)
{
    OrderedJson object;
    OrderedJsonBuilder builder(object);
    // The strict flag refuses text after the value, and the last argument refuses comments. A
    // valid text whose outermost value is an array or a scalar is refused as well.
    if (!OrderedJson::sax_parse(text, &builder, OrderedJson::input_format_t::json, true, false) || !object.is_object())
        return nullptr;
    auto result = std::make_unique<Properties>();
    if (!readJsonBlock(object, *result, 0))
        return nullptr;
    return result;
}

} // namespace

// Any format other than Compact is printed with indentation.
std::string toXML(const Properties& properties, int format, const std::string& comment)
{
    XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    if (!comment.empty())
    {
        // "--" may not occur inside an XML comment.
        std::string text = " " + comment + " ";
        // The search resumes at the same place because the inserted blank can leave another pair
        // behind it: "a---b" becomes "a- --b" and then "a- - -b". This also keeps "-->" out of the
        // comment, so the search for its end below finds the real one.
        for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at))
            text.insert(at + 1, " ");
        doc.InsertEndChild(doc.NewComment(text.c_str()));
    }
    XMLElement* root = doc.NewElement(rootTag);
    root->SetAttribute("version", 1);
    doc.InsertEndChild(root);
    XMLElement* block = doc.NewElement(blockTag);
    root->InsertEndChild(block);
    writeBlock(doc, block, properties);

    tinyxml2::XMLPrinter printer(nullptr, format == Compact);
    doc.Print(&printer);
    // CStrSize counts the terminating null, which must not become part of the text.
    std::string text(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    // A reader turns every carriage return of the text into a line feed, every line feed and tab of an attribute's
    // value (a name, a default value) into a blank, and drops a value of blanks, tabs and line feeds alone: those of
    // names and values are written as character references, which read back as themselves. The printer writes none of
    // its own. Past the declaration and the comment every '<' begins a tag (text escapes its own), a tag's values
    // stand in double quotes (which they escape), and the text of an element follows its start tag up to its end tag.
    const auto reference = [](char c) -> const char* {
        // Callers pass only these four characters; the null result must not be appended to a
        // string.
        switch (c)
        {
            case '\r': return "&#13;";
            case '\n': return "&#10;";
            case '\t': return "&#9;";
            case ' ': return "&#32;";
            default: return nullptr;
        }
    };
    // The text is copied once, so that a value of many lines costs no more than its length.
    const size_t start = comment.empty() ? 0 : text.find("-->") + 3;
    // The declaration and the comment are copied as they are, since a comment may hold quotes and
    // angle brackets that would mislead the scan. Without a comment the scan starts at the
    // declaration.
    std::string written(text, 0, start);
    written.reserve(text.size());
    bool inTag = false;
    bool inValue = false;
    size_t tagStart = 0;
    // Where the text after the last start tag begins, or npos if the last tag was of another kind;
    // writtenTextStart is the same spot in the output.
    size_t textStart = std::string::npos;
    size_t writtenTextStart = 0;
    for (size_t at = start; at < text.size(); ++at)
    {
        const char c = text[at];
        bool referenced = c == '\r';
        if (!referenced && !inTag && c == '<')
        {
            // Only blanks directly between a start tag and an end tag are a value. Indentation
            // before a child element is followed by another start tag and is left alone.
            if (textStart != std::string::npos && at > textStart && text.compare(at, 2, "</") == 0 &&
                text.find_first_not_of(" \n\t", textStart) >= at)
            {
                // The blanks were already copied before the end tag showed that they are a value,
                // so the output is cut back and they are written again as references.
                written.resize(writtenTextStart);
                for (size_t i = textStart; i < at; ++i)
                    written += reference(text[i]);
            }
            inTag = true;
            tagStart = at;
            textStart = std::string::npos;
        }
        else if (!referenced && inTag)
        {
            // Quotes inside a value are escaped, so each quote met within a tag opens or closes a
            // value.
            if (c == '"')
                inValue = !inValue;
            else if (!inValue && c == '>')
            {
                inTag = false;
                // End tags, declarations and self-closing tags have no text of their own to
                // follow.
                if (std::string_view("/?!").find(text[tagStart + 1]) == std::string_view::npos && text[at - 1] != '/')
                {
                    textStart = at + 1;
                    // One more than the current size, because the closing bracket is appended only
                    // at the end of this pass.
                    writtenTextStart = written.size() + 1;
                }
            }
            else if (inValue)
                referenced = c == '\n' || c == '\t';
        }
        if (referenced)
            written += reference(c);
        else
            written += c;
    }
    return written;
}

std::unique_ptr<Properties> fromXML(std::string_view text)
{
    // Entities are decoded, which brings back the references written by toXML, and whitespace is
    // preserved so that blanks around a value are not lost.
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return nullptr;
    const XMLElement* root = doc.RootElement();
    if (!root || std::string_view(root->Name()) != rootTag)
        return nullptr;
    // The root must hold exactly one block; its version attribute is not looked at.
    const XMLElement* block = root->FirstChildElement();
    if (!block || std::string_view(block->Name()) != blockTag || block->NextSiblingElement())
        return nullptr;
    auto result = std::make_unique<Properties>();
    if (!readBlock(block, *result, 0))
        return nullptr;
    return result;
}

bool saveToXML(const Properties& properties, const Filesystem::Path& path, int format, const std::string& comment)
{
    return Filesystem::File(path).writeText(toXML(properties, format, comment));
}

// A file that cannot be read and one whose content is refused both give null.
std::unique_ptr<Properties> loadFromXML(const Filesystem::Path& path)
{
    const std::optional<std::string> text = Filesystem::File(path).readAll();
    if (!text)
        return nullptr;
    return fromXML(*text);
}

// The comment is used for the XML formats only. An unknown format gives no text.
std::optional<std::string> saveToString(const Properties& properties, int format, const std::string& comment)
{
    switch (format)
    {
        case Indented:
        case Compact: return toXML(properties, format, comment);
        case Json: return toJSON(properties);
        default: return std::nullopt;
    }
}

// Indented and Compact are read alike, as they differ only in layout.
std::unique_ptr<Properties> loadFromString(std::string_view text, int format)
{
    switch (format)
    {
        case Indented:
        case Compact: return fromXML(text);
        case Json: return fromJSON(text);
        default: return nullptr;
    }
}

} // namespace Ravelith::PropertiesIO
