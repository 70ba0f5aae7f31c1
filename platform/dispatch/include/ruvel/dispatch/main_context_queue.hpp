#pragma once
// A queue whose work runs on a GLib main context: the queue of a window's main thread. Work runs
// in order, one item per main-loop iteration, at default priority, while the context is iterated.

#include <memory>

#include "ruvel/dispatch/queue.hpp"

using GMainContext = struct _GMainContext;

namespace ruvel::dispatch {

class MainContextQueue final : public DispatchQueue {
public:
    // A queue delivering on `context`, or on the global default context when it is null. The
    // context is kept alive by the queue.
    static std::shared_ptr<MainContextQueue> make(GMainContext* context = nullptr);
    // Work already scheduled still runs when its turn comes.
    ~MainContextQueue() override;
    MainContextQueue(const MainContextQueue&) = delete;
    MainContextQueue& operator=(const MainContextQueue&) = delete;

    void async(std::function<void()> work) override;
    bool isCurrent() const override;

    struct State;

private:
    explicit MainContextQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace ruvel::dispatch
