// The plug-in entry of the torch engine library: loading the library registers the engine.
#include "TorchEngine.h"

#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>

#include <Ravelith/Core/Log.h>

#include <exception>

namespace Ravelith::ML {

namespace {

/// Creates an initialised engine, or none when the block is refused or the module cannot be loaded (the reason of a
/// CreationFailure); nothing libtorch throws gets past the creator.
std::unique_ptr<TorchEngine> createTorchEngine(const Properties& properties)
{
    auto engine = std::make_unique<TorchEngine>();
    try
    {
        engine->init(properties);
    }
    catch (const std::exception& error)
    {
        Log::write(Log::Error, "ML.TorchEngine", "Cannot create the torch engine: {}", error.what());
        CreationFailure::record(error);
        return nullptr;
    }
    catch (...)
    {
        Log::write(Log::Error, "ML.TorchEngine", "Cannot create the torch engine: unknown error");
        CreationFailure::record("Cannot create the torch engine: unknown error");
        return nullptr;
    }
    return engine;
}

/// Registers the engine while the library is loaded.
struct Registration
{
    Registration() : registered(registerTorchEngine()) {}
    ~Registration()
    {
        // The creator's code leaves with the library.
        if (registered)
            getCppEngineFactory()->unregisterType("torch");
    }
    bool registered;
};

const Registration s_registration;

} // namespace

bool registerTorchEngine()
{
    auto* factory = getCppEngineFactory();
    if (factory->hasType("torch"))
        return false;
    factory->registerType<TorchEngine>("torch", createTorchEngine);
    return true;
}

} // namespace Ravelith::ML
