#pragma once

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>

#include <string>

namespace Ravelith::ML {

/// Registers X in "CppOperationFactory" with its builder makeUniqueOperation<X>: the function of X's row in the
/// operation family (RavelithML/registration/OperationFamily.def).
///
/// The family table knows its members by declaration only, so that no single file compiles the registration of
/// every operation: X's own source instantiates this function with RAVELITH_REGISTER_OPERATION(X).
template <typename X>
void addOperation(const std::string& name)
{
    getCppOperationFactory()->template registerType<X>(name, &makeUniqueOperation<X>);
}

} // namespace Ravelith::ML

/// At file scope in the source of the operation (or sampler) X: instantiates the registration function of X's row.
#define RAVELITH_REGISTER_OPERATION(X) template void Ravelith::ML::addOperation<Ravelith::ML::X>(const std::string&)
