/*
 * Binds the shared frame-table loading and saving to bounding-box sets; the constructors and
 * createCompatible only pass their arguments on to the base template.
 */
#include <RavelithML/io/BoundingBoxSetIoAlgorithm.h>

namespace Ravelith::ML {

BoundingBoxSetIoAlgorithm::BoundingBoxSetIoAlgorithm() = default;

BoundingBoxSetIoAlgorithm::BoundingBoxSetIoAlgorithm(const BoundingBoxSet* set) : FrameTableSetIoAlgorithm(set) {}

BoundingBoxSetIoAlgorithm::~BoundingBoxSetIoAlgorithm() = default;

bool BoundingBoxSetIoAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createCompatibleAs<BoundingBoxSetIoAlgorithm>(data, created);
}

} // namespace Ravelith::ML
