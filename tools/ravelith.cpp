// The command-line host: loads the machine-learning plug-in and reports what the platform holds.
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Data/DataComponentFactory.h>

#include <cstring>
#include <dlfcn.h>
#include <fmt/format.h>
#include <string>
#include <thread>

namespace {

void printUsage()
{
    fmt::print("usage: ravelith [--plugin PATH]\n"
               "  Loads the plug-in and lists what the platform has registered.\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string pluginPath = RAVELITH_PLUGIN_PATH;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc)
            pluginPath = argv[++i];
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            printUsage();
            return 0;
        }
        else
        {
            printUsage();
            return 2;
        }
    }

    fmt::print("ravelith {}\n", RAVELITH_VERSION);
    fmt::print("hardware threads: {}\n", std::thread::hardware_concurrency());
    fmt::print("log level: {}\n", Ravelith::Log::g_globalLevel.load());

    void* handle = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        fmt::print(stderr, "cannot load plug-in {}: {}\n", pluginPath, dlerror());
        return 1;
    }
    fmt::print("plug-in loaded: {}\n", pluginPath);

    const auto repositories = Ravelith::Resource::repositoryNames();
    fmt::print("resource repositories: {}\n", repositories.size());
    for (const auto& name : repositories)
        fmt::print("  {}\n", name);

    const auto components = Ravelith::DataComponentFactory::get().ids();
    fmt::print("data components: {}\n", components.size());
    for (const auto& id : components)
        fmt::print("  {}\n", id);

    const auto algorithms = Ravelith::FactoryRegistry::get().algorithmDescriptors();
    fmt::print("algorithms: {}\n", algorithms.size());
    for (const auto& descriptor : algorithms)
        fmt::print("  {} ({})\n", descriptor.id, descriptor.menuPath);
    return 0;
}
