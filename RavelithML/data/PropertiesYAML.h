#pragma once

#include <Ravelith/Core/Properties.h>

#include <memory>
#include <optional>
#include <string>

namespace YAML {
class Node;
}

namespace Ravelith::PropertiesYAML {

/// The YAML text of a tree: parameters in byte order of their names, 4 spaces per level, named trees as
/// sequence items, "__subProps__" before the sub-blocks of a tree that also has parameters. Every value reads back as
/// the value it is: a list (of words, or a vector) in brackets, and a value read from a list in a text (a list of
/// numbers, held as their text) as that list again.
std::string saveToString(const Properties& properties);
/// A text as the writer puts it: plain, or double-quoted (with escapes) where a plain scalar would not read back
/// as the same text (": " or " #" inside, a leading indicator such as "[", "#" or "- ", a trailing ":" or blank,
/// a null word, an empty text, a control character). flowItem: an item of a "[...]" list, where ",", "?", brackets
/// and braces quote too.
std::string scalarText(const std::string& text, bool flowItem = false);
/// Writes saveToString's text to the file; the success of the write.
bool saveToFile(const Properties& properties, const std::string& path);

/// A place in a YAML text (lines and columns from 1) where text starts that no reader reads, and why.
struct UnreadText
{
    int line = 0;
    int column = 0;
    std::string reason;
};
/// The text after a YAML text's first document, which YAML readers leave unread: a second document (after "---",
/// or after the "..." that ends the first), or text that the parser takes for one, such as a line at the first
/// column after a top-level list that is no item of it. Markers alone ("---", "..."), comments and blanks after
/// the first document are no document. None when the text ends with its first document, and when the first does
/// not parse (the reader tells that error).
std::optional<UnreadText> textAfterFirstDocument(const std::string& text);

/// The most levels that a YAML text may nest, its aliases expanded: the document's node stands at level 1, and a value
/// in a list in a mapping at level 3. Every reader refuses a deeper text where it goes deeper, "nested deeper than 400
/// levels", before it builds anything, so that no reader recurses further; the parser itself reads no deeper than 499.
constexpr int maxNesting = 400;

/// Where the first document of a YAML text goes beyond what the readers read, and why: a node nested deeper than
/// maxNesting levels, aliases that would expand into more than 100000 nodes or 32 MiB of text, or that name a node
/// inside themselves, a key that is a list or a block, which a tree cannot hold, a merge key (a plain `<<`), whose
/// keys would be left out, or a tag that the readers do not read (any but YAML's own of the node's kind, "!!str",
/// "!!int", "!!float", "!!bool" and "!!null" of a value, "!!seq" or PyYAML's "!!python/tuple" of a list, "!!map" of a
/// block), whose node would be read as if it had none (createFromString refuses each so).
/// None when it stays within them, and when it does not parse before it would go beyond them (the parser tells that
/// error).
std::optional<UnreadText> textBeyondLimits(const std::string& text);

/// Whether a parsed node is a null, as the readers take it: written as one ("~", "null", nothing), or any scalar
/// tagged "!!null" (PyYAML's canonical form writes None as `!!null "null"`), which YAML reads as a null whatever it
/// holds.
bool isNull(const YAML::Node& node);
/// A new tree from a parsed node; null (with an error logged) for an undefined node.
std::unique_ptr<Properties> createFromNode(const YAML::Node& node);
/// A new tree from YAML text; null when the text does not parse, when it goes on after its first document
/// (textAfterFirstDocument), or when it goes beyond the readers' limits (textBeyondLimits), each refused as a parse
/// error, naming its line and column, before any tree is built. A key given more than once in one mapping takes
/// its last value, whatever the shape of each (a value, a list, a block, a list of steps), with a warning that
/// names it.
std::unique_ptr<Properties> createFromString(const std::string& text);
/// A new tree from a YAML file; null when the file does not exist or does not parse.
std::unique_ptr<Properties> createFromFile(const std::string& path);
/// A new tree from a resource; null when no repository serves it (logged unless silent).
std::unique_ptr<Properties> createFromResource(const std::string& path, bool silent = false);
/// A relative path is tried as a resource first, then as a file; an absolute path only as a file.
std::unique_ptr<Properties> createFromResourceOrFile(const std::string& path);
/// As above; where there is a text that is refused, `refusal` is the parser's error that the log names it with
/// ("yaml-cpp: error at line 3, column 5: nested deeper than 400 levels"), else it is left empty.
std::unique_ptr<Properties> createFromResourceOrFile(const std::string& path, std::string& refusal);

} // namespace Ravelith::PropertiesYAML
