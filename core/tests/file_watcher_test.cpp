#include "ruvel/file_safety.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 2 ms and returns as soon as the condition holds, so the 5 second limit costs time
// only on failure. The steady clock keeps changes of the system time from shortening or stretching
// the wait.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Creates the file if it does not exist, which SetUp relies on. The stream closes within the
// statement, so the text is written on return.
void append(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = folder_ / "data.csv";
        append(file_, "a,b\n");
        queue_ = dispatch::SerialQueue::make("watcher test");
    }

    // A watcher counting its deliveries, checking each runs on the queue.
    std::shared_ptr<FileWatcher> counting(std::atomic<int>& calls, std::atomic<int>& offQueue) {
        return FileWatcher::make(file_, queue_, [&calls, &offQueue, queue = queue_.get()] {
            // The queue check comes before the count: once a test sees calls rise, a delivery on
            // the wrong queue has already been recorded.
            if (!queue->isCurrent()) ++offQueue;
            ++calls;
        });
    }

    test::ScratchFolder scratch_{"watcher"};
    const fs::path& folder_ = scratch_.path();
    fs::path file_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
};

TEST_F(WatcherTest, MissingFileGivesNoWatcher) {
    EXPECT_EQ(FileWatcher::make(folder_ / "missing.csv", queue_, [] {}), nullptr);
}

