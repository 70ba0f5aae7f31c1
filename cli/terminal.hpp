#pragma once
// What the command needs to know about its terminal, and Ctrl-C as a cancellation token.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "ruvel/byte_buffer.hpp"

namespace ruvel::cli {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

// The size of the terminal behind `fd`, or nothing when `fd` is not a terminal.
std::optional<TerminalSize> terminalSize(int fd);
bool isTerminal(int fd);
// Bold and dim are used only on a terminal and only when NO_COLOR is unset or empty.
bool wantsStyle(int fd);

// One rewritten line of progress on standard error, shown only when a person watches there and
// the work is large enough to take a noticeable moment; wiped when the work ends.
class ProgressLine {
public:
    // Inputs larger than this (16 MiB) are worth a progress line.
    static constexpr std::int64_t threshold = 16 * 1024 * 1024;

    // Shown when standard error is a terminal and `workSize` exceeds the threshold.
    explicit ProgressLine(std::int64_t workSize);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown() const { return shown_; }
    // Replaces the line with `text` (nothing when not shown).
    void update(std::string_view text);
    // Wipes the line if anything was written.
    void clear();

private:
    bool shown_;
    bool written_ = false;
};

// While alive, Ctrl-C (SIGINT) cancels `token` instead of killing the process, so a long
// operation can stop between chunks and the command can clean up and say so.
class InterruptCancels {
public:
    explicit InterruptCancels(std::shared_ptr<CancellationToken> token);
    ~InterruptCancels();
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    std::shared_ptr<CancellationToken> token_;
    std::thread waiter_;
};

}  // namespace ruvel::cli
