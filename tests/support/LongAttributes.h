#pragma once

#include <Ravelith/Core/Properties.h>

#include <string>

namespace Ravelith {

/// Gives the block n attributes "a<i>" of value "<i>", and its parameter "x" n attributes named "n<i mod 100>" of
/// value "<i>": the lists of a large file's meta data. Returns the parameter's attributes.
inline Properties::Attributes addLongAttributeLists(Properties& block, int n)
{
    Properties::Attributes pairs;
    for (int i = 0; i < n; ++i)
    {
        block.setAttribute("a" + std::to_string(i), std::to_string(i));
        pairs.emplace_back("n" + std::to_string(i % 100), std::to_string(i));
    }
    block.setParam("x", 1);
    block.setParamAttributes("x", pairs);
    return pairs;
}

} // namespace Ravelith
