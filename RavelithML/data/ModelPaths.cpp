/*
 * Turns a model path from a configuration into one that can be opened, by trying places in a fixed
 * order. The text is first stripped of its wrapping, then tested as an absolute path, a resource,
 * a resource beside the configuration, and a file in the candidate folders; the first match wins.
 */
#include <RavelithML/data/ModelPaths.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/Settings.h>

#include <vector>

namespace Ravelith::ML {

std::string modelPathAsWritten(const std::string& path)
{
    std::string written = path;
    for (bool stripped = true; stripped;)
    {
        stripped = false;
        if (written.rfind("file:///", 0) == 0)
            written = written.substr(8), stripped = true;
        else if (written.size() >= 2 && written.front() == '"' && written.back() == '"')
            written = written.substr(1, written.size() - 2), stripped = true;
    }
    return written;
}

std::string modelPathToAbsoluteIfNotResource(const std::string& given, const std::string& configPath)
{
    const std::string path = modelPathAsWritten(given);
    if (path.empty())
        return {};

    const Filesystem::Path modelPath(path);
    if (modelPath.isAbsolute())
        return path;
    if (Resource::locate("", path))
        return path;

    const Filesystem::Path configFolder = configPath.empty() ? Filesystem::Path()
                                                             : Filesystem::Path(configPath).parentPath();
    // A relative configuration path may itself name a resource, so the joined path is tried as one
    // before any folder on disk.
    if (!configPath.empty() && configFolder.isRelative())
    {
        const std::string joined = (configFolder / modelPath).string();
        if (Resource::locate("", joined))
            return joined;
    }

    const std::string defaultFolder = Settings().defaultModelFolder();
    Log::write(Log::Debug, "", "Looking for model `{}` in default folder for ML models: {}", path, defaultFolder);

    // The configuration's own folder comes first, so its file wins over one of the same name in
    // the default folder.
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
