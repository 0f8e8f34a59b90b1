#pragma once

// The paths of the names that the platform's set of calls (platform/src/Core/FileCalls.h) takes relative to a folder's
// descriptor, for tests that see the calls by the paths of their files.

#include <Core/FileCalls.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Ravelith::Testing {

/// The path of the name in the folder (`folderPath`, the folder's path): the name itself for AT_FDCWD or an absolute
/// name.
inline std::string pathIn(int folder, const char* name, const std::string& folderPath)
{
    if (folder == AT_FDCWD || (name && name[0] == '/'))
        return name;
    if (std::string(name) == ".")
        return folderPath;
    return folderPath.empty() || folderPath.back() == '/' ? folderPath + name : folderPath + "/" + name;
}

/// Where the kernel says the folder of the descriptor is now (its absolute path, links resolved); empty where it
/// cannot tell.
inline std::string kernelFolderPath(int fd)
{
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof(path) - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

/// The path of a name in the kernel's folder of the descriptor, as the kernel names it now.
inline std::string kernelPathIn(int folder, const char* name)
{
    return pathIn(folder, name, folder == AT_FDCWD ? std::string() : kernelFolderPath(folder));
}

/// A file system of a test that answers by the paths of its files (one in memory, whose folders keep their names while
/// a writer works): the calls on a name in a folder's descriptor reach the path forms with the folder's path, which
/// the world tells (folderPath), joined with the name.
class PathFileCalls : public Filesystem::FileCalls
{
public:
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual int stat(const char* path, struct stat* status) = 0;
    virtual int lstat(const char* path, struct stat* status) = 0;
    virtual int access(const char* path, int mode) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int renameat2(const char* from, const char* to, unsigned flags) = 0;
    virtual int link(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int mkdir(const char* path, mode_t mode) = 0;

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        return open(pathOf(folder, name).c_str(), flags, mode);
    }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        const std::string path = pathOf(folder, name);
        return (flags & AT_SYMLINK_NOFOLLOW) ? lstat(path.c_str(), status) : stat(path.c_str(), status);
    }
    int faccessat(int folder, const char* name, int mode) override
    {
        return access(pathOf(folder, name).c_str(), mode);
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
    {
        const std::string source = pathOf(fromFolder, from), target = pathOf(toFolder, to);
        return flags == 0 ? rename(source.c_str(), target.c_str()) : renameat2(source.c_str(), target.c_str(), flags);
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
    {
        return link(pathOf(fromFolder, from).c_str(), pathOf(toFolder, to).c_str());
    }
    int unlinkat(int folder, const char* name) override { return unlink(pathOf(folder, name).c_str()); }
    int mkdirat(int folder, const char* name, mode_t mode) override
    {
        return mkdir(pathOf(folder, name).c_str(), mode);
    }

protected:
    /// The path of a folder that a descriptor of the world's own holds.
    virtual std::string folderPath(int fd) const = 0;

    std::string pathOf(int folder, const char* name) const
    {
        return pathIn(folder, name, folder == AT_FDCWD ? std::string() : folderPath(folder));
    }
};

} // namespace Ravelith::Testing
