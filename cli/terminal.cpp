#include "terminal.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/preview.hpp"

namespace ruvel::cli {
namespace {

constexpr std::string_view replacementCharacter = "\uFFFD";

// The length of the well-formed UTF-8 sequence at the start of `s` (n > 0 bytes, s[0] >= 0x80),
// or 0 when it is not one.
std::size_t sequenceLength(const std::uint8_t* s, std::size_t n) {
    const std::uint8_t lead = s[0];
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string terminalSafe(std::string_view raw) {
    // Bidirectional controls and zero-width characters would reorder or hide what is printed.
    const std::string shown = unicode::showingInvisibleControls(raw);
    const std::string_view text = shown;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && s[i] >= 0x20 && s[i] < 0x7F) ++i;
    if (i == n) return std::string(text);  // printable ASCII only, as most texts are

    std::string safe(text.substr(0, i));
    safe.reserve(n + 16);
    while (i < n) {
        const std::uint8_t byte = s[i];
        if (byte < 0x20 || byte == 0x7F) {
            // U+2400 + code is E2 90 80+code in UTF-8; DEL's picture is U+2421.
            const char picture[] = {'\xE2', '\x90', static_cast<char>(byte == 0x7F ? 0xA1 : 0x80 + byte)};
            safe.append(picture, sizeof picture);
            ++i;
        } else if (byte < 0x80) {
            safe.push_back(static_cast<char>(byte));
            ++i;
        } else if (const std::size_t length = sequenceLength(s + i, n - i); length == 0) {
            safe += replacementCharacter;
            ++i;
        } else if (byte == 0xC2 && s[i + 1] < 0xA0) {
            safe += replacementCharacter;  // C1: U+0080 to U+009F
            i += length;
        } else {
            safe.append(text.substr(i, length));
            i += length;
        }
    }
    return safe;
}

std::string escapingControls(std::string json) {
    // In UTF-8 the C1 controls are C2 80 to C2 9F and the others are three bytes led by E2 or EF;
    // a lead byte is never a continuation byte, so every such sequence is one of them. In JSON
    // text they can only stand inside strings.
    if (json.find_first_of("\xC2\xE2\xEF") == std::string::npos) return json;
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [](std::string& into, unsigned code) {
        into += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) into.push_back(hex[(code >> shift) & 15]);
    };
    std::string escaped;
    escaped.reserve(json.size() + 16);
    const auto byte = [&json](std::size_t i) { return i < json.size() ? static_cast<unsigned char>(json[i]) : 0u; };
    for (std::size_t i = 0; i < json.size(); ++i) {
        const unsigned b0 = byte(i);
        if (b0 == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) < 0xA0) {
            escape(escaped, byte(i + 1));
            ++i;
            continue;
        }
        if ((b0 == 0xE2 || b0 == 0xEF) && (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80) {
            const unsigned code = ((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
            const std::string one = json.substr(i, 3);
            if (unicode::showingInvisibleControls(one) != one || code == 0x200C || code == 0x200D) {
                escape(escaped, code);
                i += 2;
                continue;
            }
        }
        escaped.push_back(json[i]);
    }
    return escaped;
}

std::string terminalCell(std::string_view text) { return terminalSafe(CellText::display(text)); }

std::optional<TerminalSize> terminalSize(int fd) {
    if (!isTerminal(fd)) return std::nullopt;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return TerminalSize{80, 24};
    return TerminalSize{size.ws_col, size.ws_row};
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

namespace {
ColorChoice colorChoice = ColorChoice::automatic;
}  // namespace

void setColorChoice(ColorChoice choice) { colorChoice = choice; }

bool wantsStyle(int fd) {
    if (colorChoice != ColorChoice::automatic) return colorChoice == ColorChoice::always;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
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
// async-signal-safe). The waiter takes SIGINT alone and returns only when the guard goes away,
// which wakes it with a SIGINT of its own after saying so: any other signal keeps its usual
// meaning, and Ctrl-C keeps cancelling whatever arrives before it.
InterruptCancels::InterruptCancels(std::shared_ptr<CancellationToken> token) : token_(std::move(token)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
    // The waiter takes no stop signal either: SIGTERM, SIGHUP and SIGQUIT go to the thread doing
    // the work, which holds them off while it creates a temporary file and lists it for removal.
    // Taken by the waiter in that moment, they would end the process with the file left behind.
    sigset_t stop, previous;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    waiter_ = std::thread([this, set, token = token_] {
        int signal = 0;
        while (sigwait(&set, &signal) == 0) {
            if (leaving_.load()) return;
            token->cancel();
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

InterruptCancels::~InterruptCancels() {
    leaving_.store(true);
    pthread_kill(waiter_.native_handle(), SIGINT);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace ruvel::cli
