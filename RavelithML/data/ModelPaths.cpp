#include <RavelithML/data/ModelPaths.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/Settings.h>

#include <vector>

namespace Ravelith::ML {

std::string modelPathToAbsoluteIfNotResource(const std::string& path, const std::string& configPath)
{
    if (path.empty())
        return {};
    if (path.rfind("file:///", 0) == 0)
        return modelPathToAbsoluteIfNotResource(path.substr(8), configPath);
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        return modelPathToAbsoluteIfNotResource(path.substr(1, path.size() - 2), configPath);

    const Filesystem::Path modelPath(path);
    if (modelPath.isAbsolute())
        return path;
    if (Resource::locate("", path))
        return path;

    const Filesystem::Path configFolder = configPath.empty() ? Filesystem::Path()
                                                             : Filesystem::Path(configPath).parentPath();
    if (!configPath.empty() && configFolder.isRelative())
    {
        const std::string joined = (configFolder / modelPath).string();
        if (Resource::locate("", joined))
            return joined;
    }

    const std::string defaultFolder = Settings().defaultModelFolder();
    Log::write(Log::Debug, "", "Looking for model `{}` in default folder for ML models: {}", path, defaultFolder);

    std::vector<Filesystem::Path> folders;
    if (!configPath.empty())
        folders.push_back(configFolder.makeAbsolute());
    folders.emplace_back(defaultFolder);
    for (const auto& folder : folders)
    {
        const Filesystem::Path candidate = folder / modelPath;
        if (candidate.exists())
            return candidate.string();
    }
    return path;
}

} // namespace Ravelith::ML
