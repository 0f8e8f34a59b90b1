#pragma once

// The platform's own: the folders that a process holds (HeldFolder), so that a second hold of one within the process
// is told what the first is for.

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Ravelith::Filesystem {

/// The folders held by one process, by their device and inode numbers, each with what it is held for. Changed under
/// its mutex, within which no file call is made.
struct HeldFolders
{
    struct Entry
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::string purpose;
    };
    std::mutex mutex;
    std::vector<Entry> held;
};

} // namespace Ravelith::Filesystem
