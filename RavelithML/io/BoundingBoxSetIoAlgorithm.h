#pragma once

#include <RavelithML/io/FrameTableSetIoAlgorithm.h>

namespace Ravelith::ML {

/// Loads a BoundingBoxSet from a JSON or properties file and saves one as JSON (registered as "BoundingBoxSetIo").
class BoundingBoxSetIoAlgorithm : public FrameTableSetIoAlgorithm<BoundingBoxSet>
{
public:
    /// A loading instance.
    BoundingBoxSetIoAlgorithm();
    /// A saving instance on the set, which the caller keeps alive.
    explicit BoundingBoxSetIoAlgorithm(const BoundingBoxSet* set);
    ~BoundingBoxSetIoAlgorithm() override;

    /// An empty list: a loading instance; exactly one BoundingBoxSet among the data: a saving instance on it.
    static bool createCompatible(const DataList& data, Algorithm** created);
};

} // namespace Ravelith::ML
