#pragma once
// Table operations over a table's data rows: ordering rows by a column, finding the rows that
// contain a text, and summarising columns.

#include <cstdint>
#include <functional>
#include <memory>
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

// How a field's text is held to the query: the query occurs in it, or the whole field is the query
// (both without regard to case).
enum class MatchRule { contains, equals };

// One search: a text looked for in every column, in one or in several, without regard to case
// (full Unicode case folding, no locale), held in a field or being the whole field, and the rows
// that match or, inverted, those that do not. Canonically equivalent spellings are not matched to
// each other: a precomposed "é" does not find a decomposed one.
class RowMatcher {
public:
    RowMatcher(std::string query, std::optional<std::int64_t> column = std::nullopt);
    // A search of `columns` (empty: every column; negative ones are never matched) by `rule`;
    // `inverted`, the rows that do not match instead.
    RowMatcher(std::string query, std::vector<std::int64_t> columns, MatchRule rule, bool inverted);

    // The search text as given, and the 0-based column searched when it is exactly one (absent:
    // every column, or several).
    const std::string& query() const { return query_; }
    std::optional<std::int64_t> column() const {
        return columns_.size() == 1 ? std::optional<std::int64_t>(columns_.front()) : std::nullopt;
    }
    // The columns searched (empty: every column), the rule and whether the rows are inverted.
    const std::vector<std::int64_t>& columns() const { return columns_; }
    MatchRule rule() const { return rule_; }
    bool isInverted() const { return inverted_; }
    // No characters at all: such a query, held in a field, matches every row and occurs in no
    // field; as a whole field it is an empty field.
    bool isEmpty() const { return query_.empty(); }
    // Whether every row holds the query before inversion (an empty query held in a field).
    bool holdsInEveryRow() const { return isEmpty() && rule_ == MatchRule::contains; }

    // Whether `field` holds the query by the rule (never inverted).
    bool matches(std::string_view field) const;
    // Whether data row `row` matches: for an empty query held in a field always, else when the
    // query is held by a searched column, or by any field; then the other way round when inverted.
    // A query never spans two fields; a searched column past a short record's end is empty.
    bool matches(const DataRows& rows, std::int64_t row) const;
    // The first of `columns`, in their order, whose text in `in` (one row's fields) holds the
    // query; with columns set, the first of those when `columns` lists it, without looking at the
    // texts.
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
    std::vector<std::int64_t> columns_;
    MatchRule rule_ = MatchRule::contains;
    bool inverted_ = false;
    std::string foldedQuery_;  // for the equals rule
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
// filter, telling `progress` beside the fraction how many matching rows were found so far (a
// live count for a host to show while the rows are gathered).
std::optional<std::vector<std::int32_t>> filterCounting(const DataRows& rows,
                                                        const std::optional<std::vector<std::int32_t>>& order,
                                                        const RowMatcher& matcher, std::int64_t maxRows,
                                                        const std::function<bool()>& isCancelled,
                                                        const std::function<void(double, std::int64_t)>& progress);
// matchingPositions over every data row of `source` (its first record skipped when `hasHeader`),
// without a row index: one pass scans a few thousand records at a time into a small reused array
// and searches their bytes at once, so memory stays small whatever the file and each byte is read
// while still in the cache. The answer is that of matchingPositions on DataRows(table, hasHeader)
// of the fully indexed source. Absent when `isCancelled` says so (polled every few thousand
// records, with `progress` told the fraction of the text passed) or once more than `maxRows` data
// rows have been found.
std::optional<std::vector<std::int32_t>> scanMatchingPositions(const CSVSource& source, bool hasHeader,
                                                               const RowMatcher& matcher, std::int64_t maxRows,
                                                               const std::function<bool()>& isCancelled,
                                                               const std::function<void(double)>& progress);
// How many data rows scanMatchingPositions would give, found by the same pass without keeping a
// position: memory stays flat however many rows match, and a text of any number of rows is
// counted. Absent only when `isCancelled` says so.
std::optional<std::int64_t> scanMatchingCount(const CSVSource& source, bool hasHeader, const RowMatcher& matcher,
                                              const std::function<bool()>& isCancelled,
                                              const std::function<void(double)>& progress);
}  // namespace RowFilter

// MARK: End of sorting and searching rows

// MARK: Column statistics

// The numbers of a column: how many parsed, their range, their compensated sum, and the most
// decimal places written in them (at most 6), which is how precisely to show the mean.
struct NumericSummary {
    std::int64_t count = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    std::int64_t fractionDigits = 0;
    // The lower quartile, the median and the upper quartile: exact (interpolated between the two
    // nearest numbers) up to StatisticsCalculator::exactDistinctLimit numbers, estimated by a
    // mergeable sketch beyond.
    double lowerQuartile = 0;
    double median = 0;
    double upperQuartile = 0;
    bool quartilesAreEstimate = false;

    double mean() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
    bool operator==(const NumericSummary&) const = default;
};

// The dates of a column: how many non-blank values it has, and the texts, as written, of its
// earliest and latest dates.
struct DateSummary {
    std::int64_t count = 0;
    std::string earliest;
    std::string latest;
    bool operator==(const DateSummary&) const = default;
};

// A value exactly as read from the field, and how often it occurs.
struct ValueCount {
    std::string value;
    std::int64_t count = 0;
    bool operator==(const ValueCount&) const = default;
};

