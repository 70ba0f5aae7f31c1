// `ruvel preview`: the first rows of a file as the quick preview shows them, in the terminal, and
// with --watch, again each time the file changes.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <mutex>

#include "commands.hpp"
#include "errors.hpp"
#include "input.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "preview_table.hpp"
#include "ruvel/dispatch/queue.hpp"
#include "ruvel/file_safety.hpp"
#include "ruvel/preview.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// Lines around the rows: header, rule, summary, detail, up to two notes and the next prompt.
constexpr std::int64_t linesAroundRows = 7;
// A file being written changes many times in a row: the redraw waits until it has been quiet
// this long (or, for a file written without pause, at most `longestWait`).
constexpr auto quietSpell = std::chrono::milliseconds(100);
constexpr auto longestWait = std::chrono::milliseconds(1000);

PreviewSnapshot snapshotOf(const PreviewOptions& options, const LoadOptions& load,
                           const std::function<bool()>& isCancelled) {
    // At least what the preview extension shows.
    const auto maxRows = std::max<std::int64_t>(PreviewSnapshot::previewRows, options.rows.value_or(0));
    const auto maxColumns = std::max<std::int64_t>(PreviewSnapshot::previewColumns, options.columns.value_or(0));
    const auto source = openSource(options.file, load, previewCopyLimit, PreviewSnapshot::countingTranscodeLimit,
                                   isCancelled);
    return PreviewSnapshot::make(source, maxRows, maxColumns, true, PreviewSnapshot::exactCountLimit);
}

// Prints the snapshot fitted to the terminal, keeping `reserved` lines of it free.
void print(const PreviewSnapshot& snapshot, const PreviewOptions& options, std::int64_t reserved) {
    PreviewLayout layout;
    layout.styled = wantsStyle(1);
    layout.columns = options.columns;
    layout.rows = static_cast<std::int64_t>(snapshot.rows.size());
    if (const auto size = terminalSize(1)) {
        layout.width = size->columns;
        layout.rows = std::max<std::int64_t>(size->rows - linesAroundRows - reserved, 1);
    }
    if (options.rows) layout.rows = *options.rows;
    for (const auto& line : previewLines(snapshot, layout)) std::cout << line << '\n';
}

std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    char text[16] = {};
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Draws the preview, then again whenever the file changes, until Ctrl-C. The watcher is made anew
// before each drawing, at the path: a file replaced by a rename (as editors save) is followed,
// and a change made while drawing is not missed. Failures (the file gone, not text, half written)
// are shown in place of the table until the next change.
int watchPreview(const PreviewOptions& options, const LoadOptions& load) {
    auto token = CancellationToken::make();
    InterruptCancels interrupts(token);
    const bool terminal = isTerminal(1);
    const bool styled = wantsStyle(1);

    std::mutex lock;
    std::condition_variable wake;
    bool changed = false;
    const auto queue = dispatch::SerialQueue::make("ruvel preview --watch");
    std::shared_ptr<FileWatcher> watcher;

    while (!token->isCancelled()) {
        watcher = FileWatcher::make(options.file, queue, [&] {
            {
                std::lock_guard<std::mutex> hold(lock);
                changed = true;
            }
            wake.notify_one();
        });

        if (terminal) std::cout << "\033[H\033[2J";  // home, clear the screen
        std::string status;
        const ChangeCheck reading;
        try {
            const PreviewSnapshot snapshot = snapshotOf(options, load, [&] { return token->isCancelled() || reading.changed(); });
            reading.check();
            print(snapshot, options, 1);
            status = "Watching " + terminalSafe(options.file) + " · updated " + clockTime() + " · Ctrl-C stops";
        } catch (const std::exception&) {
            if (token->isCancelled()) break;
            reportCurrentFailure(reading);
            std::error_code missing;
            const bool gone = !std::filesystem::exists(options.file, missing);
            status = "Watching " + terminalSafe(options.file) + (gone ? " · waiting for it to appear" : " · waiting for it to change") +
                     " · Ctrl-C stops";
        }
        std::cout << (styled ? "\033[2m" + status + "\033[0m" : status) << '\n' << std::flush;

        // Wait for a change: from the watcher, or, while the file is missing, for it to appear.
        std::unique_lock<std::mutex> hold(lock);
        while (!changed && !token->isCancelled()) {
            wake.wait_for(hold, std::chrono::milliseconds(100));
            if (!watcher && std::filesystem::exists(options.file)) break;
        }
        // Let a burst of writes settle.
        const auto start = std::chrono::steady_clock::now();
        while (changed && !token->isCancelled() && std::chrono::steady_clock::now() - start < longestWait) {
            changed = false;
            wake.wait_for(hold, quietSpell);
        }
        changed = false;
    }
    watcher.reset();  // before what its handler uses goes away
    return 0;
}

}  // namespace

int runPreview(const PreviewOptions& options) {
    LoadOptions load;
    if (!parseLoadOptions(std::nullopt, options.fallbackEncoding, options.delimiter, load)) return 2;
    if (options.watch && options.file == standardInputName) {
        std::cerr << "ruvel: --watch needs a file to watch, not standard input\n";
        return 2;
    }
    if (options.watch) return watchPreview(options, load);

    return reportingFailures([&]() -> int {
        const ChangeCheck reading;
        const auto snapshot = snapshotOf(options, load, [&] { return reading.changed(); });
        reading.check();
        print(snapshot, options, 0);
        return 0;
    });
}

}  // namespace ruvel::cli
