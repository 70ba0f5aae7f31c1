// `ruvel sort` and `ruvel search`: a file's rows ordered by a column, or those holding a text,
// written as the preview table on a terminal and as CSV otherwise.

#include <iostream>

#include "commands.hpp"
#include "errors.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "selection_output.hpp"
#include "row_selection.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// Runs both commands: checks the option texts, opens and indexes the file, selects positions, then
// prints their number or writes the rows. The texts are checked first so that a usage error
// returns 2 without the cost of indexing a large file.
int runSelection(const std::string& file, const LoadSelection& loading, const std::optional<SortRequest>& sort,
                 const std::optional<SearchRequest>& search, bool countOnly, const RowOutput& output) {
    LoadOptions load;
    if (!parseLoadOptions(loading.encoding, loading.fallbackEncoding, loading.delimiter, load)) return 2;
    if (sort && !checkSortRequest(*sort)) return 2;
    if (!countOnly && !checkRowOutput(output)) return 2;

    return reportingFailures([&]() -> int {
        auto token = CancellationToken::make();
        InterruptCancels interrupts(token);
        // Created before the file is opened, so that a change during indexing is noticed as well.
        const ChangeCheck reading;
        // Ctrl-C stops the work, and so does the file shrinking underneath it.
        const auto isCancelled = [&] { return token->isCancelled() || reading.changed(); };
        const auto table = openIndexedTable(file, load, rowsCopyLimit, isCancelled);
        // Comes before the null test because a changed file also makes isCancelled true: the
        // missing table must then be reported as a change, not as a cancellation by the user. The
        // check after selectRows stands before the switch for the same reason.
        reading.check();
        if (!table) {
            std::cerr << "ruvel: Indexing was cancelled.\n";
            return 130;
        }
        const bool hasHeader = table->source()->looksLikeHeader();
        // Positions count data rows, so the header decision made here must be the same one that
        // names the columns.
        const DataRows rows(table, hasHeader);
        const auto names = table->columnNames(hasHeader, table->columnCount());
        const auto workSize = table->source()->buffer()->count();

        std::vector<std::int32_t> positions;
        const auto selection = selectRows(rows, names, sort, search, isCancelled, workSize, positions);
        reading.check();
        switch (selection) {
        case Selection::badUsage: return 2;
        case Selection::cancelled: std::cerr << "ruvel: Cancelled; nothing was written.\n"; return 130;
        case Selection::tooManyRows:
            std::cerr << "ruvel: The file has more rows than can be sorted or searched (2,147,483,647).\n";
            return 1;
        case Selection::done: break;
        }
        if (countOnly) {
            std::cout << positions.size() << '\n';
            return 0;
        }
        const int status = writeSelectedRows(rows, names, positions, output, isCancelled);
        // Rows are still read from the file while they are written, so a change in that time has
        // to be reported even though output may already have gone out.
        reading.check();
        return status;
    });
}

}  // namespace

int runSort(const SortOptions& options) {
    return runSelection(options.file, options.loading, options.sort, std::nullopt, false, options.output);
}

// With no sort the matches keep file order, and only this command can ask for the bare count.
int runSearch(const SearchOptions& options) {
    return runSelection(options.file, options.loading, std::nullopt, options.search, options.count, options.output);
}

}  // namespace ruvel::cli
