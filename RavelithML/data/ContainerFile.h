#pragma once

#include <RavelithML/operations/Status.h>

#include <Ravelith/Data/DataList.h>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith::ML {

/// Writes the one data object into a platform container file at the path. Code 1 with "Directory '<folder>'
/// does not exist." (the folder as the path names it) when the target folder is missing; code 2 with
/// "<typeName> could not be saved to <path>." when the writer fails. Logs nothing.
Status saveToContainerFile(const Data& data, const std::string& typeName, const std::string& path);

/// The first object of type T in the container file at the path; none when there is none. A missing path logs
/// "'<path>' does not exist." and an unreadable file an error naming it, both under the category.
template <typename T>
std::optional<T> loadFirstFromContainerFile(const std::string& path, const std::string& category,
                                            const std::string& what);

/// Every object of the container file; none, with the errors above logged, when it cannot be read.
std::optional<OwningDataList> loadContainerFile(const std::string& path, const std::string& category,
                                                const std::string& what);

template <typename T>
std::optional<T> loadFirstFromContainerFile(const std::string& path, const std::string& category,
                                            const std::string& what)
{
    auto list = loadContainerFile(path, category, what);
    if (!list)
        return std::nullopt;
    std::unique_ptr<T> first = list->extractFirst<T>();
    if (!first)
        return std::nullopt;
    return T(std::move(*first));
}

} // namespace Ravelith::ML
