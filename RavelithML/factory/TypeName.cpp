#include <RavelithML/factory/TypeName.h>

#include <Ravelith/Core/Timer.h>

#include <string_view>

namespace Ravelith::ML::detail {

namespace {

/// The text without every occurrence of `part`, each "::" that is left becoming ".".
std::string withoutQualifiers(std::string_view text, std::string_view part)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        if (text.substr(i, part.size()) == part)
            i += part.size();
        else if (text.substr(i, 2) == "::")
        {
            out += '.';
            i += 2;
        }
        else
            out += text[i++];
    }
    return out;
}

} // namespace

std::string readableTypeName(const std::type_info& type)
{
    std::string_view raw = type.name();
    // Types of internal linkage may carry a marker, which is never shown.
    if (!raw.empty() && raw.front() == '*')
        raw.remove_prefix(1);
    const std::string mangled(raw);
    std::string name = Platform::demangleTypeName(mangled.c_str());
    if (name == mangled)
        return name;
    // Names of a file's own types carry "(anonymous namespace)", which tells a reader nothing.
    name = withoutQualifiers(name, "(anonymous namespace)::");
    name = withoutQualifiers(name, "Ravelith.");
    return name;
}

} // namespace Ravelith::ML::detail
