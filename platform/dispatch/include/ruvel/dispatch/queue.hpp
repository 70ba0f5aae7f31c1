#pragma once
// Queues on which work runs one item at a time, in the order it was scheduled.
//
// Every queue says whether the calling thread is running its work right now (isCurrent), so that
// code handed a queue can tell "called from my own handler" from "called by someone else". The
// answer is kept per queue, not in a process-wide thread-local, so it holds even where this library
// is linked into more than one module of a program.

#include <functional>
#include <memory>
#include <string>

namespace ruvel::dispatch {

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    // Schedules `work` to run on the queue after everything scheduled before it. Any thread may
    // call it. Work must not throw.
    virtual void async(std::function<void()> work) = 0;
    // True while the calling thread is running work of this queue.
    virtual bool isCurrent() const = 0;
};

// A queue with a thread of its own.
class SerialQueue final : public DispatchQueue {
public:
    static std::shared_ptr<SerialQueue> make(std::string label = {});
    // Lets the work already scheduled run, then ends the thread. Waits for that unless it is called
    // from the queue's own work (the last holder let go inside a work item), which cannot wait.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    const std::string& label() const { return label_; }

    struct State;

private:
    explicit SerialQueue(std::string label);

    std::string label_;
    std::shared_ptr<State> state_;
};

}  // namespace ruvel::dispatch
