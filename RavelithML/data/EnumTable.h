#pragma once

#include <RavelithML/data/ParamException.h>

#include <Ravelith/Core/String.h>

#include <array>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Ravelith::ML::detail {

/// What a word reader does with a word that names no value.
enum class UnknownWord
{
    Raise,             ///< throw ParamException
    RaiseRuntimeError, ///< throw std::runtime_error
    WarnAndFallBack,   ///< log a warning and answer the table's fallback
};

/// One value of an enumeration: how it is written and the words that read as it.
template <typename E>
struct EnumEntry
{
    E value;
    std::string_view text;
    /// Accepted spellings in lower case; unused places stay empty.
    std::array<std::string_view, 2> words{};
};

/// Everything the generic readers and writers need to know of one enumeration.
template <typename E>
struct EnumTable
{
    /// Names the enumeration in the message for a rejected word ("Unknown <kind> '...").
    std::string_view kind;
    std::span<const EnumEntry<E>> entries;
    /// The text of a value that has no entry.
    std::string_view unknownText;
    /// The words listed in the message for a rejected word, in this order.
    std::span<const std::string_view> supported;
    UnknownWord onUnknownWord = UnknownWord::Raise;
    /// The answer for a rejected word when the reaction is WarnAndFallBack.
    E fallback{};
    /// Whether a text that begins with a decimal number reads as that number, without a range check.
    bool readsNumbers = false;
};

/// A leading decimal integer read the way std::stoi reads it (white space, sign, digits; the rest ignored), or
/// nothing when the text does not begin with one. A magnitude beyond the int range is kept beyond it.
std::optional<long long> leadingInteger(std::string_view text);

/// "Unknown <kind> '<text>', supported are ['<word>', ...]".
std::string unknownWordMessage(std::string_view kind, const std::string& text,
                               std::span<const std::string_view> supported);

/// Raises or warns with the message, as the reaction says.
void rejectWord(UnknownWord reaction, const std::string& message);

template <typename E>
const EnumEntry<E>* findEntry(const EnumTable<E>& table, E value)
{
    for (const auto& entry : table.entries)
        if (entry.value == value)
            return &entry;
    return nullptr;
}

/// The text of the value; the table's unknown text for a value without entry.
template <typename E>
std::string writeEnum(const EnumTable<E>& table, E value)
{
    const EnumEntry<E>* entry = findEntry(table, value);
    return std::string(entry ? entry->text : table.unknownText);
}

/// The value whose words hold the lower-cased text (compared exactly, nothing trimmed). A rejected word meets
/// the table's reaction, and so does a number outside the int range where the table reads numbers.
template <typename E>
E readEnum(const EnumTable<E>& table, const std::string& text)
{
    if (table.readsNumbers)
    {
        if (const auto number = leadingInteger(text))
        {
            if (*number >= INT_MIN && *number <= INT_MAX)
                return static_cast<E>(static_cast<int>(*number));
            // A number outside the int range names no value at all.
            rejectWord(table.onUnknownWord, unknownWordMessage(table.kind, text, table.supported));
            return table.fallback;
        }
    }

    const std::string lower = String::toLowerCopy(text);
    for (const auto& entry : table.entries)
        for (const auto word : entry.words)
            if (!word.empty() && lower == word)
                return entry.value;
    rejectWord(table.onUnknownWord, unknownWordMessage(table.kind, text, table.supported));
    return table.fallback;
}

} // namespace Ravelith::ML::detail
