#include <Ravelith/Core/PropertiesIO.h>

#include <charconv>
#include <fstream>
#include <tinyxml2.h>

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
        if (param.defaultValue)
            e->SetAttribute("default", param.defaultValue->c_str());
        const bool isList = param.type == PropertiesDetail::TextList;
        if (isList)
            for (const auto& item : param.items)
                addTextElement(doc, e, itemTag, item);
        else if (param.attributes.empty())
        {
            if (!param.value.empty())
                e->SetText(param.value.c_str());
        }
        else
            addTextElement(doc, e, valueTag, param.value);
        for (const auto& [attribute, value] : param.attributes)
            addTextElement(doc, e, attributeTag, value, attribute.c_str());
        element->InsertEndChild(e);
    }
    for (const Properties* sub : p.subProperties())
    {
        XMLElement* e = doc.NewElement(blockTag);
        element->InsertEndChild(e);
        writeBlock(doc, e, *sub);
    }
}

std::string textOf(const XMLElement* e)
{
    const char* text = e->GetText();
    return text ? text : "";
}

bool nameOf(const XMLElement* e, std::string& name)
{
    const char* text = e->Attribute("name");
    if (!text)
        return false;
    name = text;
    return true;
}

bool readParam(const XMLElement* e, Properties& p)
{
    std::string name;
    if (!nameOf(e, name) || p.contains(name))
        return false;
    int type = PropertiesDetail::None;
    if (const char* typeText = e->Attribute("type"))
    {
        const std::string_view t(typeText);
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), type);
        if (ec != std::errc() || end != t.data() + t.size())
            return false;
    }
    const bool isList = type == PropertiesDetail::TextList;

    std::string value;
    bool hasValueElement = false;
    std::vector<std::string> items;
    Properties::Attributes attributes;
    for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    {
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
    if (!e->FirstChildElement())
        value = textOf(e);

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
            if (!readBlock(c, *p.addSubProperties(std::string()), depth + 1))
                return false;
        }
        else
            return false;
    }
    return true;
}

} // namespace

std::string toXML(const Properties& properties, int format, const std::string& comment)
{
    XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    if (!comment.empty())
    {
        // "--" may not occur inside an XML comment.
        std::string text = " " + comment + " ";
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
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

std::unique_ptr<Properties> fromXML(std::string_view text)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return nullptr;
    const XMLElement* root = doc.RootElement();
    if (!root || std::string_view(root->Name()) != rootTag)
        return nullptr;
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
    const std::string text = toXML(properties, format, comment);
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

std::unique_ptr<Properties> loadFromXML(const Filesystem::Path& path)
{
    const std::optional<std::string> text = Filesystem::File(path).readAll();
    if (!text)
        return nullptr;
    return fromXML(*text);
}

} // namespace Ravelith::PropertiesIO
