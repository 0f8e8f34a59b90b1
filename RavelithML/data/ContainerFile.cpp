/*
 * Saves one data object to a container file and loads complete object lists, turning the outcome
 * of the file classes into a Status or an optional. Saving reports failures only through its
 * Status, while both loaders log the reason and return nothing. The loaders check the path before
 * reading, so that a missing file and unreadable content give different messages.
 */
#include <RavelithML/data/ContainerFile.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFileIoAlgorithm.h>

#include <cerrno>
#include <cstring>

namespace Ravelith::ML {

Status saveToContainerFile(const Data& data, const std::string& typeName, const std::string& path,
                           const std::function<void(RavelithFileIoAlgorithm&)>& prepare)
{
    const Filesystem::Path target(path);
    // Made absolute first, so that a bare file name is checked against the working directory.
    if (!target.makeAbsolute().parentPath().isDirectory())
        return Status::configurationError("Directory '" + target.parentPath().string() + "' does not exist.");
    RavelithFileIoAlgorithm writer(DataList{const_cast<Data*>(&data)});
    writer.setLocation(path);
    // Runs after the location is set and before compute, so its settings apply to this write.
    if (prepare)
        prepare(writer);
    writer.compute();
    if (writer.status() == Algorithm::Error)
    {
        const std::string reason = writer.statusMessage();
        return Status::runError(typeName + " could not be saved to " + path + (reason.empty() ? "." : ": " + reason));
    }
    return Status::success();
}

std::optional<OwningDataList> loadContainerFile(const std::string& path, const std::string& category,
                                                const std::string& failureMessage)
{
    // Asked before exists(), so that a path the system refuses to follow is reported with the
    // system's reason and not as missing.
    if (const Filesystem::Path location(path); location.cannotBeFollowed())
    {
        Log::write(Log::Error, category, "'{}' cannot be read: {}", path, std::strerror(location.followError()));
        return std::nullopt;
    }
    else if (!location.exists())
    {
        Log::write(Log::Error, category, "'{}' does not exist.", path);
        return std::nullopt;
    }
    RavelithFileIoAlgorithm reader;
    reader.setLocation(path);
    reader.compute();
    if (reader.status() == Algorithm::Error)
    {
        Log::write(Log::Error, category, "{}", failureMessage);
        return std::nullopt;
    }
    return reader.takeOutput();
}

std::optional<OwningDataList> loadContainerFile(const Filesystem::HeldFolder& folder, std::string_view name,
                                                const std::string& category, const std::string& failureMessage)
{
    if (int error = 0; !folder.statusAt(name, &error))
    {
        // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
        // Other errors, such as EACCES, are logged with the system's text.
        if (error == ENOENT || error == ENOTDIR)
            Log::write(Log::Error, category, "'{}' does not exist.", folder.pathOf(name).string());
        else
            Log::write(Log::Error, category, "'{}' cannot be read: {}", folder.pathOf(name).string(),
                       std::strerror(error));
        return std::nullopt;
    }
    RavelithFile file(folder, std::string(name));
    std::optional<OwningDataList> loaded = file.load();
    if (!loaded)
        Log::write(Log::Error, category, "{}", failureMessage);
    return loaded;
}

} // namespace Ravelith::ML
