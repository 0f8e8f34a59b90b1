#include "PluginLoader.h"
#include "SegmentationPlugin.h"

#include <RavelithML/model/Engine.h>

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Host/Plugin.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <link.h>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace Ravelith::Tool {

namespace {

constexpr const char* descriptorMarker = "__RAVELITH_PLUGIN_V2_MAGIC_STRING__";
constexpr const char* hostVersion = "4.5.0";

using IdFunction = const char* (*)();
using CreateFunction = PluginBase* (*)();

struct State
{
    LoadedPlugin loaded;
    std::unique_ptr<PluginBase> plugin;
    bool opened = false;
    bool enginesLoaded = false;
    AlgorithmFactory* segmentation = nullptr; ///< the segmentation plug-in's factory, while registered
};

State& state()
{
    static State s;
    return s;
}

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw HostError(PluginFailed, fmt::format("{}: {}", path, reason));
}

/// The file a loaded object comes from, resolved; empty when unknown.
std::string realFile(const char* name)
{
    std::error_code error;
    const auto resolved = name && *name ? std::filesystem::canonical(name, error) : std::filesystem::path();
    return error ? std::string() : resolved.string();
}

/// The entry point of the library itself: dlsym also searches the libraries it depends on, and a library
/// linked against a plug-in must not pass for that plug-in.
void* symbol(void* handle, const std::string& path, const char* name)
{
    dlerror();
    void* address = dlsym(handle, name);
    if (const char* error = dlerror(); error || !address)
        fail(path, fmt::format("not a plug-in: no entry point {}", name));
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr(address, &info) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map ||
        realFile(info.dli_fname) != realFile(map->l_name))
        fail(path, fmt::format("not a plug-in: the entry point {} belongs to another library", name));
    return address;
}

/// Loads the library at the path given (that path only: a name without a slash would make the loader search the
/// library path); null with the reason when it cannot. The system's loader opens the file and waits there for a
/// named pipe's writer, or a terminal's input: what lies at the name is looked at first, without waiting, and
/// anything but a file or a folder (whose reason the loader gives) is refused as what it is.
void* openLibrary(const std::string& path, std::string& reason)
{
    const std::string explicitPath = path.find('/') == std::string::npos ? "./" + path : path;
    const Filesystem::InputFile file{Filesystem::Path(explicitPath)};
    if (file.kind() != 0 && !S_ISDIR(file.kind()))
    {
        reason = file.reason();
        return nullptr;
    }
    void* handle = dlopen(explicitPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* error = dlerror();
        reason = error ? error : "unknown error";
    }
    return handle;
}

void open(const HostOptions& options)
{
    State& s = state();
    const std::string& path = options.pluginPath;
    std::string reason;
    void* handle = openLibrary(path, reason);
    if (!handle)
        fail(path, fmt::format("cannot load the plug-in: {}", reason));

    const auto* descriptorSymbol = static_cast<const char* const*>(symbol(handle, path, "ravelithPluginDescriptor"));
    const char* descriptor = *descriptorSymbol;
    if (!descriptor)
        fail(path, "the plug-in has no descriptor text");
    s.loaded.descriptor = descriptor;
    const auto fields = descriptorFields(s.loaded.descriptor);
    if (s.loaded.descriptor.rfind(descriptorMarker, 0) != 0)
        fail(path, "the plug-in descriptor lacks the plug-in marker");
    std::string version;
    for (const auto& [key, value] : fields)
        if (key == "hostversion")
            version = value;
    if (version != hostVersion)
        fail(path, fmt::format("the plug-in is built for host version \"{}\", this host is {}", version, hostVersion));

    const auto idFunction = reinterpret_cast<IdFunction>(symbol(handle, path, "ravelithPluginId"));
    const char* id = idFunction();
    if (!id || !*id)
        fail(path, "the plug-in gives no id");
    const auto announced = PluginAutoRegistrationGuard::announced(id);
    if (!announced || announced() != id)
        fail(path, fmt::format("the plug-in id \"{}\" was not announced when the plug-in was loaded", id));
    s.loaded.id = id;

    const auto create = reinterpret_cast<CreateFunction>(symbol(handle, path, "ravelithCreatePlugin"));
    s.plugin.reset(create());
    if (!s.plugin)
        fail(path, "the plug-in entry point created no plug-in");
    s.loaded.plugin = s.plugin.get();
    s.loaded.path = path;
    s.opened = true;
}

} // namespace

