#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Host/AlgorithmController.h>
#include <Ravelith/Host/DataAnnotationFactory.h>
#include <Ravelith/Host/Plugin.h>

#include <algorithm>
#include <mutex>
#include <typeinfo>

namespace Ravelith {

namespace {

struct HostLists
{
    std::mutex mutex;
    std::vector<std::unique_ptr<AlgorithmControllerFactory>> controllers;
    std::vector<std::unique_ptr<DataAnnotationFactory>> annotations;
    std::vector<std::pair<std::string, PluginAutoRegistrationGuard::IdFunction>> announced;
};

// Reached while libraries are loaded and unloaded: never destroyed.
HostLists& hostLists()
{
    static auto* lists = new HostLists;
    return *lists;
}

} // namespace

PluginBase::~PluginBase() = default;

std::vector<std::string> PluginBase::dependencies() const
{
    return {};
}

void RavelithLibPlugin::setApplicationController(ApplicationController&) {}

void RavelithLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
                                          std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
                                          std::unique_ptr<DataAnnotationFactory> annotationFactory)
{
    if (algorithmFactory)
    {
        if (FactoryRegistry::get().factory(algorithmFactory->name()))
            Log::write(Log::Warning, "Plugin", "An algorithm factory named '{}' is already registered",
                       algorithmFactory->name());
        else
            FactoryRegistry::get().registerFactory(std::move(algorithmFactory));
    }

    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    if (controllerFactory)
    {
        const bool taken = std::any_of(lists.controllers.begin(), lists.controllers.end(),
                                       [&](const auto& f) { return f->name() == controllerFactory->name(); });
        if (taken)
            Log::write(Log::Warning, "Plugin", "A controller factory named '{}' is already registered",
                       controllerFactory->name());
        else
            lists.controllers.push_back(std::move(controllerFactory));
    }
    if (annotationFactory)
    {
        const DataAnnotationFactory& added = *annotationFactory;
        const bool taken = std::any_of(lists.annotations.begin(), lists.annotations.end(),
                                       [&](const auto& f) { return typeid(*f) == typeid(added); });
        if (taken)
            Log::write(Log::Warning, "Plugin", "An annotation factory of this kind is already registered");
        else
            lists.annotations.push_back(std::move(annotationFactory));
    }
}

std::vector<AlgorithmControllerFactory*> HostFactories::controllerFactories()
{
    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    std::vector<AlgorithmControllerFactory*> result;
    for (const auto& f : lists.controllers)
        result.push_back(f.get());
    return result;
}

std::vector<DataAnnotationFactory*> HostFactories::annotationFactories()
{
    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    std::vector<DataAnnotationFactory*> result;
    for (const auto& f : lists.annotations)
        result.push_back(f.get());
    return result;
}

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdFunction idFunction) : m_idFunction(idFunction)
{
    const char* id = idFunction ? idFunction() : nullptr;
    if (!id || !*id)
        return;
    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    const bool taken = std::any_of(lists.announced.begin(), lists.announced.end(),
                                   [&](const auto& entry) { return entry.first == id; });
    if (taken)
    {
        Log::write(Log::Warning, "Plugin", "A plug-in with the id '{}' is already loaded", id);
        return;
    }
    lists.announced.emplace_back(id, idFunction);
    m_announced = true;
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
{
    if (!m_announced)
        return;
    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    auto& list = lists.announced;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& entry) { return entry.second == m_idFunction; }),
               list.end());
}

std::vector<std::string> PluginAutoRegistrationGuard::announcedIds()
{
    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    std::vector<std::string> ids;
    for (const auto& entry : lists.announced)
        ids.push_back(entry.first);
    return ids;
}

PluginAutoRegistrationGuard::IdFunction PluginAutoRegistrationGuard::announced(const std::string& id)
{
    auto& lists = hostLists();
    std::lock_guard lock(lists.mutex);
    for (const auto& entry : lists.announced)
        if (entry.first == id)
            return entry.second;
    return nullptr;
}

} // namespace Ravelith
