// `ruvel preview`: the first rows of a file as the quick preview shows them, in the terminal, and
// with --watch, again each time the file changes.

#include <algorithm>
#include <ctime>
#include <iostream>

#include "commands.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "preview_table.hpp"
#include "ruvel/document.hpp"
#include "ruvel/preview.hpp"
#include "full_screen.hpp"
#include "table_view.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// Lines around the rows: header, rule, summary, detail, up to two notes and the next prompt.
constexpr std::int64_t linesAroundRows = 7;
PreviewSnapshot snapshotOf(const PreviewOptions& options, const Document& document) {
    // At least what the preview extension shows.
    const auto maxRows = std::max<std::int64_t>(PreviewSnapshot::previewRows, options.rows.value_or(0));
    const auto maxColumns = std::max<std::int64_t>(PreviewSnapshot::previewColumns, options.columns.value_or(0));
    return document.previewSnapshot(maxRows, maxColumns, true, PreviewSnapshot::exactCountLimit,
                                    PreviewSnapshot::previewScanLimit);
}

std::shared_ptr<Document> openPreview(const PreviewOptions& options, const LoadOptions& load,
                                      const std::function<bool()>& isCancelled) {
    DocumentChoices choices;
    choices.load = load;
    choices.header = headerMode(options.opening);
    return Document::open(options.file, DocumentPurpose::preview, choices, LongWork{isCancelled, {}});
}

PreviewSnapshot snapshotOf(const PreviewOptions& options, const LoadOptions& load,
                           const std::function<bool()>& isCancelled) {
    return snapshotOf(options, *openPreview(options, load, isCancelled));
}

// Whether the whole snapshot, every row and column of it, fits the terminal behind standard
// output; false when that is not a terminal.
bool fitsTerminal(const PreviewSnapshot& snapshot) {
    const auto size = terminalSize(1);
    if (!size) return false;
    PreviewLayout layout;
    layout.width = size->columns;
    layout.rows = static_cast<std::int64_t>(snapshot.rows.size());
    std::size_t hidden = 0;
    previewLines(snapshot, layout, &hidden);
    return hidden == 0 && layout.rows <= size->rows - linesAroundRows;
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

// Draws the preview, then again whenever the file changes, until Ctrl-C, following the file at its
// path (a file replaced by a rename, as editors save, is followed; a file that disappears is
// waited for). Failures (the file gone, not text, half written) are shown in place of the table
// until the next change.
int watchPreview(const PreviewOptions& options, const LoadOptions& load) {
    auto token = CancellationToken::make();
    InterruptCancels interrupts(token);
    const bool terminal = isTerminal(1);
    const bool styled = wantsStyle(1);
    const auto isCancelled = [&token] { return token->isCancelled(); };
    const auto follower = FileFollower::make(options.file);

    while (!token->isCancelled()) {
        // Watched before it is read, so that a change made while drawing is not missed.
        follower->watch();
        if (terminal) std::cout << "\033[H\033[2J";  // home, clear the screen
        std::string status;
        try {
            const PreviewSnapshot snapshot = snapshotOf(options, load, isCancelled);
            print(snapshot, options, 1);
            status = "Watching " + terminalSafe(options.file) + " · updated " + clockTime() + " · Ctrl-C stops";
        } catch (...) {
            if (token->isCancelled()) break;
            printFailure(currentFailureText());
            std::error_code missing;
            const bool gone = !std::filesystem::exists(options.file, missing);
            status = "Watching " + terminalSafe(options.file) + (gone ? " · waiting for it to appear" : " · waiting for it to change") +
                     " · Ctrl-C stops";
        }
        std::cout << (styled ? "\033[2m" + status + "\033[0m" : status) << '\n' << std::flush;
        if (!follower->waitForChange(isCancelled)) break;
    }
    return 0;
}

}  // namespace

int runPreview(const PreviewOptions& options) {
    LoadOptions load;
    if (!parseLoadOptions(options.encoding, options.fallbackEncoding, options.delimiter, load)) return 2;
    applyOpeningChoices(options.opening, load);
    if (options.watch && options.file == standardInputName) {
        std::cerr << "ruvel: --watch needs a file to watch, not standard input\n";
        return 2;
    }
    if (options.watch) return watchPreview(options, load);

    return reportingFailures([&]() -> int {
        const auto document = openPreview(options, load, {});
        const auto snapshot = snapshotOf(options, *document);
        // On a terminal, a preview larger than the screen opens the view on the same rows.
        const bool pages = !options.noPager && !options.rows && !options.columns && isTerminal(1) && FullScreen::available();
        if (!pages || fitsTerminal(snapshot)) {
            print(snapshot, options, 0);
            return 0;
        }
        ViewRequest request;
        request.document = document;
        request.indexLimit = static_cast<std::int64_t>(snapshot.rows.size()) + (snapshot.hasHeader ? 1 : 0);
        request.note = snapshot.summary();
        return showTable(std::move(request));
    });
}

}  // namespace ruvel::cli
