#pragma once
// Copy-on-write clones of files that leave no name behind.
//
// A clone shares the file's blocks until either side is written, so making one costs no copy of
// the data; later writes to the file do not reach it. Linux makes clones with ioctl(FICLONE) on
// Btrfs, XFS formatted with reflink (the default since xfsprogs 5.1), bcachefs, OCFS2, and overlay
// mounts over one of those; other file systems refuse it and no clone is made.

#include <filesystem>
#include <system_error>

namespace ruvel::platform {

// A descriptor (read and write) of a new clone of the regular file at `path`, on the same file
// system, with no name: an O_TMPFILE in the file's folder, or where that folder cannot take one, in
// the temporary folder or the home folder when they are on the same file system. The caller
// closes it. -1 with `error` set when no clone could be made: the file is not a regular file, the
// file system cannot clone, or no folder on it can be written to.
int cloneToUnnamedFile(const std::filesystem::path& path, std::error_code& error);

enum class UnnamedFileWay { temporaryFile, hiddenFolder };

// A new empty file open for reading and writing on the file system of `folder`, with no name.
// `temporaryFile` tries an O_TMPFILE first and a hidden folder when the file system has none;
// `hiddenFolder` goes straight to the hidden folder: a private folder made inside `folder`, the
// file made in it, both removed before this returns. -1 with `error` set on failure.
int makeUnnamedFile(const std::filesystem::path& folder, UnnamedFileWay way, std::error_code& error);

}  // namespace ruvel::platform
