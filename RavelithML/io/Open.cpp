#include <RavelithML/io/Open.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace Ravelith::ML {

IOError::~IOError() = default;
FileNotFoundError::~FileNotFoundError() = default;

namespace {

constexpr const char* openCategory = "ML.open";

/// Opens a folder of DICOM files with the host's DICOM folder reader; its status is not examined.
OwningDataList openDicomFolder(const std::string& path)
{
    bool hasDicomFile = false;
    for (const Filesystem::Path& entry : Filesystem::Directory(path).scan())
        if (entry.extension() == "dcm")
        {
            hasDicomFile = true;
            break;
        }
    if (!hasDicomFile)
        throw IOError(fmt::format("Cannot open a folder: {}", path));

    std::unique_ptr<IoAlgorithm> algorithm = FactoryRegistry::get().instantiateIoAlgorithm(FileDataType::DICOMFileset,
                                                                                           DataList());
    if (!algorithm)
        throw IOError("Cannot open a folder containing Dicom Files. Dicom Plugin is probably missing.");
    algorithm->setLocation(path);
    algorithm->compute();
    return algorithm->takeOutput();
}

/// Whether the file holds the DICOM marker "DICM" after the 128-byte preamble (and at least one byte more).
bool hasDicomMarker(const std::string& path)
{
    const Filesystem::InputFile file{Filesystem::Path(path)};
    char marker[4] = {};
    if (!file.isOpen() || file.size() <= 132 || !file.readInto(128, marker, 4))
        return false;
    return std::string_view(marker, 4) == "DICM";
}

/// The choice by the path itself, for a compatible IO algorithm that has no id.
OwningDataList openByPath(const std::string& path)
{
    const Filesystem::Path p(path);
    const std::string extension = String::toLowerCopy(p.extension());
    if (extension == "list")
        return openFileList(path);
    if (extension == "dcm")
        return open(FileDataType::DICOMFile, path);
    if (extension == "iws")
        throw IOError("Cannot open a Workspace");
    if (extension == "zip")
        throw IOError("Cannot open a Zip file");
    if (p.isFile() && String::toUpperCopy(p.baseName()) == "DICOMDIR")
        throw IOError("Cannot open a DICOMDIR");
    if (p.isDirectory())
        return openDicomFolder(path);
    if (p.isFile() && hasDicomMarker(path))
        return open(FileDataType::DICOMFile, path);
    return open(FileDataType::CustomType, path);
}

} // namespace

OwningDataList open(const std::string& id, const std::string& path)
{
    std::unique_ptr<IoAlgorithm> algorithm = FactoryRegistry::get().instantiateIoAlgorithm(id, DataList());
    if (!algorithm)
        throw IOError(fmt::format("Could not load '{}': Unsupported file type", path));
    algorithm->setLocation(path);
    algorithm->compute();
    if (algorithm->status() != 0)
        throw IOError(fmt::format("Could not load '{}' as '{}' (Error: {})", path, id, algorithm->status()));
    return algorithm->takeOutput();
}

OwningDataList open(const std::string& path)
{
    const Filesystem::Path p(path);
    if (const int error = p.followError(); error != 0)
    {
        // A name that cannot be followed (a circle of links, a folder on the way that may not be searched) is no
        // missing file: the system says why.
        if (p.cannotBeFollowed())
            throw IOError(fmt::format("Could not open file: {}: {}", path, std::strerror(error)));
        throw FileNotFoundError(fmt::format("Could not open file: {}", path));
    }

    const std::vector<AlgorithmFactory::Descriptor> descriptors = FactoryRegistry::get().compatibleIoDescriptors(p);
    if (descriptors.empty())
    {
        Log::write(Log::Error, openCategory, "No compatible IO algorithm found for file extension {}", p.extension());
        return {};
    }
    if (descriptors.size() > 1 && Log::isAccepted(Log::Warning, openCategory))
    {
        std::string ids;
        for (const auto& descriptor : descriptors)
            ids += (ids.empty() ? "" : ", ") + descriptor.id;
        Log::write(Log::Warning, openCategory,
                   "Found following IO algorithms compatible with file extension {}:", p.extension());
        Log::write(Log::Warning, openCategory, "[{}]", ids);
        Log::write(Log::Warning, openCategory, "Using first one in the list.");
    }

    const std::string& id = descriptors.front().id;
    if (!id.empty())
        return open(id, path);
    return openByPath(path);
}

OwningDataList openFileList(const std::string& path)
{
    Filesystem::InputFile list{Filesystem::Path(path)};
    const std::optional<std::vector<std::string>> lines = list.readLines();
    if (!lines && list.error() == ENOENT)
        throw FileNotFoundError(fmt::format("Could not open file: {}", path));
    if (!lines)
        throw IOError(fmt::format("Could not open file: {}: {}", path, list.reason()));

    std::vector<std::string> entries;
    for (std::string line : *lines)
    {
        // Lists written on Windows end their lines with "\r\n".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Each entry is opened without waiting: a named pipe there is named, and never holds the list.
        if (const Filesystem::InputFile entry{Filesystem::Path(line)}; !entry.isOpen())
        {
            if (entry.error() == ENOENT)
                throw FileNotFoundError(fmt::format("Could not open file '{}'", line));
            throw IOError(fmt::format("Could not open file '{}': {}", line, entry.reason()));
        }
        entries.push_back(std::move(line));
    }

    OwningDataList result;
    for (const std::string& entry : entries)
        result.add(open(entry));
    return result;
}

} // namespace Ravelith::ML
