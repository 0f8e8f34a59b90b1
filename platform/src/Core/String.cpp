/*
 * Helpers for changing case, trimming, replacing, splitting and testing text, which all work on
 * bytes rather than on whole characters. Some copying forms call the in-place ones, while trim()
 * is built on trimCopy().
 */
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <cctype>

namespace Ravelith::String {

std::string toLowerCopy(std::string_view text)
{
    std::string out(text);
    toLower(out);
    return out;
}

void toLower(std::string& text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a signed char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
}

std::string toUpperCopy(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

std::string trimCopy(std::string_view text, std::string_view chars)
{
    const size_t first = text.find_first_not_of(chars);
    // Nothing but characters to trim, or no text at all. Otherwise both ends exist: for " ab "
    // trimmed of spaces, first is 1 and last is 2, so 2 characters are kept.
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

void trim(std::string& text, std::string_view chars)
{
    text = trimCopy(text, chars);
}

std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out(text);
    replaceAll(out, from, to);
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // An empty pattern is found at every position without moving pos on, so the loop below would
    // never end.
    if (from.empty())
        return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true)
    {
        const size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out.append(to);
        // Goes on behind the match in the unchanged source, so inserted text is not searched
        // again: "a" replaced by "aa" turns "aa" into "aaaa".
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

std::vector<std::string> split(std::string_view text, std::string_view separators, int flags)
{
    std::vector<std::string> parts;
    // Empty text gives no parts whatever the flags, while "," split at commas gives two empty ones
    // without SkipEmptyParts.
    if (text.empty())
        return parts;
    size_t start = 0;
    while (true)
    {
        const size_t hit = text.find_first_of(separators, start);
        std::string part(text.substr(start, hit == std::string_view::npos ? std::string_view::npos : hit - start));
        // Trimmed before the test for emptiness, so with both flags a part that trims to nothing
        // is skipped.
        if (flags & TrimParts)
            trim(part);
        if (!((flags & SkipEmptyParts) && part.empty()))
            parts.push_back(std::move(part));
        if (hit == std::string_view::npos)
            break;
        start = hit + 1;
    }
    return parts;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}
bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr() cuts the count to the text's length, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size is tested first, as the unsigned subtraction would wrap for a shorter text and
    // substr() would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Returns how many bytes the control character at i takes, or 0 where there is none. The index
// must lie within the text, as it is read unchecked. The two-byte case is the UTF-8 form of U+0080
// to U+009F: C2 85 gives 2, C2 A9 gives 0.
std::size_t controlCharacterLength(std::string_view text, std::size_t i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f)
        return 1;
    if (byte == 0xc2 && i + 1 < text.size())
    {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f)
            return 2;
    }
    return 0;
}

} // namespace Ravelith::String
