/*
 * Holds the parts of enumeration reading and writing that don't depend on the enumeration's type:
 * parsing a leading number, wording a rejection and reacting to it. The readEnum template tries
 * the number first where its table allows that, and hands the finished message to rejectWord when
 * nothing fits.
 */
#include <RavelithML/data/EnumTable.h>
#include <RavelithML/data/ParamException.h>

#include <Ravelith/Core/Log.h>

#include <cctype>

namespace Ravelith::ML::detail {

std::optional<long long> leadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    // Digits past the int range are still consumed, but the magnitude stops growing there.
    constexpr long long beyond = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    // The guard runs before each step, so value stays below 21474836490 and can't overflow:
    // "99999999999" stops at 9999999999, which readEnum still sees as out of range.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (value <= beyond)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

std::string unknownWordMessage(std::string_view kind, const std::string& text,
                               std::span<const std::string_view> supported)
{
    std::string message = "Unknown ";
    message += kind;
    message += " '" + text + "', supported are [";
    for (size_t i = 0; i < supported.size(); ++i)
    {
        if (i > 0)
            message += ", ";
        message += '\'';
        message += supported[i];
        message += '\'';
    }
    return message + "]";
}

void rejectWord(UnknownWord reaction, const std::string& message)
{
    switch (reaction)
    {
        case UnknownWord::Raise: throw ParamException(message);
        case UnknownWord::RaiseRuntimeError: throw std::runtime_error(message);
        // Of the three reactions this one returns, which is why readEnum goes on to answer the
        // table's fallback.
        case UnknownWord::WarnAndFallBack: Log::write(Log::Warning, "", "{}", message); return;
    }
}

} // namespace Ravelith::ML::detail
