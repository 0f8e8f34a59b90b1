#pragma once

#include <string_view>
#include <typeinfo>

namespace Ravelith::ML::detail {

/// The run-time type name of T as the type information gives it (mangled), without a leading '*'.
template <typename T>
std::string_view rawTypeName()
{
    std::string_view name = typeid(T).name();
    if (!name.empty() && name.front() == '*')
        name.remove_prefix(1);
    return name;
}

} // namespace Ravelith::ML::detail
