#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace Ravelith::String {

/// Options of split().
enum SplitFlags : int
{
    NoSplitOptions = 0,
    TrimParts = 1,      ///< strip blanks around every part
    SkipEmptyParts = 4, ///< drop parts that are empty (after trimming)
};

std::string toLowerCopy(std::string_view text);
std::string toUpperCopy(std::string_view text);
void toLower(std::string& text);

/// Strips the given characters from both ends.
std::string trimCopy(std::string_view text, std::string_view chars = " \t\r\n\v\f");
void trim(std::string& text, std::string_view chars = " \t\r\n\v\f");

std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to);
void replaceAll(std::string& text, std::string_view from, std::string_view to);

/// Splits at every occurrence of any character of the separators. An empty text gives no parts.
std::vector<std::string> split(std::string_view text, std::string_view separators, int flags = NoSplitOptions);

bool contains(std::string_view text, std::string_view part);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

/// The length of the control character that begins at position i of the UTF-8 text: 1 for a byte below a blank or a
/// delete, 2 for a C1 control as UTF-8 writes it (0xc2, then 0x80 to 0x9f), else 0.
std::size_t controlCharacterLength(std::string_view text, std::size_t i);

/// Joins the elements, written as a text stream writes them, with the separator between them.
template <typename Container>
std::string join(const Container& items, const std::string& separator)
{
    std::ostringstream out;
    bool first = true;
    for (const auto& item : items)
    {
        if (!first)
            out << separator;
        out << item;
        first = false;
    }
    return out.str();
}

} // namespace Ravelith::String
