#pragma once

// What a test puts at a reader's name in place of the file there, between the reader's look at the name and its read:
// a named pipe, a folder, a device, a socket or another regular file; and a watch over a read that a named pipe would
// hold for ever.

#include <support/Bounds.h>

#include <Ravelith/Core/Filesystem.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Ravelith::Testing {

/// What a test puts at a reader's name in place of the file there.
enum class PutInstead
{
    NamedPipe,
    Folder,
    Device, ///< a symbolic link to /dev/zero, which reads as an endless run of zeros
    Socket,
    OtherFile, ///< another regular file, of other content and size
};

inline const char* putInsteadText(PutInstead what)
{
    switch (what)
    {
        case PutInstead::NamedPipe: return "a named pipe";
        case PutInstead::Folder: return "a folder";
        case PutInstead::Device: return "a device";
        case PutInstead::Socket: return "a socket";
        case PutInstead::OtherFile: return "another file";
    }
    return "";
}

/// The words that a reader's refusal of the thing holds: the system's reason for a folder, the kind of any other.
inline const char* refusalWords(PutInstead what)
{
    switch (what)
    {
        case PutInstead::NamedPipe: return "a named pipe (FIFO)";
        case PutInstead::Folder: return "Is a directory";
        case PutInstead::Device: return "a character device";
        case PutInstead::Socket: return "a socket";
        case PutInstead::OtherFile: return "";
    }
    return "";
}

/// Makes the thing under `side` (the other file from `otherContent`), ready to take a name: a named pipe gets a second
/// name, `side` + ".handle", through which a test opens its other end. A socket's descriptor is returned (closed by
/// the caller once the socket is no longer needed); -1 otherwise. False on a failure.
inline bool makeInstead(PutInstead what, const std::string& side, const std::string& otherContent, int* socketFd)
{
    *socketFd = -1;
    switch (what)
    {
        case PutInstead::NamedPipe:
            return ::mkfifo(side.c_str(), 0600) == 0 && ::link(side.c_str(), (side + ".handle").c_str()) == 0;
        case PutInstead::Folder: return ::mkdir(side.c_str(), 0700) == 0;
        case PutInstead::Device: return ::symlink("/dev/zero", side.c_str()) == 0;
        case PutInstead::Socket:
        {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (side.size() >= sizeof(address.sun_path))
                return false;
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", side.c_str());
            *socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return *socketFd >= 0 &&
                   ::bind(*socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        }
        case PutInstead::OtherFile: return Filesystem::File(side).writeBinary(ByteBufferView(otherContent));
    }
    return false;
}

/// Gives the thing made under `side` the name, in place of the file there (a folder swaps names with it: a rename does
/// not put a folder over a file). False on a failure.
inline bool putAt(const std::string& side, const std::string& name)
{
    if (::rename(side.c_str(), name.c_str()) == 0)
        return true;
    if (errno != ENOTDIR && errno != EISDIR)
        return false;
    return ::renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0 ||
           (::unlink(name.c_str()) == 0 && ::rename(side.c_str(), name.c_str()) == 0);
}

/// Runs the read on a thread of its own; should it wait in the open of a named pipe (Bounds.h: where the kernel tells
/// that) or still be under way after 10 s (it waits for a writer of the named pipe whose second name is `pipeHandle`),
/// the pipe is opened for writing and closed again, over and over, until the read returns, so that it ends at the end
/// of an empty pipe. Whether the read had to be released so: a reader that waits on a pipe fails the test rather than
/// hold it for ever.
inline bool readWaitedOnThePipe(const std::function<void()>& read, const std::string& pipeHandle)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    pid_t thread = 0;
    std::thread reader([&] {
        {
            std::lock_guard lock(mutex);
            thread = ::gettid();
            changed.notify_all();
        }
        read();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool waited = false;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return thread != 0; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && !waited)
        {
            waited = TestSupport::waitsInTheOpenOfAPipe(::getpid(), thread) ||
                     std::chrono::steady_clock::now() > deadline;
            if (!waited)
                changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return done; });
        }
        while (!done && !pipeHandle.empty())
        {
            lock.unlock();
            if (const int fd = ::open(pipeHandle.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                ::close(fd);
            lock.lock();
            changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
        }
        changed.wait(lock, [&] { return done; });
    }
    reader.join();
    return waited;
}

} // namespace Ravelith::Testing
