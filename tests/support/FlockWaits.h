#pragma once

// What the kernel's table of locks (/proc/locks) shows of a process that waits for a flock: for the tests that hold a
// writer until another waits for the lock of a file.
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace Ravelith::TestSupport {

/// Whether the kernel's table of locks shows the process waiting for a flock of the file of that inode number.
inline bool waitsForFlock(pid_t pid, ino_t inode)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
    {
        // A waiter follows the lock it waits for: "2: -> FLOCK  ADVISORY  WRITE 5678 fe:00:12345 0 EOF".
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, access, process, file;
        if (words >> number >> arrow >> kind >> advisory >> access >> process >> file && arrow == "->" &&
            kind == "FLOCK" && process == std::to_string(pid) && file.ends_with(":" + std::to_string(inode)))
            return true;
    }
    return false;
}

} // namespace Ravelith::TestSupport
