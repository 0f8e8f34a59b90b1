#pragma once

#include <RavelithML/data/Status.h>

#include <Ravelith/Data/DataList.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Ravelith {
class RavelithFileIoAlgorithm;
namespace Filesystem {
class HeldFolder;
}
} // namespace Ravelith

namespace Ravelith::ML {

/// Writes the one data object into a platform container file at the path. Code 1 with "Directory '<folder>'
/// does not exist." (the folder as the path names it) when the target folder is missing; code 2 with
/// "<typeName> could not be saved to <path>: " and the writer's reason (the system's, "Permission denied", when the
/// file could not be written), or with a full stop for a writer that gives none, when the writer fails. Logs nothing
/// itself. Once the folder is found, `prepare` (when given) sets up the writer, for example its compression.
Status saveToContainerFile(const Data& data, const std::string& typeName, const std::string& path,
                           const std::function<void(RavelithFileIoAlgorithm&)>& prepare = {});

/// The first object of type T in the container file at the path; none when there is none. A missing path logs
/// "'<path>' does not exist." and an unreadable file the failure message, both under the category.
template <typename T>
std::optional<T> loadFirstFromContainerFile(const std::string& path, const std::string& category,
                                            const std::string& failureMessage);

/// Every object of the container file; none, with the errors above logged, when it cannot be read.
std::optional<OwningDataList> loadContainerFile(const std::string& path, const std::string& category,
                                                const std::string& failureMessage);
/// The same of the file of that name in a folder that the run holds, read through the hold's descriptor; the path that
/// the messages name is the folder's joined with the name.
std::optional<OwningDataList> loadContainerFile(const Filesystem::HeldFolder& folder, std::string_view name,
                                                const std::string& category, const std::string& failureMessage);

/// The same of the file of that name in a held folder.
template <typename T>
std::optional<T> loadFirstFromContainerFile(const Filesystem::HeldFolder& folder, std::string_view name,
                                            const std::string& category, const std::string& failureMessage);

/// The first object of type T of the objects; none when there is none.
template <typename T>
std::optional<T> firstOf(std::optional<OwningDataList> list)
{
    if (!list)
        return std::nullopt;
    std::unique_ptr<T> first = list->extractFirst<T>();
    if (!first)
        return std::nullopt;
    return T(std::move(*first));
}

template <typename T>
std::optional<T> loadFirstFromContainerFile(const std::string& path, const std::string& category,
                                            const std::string& failureMessage)
{
    return firstOf<T>(loadContainerFile(path, category, failureMessage));
}

template <typename T>
std::optional<T> loadFirstFromContainerFile(const Filesystem::HeldFolder& folder, std::string_view name,
                                            const std::string& category, const std::string& failureMessage)
{
    return firstOf<T>(loadContainerFile(folder, name, category, failureMessage));
}

} // namespace Ravelith::ML
