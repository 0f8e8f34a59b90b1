/*
 * Defines the destructor of CompoundData, which does nothing beyond the default.
 */
#include <Ravelith/Data/CompoundData.h>

namespace Ravelith {

CompoundData::~CompoundData() = default;

} // namespace Ravelith
