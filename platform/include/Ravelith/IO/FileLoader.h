#pragma once

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Data/DataList.h>

#include <optional>

namespace Ravelith::IO {

/// Reads a file with whichever registered IO algorithm can load it: the first one, in registry order, whose
/// compatibility with the path is confirmed (FactoryRegistry::compatibleIoDescriptors).
class FileLoader
{
public:
    FileLoader() = default;

    /// The data read from the file; nothing when the file does not exist, no registered IO algorithm can load
    /// it or the algorithm's run fails.
    std::optional<OwningDataList> load(const Filesystem::Path& path) const;
};

} // namespace Ravelith::IO
