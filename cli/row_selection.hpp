#pragma once
// The rows a command works on: all data rows, or those sorted by a column, or those holding a
// text, or both (the search runs over the sorted order). Shared by sort, search, export and stats.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ruvel/operations.hpp"

namespace ruvel::cli {

struct SortRequest {
    std::string column;                    // a COLUMN argument (name or 1-based position)
    bool descending = false;
    std::optional<std::string> kind;       // text, number, date or boolean; absent: inferred
    std::optional<std::string> dateOrder;  // dayFirst, monthFirst or ambiguous (inferred)
};

struct SearchRequest {
    std::string query;
    std::optional<std::string> column;  // absent: every column
};

// --sort COLUMN [--descending] [--kind K] [--date-order O] and --search QUERY [--column COLUMN],
// for the commands that take a selection of rows beside their own work (export, stats).
struct RowSelectionOptions {
    std::optional<std::string> sortColumn;
    bool descending = false;
    std::optional<std::string> kind;
    std::optional<std::string> dateOrder;
    std::optional<std::string> query;
    std::optional<std::string> searchColumn;

    // The sort asked for (--sort given), and the search (--search given).
    std::optional<SortRequest> sort() const;
    std::optional<SearchRequest> search() const;
};

// Adds those options to `command`; `searchColumnOption` names the option that restricts the
// search to one column ("--column", or another name where the command's --column means more).
void addRowSelectionOptions(CLI::App& command, RowSelectionOptions& options, const std::string& searchColumnOption);

// How many rows, spread evenly over the file, a column's kind is inferred from.
inline constexpr std::int64_t spreadSampleRows = 1000;

// The kind of `column` inferred over at most spreadSampleRows rows taken at even steps through
// all rows (all of them in a smaller table); a column found empty sorts as text.
ColumnKind sampledKind(const DataRows& rows, std::int64_t column);

// Whether the sort's --kind and --date-order texts name something; says what they take otherwise.
bool checkSortRequest(const SortRequest& request);

enum class Selection { done, badUsage, cancelled, tooManyRows };

// The command's exit status for how a selection ended (0, 2, 130 or 1), saying on standard error
// that a cancelled one wrote nothing. Call it once the file is known not to have changed, which
// is reported instead.
int exitStatus(Selection selection);
// Why a sort or search gave no rows: cancelled, or else too many rows, which is said on standard
// error.
Selection failedSelection(const std::function<bool()>& isCancelled);

// Fills `positions` with the rows to work on, in order, or leaves it absent for every row in file
// order (neither sort nor search asked). Unknown columns are usage errors; `isCancelled` stops the
// work (no positions then); a table of more rows than a row order holds cannot be sorted or
// searched; both are said on standard error. Progress shows on standard error for a large
// `workSize` (the text's bytes), as ProgressLine decides.
Selection selectRows(const DataRows& rows, const std::vector<std::string>& names,
                     const std::optional<SortRequest>& sort, const std::optional<SearchRequest>& search,
                     const std::function<bool()>& isCancelled, std::int64_t workSize,
                     std::optional<std::vector<std::int32_t>>& positions);

}  // namespace ruvel::cli
