#pragma once

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Properties.h>

#include <memory>
#include <string>
#include <string_view>

/// The XML form of a configuration tree: everything a tree holds (its name, parameters with value, default,
/// type code, attributes and list items, block attributes and sub-blocks in order) comes back as it was.
///
///     <?xml version="1.0" encoding="UTF-8"?>
///     <propertyfile version="1">
///       <property name="root">
///         <attribute name="a">v</attribute>
///         <param name="frame" type="2">0</param>
///         <param name="files" type="11"><item>a b</item><item>c</item></param>
///         <param name="mode" type="9" default="fast"><value>slow</value><attribute name="values">fast,
///         slow</attribute></param> <property name="0">...</property>
///       </property>
///     </propertyfile>
///
/// A parameter holds its value as its text unless it has items or attributes; then the value stands in a
/// "value" element. Reading is strict: a file that is not of this form gives no tree.
namespace Ravelith::PropertiesIO {

enum Format : int
{
    Indented = 0, ///< one element per line, indented by depth
    Compact = 1,  ///< no line breaks between elements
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

} // namespace Ravelith::PropertiesIO
