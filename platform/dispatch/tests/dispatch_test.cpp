#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ruvel/dispatch/main_context_queue.hpp"
#include "ruvel/dispatch/queue.hpp"

namespace ruvel::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnOneThreadOfItsOwn) {
    auto queue = SerialQueue::make("order");
    std::vector<int> seen;  // touched only by the queue's thread until the last item is done
    std::promise<void> done;
    std::atomic<int> notCurrent{0};
    std::thread::id worker;
    for (int i = 0; i < 1000; ++i) {
        queue->async([&, i] {
            if (!queue->isCurrent()) ++notCurrent;
            if (i == 0) worker = std::this_thread::get_id();
            if (std::this_thread::get_id() != worker) ++notCurrent;
            seen.push_back(i);
            if (i == 999) done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(notCurrent.load(), 0);
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, DestructionLetsScheduledWorkFinish) {
    std::atomic<int> ran{0};
    {
        auto queue = SerialQueue::make();
        for (int i = 0; i < 100; ++i) queue->async([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueue, LastHolderMayLetGoFromInsideItsOwnWork) {
    auto queue = SerialQueue::make();
    std::promise<void> gate;
    std::promise<void> done;
    queue->async([held = queue, opened = gate.get_future().share(), &done]() mutable {
        opened.wait();  // until the test has let go: `held` is then the last holder
        held.reset();   // destroys the queue on its own thread: must not wait for itself
        done.set_value();
    });
    queue.reset();
    gate.set_value();
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(MainContextQueue, RunsWorkInOrderOnlyWhileItsContextIsIterated) {
    GMainContext* context = g_main_context_new();
    auto queue = MainContextQueue::make(context);
    std::mutex lock;
    std::vector<int> seen;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) queue->async([&, t, i] {
                std::lock_guard<std::mutex> hold(lock);
                EXPECT_TRUE(queue->isCurrent());
                seen.push_back(t * 1000 + i);
            });
        });
    }
    for (auto& poster : posters) poster.join();
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(seen.empty());  // nothing runs until the context does
    }
    EXPECT_FALSE(queue->isCurrent());
    while (g_main_context_iteration(context, FALSE)) {
    }
    ASSERT_EQ(seen.size(), 200u);
    // Each poster's items keep their order.
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (int value : seen) {
            if (value / 1000 != t) continue;
            EXPECT_EQ(value % 1000, last + 1);
            last = value % 1000;
        }
    }
    // Work scheduled before the queue goes away still runs on the context.
    bool late = false;
    queue->async([&] { late = true; });
    queue.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_TRUE(late);
    g_main_context_unref(context);
}

TEST(MainContextQueue, WorkPostedWhileTheContextRunsSeesWhatItsPosterWrote) {
    // A queue made and fed on another thread while this one iterates the context: the work must
    // see everything its poster wrote before posting (the queue itself included).
    GMainContext* context = g_main_context_new();
    std::atomic<bool> done{false};
    std::vector<int> written;  // plain data handed over by the queue alone
    int seen = 0;
    std::thread poster([&] {
        auto queue = MainContextQueue::make(context);
        written.assign(1000, 7);
        queue->async([&] {
            for (int value : written) seen += value;
            done = true;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
    poster.join();
    EXPECT_EQ(seen, 7000);
    g_main_context_unref(context);
}

}  // namespace
}  // namespace ruvel::dispatch
