#pragma once
// Internal pieces of the row operations, shared by the fast paths, their plain references, the
// tests that hold the two to the same answers, and the benchmarks.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernels/kernel_registry.hpp"
#include "operations/search_kernels.hpp"
#include "ruvel/operations.hpp"

namespace ruvel::operations {

// The sort, the search and the statistics look at cancellation and report progress once per this
// many rows or entries: a power of two, so that a mask tells the moment.
inline constexpr std::int64_t pollInterval = 32768;
static_assert((pollInterval & (pollInterval - 1)) == 0);

// Appends the byte form of `text` whose plain byte order (shorter first on a common start) is
// NaturalOrder::compare's order, equal forms exactly for texts that compare equal.
void appendNaturalKey(std::span<const std::uint8_t> text, std::string& out);

// The plain definition of RowSorter::sort: keys read one field text at a time, ordered by
// std::stable_sort with the row comparators as they are stated.
std::optional<std::vector<std::int32_t>> stableSortReference(const DataRows& rows, std::int64_t column,
                                                             ColumnKind kind, bool ascending, std::int64_t maxRows,
                                                             const std::function<bool()>& isCancelled,
                                                             const std::function<void(double)>& progress);

// The plain definition of RowFilter::matchingPositions: record by record, the raw-byte test first
// and then the field texts.
std::optional<std::vector<std::int32_t>> plainMatchingPositions(const DataRows& rows,
                                                                const std::optional<std::vector<std::int32_t>>& order,
                                                                const RowMatcher& matcher, std::int64_t maxRows,
                                                                const std::function<bool()>& isCancelled,
                                                                const std::function<void(double)>& progress);

// Whether `raw` (one record) can be left out of a search for `matcher` without splitting it into
// fields: its bytes hold no occurrence of the needle and nothing that could hide one (a double
// quote, which decoding may remove from between two letters, or a byte of 0x80 and above, whose
// character may fold to ASCII letters, as U+212A KELVIN SIGN folds to "k").
bool rejectsRaw(const RowMatcher& matcher, ByteView raw);

// RowFilter::matchingPositions with the whole-text search run by `kernel` (which must be
// available), for the tests and benchmarks that hold every kernel to the plain answer.
std::optional<std::vector<std::int32_t>> matchingPositionsWith(const kernels::SearchImplementation& kernel,
                                                               const DataRows& rows,
                                                               const std::optional<std::vector<std::int32_t>>& order,
                                                               const RowMatcher& matcher, std::int64_t maxRows,
                                                               const std::function<bool()>& isCancelled,
                                                               const std::function<void(double)>& progress);
// The same, telling `progress` beside the fraction how many matching entries were found so far.
std::optional<std::vector<std::int32_t>> matchingPositionsCounting(
    const kernels::SearchImplementation& kernel, const DataRows& rows,
    const std::optional<std::vector<std::int32_t>>& order, const RowMatcher& matcher, std::int64_t maxRows,
    const std::function<bool()>& isCancelled, const std::function<void(double, std::int64_t)>& progress);

// Records scanned and then searched at a time by the search without a row index: their bytes
// (a few hundred KiB for typical records) are still in the cache when the search reads them.
inline constexpr std::int64_t scanBatchRecords = 4096;

// RowFilter::scanMatchingPositions with `kernel` (which must be available), taking
// `batchRecords` records at a time. A positive `blockBytes` reads any text (a file's or memory)
// through a block of that size, a negative one reads the text's own memory (a file's through its
// mapping); 0 chooses as RowFilter does: a block of detail::passBlockBytes (bytes/pass_reading.hpp) for the text of a file that
// ByteBuffer::reads can read, the text's own memory otherwise.
std::optional<std::vector<std::int32_t>> scanMatchingPositionsWith(const kernels::SearchImplementation& kernel,
                                                                   const CSVSource& source,
                                                                   bool hasHeader, const RowMatcher& matcher,
                                                                   std::int64_t maxRows,
                                                                   const std::function<bool()>& isCancelled,
                                                                   const std::function<void(double)>& progress,
                                                                   std::int64_t batchRecords = scanBatchRecords,
                                                                   std::int64_t blockBytes = 0);
// RowFilter::scanMatchingCount the same way.
std::optional<std::int64_t> scanMatchingCountWith(const kernels::SearchImplementation& kernel, const CSVSource& source,
                                                  bool hasHeader, const RowMatcher& matcher,
                                                  const std::function<bool()>& isCancelled,
                                                  const std::function<void(double)>& progress,
                                                  std::int64_t batchRecords = scanBatchRecords,
                                                  std::int64_t blockBytes = 0);

}  // namespace ruvel::operations
