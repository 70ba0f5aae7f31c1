#pragma once
// Writing a file by replacing it whole: readers of the destination see either the old file or the
// complete new one, never a part.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ruvel/platform/file_error.hpp"
#include "ruvel/platform/pending_removal.hpp"

namespace ruvel::platform {

// Streams bytes into a hidden temporary file beside the destination (same folder, so the same
// file system) and renames it over the destination on commit().
//
// - The temporary is removed when anything fails, when the writer goes away without a commit
//   (an exception, a cancelled export), and when SIGTERM, SIGINT, SIGHUP or SIGQUIT ends the
//   process while it exists.
// - Replacing an existing file keeps its permission bits, and its owner and group where the
//   process may set them; a new file gets the permissions any new file gets (0666 less the umask,
//   and the folder's default access list). The temporary stays private until the commit.
// - A destination that is a symbolic link keeps the link: the file it points to is replaced (or
//   created, for a link to nothing yet).
// - An existing destination that is not a regular file (a terminal, /dev/null, a named pipe) is
//   written to directly, since it cannot be replaced.
// - commit() syncs the file before the rename and the folder after it.
//
// Every failure throws a writing FileError that names the destination as given and keeps the
// errno: no such folder, no permission, a folder in the way, a full disk.
class AtomicFileWriter {
public:
    // Opens the temporary. Throws FileError.
    explicit AtomicFileWriter(std::filesystem::path destination);
    // Removes the temporary unless commit() succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The destination as given, and the file that will be replaced (links followed).
    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& target() const { return target_; }
    // The temporary being written; empty when writing directly or once committed or discarded.
    std::filesystem::path temporaryPath() const;

    // The open descriptor, for callers that write through their own calls (a PNG encoder); -1 once
    // committed or discarded. Do not close it.
    int descriptor() const { return descriptor_; }

    // Appends all the bytes (short and interrupted writes continued). Throws FileError, after
    // removing the temporary.
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);

    // Puts the written file in place of the destination. Throws FileError, after removing the
    // temporary; the destination is then as it was. Nothing more can be written afterwards.
    void commit();
    // Closes and removes the temporary, leaving the destination as it was. Safe to call twice.
    void discard() noexcept;

private:
    [[noreturn]] void fail(int error);

    std::filesystem::path destination_;
    std::filesystem::path target_;
    int folder_ = -1;          // the target's folder, open for the rename and its sync
    int descriptor_ = -1;      // the file being written
    std::string temporaryName_;  // inside folder_; empty when writing directly
    mode_t newFileMode_ = 0644;
    PendingRemoval pendingRemoval_;
};

}  // namespace ruvel::platform
