#pragma once
// What the command needs to know about its terminal, and Ctrl-C as a cancellation token.

#include <memory>
#include <optional>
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
