#pragma once
// What can be told about the volume holding a file, and the file's size: the facts that decide
// whether a file may be cloned before it is read.
//
//   isLocal      the file system is not a network or remote one (NFS, SMB/CIFS, 9p, Ceph, AFS,
//                sshfs and other network FUSE mounts, ...): statfs's f_type, and for FUSE the
//                mount table's type; absent for a FUSE file system of unknown kind.
//   isRemovable  the disk behind the file system has removable media (sysfs `removable`).
//   isEjectable  that disk hangs off a USB or MMC/SD bus, so it can be unplugged.
//   fileSize     fstat's size of a regular file; absent for anything else.
// The disk is the block device of the file (or of its mount's source, for file systems such as
// Btrfs that report an anonymous device), its whole disk when that is a partition, and the disks
// under a device-mapper volume. Removable and ejectable are absent when no disk can be found.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ruvel::platform {

struct VolumeFacts {
    std::optional<bool> isLocal;
    std::optional<bool> isRemovable;
    std::optional<bool> isEjectable;
    std::optional<std::int64_t> fileSize;
    bool operator==(const VolumeFacts&) const = default;
};

// The facts about `path` (a symbolic link is followed); absent when the file cannot be looked at
// (missing, no permission to reach it).
std::optional<VolumeFacts> volumeFacts(const std::filesystem::path& path);

}  // namespace ruvel::platform
