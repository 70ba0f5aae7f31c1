// File event sources over inotify.
//
// Each source has an inotify instance of its own: two watches of one file in one instance would
// share a watch descriptor, and removing one would silence the other. One monitor thread per
// process waits on all instances with epoll, reads what each has, and posts one delivery per
// source to that source's queue; events arriving before the delivery runs are merged into it.
//
// The source's state (Watch) is shared by the source, the monitor while it reads, and a pending
// delivery, so the inotify descriptor is closed only once none of them uses it. Cancellation is a
// flag checked under the lock by every delivery before it calls the handler, plus a wait for a
// call already running on another thread.

#include "ruvel/dispatch/file_events.hpp"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "quiet_thread.hpp"

namespace ruvel::dispatch {

struct FileEventSource::Watch : std::enable_shared_from_this<Watch> {
    Watch(int descriptor, std::shared_ptr<DispatchQueue> queue, Handler handler)
        : descriptor(descriptor), queue(std::move(queue)), handler(std::move(handler)) {}
    ~Watch() { ::close(descriptor); }

    // Reads every event the instance holds (monitor thread only); the union of their bits.
    std::uint32_t readEvents() const {
        alignas(inotify_event) char buffer[4096];
        std::uint32_t events = 0;
        for (;;) {
            const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return events;  // EAGAIN: drained
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                events |= event->mask;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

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

    const int descriptor;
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

// The one thread that waits on every source's inotify instance. Made on first use and kept for
// the life of the process (it is never destroyed, so no exit path waits for it).
class Monitor {
public:
    static Monitor* shared() {
        static Monitor* monitor = [] {
            const int poller = ::epoll_create1(EPOLL_CLOEXEC);
            return poller < 0 ? nullptr : new Monitor(poller);
        }();
        return monitor;
    }

    bool add(const std::shared_ptr<FileEventSource::Watch>& watch) {
        std::lock_guard<std::mutex> hold(lock_);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watch->descriptor;
        if (::epoll_ctl(poller_, EPOLL_CTL_ADD, watch->descriptor, &event) != 0) return false;
        watches_[watch->descriptor] = watch;
        return true;
    }

    void remove(int descriptor) {
        std::lock_guard<std::mutex> hold(lock_);
        watches_.erase(descriptor);
        ::epoll_ctl(poller_, EPOLL_CTL_DEL, descriptor, nullptr);
    }

private:
    explicit Monitor(int poller) : poller_(poller) {
        detail::quietThread([this] { run(); }).detach();
    }

    void run() {
        epoll_event ready[16];
        for (;;) {
            const int count = ::epoll_wait(poller_, ready, 16, -1);
            if (count < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < count; ++i) {
                std::shared_ptr<FileEventSource::Watch> watch;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    const auto found = watches_.find(ready[i].data.fd);
                    if (found != watches_.end()) watch = found->second.lock();
                }
                if (!watch) continue;  // cancelled meanwhile
                if (const std::uint32_t events = watch->readEvents()) watch->post(events);
            }
        }
    }

    const int poller_;
    std::mutex lock_;
    std::unordered_map<int, std::weak_ptr<FileEventSource::Watch>> watches_;
};

}  // namespace

std::shared_ptr<FileEventSource> FileEventSource::make(const std::filesystem::path& path, std::uint32_t mask,
                                                       std::shared_ptr<DispatchQueue> queue, Handler handler) {
    Monitor* monitor = Monitor::shared();
    if (monitor == nullptr || !queue) return nullptr;
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return nullptr;
    auto watch = std::make_shared<Watch>(descriptor, std::move(queue), std::move(handler));  // owns the descriptor
    if (::inotify_add_watch(descriptor, path.c_str(), mask) < 0) return nullptr;
    if (!monitor->add(watch)) return nullptr;
    return std::shared_ptr<FileEventSource>(new FileEventSource(std::move(watch)));
}

void FileEventSource::cancel() {
    if (watch_->cancel()) Monitor::shared()->remove(watch_->descriptor);
}

FileEventSource::~FileEventSource() { cancel(); }

}  // namespace ruvel::dispatch
