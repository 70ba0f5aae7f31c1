/*
 * Opens a command's input and scans it under a progress line that can be cancelled.
 * openIndexedTable and openCountedTable both go through openWholeSource and openSource, then index
 * or count the records. withReading supplies the cancellation test and the ChangeCheck around such
 * work, and withIndexedFile joins it to the indexing. A stopped scan comes back empty, and since a
 * shrinking file stops it too, the ChangeCheck must be consulted before calling that a
 * cancellation.
 */
#include "opening.hpp"

#include <iostream>
#include <string>

#include "errors.hpp"
#include "input.hpp"
#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {

std::shared_ptr<CSVSource> openSource(const std::filesystem::path& path, const LoadOptions& options,
                                      std::int64_t copyLimit, std::optional<std::int64_t> transcodeLimit,
                                      const std::function<bool()>& isCancelled,
                                      const std::function<void(double)>& progress) {
    // Only the bare "-" means standard input; a file of that name can still be reached as "./-".
    const bool standardInput = path == standardInputName;
    auto bytes = standardInput ? readStandardInput(copyLimit, isCancelled)
                               : FileOpener::open(path, true, copyLimit).buffer;
    // Standard input is named so in errors; having no extension, it gives the delimiter no hint.
    return CSVSource::open(std::move(bytes), standardInput ? std::filesystem::path("standard input") : path, options,
                           transcodeLimit, isCancelled, progress);
}

std::shared_ptr<CSVSource> openWholeSource(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled) {
    // The size is known before opening; when it is not, no progress is shown.
    std::error_code sizeError;
    // The error_code form does not throw for a path it cannot measure, leaving openSource to
    // report the real failure. The size returned on error is the largest possible value, hence the
    // 0 in its place below.
    const auto fileSize = std::filesystem::file_size(path, sizeError);
    ProgressLine conversion(sizeError ? 0 : std::int64_t(fileSize));
    // The callback borrows `conversion`, so it is valid only during this call. The percentage is
    // cut, not rounded: 0.999 shows as 99%.
    return openSource(path, options, copyLimit, std::nullopt, isCancelled, [&](double fraction) {
        conversion.update("Converting\u2026 " + std::to_string(int(fraction * 100)) + "%");
    });
}

namespace {

// Reports a scan of the source's text on `line`, and gives back the memory of the bytes scanned so
// far when `pages` says so.
std::function<void(const IndexProgress&)> scanningProgress(const CSVSource& source, ProgressLine& line,
                                                           std::string_view doing, IndexedPages pages) {
    // The returned function holds references to the source and the line, and a view of `doing`, so
    // all three must outlive the scan.
    return [&source, &line, doing, pages](const IndexProgress& p) {
        const auto& text = *source.buffer();
        const auto scanned = text.count() - source.dataStart();
        // The fraction covers the bytes after dataStart, so it is scaled to that span and shifted
        // back. With dataStart 3, a count of 1003 and a fraction of 0.5, the range given back is 0
        // to 503.
        if (pages == IndexedPages::released) text.releaseResidentPages(0, source.dataStart() + std::int64_t(p.fraction * double(scanned)));
        line.update(std::string(doing) + "\u2026 " + std::to_string(int(p.fraction * 100)) + "%, " +
                    unicode::formattedWithGrouping(p.records) + " records");
    };
}

}  // namespace

std::shared_ptr<CSVTable> openIndexedTable(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled,
                                           IndexedPages pages) {
    auto table = CSVTable::make(openWholeSource(path, options, copyLimit, isCancelled));
    // Measured by the buffer being scanned, not by the file on disk, whose size can differ after a
    // conversion. The conversion's own line ended with openWholeSource, so the two do not overlap.
    ProgressLine indexing(table->source()->buffer()->count());
    const bool complete =
        table->buildIndex(std::nullopt, defaultChunkSize, isCancelled,
                          scanningProgress(*table->source(), indexing, "Indexing", pages));
    // An index cut short is dropped with its table, so callers get a complete one or null.
    return complete ? table : nullptr;
}

std::optional<CountedTable> openCountedTable(const std::filesystem::path& path, const LoadOptions& options,
                                             std::int64_t copyLimit, const std::function<bool()>& isCancelled) {
    auto table = CSVTable::make(openWholeSource(path, options, copyLimit, isCancelled));
    ProgressLine counting(table->source()->buffer()->count());
    // Pages behind the scan are given back unconditionally here, while openIndexedTable leaves
    // that choice to its caller.
    const auto tally =
        table->countRecords(defaultChunkSize, isCancelled,
                            scanningProgress(*table->source(), counting, "Counting", IndexedPages::released));
    if (!tally) return std::nullopt;
    return CountedTable{std::move(table), *tally};
}

int withReading(const std::function<int(const std::function<bool()>&, const ChangeCheck&)>& work) {
    // reportingFailures is outermost, so exceptions from the work, including those of
    // reading.check(), end as a message and status 1.
    return reportingFailures([&]() -> int {
        auto token = CancellationToken::make();
        InterruptCancels interrupts(token);
        // Taken before the work opens anything, so that a change during opening counts as well.
        const ChangeCheck reading;
        // Ctrl-C stops the work, and so does the file shrinking underneath it.
        const auto isCancelled = [&] { return token->isCancelled() || reading.changed(); };
        return work(isCancelled, reading);
    });
}

int withIndexedFile(const std::filesystem::path& path, const LoadOptions& options, std::int64_t copyLimit,
                    IndexedPages pages, const std::function<int(const IndexedFile&)>& work) {
    return withReading([&](const std::function<bool()>& isCancelled, const ChangeCheck& reading) -> int {
        const auto table = openIndexedTable(path, options, copyLimit, isCancelled, pages);
        reading.check();
        if (!table) {
            std::cerr << "ruvel: Indexing was cancelled.\n";
            return 130;
        }
        // Nothing is checked after this returns, so `work` must call the check itself before
        // printing what it has read.
        return work(IndexedFile{table, isCancelled, reading});
    });
}

}  // namespace ruvel::cli
