#pragma once

// The platform's own: the names of the hidden files that AtomicFile writes under, and of the pair lock's files.

#include <cstddef>
#include <string>
#include <string_view>

namespace Ravelith::Filesystem::detail {

/// The longest part of the target's name that a hidden file's name repeats: with the dot before it and the random
/// part and ".tmp" after it, the name stays within the 255 bytes that file systems take; kShortNamePart where they
/// take fewer.
constexpr size_t kLongNamePart = 241;
constexpr size_t kShortNamePart = 32;
constexpr size_t kRandomLength = 8;
constexpr std::string_view kTemporarySuffix = ".tmp";
/// The file in a folder whose lock the writers of files written together hold for their renames (FolderLocks): a
/// hidden name as an unfinished file's, with "lockfile" for the random part, which folder scans pass over.
constexpr std::string_view kLockFileName = ".pair-renames.lockfile.tmp";
/// What a new lock file's hidden name, under which it is made whole, repeats of it: ".pair-renames.XXXXXXXX.tmp".
constexpr std::string_view kLockFileStem = "pair-renames";

/// kRandomLength letters and digits from the system's random source, for names that no other writer takes.
std::string randomNamePart();

} // namespace Ravelith::Filesystem::detail
