#pragma once
// The rows a command writes: all data rows, or those sorted by a column, or those holding a text,
// or both (the search runs over the sorted order). Shared by sort, search and export.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// How many rows, spread evenly over the file, a column's kind is inferred from.
inline constexpr std::int64_t spreadSampleRows = 1000;

// The kind of `column` inferred over at most spreadSampleRows rows taken at even steps through
// all rows (all of them in a smaller table); a column found empty sorts as text.
ColumnKind sampledKind(const DataRows& rows, std::int64_t column);

// Whether the sort's --kind and --date-order texts name something; says what they take otherwise.
bool checkSortRequest(const SortRequest& request);

enum class Selection { done, badUsage, cancelled, tooManyRows };

// Fills `positions` with the rows to write, in order. Unknown columns are usage errors (said on
// standard error); `isCancelled` stops the work (no positions then); a table of more rows than a
// row order holds cannot be sorted or searched. Progress shows on standard error for a large
// `workSize` (the text's bytes), as ProgressLine decides.
Selection selectRows(const DataRows& rows, const std::vector<std::string>& names,
                     const std::optional<SortRequest>& sort, const std::optional<SearchRequest>& search,
                     const std::function<bool()>& isCancelled, std::int64_t workSize,
                     std::vector<std::int32_t>& positions);

}  // namespace ruvel::cli
