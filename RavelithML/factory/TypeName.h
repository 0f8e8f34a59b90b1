#pragma once

#include <fmt/core.h>

#include <string>
#include <typeinfo>

namespace Ravelith::ML::detail {

/// The readable name of a type for log categories and messages: its qualified name without "Ravelith::", the
/// namespaces joined by "." ("ML.ResampleOperation" for Ravelith::ML::ResampleOperation, as the operations name
/// their own category); the type information's own name, without a leading '*', when it cannot be demangled.
std::string readableTypeName(const std::type_info& type);

template <typename T>
std::string readableTypeName()
{
    return readableTypeName(typeid(T));
}

/// A type's readable name as a message argument: made only when the message is composed (Log::write).
struct TypeNameOf
{
    const std::type_info& type;
};

template <typename T>
TypeNameOf typeNameOf()
{
    return {typeid(T)};
}

} // namespace Ravelith::ML::detail

template <>
struct fmt::formatter<Ravelith::ML::detail::TypeNameOf>
{
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const Ravelith::ML::detail::TypeNameOf& name, fmt::format_context& ctx) const
    {
        return fmt::format_to(ctx.out(), "{}", Ravelith::ML::detail::readableTypeName(name.type));
    }
};
