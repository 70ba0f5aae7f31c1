/*
 * Turns a sort request, a search request or both into the positions of the rows a command works
 * on. Options bound to the command line are split into requests, whose texts are checked and whose
 * columns are resolved before any row is sampled. The sort then runs on a kind sampled from the
 * column, and its order is handed to the filter, so matches come out in sorted order. Sorter and
 * filter signal a stop by an empty result, which is then turned into a reason and, through
 * exitStatus, into a process status.
 */
#include "row_selection.hpp"

#include <iostream>

#include "column_argument.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

std::optional<ColumnType> kindNamed(const std::string& text) {
    if (text == "text") return ColumnType::text;
    if (text == "number") return ColumnType::number;
    if (text == "date") return ColumnType::date;
    if (text == "boolean") return ColumnType::boolean;
    return std::nullopt;
}

// Two levels of optional keep two answers apart: an empty outer value means the text is unknown,
// while an engaged outer value holding an empty inner one means "ambiguous", a valid request to
// keep the inferred order.
std::optional<std::optional<DateOrder>> dateOrderNamed(const std::string& text) {
    if (text == "dayFirst") return DateOrder::dayFirst;
    if (text == "monthFirst") return DateOrder::monthFirst;
    if (text == "ambiguous") return std::optional<DateOrder>();
    return std::nullopt;
}

// "Sorting… 45%" for a fraction of one phase.
std::function<void(double)> reporting(ProgressLine& line, const char* label) {
    // The line is captured by reference, so it must outlive the returned callback. The percentage
    // is cut, not rounded: 0.459 shows as 45%.
    return [&line, label](double fraction) {
        line.update(std::string(label) + "\u2026 " + std::to_string(static_cast<int>(fraction * 100)) + "%");
    };
}

}  // namespace

// The empty result carries no reason, so the callback is asked again: it must still answer true
// after a cancellation, or the stop is reported as too many rows.
Selection failedSelection(const std::function<bool()>& isCancelled) {
    if (isCancelled()) return Selection::cancelled;
    std::cerr << "ruvel: The file has more rows than can be sorted or searched (2,147,483,647).\n";
    return Selection::tooManyRows;
}

std::optional<SortRequest> RowSelectionOptions::sort() const {
    if (!sortColumn) return std::nullopt;
    return SortRequest{*sortColumn, descending, kind, dateOrder};
}

// Presence decides, not content: an empty query text that was given still makes a request.
std::optional<SearchRequest> RowSelectionOptions::search() const {
    if (!query) return std::nullopt;
    return SearchRequest{*query, searchColumn};
}

// The parser writes into `options` when it runs, so the struct must live until parsing is over.
// Each dependent option names its parent through needs(), which makes it a parse error on its own.
void addRowSelectionOptions(CLI::App& command, RowSelectionOptions& options, const std::string& searchColumnOption) {
    auto* sort = command.add_option("--sort", options.sortColumn,
                                    "Take the rows ordered by this column (its header name or its position from 1)");
    command.add_flag("--descending", options.descending, "With --sort: largest first (missing values still come last)")
        ->needs(sort);
    command.add_option("--kind", options.kind,
                       "With --sort: compare as text, number, date or boolean (default: inferred from the column)")
        ->needs(sort);
    command.add_option("--date-order", options.dateOrder,
                       "With --sort: how to read dates like 03/04/2024: dayFirst, monthFirst, or ambiguous to infer "
                       "it (the default)")
        ->needs(sort);
    auto* search = command.add_option("--search", options.query,
                                      "Take only the rows that hold this text, in any letter case (after --sort, in "
                                      "its order)");
    command.add_option(searchColumnOption, options.searchColumn,
                       "With --search: look only in this column (its header name or its position from 1)")
        ->needs(search);
}

