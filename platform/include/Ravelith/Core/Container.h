#pragma once

#include <algorithm>
#include <vector>

namespace Ravelith::Container {

/// Removes every element equal to the value, keeping the order of the others; returns how many were removed.
template <typename T>
long erase(std::vector<T>& values, const T& value)
{
    const auto end = std::remove(values.begin(), values.end(), value);
    const long removed = static_cast<long>(values.end() - end);
    values.erase(end, values.end());
    return removed;
}

} // namespace Ravelith::Container
