#pragma once
// Table operations over a table's data rows: ordering rows by a column, finding the rows that
// contain a text, and summarising columns.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/table.hpp"
#include "ruvel/values.hpp"

namespace ruvel {

// MARK: Sorting and searching rows

// A row order is a list of data-row positions (0-based, header skipped), 32 bits each.
namespace RowOrder {
// The most rows a row order holds (2^31 - 1). A larger limit given to an operation acts as this.
inline constexpr std::int64_t maxRows = 2'147'483'647;
}  // namespace RowOrder

// Text comparison in which runs of ASCII digits compare by their numeric value ("file2" before
// "file10", "a01" equal to "a1"); every other byte compares as an unsigned byte, unchanged.
namespace NaturalOrder {
// -1, 0 or +1 as `lhs` orders before, equal to or after `rhs`.
int compare(std::span<const std::uint8_t> lhs, std::span<const std::uint8_t> rhs);
int compare(std::string_view lhs, std::string_view rhs);
}  // namespace NaturalOrder

namespace RowSorter {
// The positions of all `rows` ordered by the values of `column`: as numbers for number, date
// and boolean kinds (values that do not parse are missing), otherwise as lower-cased text in
// natural order (empty texts are missing). Missing values come last in both directions and
// equal values keep their position order, so descending is not ascending reversed. Absent when
// rows.count() exceeds `maxRows` (no callback is made then) or when `isCancelled` says so;
// `isCancelled` is polled and `progress` told the fraction done every 32,768 rows while keys are
// read (85 % of the work), and once more after sorting.
std::optional<std::vector<std::int32_t>> sort(const DataRows& rows, std::int64_t column, ColumnKind kind,
                                              bool ascending, std::int64_t maxRows,
                                              const std::function<bool()>& isCancelled,
                                              const std::function<void(double)>& progress);
}  // namespace RowSorter

// One search: a text looked for in every column or in one, without regard to case (full Unicode
// case folding, no locale). Canonically equivalent spellings are not matched to each other: a
// precomposed "é" does not find a decomposed one.
class RowMatcher {
public:
    RowMatcher(std::string query, std::optional<std::int64_t> column = std::nullopt);

    // The search text as given, and the 0-based column searched (absent: every column).
    const std::string& query() const { return query_; }
    std::optional<std::int64_t> column() const { return column_; }
    // No characters at all: such a query matches every row and occurs in no field.
    bool isEmpty() const { return query_.empty(); }

    // Whether the query occurs in `field`.
    bool matches(std::string_view field) const;
    // Whether data row `row` matches: always for an empty query, else when the query occurs in
    // the searched column, or in any field. A query never spans two fields.
    bool matches(const DataRows& rows, std::int64_t row) const;
    // The first of `columns`, in their order, whose text in `in` (one row's fields) holds the
    // query; with a column set, that column when `columns` lists it, without looking at the texts.
    std::optional<std::int64_t> firstMatchingColumn(const std::vector<std::string>& in,
                                                    std::span<const std::int64_t> columns) const;

    // For the row filters: the query's UTF-8 bytes with ASCII capitals made small, and whether
    // the query can be looked for in raw record bytes (not empty, ASCII, no double quote).
    const std::vector<std::uint8_t>& needle() const { return needle_; }
    bool canPrefilter() const { return canPrefilter_; }

    // Whether `needle` (small ASCII letters) occurs in `haystack` with ASCII letters compared
    // without case. An empty needle occurs in everything.
    static bool containsIgnoringASCIICase(ByteView haystack, std::span<const std::uint8_t> needle);

private:
    std::string query_;
    std::optional<std::int64_t> column_;
    std::vector<std::uint8_t> needle_;
    bool canPrefilter_ = false;
};

namespace RowFilter {
// The indices of the matching entries, ascending: row positions when `order` is absent, indices
// into `order` otherwise (entry i examines row order[i]; entries outside the rows never match).
// Absent when more entries than `maxRows` are to be examined (no callback is made then) or when
// `isCancelled` says so; it is polled every 32,768 entries.
std::optional<std::vector<std::int32_t>> matchingPositions(const DataRows& rows,
                                                           const std::optional<std::vector<std::int32_t>>& order,
                                                           const RowMatcher& matcher, std::int64_t maxRows,
                                                           const std::function<bool()>& isCancelled,
                                                           const std::function<void(double)>& progress);
// The row positions of the matching entries, in the sequence of `order` (ascending without one).
std::optional<std::vector<std::int32_t>> filter(const DataRows& rows,
                                                const std::optional<std::vector<std::int32_t>>& order,
                                                const RowMatcher& matcher, std::int64_t maxRows,
                                                const std::function<bool()>& isCancelled,
                                                const std::function<void(double)>& progress);
}  // namespace RowFilter

// MARK: End of sorting and searching rows

}  // namespace ruvel
