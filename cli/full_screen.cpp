#include "full_screen.hpp"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <iterator>

// Last: term.h defines many short macros.
#include <term.h>

namespace ruvel::cli {
namespace {

// What the signal handlers need, set up before the screen is taken and read with async-signal-safe
// calls only. One full screen exists at a time.
int terminalFd = -1;
termios savedModes{};
char restoreText[512];
std::size_t restoreLength = 0;
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t resizePending = 0;

SCREEN* screen = nullptr;
FILE* terminalOut = nullptr;
FILE* terminalIn = nullptr;

constexpr int stopSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGABRT, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction previousActions[std::size(stopSignals)];
struct sigaction previousResize;

// The terminal's screen and modes as they were before the view took them.
void giveBackTerminal() {
    const int fd = terminalFd;
    if (fd < 0) return;
    terminalFd = -1;
    std::size_t written = 0;
    while (written < restoreLength) {
        const ssize_t n = ::write(fd, restoreText + written, restoreLength - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += std::size_t(n);
    }
    ::tcsetattr(fd, TCSANOW, &savedModes);
}

void onStopSignal(int signal) {
    const int saved = errno;
    giveBackTerminal();
    // The signal then does what it would have done: end the process (with a core where it makes
    // one), or whatever handler was there before.
    for (std::size_t k = 0; k < std::size(stopSignals); ++k) {
        if (stopSignals[k] == signal) ::sigaction(signal, &previousActions[k], nullptr);
    }
    ::raise(signal);
    errno = saved;
}

void onResize(int) {
    const int saved = errno;
    resizePending = 1;
    FullScreen::wake();
    errno = saved;
}

void appendRestore(const char* text) {
    if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return;
    const std::size_t n = std::strlen(text);
    if (restoreLength + n > sizeof restoreText) return;
    std::memcpy(restoreText + restoreLength, text, n);
    restoreLength += n;
}

}  // namespace

bool FullScreen::available() {
    const char* type = std::getenv("TERM");
    if (type == nullptr || type[0] == '\0' || std::string_view(type) == "dumb") return false;
    return ::access("/dev/tty", R_OK | W_OK) == 0;
}

std::unique_ptr<FullScreen> FullScreen::start(std::string& error) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "There is no terminal to show the table on.";
        return nullptr;
    }
    if (::tcgetattr(fd, &savedModes) != 0 || ::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("The terminal can\u2019t be used (") + std::strerror(errno) + ").";
        ::close(fd);
        return nullptr;
    }
    const int inputFd = ::dup(fd);
    terminalOut = ::fdopen(fd, "w");
    terminalIn = ::fdopen(inputFd, "r");
    // The handlers go in before ncurses starts, which then leaves these signals to them.
    restoreLength = 0;
    terminalFd = fd;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStopSignal;
    for (std::size_t k = 0; k < std::size(stopSignals); ++k) ::sigaction(stopSignals[k], &action, &previousActions[k]);
    action.sa_handler = onResize;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &previousResize);

    screen = ::newterm(nullptr, terminalOut, terminalIn);
    // A terminal that cannot move its cursor to a place (a dumb one) cannot show a table either.
    const char* moves = screen != nullptr ? ::tigetstr("cup") : nullptr;
    if (screen != nullptr && (moves == nullptr || moves == reinterpret_cast<const char*>(-1))) {
        ::endwin();
        ::delscreen(screen);
        screen = nullptr;
    }
    if (screen == nullptr) {
        giveBackTerminal();
        for (std::size_t k = 0; k < std::size(stopSignals); ++k) ::sigaction(stopSignals[k], &previousActions[k], nullptr);
        ::sigaction(SIGWINCH, &previousResize, nullptr);
        std::fclose(terminalOut);
        std::fclose(terminalIn);
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
        error = "The terminal (TERM=" + std::string(std::getenv("TERM") ? std::getenv("TERM") : "") +
                ") can\u2019t show a full screen.";
        return nullptr;
    }
    ::set_term(screen);
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    ::nodelay(stdscr, TRUE);
    ::set_escdelay(40);
    ::curs_set(0);
    ::mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    ::mouseinterval(0);
    // Mouse reports off, keypad and cursor as they were, plain text, the main screen back.
    appendRestore("\033[?1000l\033[?1002l\033[?1006l");
    appendRestore(::tigetstr("rmkx"));
    appendRestore(::tigetstr("cnorm"));
    appendRestore(::tigetstr("sgr0"));
    appendRestore(::tigetstr("rmcup"));

    std::unique_ptr<FullScreen> full(new FullScreen());
    full->input_ = inputFd;
    return full;
}

FullScreen::~FullScreen() {
    ::mousemask(0, nullptr);
    ::endwin();
    // From here the terminal is as it was; a signal now only does what it always does.
    terminalFd = -1;
    for (std::size_t k = 0; k < std::size(stopSignals); ++k) ::sigaction(stopSignals[k], &previousActions[k], nullptr);
    ::sigaction(SIGWINCH, &previousResize, nullptr);
    ::delscreen(screen);
    screen = nullptr;
    std::fclose(terminalOut);
    std::fclose(terminalIn);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

int FullScreen::wakeDescriptor() const { return wakePipe[0]; }

void FullScreen::wake() {
    if (wakePipe[1] >= 0) {
        const char byte = 'w';
        [[maybe_unused]] const auto n = ::write(wakePipe[1], &byte, 1);
    }
}

void FullScreen::drainWakes() {
    char bytes[64];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

bool FullScreen::takeResize() {
    if (!resizePending) return false;
    resizePending = 0;
    winsize size{};
    if (::ioctl(input_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        ::resizeterm(size.ws_row, size.ws_col);
    return true;
}

void FullScreen::suspend() {
    ::endwin();
    const int fd = terminalFd;
    terminalFd = -1;  // stopped, the terminal is the shell's: nothing to give back
    ::raise(SIGSTOP);
    terminalFd = fd;
    ::refresh();
}

}  // namespace ruvel::cli
