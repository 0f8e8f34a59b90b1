#pragma once

#include <RavelithML/io/FrameTableSetIoAlgorithm.h>

namespace Ravelith::ML {

/// Loads a KeypointSet from a JSON or properties file and saves one as JSON (registered as "KeypointSetIo").
class KeypointSetIoAlgorithm : public FrameTableSetIoAlgorithm<KeypointSet>
{
public:
    /// A loading instance.
    KeypointSetIoAlgorithm();
    /// A saving instance on the set, which the caller keeps alive.
    explicit KeypointSetIoAlgorithm(const KeypointSet* set);
    ~KeypointSetIoAlgorithm() override;

    /// An empty list: a loading instance; exactly one KeypointSet among the data: a saving instance on it.
    static bool createCompatible(const DataList& data, Algorithm** created);
};

} // namespace Ravelith::ML
