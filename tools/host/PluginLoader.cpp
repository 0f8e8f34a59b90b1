#include "PluginLoader.h"
#include "SegmentationPlugin.h"

#include <RavelithML/model/Engine.h>

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Host/Plugin.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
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

/// The program headers of a 64-bit ELF file; none when the file is no such file or they cannot be read.
std::vector<Elf64_Phdr> programHeaders(const Filesystem::InputFile& file)
{
    Elf64_Ehdr header{};
    if (!file.readInto(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 4096)
        return {};
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!file.readInto(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
        return {};
    return segments;
}

/// Whether the loaded segments of a 64-bit ELF file reach beyond its end (a copy cut short). The loader maps such a
/// file all the same, and the process ends with a bus error as it fills the part of a page that lies beyond the file.
bool cutShort(const Filesystem::InputFile& file)
{
    uint64_t end = 0;
    for (const Elf64_Phdr& segment : programHeaders(file))
        if (segment.p_type == PT_LOAD && segment.p_filesz > 0)
        {
            const uint64_t last = segment.p_offset + segment.p_filesz;
            end = std::max(end, last < segment.p_offset ? std::numeric_limits<uint64_t>::max() : last);
        }
    return end > file.size();
}

/// The name that an ELF library gives itself (DT_SONAME), read from its headers; empty when it gives none or the file
/// is no 64-bit ELF file (which the system's loader then refuses in its own words).
std::string sharedObjectName(const Filesystem::InputFile& file)
{
    const std::vector<Elf64_Phdr> segments = programHeaders(file);
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const Elf64_Phdr& segment) { return segment.p_type == PT_DYNAMIC; });
    if (dynamic == segments.end() || dynamic->p_filesz > (1u << 20))
        return {};
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!file.readInto(dynamic->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
        return {};
    std::optional<uint64_t> strings;
    std::optional<uint64_t> name;
    for (const Elf64_Dyn& entry : entries)
    {
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_STRTAB)
            strings = entry.d_un.d_ptr;
        else if (entry.d_tag == DT_SONAME)
            name = entry.d_un.d_val;
    }
    if (!strings || !name)
        return {};
    // The string table's address in the file: through the loaded segment that holds it.
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_LOAD && *strings >= segment.p_vaddr && *strings - segment.p_vaddr < segment.p_filesz)
        {
            char text[256] = {};
            const uint64_t offset = segment.p_offset + (*strings - segment.p_vaddr) + *name;
            const uint64_t available = std::min<uint64_t>(sizeof text - 1,
                                                          file.size() > offset ? file.size() - offset : 0);
            if (available == 0 || !file.readInto(offset, text, available))
                return {};
            return std::string(text, ::strnlen(text, available));
        }
    return {};
}

/// Where the process has a library of the name (the file's own, sharedObjectName) loaded already from another file
/// than the one opened, that file's path: a second copy of a library in one process shares the first one's global
/// objects by name, and each copy destroys them as the process ends (a crash), so such a copy is not loaded. Empty
/// otherwise.
std::string otherCopyLoaded(const Filesystem::InputFile& file, const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!loaded)
        return {};
    std::string other;
    link_map* map = nullptr;
    using FileStatus = struct stat;
    FileStatus opened{};
    FileStatus found{};
    if (dlinfo(loaded, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name &&
        ::fstat(file.descriptor(), &opened) == 0 && ::stat(map->l_name, &found) == 0 &&
        (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino))
    {
        const std::string real = realFile(map->l_name);
        other = real.empty() ? std::string(map->l_name) : real;
    }
    dlclose(loaded);
    return other;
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
    if (file.isOpen() && cutShort(file))
    {
        reason = fmt::format("{}: the file is cut short: it ends at byte {}, before the end of the contents that its "
                             "headers name",
                             explicitPath, file.size());
        return nullptr;
    }
    const std::string name = file.isOpen() ? sharedObjectName(file) : std::string();
    if (const std::string other = otherCopyLoaded(file, name); !other.empty())
    {
        reason = fmt::format("it is another copy of {}, which this host has loaded from {} (two copies of one library "
                             "in a process end it with a crash): give that one, or run the host of its own build",
                             name, other);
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
