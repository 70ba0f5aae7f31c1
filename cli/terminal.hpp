#pragma once
// What the command needs to know about its terminal, texts made safe to print there, and Ctrl-C as
// a cancellation token.

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ruvel/byte_buffer.hpp"

namespace ruvel::cli {

// `text` with nothing a terminal would obey instead of show: C0 control characters (line breaks
// and tabs included) become their Unicode control pictures (U+2400 + code, so ESC shows as
// "␛"), DEL becomes "␡", and C1 control characters (U+0080 to U+009F) and bytes that are not
// UTF-8 become "�", each one column wide as unicode::displayWidth counts it; bidirectional
// controls and zero-width characters, which would reorder or hide the text around them, are
// written as their codes ("<U+202E>", unicode::showingInvisibleControls).
// Every text from a file, its name included, goes through this (or terminalCell) before it is
// printed as text; JSON escapes such characters itself, and exported formats keep the data as is.
std::string terminalSafe(std::string_view text);
// JSON text (as nlohmann::json dumps it, UTF-8 left as it is) with the C1 control characters
// (U+0080 to U+009F) written as \u escapes: raw, a terminal may obey them (U+009B starts a
// control sequence), and JSON readers need not take them raw either. The bidirectional controls
// and zero-width characters that unicode::showingInvisibleControls shows are escaped too, so
// that JSON read on a terminal is not reordered; the data read back is the same.
std::string escapingControls(std::string json);
// A field's text as one safe terminal line: CellText::display, then terminalSafe.
std::string terminalCell(std::string_view text);

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

// The size of the terminal behind `fd`, or nothing when `fd` is not a terminal.
std::optional<TerminalSize> terminalSize(int fd);
bool isTerminal(int fd);
// Whether output is styled (bold, dim): --color always or never as the user chose, else
// (auto) only on a terminal that is not TERM=dumb and only when NO_COLOR is unset or empty.
enum class ColorChoice { automatic, always, never };
void setColorChoice(ColorChoice choice);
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
// operation can stop between chunks and the command can clean up and say so. Every Ctrl-C does,
// whatever other signals come; no other signal is taken.
class InterruptCancels {
public:
    explicit InterruptCancels(std::shared_ptr<CancellationToken> token);
    ~InterruptCancels();
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    std::shared_ptr<CancellationToken> token_;
    std::atomic<bool> leaving_{false};
    sigset_t previous_;  // the signal mask before, given back when the guard goes
    std::thread waiter_;
};

}  // namespace ruvel::cli
