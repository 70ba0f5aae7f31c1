// A file watcher is an inotify event source for the changes a viewer reloads on. inotify reports
// the deletion of a file that is still open or mapped (as a viewer's file is) only when the last
// user lets go, so the drop of the link count, which comes as an attribute change, counts as the
// deletion. Other attribute changes (permissions, owner, a second name made or removed) leave
// the content alone and are not reported (inotify reports a change of the modification time as a
// write): an attribute change is passed on only when the path no
// longer leads to the watched file.

#include <sys/inotify.h>
#include <sys/stat.h>

#include <optional>

#include "ruvel/file_safety.hpp"

namespace ruvel {
namespace {

constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityAt(const std::filesystem::path& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

}  // namespace

std::shared_ptr<FileWatcher> FileWatcher::make(const std::filesystem::path& url,
                                               std::shared_ptr<dispatch::DispatchQueue> queue,
                                               std::function<void()> handler) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(url, error);
    const auto watched = identityAt(path);
    if (error || !watched) return nullptr;
    auto source = dispatch::FileEventSource::make(
        path, watchedEvents, std::move(queue), [path, watched = *watched, handler = std::move(handler)](std::uint32_t events) {
            const bool attributesOnly = (events & ~static_cast<std::uint32_t>(IN_ATTRIB)) == 0;
            if (attributesOnly && identityAt(path) == watched) return;  // permissions, owner, other names
            handler();
        });
    if (!source) return nullptr;
    return std::shared_ptr<FileWatcher>(new FileWatcher(std::move(source)));
}

void FileWatcher::cancel() { source_->cancel(); }

FileWatcher::~FileWatcher() { source_->cancel(); }

}  // namespace ruvel
