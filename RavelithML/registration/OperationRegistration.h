#pragma once

#include <string>

namespace Ravelith::ML {

/// Registers X in "CppOperationFactory" with its builder makeUniqueOperation<X>.
///
/// The operation family table takes the address of addOperation<X> for each member without seeing the member's
/// header; the function is defined in OperationRows.h and instantiated once per member in the rows file of the
/// member's group (OperationRows<Group>.cpp, which includes X's header), so that no single file compiles the
/// registration of every operation.
template <typename X>
void addOperation(const std::string& name);

} // namespace Ravelith::ML
