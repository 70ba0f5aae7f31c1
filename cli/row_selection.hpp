#pragma once
// The rows a command works on: all data rows, or those sorted by a column, or those holding a
// text, or both (the search runs over the sorted order). Shared by sort, search, export and stats.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ruvel/document.hpp"

namespace ruvel::cli {

struct SortRequest {
    std::string column;                    // a COLUMN argument (name or 1-based position)
    bool descending = false;
    std::optional<std::string> kind;       // text, number, date or boolean; absent: inferred
    std::optional<std::string> dateOrder;  // dayFirst, monthFirst or ambiguous (inferred)
};

struct SearchRequest {
    std::string query;
    std::vector<std::string> columns;  // COLUMN arguments; empty: every column
    bool exact = false;                // the whole field is the text
    bool invert = false;               // the rows that do not match
};

// --sort COLUMN [--descending] [--kind K] [--date-order O] and --search QUERY [--column COLUMN],
// for the commands that take a selection of rows beside their own work (export, stats).
struct RowSelectionOptions {
    std::optional<std::string> sortColumn;
    bool descending = false;
    std::optional<std::string> kind;
    std::optional<std::string> dateOrder;
    std::optional<std::string> query;
    std::vector<std::string> searchColumns;
    bool exact = false;
    bool invert = false;

    // The sort asked for (--sort given), and the search (--search given).
    std::optional<SortRequest> sort() const;
    std::optional<SearchRequest> search() const;
};

// Adds those options to `command` (with --exact and --invert for the search); `searchColumnOption`
// names the option that restricts the search to columns ("--column", or another name where the command's --column means more).
void addRowSelectionOptions(CLI::App& command, RowSelectionOptions& options, const std::string& searchColumnOption);

// Whether the sort's --kind and --date-order texts name something; says what they take otherwise.
bool checkSortRequest(const SortRequest& request);

// The document's selection for the sort and search asked (either may be absent), their column
// arguments resolved among `names`. False, with a usage message on standard error, for an unknown
// column or a --kind or --date-order that names nothing.
bool resolveSelection(const std::vector<std::string>& names, const std::optional<SortRequest>& sort,
                      const std::optional<SearchRequest>& search, RowSelection& selection);

}  // namespace ruvel::cli
