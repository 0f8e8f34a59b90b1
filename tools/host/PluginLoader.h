#pragma once

#include "Host.h"

#include <string>
#include <vector>

namespace Ravelith {
class PluginBase;
}

namespace Ravelith::Tool {

/// The plug-in the host runs on.
struct LoadedPlugin
{
    std::string path;
    std::string descriptor;
    std::string id;
    PluginBase* plugin = nullptr; ///< owned by the loader until releasePlugin()
    bool initialised = false;
};

/// The plug-in loaded without --plugin: the library at the place relative to the host's executable
/// (/proc/self/exe) that the build gave it, so that a copied or moved build folder loads its own library; the
/// path of the build when the host cannot tell where it is.
std::string defaultPluginPath();

/// Loads the plug-in library of options.pluginPath (that path only; it stays loaded until the process ends),
/// checks its descriptor (marker and "hostversion" 4.5.0) and that the id its entry point gives was announced
/// while it loaded, creates the plug-in object and, when asked or when options.enginePaths names engines,
/// initialises it, registers the host's segmentation plug-in (createSegmentationFactory) and loads the engines
/// (loadEngines), so that every command checks the engines it is given. Repeated calls give the same plug-in.
/// Throws HostError(PluginFailed) with the reason.
const LoadedPlugin& loadPlugin(const HostOptions& options, bool initialise);

/// Loads the engine plug-in libraries of options.enginePaths (each by that path only; they stay loaded until the
/// process ends), which register their engines in the library's engine factories as they load. Throws
/// HostError(PluginFailed) naming the library that cannot be loaded or that registers no engine (a library given
/// twice counts once).
void loadEngines(const HostOptions& options);

/// Destroys the plug-in object, if one was created, and takes the segmentation plug-in's factory out of the
/// registry.
void releasePlugin();

/// The descriptor's fields after the marker, in order ("hostversion", "4.5.0"), ...; empty for a descriptor
/// without the marker.
std::vector<std::pair<std::string, std::string>> descriptorFields(const std::string& descriptor);

} // namespace Ravelith::Tool
