/*
 * Converts padding modes to their lower-case names and back, throwing std::runtime_error for
 * anything unknown in either direction.
 */
#include <Ravelith/Image/PaddingMode.h>

#include <Ravelith/Core/String.h>

#include <stdexcept>

namespace Ravelith {

std::string paddingModeToString(PaddingMode mode)
{
    switch (mode)
    {
        case PaddingMode::Zero: return "zero";
        case PaddingMode::Mirror: return "mirror";
        case PaddingMode::Clamp: return "clamp";
    }
    // Reached by a number cast to the enum that matches no mode.
    throw std::runtime_error("Unknown padding mode " + std::to_string(static_cast<int>(mode)));
}

PaddingMode stringToPaddingMode(const std::string& text)
{
    // Lower-cased for the comparison, so "Mirror" is accepted; the error below quotes the text as
    // given.
    const std::string word = String::toLowerCopy(text);
    if (word == "zero")
        return PaddingMode::Zero;
    if (word == "mirror")
        return PaddingMode::Mirror;
    if (word == "clamp")
        return PaddingMode::Clamp;
    throw std::runtime_error("Unknown padding mode '" + text + "', supported are ['zero', 'mirror', 'clamp']");
}

} // namespace Ravelith
