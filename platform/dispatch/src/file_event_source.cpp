// File event sources over inotify.
//
// The process has one inotify instance (a user may open only 128 across all programs, by
// default), read by one monitor thread. Several sources may watch one file: inotify gives them the
// same watch descriptor, so the monitor keeps, per descriptor, the sources that share it, widens the
// watch with IN_MASK_ADD, hands each source only the events it asked for, and removes the watch
// when the last of them is cancelled. Each source posts one delivery at a time to its queue;
// events arriving before that delivery runs are merged into it.
//
// Cancellation is a flag checked under the source's lock by every delivery before it calls the
// handler, plus a wait for a call already running on another thread.

#include "ruvel/dispatch/file_events.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quiet_thread.hpp"

namespace ruvel::dispatch {

struct FileEventSource::Watch : std::enable_shared_from_this<Watch> {
    Watch(std::uint32_t mask, std::shared_ptr<DispatchQueue> queue, Handler handler)
        : mask(mask | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW), queue(std::move(queue)), handler(std::move(handler)) {}

    void post(std::uint32_t events) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (cancelled) return;
            pending |= events;
            if (queued) return;
            queued = true;
        }
        queue->async([self = shared_from_this()] { self->deliver(); });
    }

    void deliver() {
        std::uint32_t events;
        {
            std::lock_guard<std::mutex> hold(lock);
            queued = false;
            if (cancelled || pending == 0) return;
            events = pending;
            pending = 0;
            running = true;
            runner = std::this_thread::get_id();
        }
        handler(events);  // not touched by cancel() while running
        Handler released;
        {
            std::lock_guard<std::mutex> hold(lock);
            running = false;
            if (cancelled) released = std::move(handler);
        }
        idle.notify_all();
    }

    // True for the call that cancelled.
    bool cancel() {
        Handler released;
        bool first;
        {
            std::unique_lock<std::mutex> hold(lock);
            first = !cancelled;
            cancelled = true;
            if (running && runner != std::this_thread::get_id()) idle.wait(hold, [this] { return !running; });
            if (!running) released = std::move(handler);
        }
        return first;
    }

    const std::uint32_t mask;  // the events this source reports
    int descriptor = -1;       // its inotify watch descriptor; the monitor's lock guards it
    const std::shared_ptr<DispatchQueue> queue;

    std::mutex lock;
    std::condition_variable idle;
    Handler handler;
    std::uint32_t pending = 0;
    bool queued = false;
    bool cancelled = false;
    bool running = false;
    std::thread::id runner;
};

namespace {

// The process's inotify instance and the thread that reads it. Made on first use and kept for the
// life of the process (never destroyed, so no exit path waits for its thread).
class Monitor {
public:
    static Monitor* shared() {
        static Monitor* monitor = [] {
            const int instance = ::inotify_init1(IN_CLOEXEC);
            return instance < 0 ? nullptr : new Monitor(instance);
        }();
        return monitor;
    }

    bool add(const std::filesystem::path& path, const std::shared_ptr<FileEventSource::Watch>& watch) {
        std::lock_guard<std::mutex> hold(lock_);
        const int descriptor = ::inotify_add_watch(instance_, path.c_str(), watch->mask | IN_MASK_ADD);
        if (descriptor < 0) return false;
        watch->descriptor = descriptor;
        watches_[descriptor].push_back(watch);
        return true;
    }

    void remove(const FileEventSource::Watch* watch) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = watches_.find(watch->descriptor);
        if (found == watches_.end()) return;  // the kernel dropped the watch already
        auto& sharing = found->second;
        std::erase_if(sharing, [watch](const auto& weak) {
            const auto strong = weak.lock();
            return !strong || strong.get() == watch;
        });
        if (sharing.empty()) {
            ::inotify_rm_watch(instance_, watch->descriptor);
            watches_.erase(found);
        }
    }

private:
    explicit Monitor(int instance) : instance_(instance) {
        detail::quietThread([this] { run(); }).detach();
    }

    void run() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(instance_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            // Gather per source first, then post outside the lock.
            std::vector<std::pair<std::shared_ptr<FileEventSource::Watch>, std::uint32_t>> deliveries;
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Events were lost: every source hears that something may have changed.
                        for (const auto& [descriptor, sharing] : watches_) gather(sharing, IN_Q_OVERFLOW, deliveries);
                        continue;
                    }
                    const auto found = watches_.find(event->wd);
                    if (found == watches_.end()) continue;
                    gather(found->second, event->mask, deliveries);
                    if (event->mask & IN_IGNORED) watches_.erase(found);  // the kernel removed the watch
                }
            }
            for (auto& [watch, events] : deliveries) watch->post(events);
        }
    }

    static void gather(const std::vector<std::weak_ptr<FileEventSource::Watch>>& sharing, std::uint32_t events,
                       std::vector<std::pair<std::shared_ptr<FileEventSource::Watch>, std::uint32_t>>& deliveries) {
        for (const auto& weak : sharing) {
            const auto watch = weak.lock();
            if (!watch || (events & watch->mask) == 0) continue;
            auto known = std::find_if(deliveries.begin(), deliveries.end(), [&](const auto& d) { return d.first == watch; });
            if (known == deliveries.end()) {
                deliveries.emplace_back(watch, events & watch->mask);
            } else {
                known->second |= events & watch->mask;
            }
        }
    }

    const int instance_;
    std::mutex lock_;
    std::unordered_map<int, std::vector<std::weak_ptr<FileEventSource::Watch>>> watches_;
};

}  // namespace

std::shared_ptr<FileEventSource> FileEventSource::make(const std::filesystem::path& path, std::uint32_t mask,
                                                       std::shared_ptr<DispatchQueue> queue, Handler handler) {
    Monitor* monitor = Monitor::shared();
    if (monitor == nullptr || !queue) return nullptr;
    auto watch = std::make_shared<Watch>(mask, std::move(queue), std::move(handler));
    if (!monitor->add(path, watch)) return nullptr;
    return std::shared_ptr<FileEventSource>(new FileEventSource(std::move(watch)));
}

void FileEventSource::cancel() {
    if (watch_->cancel()) Monitor::shared()->remove(watch_.get());
}

FileEventSource::~FileEventSource() { cancel(); }

}  // namespace ruvel::dispatch
