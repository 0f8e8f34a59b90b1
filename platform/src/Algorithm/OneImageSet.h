#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Data/DataList.h>

namespace Ravelith {

/// The createCompatible of an algorithm X made on exactly one image set (X's constructor takes the set): true for a
/// list holding one image set and nothing else; a new X on it is stored through created when given.
template <typename X>
bool createOnOneImageSet(const DataList& data, Algorithm** created)
{
    if (data.size() != 1 || !data.getImage())
        return false;
    if (created)
        *created = new X(data.getImage());
    return true;
}

} // namespace Ravelith
