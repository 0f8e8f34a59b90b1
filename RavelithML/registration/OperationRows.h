#pragma once

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/registration/OperationRegistration.h>

namespace Ravelith::ML {

template <typename X>
void addOperation(const std::string& name)
{
    getCppOperationFactory()->template registerType<X>(name, &makeUniqueOperation<X>);
}

} // namespace Ravelith::ML
