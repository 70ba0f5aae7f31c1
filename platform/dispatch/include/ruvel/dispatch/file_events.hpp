#pragma once
// An event source that reports changes to one file, over inotify.
//
// The watch is bound to the file object found at the path when the source is made, not to the
// path: after the file is moved or deleted the source goes on reporting on the old object. It
// holds no descriptor of the file, so it never keeps a removable volume from being unmounted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "ruvel/dispatch/queue.hpp"

namespace ruvel::dispatch {

class FileEventSource {
public:
    // The handler receives the inotify event bits (IN_MODIFY, IN_ATTRIB, IN_DELETE_SELF,
    // IN_MOVE_SELF, IN_UNMOUNT, IN_IGNORED, ...) gathered since its last call: events that arrive
    // while a delivery is pending are merged into it.
    using Handler = std::function<void(std::uint32_t events)>;

    // Starts watching `path` (a symbolic link is followed) for the inotify events in `mask` at
    // once, delivering on `queue`. IN_UNMOUNT and IN_IGNORED are always reported. Null when the
    // file cannot be watched (missing, not readable, no inotify left).
    static std::shared_ptr<FileEventSource> make(const std::filesystem::path& path, std::uint32_t mask,
                                                 std::shared_ptr<DispatchQueue> queue, Handler handler);

    // Stops deliveries, from any thread: no handler call starts after cancel() returns, and a call
    // already running on another thread is waited for (from inside the handler itself it is not).
    // The handler is released once no call of it is running. Calling it again changes nothing.
    void cancel();
    // Cancels.
    ~FileEventSource();

    FileEventSource(const FileEventSource&) = delete;
    FileEventSource& operator=(const FileEventSource&) = delete;

    struct Watch;

private:
    explicit FileEventSource(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
    std::shared_ptr<Watch> watch_;
};

}  // namespace ruvel::dispatch