// The summary of one column over the rows examined.
struct ColumnStatistics {
    std::int64_t rows = 0;
    // Rows whose value is blank after trimming or a null token.
    std::int64_t empty = 0;
    // Distinct non-blank values; an estimate when distinctIsEstimate.
    std::int64_t distinct = 0;
    bool distinctIsEstimate = false;
    // Only for a number column with at least one number.
    std::optional<NumericSummary> numeric;
    // Only for a date column with at least one date.
    std::optional<DateSummary> dates;
    // The most frequent non-blank values, most frequent first: at most five, or as many as asked.
    std::vector<ValueCount> topValues;
    // topValues come from counts that stopped taking new values.
    bool topValuesAreEstimate = false;

    std::int64_t nonEmpty() const { return rows - empty; }
    bool operator==(const ColumnStatistics&) const = default;
};

namespace StatisticsCalculator {

// Distinct values are counted exactly up to this many, and estimated beyond.
inline constexpr std::int64_t exactDistinctLimit = 100'000;
// How many most frequent values a summary lists unless asked otherwise; everyCountedValue lists
// every value counted (up to exactDistinctLimit of them).
inline constexpr std::size_t topValueCount = 5;
inline constexpr std::size_t everyCountedValue = static_cast<std::size_t>(-1);

// Summarises `column` (0-based) of the data rows in one pass: of every row in position order, or
// of the positions in `order`, in that sequence (a position given twice counts twice; positions
// outside the rows are skipped). `kind` chooses the numeric or date summary and how dates are
// read. Polls `isCancelled` and reports `progress` every 32,768 entries; no result when
// cancelled. Memory stays bounded whatever the number of rows.
std::optional<ColumnStatistics> compute(const DataRows& rows, std::int64_t column, ColumnKind kind,
                                        const std::optional<std::vector<std::int32_t>>& order,
                                        const std::function<bool()>& isCancelled,
                                        const std::function<void(double)>& progress);

// The statistics of several columns from one pass in which each row is split into fields once:
// for each of `columns`, with the kind at the same place in `kinds`, exactly what `compute` gives.
// No result when cancelled, or when `kinds` is not as long as `columns`.
std::optional<std::vector<ColumnStatistics>> computeColumns(const DataRows& rows,
                                                            std::span<const std::int64_t> columns,
                                                            std::span<const ColumnKind> kinds,
                                                            const std::optional<std::vector<std::int32_t>>& order,
                                                            const std::function<bool()>& isCancelled,
                                                            const std::function<void(double)>& progress);

}  // namespace StatisticsCalculator

// The pass of computeColumns, shared by as many threads as the caller lends it. The library
// starts no threads; a host with several cores calls work() on each thread it lends, at the same
// time. The work comes in batches of neighbouring entries: splitting a batch's rows into fields,
// done once for all columns, and counting one column's values of a batch, done for each column
// in entry order. Every thread takes whichever piece is free, so the threads stay busy however
// unequal the columns, and each column still sees its values in entry order: the statistics are
// exactly computeColumns' whatever the number of threads.
class StatisticsPass {
public:
    // A pass over `rows` (all of them in position order, or the positions of `order`) for
    // `columns` with their `kinds`, as computeColumns takes them; null when `kinds` is not as long
    // as `columns`. `order` is read during the pass and must outlive it.
    static std::shared_ptr<StatisticsPass> make(const DataRows& rows, std::span<const std::int64_t> columns,
                                                std::span<const ColumnKind> kinds,
                                                const std::optional<std::vector<std::int32_t>>& order);
    // A pass over every data row of `source`, found in its text by the record scanner as the
    // pass goes, without a row index (the first record is the header when `hasHeader`): the
    // rows in file order, as a complete index would give them. Progress is the fraction of the
    // text every column has taken.
    static std::shared_ptr<StatisticsPass> make(std::shared_ptr<CSVSource> source, bool hasHeader,
                                                std::span<const std::int64_t> columns,
                                                std::span<const ColumnKind> kinds);
    ~StatisticsPass();
    StatisticsPass(const StatisticsPass&) = delete;
    StatisticsPass& operator=(const StatisticsPass&) = delete;

    // Works on the pass until it is complete or cancelled. The thread that reaches an entry whose
    // index is a multiple of 32,768 polls its `isCancelled` and then, when it has one, calls its
    // `progress` with the fraction of the entries every column has taken; a thread with a
    // `progress` also reports each further 32,768 entries the columns have taken. False when
    // cancelled.
    bool work(const std::function<bool()>& isCancelled, const std::function<void(double)>& progress);

    // The statistics once every work() call has returned true; nothing after a cancellation.
    // `topValues` most frequent values are listed for each column.
    std::optional<std::vector<ColumnStatistics>> result(std::size_t topValues = StatisticsCalculator::topValueCount) const;

    // For a pass over a source's text, once complete: the columns a complete index of the text
    // would give its table (CSVTable::columnCount). 0 otherwise.
    std::int64_t columnCount() const;

    struct State;

private:
    explicit StatisticsPass(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// MARK: End of column statistics

}  // namespace ruvel

template <>
struct std::hash<ruvel::ValueCount> {
    std::size_t operator()(const ruvel::ValueCount& v) const noexcept {
        const std::size_t h = std::hash<std::string>{}(v.value);
        return h ^ (std::hash<std::int64_t>{}(v.count) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
    }
};
