#pragma once

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Properties.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// The XML form of a configuration tree: everything a tree holds (its name, parameters with value, default,
/// type code, attributes and list items, block attributes and sub-blocks in order) comes back as it was.
///
///     <?xml version="1.0" encoding="UTF-8"?>
///     <propertyfile version="1">
///       <property name="root">
///         <attribute name="a">v</attribute>
///         <param name="frame" type="3">0</param>
///         <param name="files" type="11"><item>a b</item><item>c</item></param>
///         <param name="mode" type="9" default="fast"><value>slow</value><attribute name="values">fast,
///         slow</attribute></param> <property name="0">...</property>
///       </property>
///     </propertyfile>
///
/// A parameter holds its value as its text unless it has items or attributes; then the value stands in a
/// "value" element. Reading is strict: a file that is not of this form gives no tree.
///
/// The JSON form (format Json) holds names, values and sub-blocks only: the tree is one object whose members are
/// the parameters and the sub-blocks. A parameter is written by its type: a boolean or a number whose text is
/// one JSON literal as that literal, a text list as an array of strings, a number vector as an array of numbers,
/// an empty parameter without type as null, anything else as a string. Sub-blocks are nested objects; several
/// of one name become an array of objects at the place of the first. Any JSON object reads: strings, booleans
/// and numbers become parameters of the matching type holding the literal's text, null an empty parameter
/// without type, arrays of strings text lists, arrays of numbers number vectors, objects and arrays of objects
/// sub-blocks, and any other array a text parameter holding the array's compact JSON text. Reading back what
/// was written gives the same names, values, list items and sub-blocks.
namespace Ravelith::PropertiesIO {

enum Format : int
{
    Indented = 0, ///< XML, one element per line, indented by depth
    Compact = 1,  ///< XML, no line breaks between elements
    Json = 3,     ///< compact JSON text
};

/// The tree as XML text; a non-empty comment is written as an XML comment before the root element.
std::string toXML(const Properties& properties, int format = Indented, const std::string& comment = {});
/// The tree of an XML text; null when the text is not a well-formed properties document.
std::unique_ptr<Properties> fromXML(std::string_view text);

/// Writes the tree to the file (replacing it); false when the file cannot be written completely.
bool saveToXML(const Properties& properties, const Filesystem::Path& path, int format = Indented,
               const std::string& comment = {});
/// The tree stored in the file; null when the file cannot be read or is not a properties document.
std::unique_ptr<Properties> loadFromXML(const Filesystem::Path& path);

/// The tree as text in the given format; the comment is written only by the XML formats. Nothing for an
/// unknown format, and, in JSON, for a tree that the JSON form cannot hold: a parameter and a sub-block of the
/// same name, a name or value that is not UTF-8, or a tree nested deeper than the readers accept.
std::optional<std::string> saveToString(const Properties& properties, int format, const std::string& comment = {});
/// The tree of a text in the given format; null for an unknown format or a text that is not a tree of that
/// format (in JSON: anything but one JSON object).
std::unique_ptr<Properties> loadFromString(std::string_view text, int format);

} // namespace Ravelith::PropertiesIO
