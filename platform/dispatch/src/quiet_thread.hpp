#pragma once
// Threads of the dispatch layer leave asynchronous signals (Ctrl-C, termination, hang-up, ...) to
// the program's own threads, whose handlers expect them there. Signals raised by a fault (SIGBUS,
// SIGSEGV, ...) stay unblocked: the kernel would otherwise kill the process at once.

#include <signal.h>

#include <thread>
#include <utility>

namespace ruvel::dispatch::detail {

template <typename Function>
std::thread quietThread(Function&& function) {
    sigset_t quiet;
    sigfillset(&quiet);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&quiet, fault);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &quiet, &previous);
    std::thread thread(std::forward<Function>(function));  // inherits the blocked set
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace ruvel::dispatch::detail
