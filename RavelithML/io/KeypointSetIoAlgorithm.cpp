#include <RavelithML/io/KeypointSetIoAlgorithm.h>

namespace Ravelith::ML {

KeypointSetIoAlgorithm::KeypointSetIoAlgorithm() = default;

KeypointSetIoAlgorithm::KeypointSetIoAlgorithm(const KeypointSet* set) : FrameTableSetIoAlgorithm(set) {}

KeypointSetIoAlgorithm::~KeypointSetIoAlgorithm() = default;

bool KeypointSetIoAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createCompatibleAs<KeypointSetIoAlgorithm>(data, created);
}

} // namespace Ravelith::ML
