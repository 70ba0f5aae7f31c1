#pragma once
// Opening a file isolated from later changes to it (clone, copy or map), and watching a file for
// change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/dispatch/file_events.hpp"
#include "ruvel/dispatch/queue.hpp"
#include "ruvel/enumeration.hpp"

namespace ruvel {

// How far an opened buffer is shielded from later changes to its file.
enum class FileIsolation {
    clone,   // a private copy-on-write clone of the file, already gone from the file system
    copy,    // a heap copy of the bytes, read when the file was opened
    mapped,  // the file itself, mapped: a later write shows, a truncation makes reads fault
};

template <>
struct EnumerationTraits<FileIsolation> {
    static constexpr std::array cases{FileIsolation::clone, FileIsolation::copy, FileIsolation::mapped};
    static constexpr std::array<std::string_view, 3> rawValues{"clone", "copy", "mapped"};
};

struct OpenedFile {
    std::shared_ptr<ByteBuffer> buffer;
    FileIsolation isolation = FileIsolation::mapped;
    bool operator==(const OpenedFile&) const = default;
};

namespace FileOpener {
// The copy limit for a host with no reason to choose another (512 MiB).
inline constexpr std::int64_t defaultCopyLimit = 536870912;
// The copy limit that stands for no limit.
inline constexpr std::int64_t noCopyLimit = std::numeric_limits<std::int64_t>::max();

// Opens the file at `url` as isolated as its volume allows: a clone when the volume is local, is
// neither removable nor ejectable, and `allowClone` holds; otherwise a heap copy when the file's
// size is at most `copyLimit` (or its size is unknown and there is no limit); otherwise a mapping
// of the file itself. A clone that cannot be made falls back silently. Throws FileError from the
// final read or map only.
OpenedFile open(const std::filesystem::path& url, bool allowClone, std::int64_t copyLimit);
}  // namespace FileOpener

// Reports changes to one file object: data written, file grown, deleted (its last link removed,
// even while it stays open or mapped), moved, and revoked (its file system unmounted). The watch
// follows the object, not the path: after a move or delete, make a new watcher for the new file.
class FileWatcher {
public:
    // Starts watching at once; `handler` runs on `queue`, once per delivery (changes in a burst
    // may share one), and is never told which change happened. Null when the file cannot be
    // watched (missing, unreadable).
    static std::shared_ptr<FileWatcher> make(const std::filesystem::path& url,
                                             std::shared_ptr<dispatch::DispatchQueue> queue,
                                             std::function<void()> handler);
    // Stops deliveries, from any thread: no handler starts after cancel() returns, and one already
    // running on another thread is waited for. Calling it again changes nothing.
    void cancel();
    // Cancels.
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

private:
    explicit FileWatcher(std::shared_ptr<dispatch::FileEventSource> source) : source_(std::move(source)) {}
    std::shared_ptr<dispatch::FileEventSource> source_;
};

}  // namespace ruvel
