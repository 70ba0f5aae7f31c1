// The commands that write a file's rows: `ruvel export` (every row, or a sorted or searched
// selection, rewritten in an export format), `ruvel sort` (the rows ordered by a column) and
// `ruvel search` (the rows holding a text), the last two shown as the preview table on a terminal.

#include <iostream>

#include "column_argument.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// What countMatching returns when the indexed road must answer instead.
constexpr int indexedRoad = -1;

// `ruvel search --count`: the matching rows are found in one pass over the text, with no row
// index and the bytes behind the pass given back as it goes. indexedRoad, before any search, when
// the --column argument is none of the header's names or positions: only a whole index knows every
// column to report.
int countMatching(const std::string& file, const LoadOptions& load, const SearchRequest& search,
                  const std::function<bool()>& isCancelled, const ChangeCheck& reading) {
    const auto source = openWholeSource(file, load, rowsCopyLimit, isCancelled);
    const bool hasHeader = source->looksLikeHeader();
    std::optional<std::int64_t> column;
    if (search.column) {
        const auto header = CSVTable::make(source);
        if (!header->buildIndex(1, 4194304, isCancelled, {})) {
            std::cerr << "ruvel: Indexing was cancelled.\n";
            return 130;
        }
        column = resolveColumn(*search.column, header->columnNames(hasHeader, header->columnCount()));
        if (!column) return indexedRoad;
    }
    const auto& text = *source->buffer();
    const std::int64_t start = source->dataStart();
    std::int64_t released = 0;
    ProgressLine line(text.count());
    const auto found = RowFilter::scanMatchingPositions(
        *source, hasHeader, RowMatcher(search.query, column), RowOrder::maxRows, isCancelled, [&](double fraction) {
            const auto passed = start + static_cast<std::int64_t>(fraction * static_cast<double>(text.count() - start));
            if (passed - released >= 4194304) {
                text.releaseResidentPages(released, passed);
                released = passed;
            }
            line.update("Searching\u2026 " + std::to_string(static_cast<int>(fraction * 100)) + "%");
        });
    line.clear();
    reading.check();
    if (!found) return exitStatus(failedSelection(isCancelled));
    std::cout << found->size() << '\n';
    return 0;
}

int runRows(const std::string& file, const LoadSelection& loading, const std::optional<SortRequest>& sort,
            const std::optional<SearchRequest>& search, bool countOnly, const RowOutputOptions& output,
            RowPresentation presentation) {
    LoadOptions load;
    if (!parseLoadOptions(loading.encoding, loading.fallbackEncoding, loading.delimiter, load)) return 2;
    if (sort && !checkSortRequest(*sort)) return 2;

    if (countOnly && search && !sort) {
        const int status = withReading([&](const std::function<bool()>& isCancelled, const ChangeCheck& reading) {
            return countMatching(file, load, *search, isCancelled, reading);
        });
        if (status != indexedRoad) return status;
    }
    // Every row written in file order gives its pages back behind it; a search or a sort reads
    // every page again first.
    const auto pages = sort || search ? IndexedPages::kept : IndexedPages::released;
    return withIndexedFile(file, load, rowsCopyLimit, pages, [&](const IndexedFile& opened) -> int {
        const auto& [table, isCancelled, reading] = opened;
        const bool hasHeader = table->source()->looksLikeHeader();
        const DataRows rows(table, hasHeader);
        const auto names = table->columnNames(hasHeader, table->columnCount());

        std::optional<std::vector<std::int32_t>> positions;
        const auto selection =
            selectRows(rows, names, sort, search, isCancelled, table->source()->buffer()->count(), positions);
        reading.check();
        if (selection != Selection::done) return exitStatus(selection);
        if (countOnly) {
            std::cout << (positions ? std::int64_t(positions->size()) : rows.count()) << '\n';
            return 0;
        }
        const int status = writeRows(output, presentation, rows, names, positions, isCancelled);
        reading.check();
        return status;
    });
}

}  // namespace

int runExport(const ExportOptions& options) {
    return runRows(options.file, options.loading, options.selecting.sort(), options.selecting.search(), false,
                   options.output, RowPresentation::conversion);
}

int runSort(const SortOptions& options) {
    return runRows(options.file, options.loading, options.sort, std::nullopt, false, options.output,
                   RowPresentation::selection);
}

int runSearch(const SearchOptions& options) {
    return runRows(options.file, options.loading, std::nullopt, options.search, options.count, options.output,
                   RowPresentation::selection);
}

}  // namespace ruvel::cli
