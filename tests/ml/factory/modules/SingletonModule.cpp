// A module loaded at run time, as an engine plug-in or the Python bindings would be.
#include "ml/factory/SharedTypes.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/factory/Singleton.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {
struct ModuleOperation : SharedOperation
{
    std::string origin() const override { return "module"; }
};
} // namespace

extern "C"
{

    __attribute__((visibility("default"))) void* moduleRegistryAddress()
    {
        return &Singleton<SharedFactoryRegistry>::instance();
    }

    /// Adds an operation type to the named factory of the process and answers that factory.
    __attribute__((visibility("default"))) void* moduleAddOperation(const char* factoryName, const char* typeName)
    {
        auto* factory = getSubOperationFactory<SharedOperation>(factoryName);
        factory->registerType<ModuleOperation>(typeName, [](std::optional<const Properties>) {
            return std::make_unique<ModuleOperation>();
        });
        return factory;
    }
}
