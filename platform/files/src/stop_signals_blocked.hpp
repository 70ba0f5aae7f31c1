#pragma once
// Holds off the stop signals while a temporary file is created and armed for removal, so it never
// exists without being on the signal handler's list.

#include <signal.h>

namespace ruvel::platform {

// Blocks SIGTERM, SIGINT, SIGHUP and SIGQUIT for this thread while the object lives; a signal
// arriving meanwhile is delivered when it goes away.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t stop;
        sigemptyset(&stop);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stop, signal);
        ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
    }
    ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace ruvel::platform
