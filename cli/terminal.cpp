#include "terminal.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace ruvel::cli {

std::optional<TerminalSize> terminalSize(int fd) {
    if (!isTerminal(fd)) return std::nullopt;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return TerminalSize{80, 24};
    return TerminalSize{size.ws_col, size.ws_row};
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

bool wantsStyle(int fd) {
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && noColor[0] != '\0') return false;
    return isTerminal(fd);
}

ProgressLine::ProgressLine(std::int64_t workSize) : shown_(workSize > threshold && isTerminal(2)) {}

void ProgressLine::update(std::string_view text) {
    if (!shown_) return;
    std::cerr << '\r' << text << "\033[K" << std::flush;
    written_ = true;
}

void ProgressLine::clear() {
    if (!written_) return;
    std::cerr << "\r\033[K" << std::flush;
    written_ = false;
}

// SIGINT is blocked in every thread and taken by one waiting thread with sigwait, so the token
// is cancelled from ordinary code rather than from a signal handler (its lock is not
// async-signal-safe). SIGUSR1 wakes the waiter when the guard goes away.
InterruptCancels::InterruptCancels(std::shared_ptr<CancellationToken> token) : token_(std::move(token)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([set, token = token_] {
        int signal = 0;
        while (sigwait(&set, &signal) == 0) {
            if (signal == SIGINT) token->cancel();
            if (signal == SIGUSR1) return;
        }
    });
}

InterruptCancels::~InterruptCancels() {
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace ruvel::cli
