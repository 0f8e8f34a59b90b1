/*
 * Defines the registration template that the rows files instantiate.
 */
#pragma once

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/factory/OperationBuilder.h>
#include <RavelithML/factory/OperationRegistration.h>

namespace Ravelith::ML {

template <typename X>
void addOperation(const std::string& name)
{
    // Taking the builder's address instantiates it for X.
    getCppOperationFactory()->template registerType<X>(name, &makeUniqueOperation<X>);
}

} // namespace Ravelith::ML
