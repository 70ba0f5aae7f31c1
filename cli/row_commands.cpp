// The commands that write a file's rows: `ruvel export` (every row, or a sorted or searched
// selection, rewritten in an export format), `ruvel sort` (the rows ordered by a column) and
// `ruvel search` (the rows holding a text), the last two shown as the preview table on a terminal.

#include <iostream>

#include "commands.hpp"
#include "errors.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

int runRows(const std::string& file, const LoadSelection& loading, const std::optional<SortRequest>& sort,
            const std::optional<SearchRequest>& search, bool countOnly, const RowOutputOptions& output,
            RowPresentation presentation) {
    LoadOptions load;
    if (!parseLoadOptions(loading.encoding, loading.fallbackEncoding, loading.delimiter, load)) return 2;
    if (sort && !checkSortRequest(*sort)) return 2;

    return withIndexedFile(file, load, rowsCopyLimit, [&](const IndexedFile& opened) -> int {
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
