#include <RavelithML/registration/Families.h>

#include <string>

namespace Ravelith::ML {

/// Registers X in "CppOperationFactory" (RavelithML/operations/OperationRegistration.h). This table compiles
/// without any operation header: each member's source instantiates the function for its class.
template <typename X>
void addOperation(const std::string& name);

// The members' classes, declared.
#define RAVELITH_FAMILY_OPERATION(name) class name##Operation;
#define RAVELITH_FAMILY_SAMPLER(name) class name;
#define RAVELITH_FAMILY_PENDING(name)
#include <RavelithML/registration/OperationFamily.def>
#undef RAVELITH_FAMILY_OPERATION
#undef RAVELITH_FAMILY_SAMPLER
#undef RAVELITH_FAMILY_PENDING

namespace {

const FamilyRow kOperationFamily[] = {
#define RAVELITH_FAMILY_OPERATION(name) {#name, &addOperation<name##Operation>},
#define RAVELITH_FAMILY_SAMPLER(name) {#name, &addOperation<name>},
#define RAVELITH_FAMILY_PENDING(name) {#name, nullptr},
#include <RavelithML/registration/OperationFamily.def>
#undef RAVELITH_FAMILY_OPERATION
#undef RAVELITH_FAMILY_SAMPLER
#undef RAVELITH_FAMILY_PENDING
};

} // namespace

std::span<const FamilyRow> operationFamily()
{
    return kOperationFamily;
}

} // namespace Ravelith::ML
