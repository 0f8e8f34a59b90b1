#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>

#include <Ravelith/Core/HeldFolder.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// The folders that the loaders of a pipeline write into or serve from (the location of each `disk_cache` step), held
/// (Filesystem::HeldFolder) by the pipeline's builder before it makes any step: a folder that a live run holds, or
/// that two steps name, refuses the pipeline before any item is read or any file is touched, naming the folder. Each
/// loader takes over the hold of its folder as it is made (takeHeld) and keeps it for its life; a loader made apart
/// from a build holds its folder itself. One builder at a time per thread takes part (builds within a build nest).
class PipelineFolders
{
public:
    /// Holds the folder of each step of the specs that takes part in the phase; throws DataLoaderException for a
    /// folder that cannot be held (the holds taken before it are let go). The holds are offered to the loaders made on
    /// this thread while the object lives.
    PipelineFolders(const std::vector<DataLoaderSpecs>& specs, Phase phase);
    ~PipelineFolders();
    PipelineFolders(const PipelineFolders&) = delete;
    PipelineFolders& operator=(const PipelineFolders&) = delete;

    /// The hold that the innermost builder of this thread took of the location (as its step gives it), once: none
    /// where it took none.
    static std::optional<Filesystem::HeldFolder> takeHeld(const std::string& location);

private:
    std::vector<std::pair<std::string, Filesystem::HeldFolder>> m_held;
    PipelineFolders* m_outer = nullptr;
};

} // namespace Ravelith::ML
