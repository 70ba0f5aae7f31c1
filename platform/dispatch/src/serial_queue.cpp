// A serial queue is a thread draining a list of work items. The list and the thread's bookkeeping
// live in a State shared with the thread, so the thread can finish the queued work even when the
// queue object itself is destroyed from inside one of its own items.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "quiet_thread.hpp"
#include "ruvel/dispatch/queue.hpp"

namespace ruvel::dispatch {

struct SerialQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;  // written before the thread starts, read-only afterwards

    static void run(const std::shared_ptr<State>& state) {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock<std::mutex> hold(state->lock);
                state->wake.wait(hold, [&] { return state->stopping || !state->work.empty(); });
                if (state->work.empty()) return;  // stopping, nothing left
                next = std::move(state->work.front());
                state->work.pop_front();
            }
            next();
        }
    }
};

std::shared_ptr<SerialQueue> SerialQueue::make(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->thread = detail::quietThread([state = state_] { State::run(state); });
    state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (std::this_thread::get_id() == state_->threadId) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->work.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

bool SerialQueue::isCurrent() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return std::this_thread::get_id() == state_->threadId;
}

}  // namespace ruvel::dispatch
