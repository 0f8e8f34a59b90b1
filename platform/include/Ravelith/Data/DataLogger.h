#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ravelith {

class SharedImageSet;

/// Collects named snapshots of data while a program runs, for later inspection. The process-wide logger
/// records every snapshot it is given (a deep copy, so later changes of the source do not show in it).
class DataLogger
{
public:
    struct Snapshot
    {
        std::string name;
        std::shared_ptr<const SharedImageSet> images;
    };

    /// The process-wide logger.
    static DataLogger& instance();

    /// Records a copy of the image set under the name.
    void addImage(const std::string& name, const SharedImageSet& images);
    /// Every snapshot recorded so far, in the order they were added.
    std::vector<Snapshot> snapshots() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Snapshot> m_snapshots;
};

} // namespace Ravelith