// Each change a viewer must reload on reaches the handler, on the given queue.
TEST_F(WatcherTest, ReportsAppendDeleteWhileMappedRenameAndTruncate) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"append", [](const fs::path& p) { append(p, "1,2\n"); }},
        {"truncate", [](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
        {"rename", [](const fs::path& p) { fs::rename(p, p.string() + ".moved"); }},
        {"delete while mapped", [](const fs::path& p) { fs::remove(p); }},
        {"replaced by a rename over it",
         [](const fs::path& p) {
             append(p.string() + ".new", "x,y\n");
             fs::rename(p.string() + ".new", p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a new file, since earlier cases have truncated, renamed, deleted
        // or replaced it.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        append(file_, "a,b\n");
        // While the mapping exists the deleted file's inode lives on, and inotify sends its
        // deletion event only when the inode goes. The deletion has to be noticed from the loss of
        // the name instead.
        const auto mapping = ByteBuffer::mapping(file_);  // a viewer keeps the file mapped
        std::atomic<int> calls{0}, offQueue{0};
        const auto watcher = counting(calls, offQueue);
        ASSERT_NE(watcher, nullptr);
        c.change(file_);
        EXPECT_TRUE(waitFor([&] { return calls > 0; }));
        EXPECT_EQ(offQueue.load(), 0);
    }
}

TEST_F(WatcherTest, PermissionChangesAndOtherNamesAreNotReported) {
    std::atomic<int> calls{0}, offQueue{0};
    const auto watcher = counting(calls, offQueue);
    ASSERT_NE(watcher, nullptr);
    // inotify reports a mode change and a change of the link count as the same kind of event, so
    // the watcher must tell them apart. Here the link count goes from 1 to 2 and back to 1, and
    // neither step may be reported.
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    // A second link is no deletion either.
    fs::create_hard_link(file_, folder_ / "other-name.csv");
    fs::remove(folder_ / "other-name.csv");
    // That nothing arrives can only be shown by waiting for a while.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls.load(), 0);
    // Removing the watched name while the file stays mapped is a deletion.
    const auto mapping = ByteBuffer::mapping(file_);
    // Now the link count falls from 1 to 0. The calls were still 0 above, so a call after this
    // comes from the removal.
    fs::remove(file_);
    EXPECT_TRUE(waitFor([&] { return calls > 0; }));
}

TEST_F(WatcherTest, NoHandlerRunsAfterCancelOrDestruction) {
    for (bool destroy : {false, true}) {
        std::atomic<int> calls{0}, offQueue{0};
        auto watcher = counting(calls, offQueue);
        ASSERT_NE(watcher, nullptr);
        append(file_, "1,2\n");
        ASSERT_TRUE(waitFor([&] { return calls > 0; }));
        if (destroy) {
            watcher.reset();
        } else {
            watcher->cancel();
            watcher->cancel();  // again: nothing more happens
        }
        // Read after cancel or reset has returned: from then on no handler may be running or
        // start, so the number must stay as it is.
        const int seen = calls.load();
        for (int i = 0; i < 20; ++i) append(file_, "3,4\n");
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(calls.load(), seen);
    }
}

// inotify gives two watches of one file one descriptor: ending one must not silence the other.
TEST_F(WatcherTest, TwoWatchersOfOneFileEndIndependently) {
    std::atomic<int> first{0}, second{0}, offQueue{0};
    auto one = counting(first, offQueue);
    auto other = counting(second, offQueue);
    ASSERT_TRUE(one && other);
    append(file_, "1,2\n");
    EXPECT_TRUE(waitFor([&] { return first > 0 && second > 0; }));
    one.reset();
    const int seen = first.load();
    // Cleared so that the wait below does not succeed on the deliveries already counted.
    second = 0;
    append(file_, "3,4\n");
    EXPECT_TRUE(waitFor([&] { return second > 0; }));
    EXPECT_EQ(first.load(), seen);
    // And a new watcher of the same file, made after, works beside it.
    std::atomic<int> third{0};
    auto again = counting(third, offQueue);
    append(file_, "5,6\n");
    EXPECT_TRUE(waitFor([&] { return third > 0; }));
    EXPECT_EQ(offQueue.load(), 0);
}

TEST_F(WatcherTest, CancellingFromInsideTheHandlerDoesNotWaitForItself) {
    std::shared_ptr<FileWatcher> watcher;
    std::atomic<int> calls{0};
    std::atomic<bool> made{false};
    watcher = FileWatcher::make(file_, queue_, [&] {
        ++calls;
        while (!made) std::this_thread::yield();
        // This runs on the queue itself. If cancel waited for the running handler here, it would
        // wait for its own end and never return.
        watcher->cancel();
    });
    made = true;
    append(file_, "1,2\n");
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    for (int i = 0; i < 20; ++i) append(file_, "3,4\n");
    std::this_thread::sleep_for(100ms);
    // The 20 appends after the cancelling call must add nothing, so the count stays at 1.
    EXPECT_EQ(calls.load(), 1);
}

// Creation, delivery and cancellation from several threads at once, with handlers that touch
// state owned by the thread that cancels: once cancel() has returned that state may go away.
TEST_F(WatcherTest, ManyThreadsMakingAndCancellingWatchersWhileTheFileChanges) {
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing) {
            append(file_, "1,2\n");
            std::this_thread::sleep_for(200us);
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> lateCalls{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto own = dispatch::SerialQueue::make("thread " + std::to_string(t));
            for (int round = 0; round < 25; ++round) {
                auto state = std::make_unique<int>(0);
                auto cancelled = std::make_shared<std::atomic<bool>>(false);
                // Odd threads share the fixture's queue and even ones use their own, so handlers
                // meet both other watchers' work and an otherwise idle queue. The handler gets a
                // raw pointer to the state but shares ownership of the flag, so a late call can
                // still read the flag after the round is over.
                auto watcher = FileWatcher::make(file_, (t % 2) ? queue_ : std::shared_ptr<dispatch::DispatchQueue>(own),
                                                 [&lateCalls, counter = state.get(), cancelled] {
                                                     if (*cancelled) ++lateCalls;
                                                     ++*counter;
                                                 });
                ASSERT_NE(watcher, nullptr);
                // The pause runs from 0 to 600 microseconds, against a write about every 200, so
                // watchers end before, during and after deliveries.
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 7)));
                if (round % 2) {
                    watcher->cancel();
                } else {
                    watcher.reset();
                }
                *cancelled = true;
                state.reset();  // a handler still running would now write freed memory
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Cleared only after the threads have finished, so the file changes during all their rounds;
    // the writer's loop ends on this flag, so it must come before the join.
    writing = false;
    writer.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

}  // namespace
}  // namespace ruvel