std::string defaultPluginPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty() || !self.is_absolute())
        return RAVELITH_PLUGIN_PATH;
    return (self.parent_path() / RAVELITH_PLUGIN_PATH_FROM_HOST).lexically_normal().string();
}

std::vector<std::pair<std::string, std::string>> descriptorFields(const std::string& descriptor)
{
    std::vector<std::pair<std::string, std::string>> fields;
    if (descriptor.rfind(descriptorMarker, 0) != 0)
        return fields;
    size_t position = std::string(descriptorMarker).size();
    while (position < descriptor.size() && descriptor[position] == '|')
    {
        const size_t end = std::min(descriptor.find('|', position + 1), descriptor.size());
        const std::string field = descriptor.substr(position + 1, end - position - 1);
        const auto equals = field.find('=');
        fields.emplace_back(field.substr(0, equals), equals == std::string::npos ? "" : field.substr(equals + 1));
        position = end;
    }
    return fields;
}

const LoadedPlugin& loadPlugin(const HostOptions& options, bool initialise)
{
    // Engines register in the factories of the initialised library: every command that is given engines loads and
    // checks them, so the library is initialised for them.
    initialise = initialise || !options.enginePaths.empty();
    State& s = state();
    if (!s.opened)
        open(options);
    if (initialise && !s.loaded.initialised)
    {
        int result = -1;
        try
        {
            result = s.plugin->init();
        }
        catch (const std::exception& e)
        {
            fail(s.loaded.path, fmt::format("the plug-in could not be initialised: {}", e.what()));
        }
        if (result != 0)
            fail(s.loaded.path, fmt::format("the plug-in could not be initialised (init returned {})", result));
        s.loaded.initialised = true;
        // The host's segmentation plug-in, which algorithms of the library create by name ("Seg.LabelToMesh").
        s.segmentation = FactoryRegistry::get().registerFactory(createSegmentationFactory());
    }
    // Engines register in the factories of the initialised library.
    if (s.loaded.initialised && !s.enginesLoaded)
        loadEngines(options);
    return s.loaded;
}

void loadEngines(const HostOptions& options)
{
    State& s = state();
    s.enginesLoaded = true;
    std::set<void*> loaded;
    for (const std::string& path : options.enginePaths)
    {
        const auto before = ML::Engine::availableEngines(ML::EngineLanguage::Any);
        std::string reason;
        void* handle = openLibrary(path, reason);
        if (!handle)
            throw HostError(PluginFailed, fmt::format("{}: cannot load the engine plug-in: {}", path, reason));
        // The same library given twice registered its engines the first time.
        if (!loaded.insert(handle).second)
            continue;
        // An engine plug-in registers its engines as it loads; a library that registers none (one loaded already,
        // such as the plug-in itself, or any other library) is not one.
        std::vector<std::string> added;
        for (const std::string& name : ML::Engine::availableEngines(ML::EngineLanguage::Any))
            if (std::find(before.begin(), before.end(), name) == before.end())
                added.push_back(name);
        if (added.empty())
            throw HostError(PluginFailed,
                            fmt::format("{}: not an engine plug-in: loading it registered no engine", path));
        progress(options, fmt::format("Loaded engine plug-in {} (engine{} {})", path, added.size() == 1 ? "" : "s",
                                      fmt::join(added, ", ")));
    }
}

void releasePlugin()
{
    State& s = state();
    s.loaded.plugin = nullptr;
    s.plugin.reset();
    if (s.segmentation)
        FactoryRegistry::get().unregisterFactory(s.segmentation);
    s.segmentation = nullptr;
}

} // namespace Ravelith::Tool
