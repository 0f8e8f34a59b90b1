// The platform's own: what LLVM's OpenMP runtime (a clang build's) leaves in the way of a later process.
#include <omp.h>

// LLVM's runtime defines its version in omp.h; GCC's does not, and registers nothing.
#if defined(KMP_VERSION_MAJOR)

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// LLVM's OpenMP runtime registers its process, when the process starts its first parallel work, in a shared-memory
/// file named after the process's and its user's ids (/dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid>). It reads a file of
/// that name that is there already as another copy's registration, without looking at its size. A process whose
/// size limit (ulimit -f below 1 KiB, its SIGXFSZ ignored) refused the file its size leaves it empty, and the next
/// process of that id would end with SIGBUS at its first parallel region. No live process can own the file of this
/// process's ids: an empty one is removed before the runtime starts, and as the process ends (where the runtime made
/// it empty itself).
void removeEmptyRegistration()
{
    char name[64];
    std::snprintf(name, sizeof(name), "/__KMP_REGISTERED_LIB_%d_%d", int(::getpid()), int(::getuid()));
    const int fd = ::shm_open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct stat status
    {
    };
    const bool empty = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
    ::close(fd);
    if (empty)
        ::shm_unlink(name);
}

// Before every other constructor of the library, which may start parallel work, and after every other destructor.
[[gnu::constructor(101)]] void removeEmptyRegistrationAtTheStart()
{
    removeEmptyRegistration();
}

[[gnu::destructor(101)]] void removeEmptyRegistrationAtTheEnd()
{
    removeEmptyRegistration();
}

} // namespace

#endif