ColumnKind sampledKind(const DataRows& rows, std::int64_t column) {
    const std::int64_t count = rows.count();
    const std::int64_t taken = std::min(count, spreadSampleRows);
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(taken));
    // Multiplying before dividing spreads the steps over the whole table: with 2,500 rows and
    // 1,000 taken, i = 1 reads row 2, i = 2 row 5 and i = 999 row 2,497. With 1,000 rows or fewer
    // the index is i itself, and an empty table skips the loop and so the division by zero.
    for (std::int64_t i = 0; i < taken; ++i) texts.push_back(rows.field(i * count / taken, column));
    const auto kind = TypeInference::infer(texts);
    return kind.type == ColumnType::empty ? ColumnKind::text : kind;
}

bool checkSortRequest(const SortRequest& request) {
    if (request.kind && !kindNamed(*request.kind)) {
        std::cerr << "ruvel: --kind takes text, number, date or boolean, not \"" << *request.kind << "\"\n";
        return false;
    }
    if (request.dateOrder && !dateOrderNamed(*request.dateOrder)) {
        std::cerr << "ruvel: --date-order takes dayFirst, monthFirst or ambiguous, not \"" << *request.dateOrder
                  << "\"\n";
        return false;
    }
    return true;
}

int exitStatus(Selection selection) {
    switch (selection) {
    case Selection::done: return 0;
    case Selection::badUsage: return 2;
    case Selection::cancelled: std::cerr << "ruvel: Cancelled; nothing was written.\n"; return 130;
    case Selection::tooManyRows: return 1;
    }
    return 1;
}

Selection selectRows(const DataRows& rows, const std::vector<std::string>& names,
                     const std::optional<SortRequest>& sort, const std::optional<SearchRequest>& search,
                     const std::function<bool()>& isCancelled, std::int64_t workSize,
                     std::optional<std::vector<std::int32_t>>& positions) {
    std::optional<std::int64_t> sortColumn;
    std::optional<std::int64_t> searchColumn;
    if (sort) {
        // Passing this check is what makes the unguarded dereferences of kindNamed and
        // dateOrderNamed below valid.
        if (!checkSortRequest(*sort)) return Selection::badUsage;
        sortColumn = columnArgument(sort->column, names, "COLUMN");
        if (!sortColumn) return Selection::badUsage;
    }
    if (search && search->column) {
        // Resolved before the sort starts, so that a mistyped search column does not cost a full
        // sort first.
        searchColumn = columnArgument(*search->column, names, "--column");
        if (!searchColumn) return Selection::badUsage;
    }

    std::optional<std::vector<std::int32_t>> order;
    if (sort) {
        // The kind: as asked, else inferred; a date order as asked, else the sample's.
        ColumnKind kind = sampledKind(rows, *sortColumn);
        if (sort->kind) {
            const auto type = *kindNamed(*sort->kind);
            // The sampled kind is replaced only when the type differs, so asking for date on a
            // column sampled as day-first dates keeps day-first; on a column sampled as text it
            // starts from month-first.
            if (type != kind.type) kind = ColumnKind(type, DateOrder::monthFirst);
        }
        if (sort->dateOrder) {
            // The inner value is empty for "ambiguous", which leaves the date order chosen above.
            if (const auto order = *dateOrderNamed(*sort->dateOrder)) kind.dateOrder = *order;
        }
        ProgressLine line(workSize);
        order = RowSorter::sort(rows, *sortColumn, kind, !sort->descending, RowOrder::maxRows, isCancelled,
                                reporting(line, "Sorting"));
        if (!order) return failedSelection(isCancelled);
    }
    if (search) {
        ProgressLine line(workSize);
        // Without a sort `order` is absent here and the filter runs in file order.
        auto found = RowFilter::filter(rows, order, RowMatcher(search->query, searchColumn), RowOrder::maxRows,
                                       isCancelled, reporting(line, "Searching"));
        if (!found) return failedSelection(isCancelled);
        positions = std::move(*found);
        return Selection::done;
    }
    // Still absent when no sort was asked, which callers read as every row in file order.
    positions = std::move(order);
    return Selection::done;
}

}  // namespace ruvel::cli
