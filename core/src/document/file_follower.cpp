// Following the file at a path: a FileWatcher made anew at the path before each reading (so a file
// renamed over the old one is the one followed, and a change during the reading is not missed),
// and a wait on the host's thread that lets a burst of writes settle.

#include <condition_variable>
#include <mutex>

#include "ruvel/document.hpp"

namespace ruvel {

struct FileFollower::State {
    std::filesystem::path path;
    std::shared_ptr<dispatch::SerialQueue> queue;
    std::mutex lock;
    std::condition_variable wake;
    bool changed = false;
    bool stopped = false;
    std::shared_ptr<FileWatcher> watcher;
};

std::shared_ptr<FileFollower> FileFollower::make(const std::filesystem::path& path) {
    auto state = std::make_shared<State>();
    state->path = path;
    state->queue = dispatch::SerialQueue::make("ruvel file follower");
    return std::shared_ptr<FileFollower>(new FileFollower(std::move(state)));
}

FileFollower::~FileFollower() {
    // Before what its handler uses goes away.
    if (state_->watcher) state_->watcher->cancel();
}

bool FileFollower::watch() {
    auto& s = *state_;
    std::weak_ptr<State> weak = state_;
    if (s.watcher) s.watcher->cancel();
    {
        std::lock_guard hold(s.lock);
        s.changed = false;
    }
    s.watcher = FileWatcher::make(s.path, s.queue, [weak] {
        const auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard hold(state->lock);
            state->changed = true;
        }
        state->wake.notify_one();
    });
    return s.watcher != nullptr;
}

bool FileFollower::waitForChange(const std::function<bool()>& isCancelled) {
    auto& s = *state_;
    const auto cancelled = [&] { return s.stopped || (isCancelled && isCancelled()); };
    std::unique_lock hold(s.lock);
    // A change from the watcher, or, while there is no file to watch, a file appearing.
    while (!s.changed) {
        if (cancelled()) return false;
        s.wake.wait_for(hold, pollInterval);
        std::error_code missing;
        if (!s.stopped && !s.watcher && std::filesystem::exists(s.path, missing)) return true;
    }
    // Let a burst of writes settle.
    const auto start = std::chrono::steady_clock::now();
    while (s.changed && std::chrono::steady_clock::now() - start < longestWait) {
        if (cancelled()) return false;
        s.changed = false;
        s.wake.wait_for(hold, quietSpell);
    }
    s.changed = false;
    return !cancelled();
}

void FileFollower::stop() {
    auto& s = *state_;
    {
        std::lock_guard hold(s.lock);
        s.stopped = true;
    }
    s.wake.notify_all();
}

}  // namespace ruvel
