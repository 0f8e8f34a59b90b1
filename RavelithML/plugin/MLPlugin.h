#pragma once

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Host/Plugin.h>

#include <memory>
#include <string>
#include <vector>

#define RAVELITH_PLUGIN_API __attribute__((visibility("default")))

namespace Ravelith {

/// The library's plug-in object. The host creates it through ravelithCreatePlugin and calls init, which makes
/// every part of the library known to the host and to the library's own factories. The object owns one thing:
/// the shader resource repository that init creates; its destructor deletes it (which takes it out of the
/// resource system). Everything else init registered stays registered until the process ends.
class MLPlugin : public RavelithLibPlugin
{
public:
    MLPlugin();
    ~MLPlugin() override;

    std::string author() const override;
    std::string description() const override;
    /// "Ravelith.Stream" and "Ravelith.Graph".
    std::vector<std::string> dependencies() const override;
    /// Registers the library's contents, in a fixed order; returns 0. A second call registers nothing twice
    /// (the factories log the repeated names) and replaces the shader repository.
    int init() override;

    /// "Ravelith.ML"; always the same pointer, also returned by ravelithPluginId.
    static const char* id();

    /// The shader repository init created; null before init.
    const Resource::Repository* shaderRepository() const { return m_shaderRepository.get(); }

private:
    std::unique_ptr<Resource::Repository> m_shaderRepository;
};

} // namespace Ravelith

extern "C"
{
    /// A new plug-in object (an MLPlugin), owned by the caller. It returns the host's plug-in type, the type through
    /// which the host calls it: a call through a pointer to a function of another type is undefined.
    RAVELITH_PLUGIN_API Ravelith::PluginBase* ravelithCreatePlugin();
    /// The plug-in id; the same pointer as MLPlugin::id().
    RAVELITH_PLUGIN_API const char* ravelithPluginId();
    /// What the host checks before it uses the library: marker, host version, build flags, plug-in version.
    RAVELITH_PLUGIN_API extern const char* const ravelithPluginDescriptor;
}
