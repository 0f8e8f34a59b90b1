/*
 * Compares data components by the properties they write out, and defines the destructors of their
 * base classes.
 */
#include <Ravelith/Data/DataComponent.h>

namespace Ravelith {

DataComponentBase::~DataComponentBase() = default;

bool DataComponentBase::sameConfiguration(const DataComponentBase& other) const
{
    Properties mine, theirs;
    configuration(&mine);
    other.configuration(&theirs);
    // State that a component leaves out of configuration() makes no difference here.
    return mine.compareWith(theirs);
}

bool DataComponentBase::hasEmptyConfiguration() const
{
    Properties mine;
    configuration(&mine);
    return mine.isEmpty();
}

PersistentDataComponent::~PersistentDataComponent() = default;

DataComponentWithParentInterface::~DataComponentWithParentInterface() = default;

} // namespace Ravelith
