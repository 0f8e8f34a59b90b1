#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

class AlgorithmControllerFactory;
class AlgorithmFactory;
class ApplicationController;
class DataAnnotationFactory;

/// What the host knows of every plug-in: who makes it, what it needs, and the one call that makes its contents
/// known. The host creates the object through the plug-in's entry point, owns it and destroys it through this
/// base.
class PluginBase
{
public:
    PluginBase() = default;
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;
    virtual ~PluginBase();

    virtual std::string author() const = 0;
    virtual std::string description() const = 0;
    /// Ids of the plug-ins that must be loaded before this one; none by default.
    virtual std::vector<std::string> dependencies() const;
    /// Registers the plug-in's contents; 0 on success.
    virtual int init() = 0;
};

/// The base of plug-ins that bring algorithms: hands their factories to the host.
class RavelithLibPlugin : public PluginBase
{
public:
    /// Gives the plug-in the host's application controller; nothing by default.
    virtual void setApplicationController(ApplicationController& controller);

protected:
    /// Hands the plug-in's factories to the host, which owns them from now on: the algorithm factory goes into
    /// FactoryRegistry::get(), the others into the host's lists (HostFactories). A factory of a name the host
    /// already holds (for annotation factories: of the same class) is refused with a warning and destroyed;
    /// the first stays in charge. Null factories are skipped.
    void registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
                           std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
                           std::unique_ptr<DataAnnotationFactory> annotationFactory);
};

/// The controller and annotation factories that plug-ins handed to the host, in registration order.
/// Thread-safe; never destroyed.
namespace HostFactories {
std::vector<AlgorithmControllerFactory*> controllerFactories();
std::vector<DataAnnotationFactory*> annotationFactories();
} // namespace HostFactories

/// A file-scope object of a plug-in library: constructing it (when the library is loaded) announces the plug-in
/// to the host under the id the function returns; destroying it (when the library is unloaded) withdraws the
/// announcement. An id that is already announced stays with its first announcer (a warning is logged).
class PluginAutoRegistrationGuard
{
public:
    using IdFunction = const char* (*)();

    explicit PluginAutoRegistrationGuard(IdFunction idFunction);
    ~PluginAutoRegistrationGuard();
    PluginAutoRegistrationGuard(const PluginAutoRegistrationGuard&) = delete;
    PluginAutoRegistrationGuard& operator=(const PluginAutoRegistrationGuard&) = delete;

    /// The ids announced so far and not withdrawn, in the order they were announced.
    static std::vector<std::string> announcedIds();
    /// The id function announced under the id, or null.
    static IdFunction announced(const std::string& id);

private:
    IdFunction m_idFunction = nullptr;
    bool m_announced = false;
};

} // namespace Ravelith
