#pragma once

#include <Ravelith/Core/Signal.h>

namespace Ravelith {

class Data;
class DataList;

/// Interface of data made of other data objects.
class CompoundData
{
public:
    CompoundData() = default;
    CompoundData(const CompoundData&) = default;
    CompoundData& operator=(const CompoundData&) = default;
    virtual ~CompoundData();

    /// The parts, as pointers that stay valid while the parts are held.
    virtual DataList children() const = 0;

    /// A part was added (or replaced), with that part.
    Signal<Data*> signalChildAdded;
    /// A part changed, with that part.
    Signal<Data*> signalChildChanged;
    /// A part is about to be removed, with that part.
    Signal<Data*> signalChildRemoved;
};

} // namespace Ravelith
