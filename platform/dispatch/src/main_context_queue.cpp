// Work items wait in a list of our own; one idle source on the context, attached while the list is
// not empty, runs them one per dispatch. Keeping the order in our list rather than in one GLib
// source per item makes the queue strictly first-in, first-out.

#include "ruvel/dispatch/main_context_queue.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// GLib hands a source's data from the thread that attaches it to the thread that dispatches it
// under its context lock, a futex of its own that ThreadSanitizer cannot see. The queue tells
// it about that hand-over, so that what a poster wrote before posting does not read as a race.
#if defined(__SANITIZE_THREAD__)
#define RUVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RUVEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef RUVEL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace ruvel::dispatch {
namespace {

void handOver(void* data) {
#ifdef RUVEL_THREAD_SANITIZER
    __tsan_release(data);
#else
    (void)data;
#endif
}

void takeOver(void* data) {
#ifdef RUVEL_THREAD_SANITIZER
    __tsan_acquire(data);
#else
    (void)data;
#endif
}

}  // namespace

struct MainContextQueue::State {
    explicit State(GMainContext* context) : context(g_main_context_ref(context)) {}
    ~State() { g_main_context_unref(context); }

    GMainContext* const context;
    std::mutex lock;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
    std::atomic<std::thread::id> runner{};

    static gboolean runOne(gpointer data) {
        takeOver(data);
        auto& state = **static_cast<std::shared_ptr<State>*>(data);
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            if (state.work.empty()) {
                state.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            next = std::move(state.work.front());
            state.work.pop_front();
        }
        const std::thread::id outer = state.runner.exchange(std::this_thread::get_id());
        next();
        state.runner.store(outer);
        return G_SOURCE_CONTINUE;
    }

    static void release(gpointer data) {
        takeOver(data);
        delete static_cast<std::shared_ptr<State>*>(data);
    }
};

std::shared_ptr<MainContextQueue> MainContextQueue::make(GMainContext* context) {
    if (context == nullptr) context = g_main_context_default();
    return std::shared_ptr<MainContextQueue>(new MainContextQueue(std::make_shared<State>(context)));
}

MainContextQueue::~MainContextQueue() = default;

void MainContextQueue::async(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->work.push_back(std::move(work));
        if (state_->scheduled) return;
        state_->scheduled = true;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* data = new std::shared_ptr<State>(state_);
    handOver(data);
    g_source_set_callback(source, &State::runOne, data, &State::release);
    g_source_attach(source, state_->context);
    g_source_unref(source);
}

bool MainContextQueue::isCurrent() const { return state_->runner.load() == std::this_thread::get_id(); }

}  // namespace ruvel::dispatch
