#pragma once
// Writing a file by replacing it whole: readers of the destination see either the old file or the
// complete new one, never a part.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ruvel/platform/file_error.hpp"
#include "ruvel/platform/pending_removal.hpp"

namespace ruvel::platform {

struct AtomicWriteOptions {
    // Write into a file with no name in the destination's folder (O_TMPFILE), which is named only
    // at the commit, so that nothing is left behind however the process ends (a kill, a crash).
    // False, or where the file system has no such files, a hidden named temporary beside the
    // destination is used instead.
    bool unnamedTemporary = true;
    // Polled while a named pipe given as the destination has no reader yet; true stops the wait
    // (see AtomicFileWriter::cancelled). Empty: the wait lasts until a reader comes.
    std::function<bool()> isCancelled;
    // Sync the file before it takes the destination's place, and the folder after. False still
    // replaces the destination in one step, but a crash of the system soon after may leave the
    // file empty or short: for files that check themselves when read (a cache), which would
    // otherwise wait on the disk.
    bool synced = true;
};

// Streams bytes into a temporary file in the destination's folder (so the same file system) and
// puts it in place of the destination on commit(): a file with no name, linked under a hidden
// name and renamed over the destination at the commit, or where the file system cannot make one,
// a hidden file named from the start.
//
// - The temporary never outlives the writer: a file with no name leaves nothing whatever ends the
//   process; a named one is removed when anything fails, when the writer goes away without a
//   commit (an exception, a cancelled export), and when SIGTERM, SIGINT, SIGHUP or SIGQUIT ends
//   the process while it exists. A program should ignore SIGXFSZ, so that a write beyond the
//   file-size limit (ulimit -f) fails with EFBIG instead of ending it.
// - Replacing an existing file keeps its permission bits, its owner and group where the process
//   may set them, and its extended attributes where it may set them (its access list among them,
//   whose mask then stays the mask); a new file gets the permissions any new file gets (0666 less
//   the umask, and the folder's default access list). The temporary stays private until the commit.
// - A destination that is a symbolic link keeps the link: the file it points to is replaced (or
//   created, for a link to nothing yet). As the kernel's protected-symlinks rule has it, a link in
//   a folder anyone may write to with the sticky bit set (/tmp) is followed only when it belongs
//   to this user or to the folder's owner: another is refused (FileError::untrustedLink).
// - An existing destination that is not a regular file (a terminal, /dev/null, a named pipe) is
//   written to directly, since it cannot be replaced. A named pipe with no reader yet is waited
//   for, looking at the options' isCancelled.
// - commit() syncs the file before the rename and the folder after it.
//
// Every failure throws a writing FileError that names the destination as given and keeps the
// errno: no such folder, no permission, a folder in the way, a full disk, the file-size limit.
class AtomicFileWriter {
public:
    // Opens the temporary. Throws FileError.
    explicit AtomicFileWriter(std::filesystem::path destination, AtomicWriteOptions options = {});
    // Removes the temporary unless commit() succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The destination as given, and the file that will be replaced (links followed).
    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& target() const { return target_; }
    // The temporary being written, when it has a name; empty when it has none, when writing
    // directly, and once committed or discarded.
    std::filesystem::path temporaryPath() const;
    // Whether the temporary is a file with no name (until the commit names it).
    bool writesUnnamed() const { return unnamed_; }
    // Whether the wait for a named pipe's reader was cancelled: nothing was opened, and nothing
    // can be written.
    bool cancelled() const { return cancelled_; }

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
    // Opens a device or a named pipe for writing in place, waiting for a pipe's reader.
    void openInPlace(bool pipe, const std::function<bool()>& isCancelled);
    // Opens a file with no name in folder_, when the file system makes one and it can be named.
    void openUnnamed();
    // Creates the hidden named temporary beside the target.
    void openNamed(const std::string& name);
    // Gives the file with no name its hidden name beside the target, listed for removal.
    void nameUnnamed(const std::string& name);

    std::filesystem::path destination_;
    std::filesystem::path target_;
    int folder_ = -1;          // the target's folder, open for the rename and its sync
    int descriptor_ = -1;      // the file being written
    std::string temporaryName_;  // inside folder_; empty when writing directly or unnamed
    bool unnamed_ = false;
    bool cancelled_ = false;
    bool synced_ = true;
    mode_t newFileMode_ = 0644;
    PendingRemoval pendingRemoval_;
};

}  // namespace ruvel::platform
