/*
 * Answers two commands with plain text: a report on the plug-in and the host it runs in, and a
 * listing of what is registered by name. Each command first refuses leftover arguments, then loads
 * the plug-in, and only then prints, so a refusal or a load that throws leaves no partial report.
 * The listing takes its names from process-wide registries, which is why it depends on the load
 * having come first.
 */
#include "PluginLoader.h"

#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Host/AlgorithmController.h>
#include <Ravelith/Host/DataAnnotationFactory.h>
#include <Ravelith/Host/DataDisplayHandler.h>
#include <Ravelith/Host/Plugin.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

#include <fmt/format.h>
#include <thread>

namespace Ravelith::Tool {

namespace {

// The argument is only peeked at, and the first one left is the one named: "info x y" ends with
// "info: unexpected argument x".
void noArguments(const char* command, Arguments& args)
{
    if (!args.empty())
        throw HostError(BadCommandLine, fmt::format("{}: unexpected argument {}", command, args.peek()));
}

// The count stands in the title line, so an empty registry still shows, as "readers: 0" with
// nothing below it.
void printList(const std::string& title, const std::vector<std::string>& entries)
{
    printOutput("{}: {}\n", title, entries.size());
    for (const std::string& entry : entries)
        printOutput("  {}\n", entry);
}

template <typename RegistryT>
std::vector<std::string> registryNames(RegistryT& registry)
{
    std::vector<std::string> names;
    for (const auto& [name, item] : registry.getAllItemsInOrder())
        names.push_back(name);
    return names;
}

} // namespace

int commandInfo(const HostOptions& options, Arguments& args)
{
    noArguments("info", args);
    const LoadedPlugin& loaded = loadPlugin(options, false);
    printOutput("ravelith {}\n", RAVELITH_VERSION);
    // The standard allows 0 here, when the number cannot be determined.
    printOutput("hardware threads: {}\n", std::thread::hardware_concurrency());
    printOutput("plug-in: {}\n", loaded.path);
    printOutput("id: {}\n", loaded.id);
    // The space belongs to the value: "b" under key "a" prints "a: b", an empty value just "a:".
    for (const auto& [key, value] : descriptorFields(loaded.descriptor))
        printOutput("{}:{}{}\n", key, value.empty() ? "" : " ", value);
    printOutput("description: {}\n", loaded.plugin->description());
    printOutput("author: {}\n", loaded.plugin->author());
    const auto dependencies = loaded.plugin->dependencies();
    printOutput("dependencies: {}\n", fmt::join(dependencies, ", "));
    return Success;
}

int commandList(const HostOptions& options, Arguments& args)
{
    noArguments("list", args);
    // The result is dropped because only the effect of loading matters here.
    loadPlugin(options, true);

    printList("plug-ins", PluginAutoRegistrationGuard::announcedIds());
    std::vector<std::string> algorithms;
    // An id "A" with the menu path "B" is listed as "A (B)".
    for (const auto& descriptor : FactoryRegistry::get().algorithmDescriptors())
        algorithms.push_back(fmt::format("{} ({})", descriptor.id, descriptor.menuPath));
    printList("algorithms", algorithms);
    std::vector<std::string> controllers;
    for (const AlgorithmControllerFactory* factory : HostFactories::controllerFactories())
        controllers.push_back(factory->name());
    printList("algorithm controller factories", controllers);
    std::vector<std::string> annotations;
    // These are listed by class. Dereferencing the pointer lets typeid see the object's own class,
    // provided the base is polymorphic, where the pointer would give the same type for every
    // entry. Two factories of one class give two equal lines.
    for (const DataAnnotationFactory* factory : HostFactories::annotationFactories())
        annotations.push_back(Platform::demangleTypeName(typeid(*factory).name()));
    printList("data annotation factories", annotations);
    printList("operations", ML::getCppOperationFactory()->availableTypes());
    printList("engines", ML::Engine::availableEngines(ML::EngineLanguage::Any));
    printList("readers", ML::Singleton<ML::ReaderFactory>::instance().availableTypes());
    printList("loaders", ML::Singleton<ML::LoaderFactory>::instance().availableTypes());
    printList("item filters", registryNames(ML::Singleton<ML::FilterFunctionRegistry>::instance()));
    // The metric factory is asked through the family table: what init files there is what it holds.
    printList("metrics", ML::registrableNames(ML::metricFamily()));
    printList("data components", DataComponentFactory::get().ids());
    printList("resource repositories", Resource::repositoryNames());
    printList("display handlers", DataDisplayHandlerFactory::get().names());
    std::vector<std::string> filePlugins;
    // Named by class in the same way as the annotation factories.
    for (const RavelithFilePlugin* plugin : RavelithFile::plugins())
        filePlugins.push_back(Platform::demangleTypeName(typeid(*plugin).name()));
    printList("container file plug-ins", filePlugins);
    return Success;
}

} // namespace Ravelith::Tool
