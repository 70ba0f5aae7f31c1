#pragma once
// What tells one version of a file from another without reading it: a program that reads a file
// in place compares this before and after, so that a rewrite underneath (in place, or by another
// file renamed over it) is not taken for the file it started on.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ruvel::platform {

// The device and inode, the size, and the modification and change times to the nanosecond. A
// write in place changes the times (and often the size); a file renamed over the path changes
// the inode. (A file system's clock moves in ticks of a few milliseconds: two writes within one
// tick leave the same times.)
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    long changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); absent when there is none there
// or it is not a regular file (a pipe or a device has no version to compare).
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

}  // namespace ruvel::platform
