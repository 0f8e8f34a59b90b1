#pragma once

// Puts another file at a name at the moment a reader opens the name to read it, through the platform's set of calls
// (platform/src/Core/FileCalls.h): whatever the reader found at the name before (a regular file), it reads what lies
// there then (support/PutInstead.h: a named pipe, a folder, a device, a socket or another regular file).

#include <support/PathFileCalls.h>
#include <support/PutInstead.h>

#include <Core/FileCalls.h>

#include <Ravelith/Core/Filesystem.h>

#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Ravelith::Testing {

/// While it lives, the `skip`+1-th open of the path for reading (not one that creates the file, nor a look at it
/// through O_PATH) calls `swap` just before it is made; the calls are the kernel's otherwise. The path is compared as
/// an absolute one, however the reader spells it.
class SwapAtOpen : public Filesystem::FileCalls
{
public:
    SwapAtOpen(const std::string& path, std::function<void()> swap, int skip = 0)
        : m_path(Filesystem::Path(path).makeAbsolute())
        , m_swap(std::move(swap))
        , m_skip(skip)
    {
        m_before = Filesystem::installFileCalls(this);
    }
    ~SwapAtOpen() override { Filesystem::installFileCalls(m_before); }
    SwapAtOpen(const SwapAtOpen&) = delete;
    SwapAtOpen& operator=(const SwapAtOpen&) = delete;

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        if ((flags & (O_ACCMODE | O_CREAT | O_PATH)) == O_RDONLY &&
            Filesystem::Path(kernelPathIn(folder, name)).makeAbsolute() == m_path)
        {
            std::lock_guard lock(m_mutex);
            if (!m_swapped && m_seen++ == m_skip)
            {
                m_swap();
                m_swapped = true;
            }
        }
        return FileCalls::openat(folder, name, flags, mode);
    }

    /// Whether the swap came: the reader opened the path that often.
    bool swapped() const
    {
        std::lock_guard lock(m_mutex);
        return m_swapped;
    }

private:
    Filesystem::Path m_path;
    std::function<void()> m_swap;
    int m_skip;
    FileCalls* m_before = nullptr;
    mutable std::mutex m_mutex;
    int m_seen = 0;
    bool m_swapped = false;
};

} // namespace Ravelith::Testing
