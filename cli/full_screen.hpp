#pragma once
// The terminal as one full screen for the viewer, through ncursesw on the controlling terminal
// (so that standard input can be the data and standard output a pipe's end is never drawn on).
//
// While a FullScreen lives the terminal is in raw mode on its alternate screen. Whatever ends the
// process, the terminal is given back as it was: on a normal end by the destructor, on a signal
// that can be caught (SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGABRT, SIGSEGV, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS) by a handler that restores the terminal's modes and screen with async-signal-safe calls
// and then lets the signal take its course. Ctrl-C and Ctrl-\ in raw mode arrive as keys.

#include <memory>
#include <string>

namespace ruvel::cli {

class FullScreen {
public:
    // Whether a full screen can be taken: a controlling terminal, of a type that moves its cursor
    // (TERM set and not "dumb"). The commands that page print their table otherwise.
    static bool available();
    // Takes over the controlling terminal; absent, with the reason in `error`, when there is none.
    static std::unique_ptr<FullScreen> start(std::string& error);
    ~FullScreen();
    FullScreen(const FullScreen&) = delete;
    FullScreen& operator=(const FullScreen&) = delete;

    // The terminal's input, to wait on beside wakeDescriptor().
    int inputDescriptor() const { return input_; }
    // Readable when another thread called wake() or the terminal was resized.
    int wakeDescriptor() const;
    // Makes the waiting user-interface thread look again; safe from any thread and from a signal
    // handler.
    static void wake();
    // Empties the wake descriptor.
    void drainWakes();
    // True once after each change of the terminal's size, which ncurses has then been told.
    bool takeResize();
    // Stops the process as Ctrl-Z would (the terminal given back meanwhile) and takes the screen
    // again when it continues.
    void suspend();

private:
    FullScreen() = default;
    int input_ = -1;
};

}  // namespace ruvel::cli
