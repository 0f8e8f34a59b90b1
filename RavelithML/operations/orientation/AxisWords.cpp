/*
 * Maps axis words to image axis numbers and builds the refusal text for a list, which depends on
 * the lookup giving a negative number for an unknown word.
 */
#include <RavelithML/operations/orientation/AxisWords.h>

#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Core/String.h>

namespace Ravelith::ML {

int axisOfWord(const std::string& word)
{
    const std::string lower = String::toLowerCopy(word);
    if (lower == "x")
        return 0;
    if (lower == "y")
        return 1;
    if (lower == "z")
        return 2;
    return -1;
}

std::string axisWordsRefusal(const std::string& key, const std::vector<std::string>& words)
{
    for (const auto& word : words)
        if (axisOfWord(word) < 0)
            return wordOutsideChoiceMessage(key, {"x", "y", "z"}, word);
    // An empty list also ends here and so counts as accepted.
    return {};
}

} // namespace Ravelith::ML
