// Building a preview snapshot in bounded work: only as much text is indexed as the preview needs
// (the whole text only for an exact count within the count limit, otherwise the header, the shown
// rows and one more record, and never more than the scan limit), and the total is then estimated
// from the average record length. The estimate, the partial-UTF-16 scaling and the record limit
// must stay in step: the limit indexes one record beyond the shown ones so that the average covers
// whole records, ended where the next one begins. Where the scan limit stops the indexing first
// (a record that never ends: one huge line, an unclosed quote), the record being scanned is shown
// as far as it was read and counts in the average as one record of that length.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ranges>
#include <string>
#include <vector>

#include "ruvel/platform/byte_count_format.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"

namespace ruvel {

namespace {

// How much of a record cut by the scan limit is parsed to show it.
constexpr std::int64_t cutRecordParseLength = 1048576;

// a + b for non-negative values, held at the largest value instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// A double rounded half away from zero and held within the 64-bit range.
std::int64_t roundedToInt64(double value) {
    if (!(value < 9.2e18)) return value > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    if (value < -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::llround(value));
}

// A count with the process locale's digit grouping; plain digits should formatting give nothing.
std::string grouped(std::int64_t value) {
    std::string text = unicode::formattedWithGrouping(value);
    return text.empty() ? std::to_string(value) : text;
}

// The offset just past the last counted record of the index.
std::int64_t endOfCounted(const RowOffsets& offsets, std::int64_t recordCount) {
    const std::int64_t stored = offsets.storedCount();
    std::int64_t end = stored > recordCount ? offsets.offset(recordCount) : offsets.end();
    if (recordCount >= 1 && recordCount - 1 < stored) end = std::max(end, offsets.offset(recordCount - 1));
    return end;
}

}  // namespace

PreviewSnapshot PreviewSnapshot::make(const std::shared_ptr<CSVSource>& source, std::int64_t maxRows,
                                      std::int64_t maxColumns, bool countRows, std::int64_t countLimit,
                                      std::int64_t scanLimit, std::optional<bool> hasHeader) {
    maxRows = std::max<std::int64_t>(maxRows, 0);
    maxColumns = std::max<std::int64_t>(maxColumns, 0);

    const auto table = CSVTable::make(source);
    std::int64_t header = hasHeader.value_or(source->looksLikeHeader()) ? 1 : 0;
    const std::int64_t dataLength = source->buffer()->count() - source->dataStart();
    const bool exact = countRows && dataLength <= countLimit;

    // The header, the shown rows and one more, held at the largest count when maxRows means "all".
    std::optional<std::int64_t> limit;
    if (!exact) limit = saturatingAdd(header, saturatingAdd(maxRows, 1));
    // Indexing stops between chunks once `scanned` reaches the scan limit (exact counts are bounded
    // by the count limit instead).
    const std::int64_t scanBound = std::max<std::int64_t>(scanLimit, 1);
    std::int64_t scanned = 0;
    const bool cut = !table->buildIndex(
        limit, exact ? defaultChunkSize : std::min(defaultChunkSize, scanBound),
        [&] { return !exact && scanned >= scanBound; },
        [&](const IndexProgress& progress) {
            scanned = std::min(dataLength, roundedToInt64(progress.fraction * static_cast<double>(dataLength)));
        });

    const std::int64_t recordCount = table->recordCount();
    // A first record the scan limit cut names no columns: it is shown as the first row instead.
    if (cut && recordCount == 0) header = 0;
    // The record the scan limit cut, when it is a data row: its fields as far as they were read.
    std::optional<std::vector<std::string>> cutRecord;
    if (cut) {
        const RowOffsets offsets = table->index()->snapshot();
        if (offsets.storedCount() > recordCount && recordCount >= header) {
            const std::int64_t start = offsets.offset(recordCount);
            const std::int64_t end = std::min(source->dataStart() + scanned, saturatingAdd(start, cutRecordParseLength));
            cutRecord = RecordParser::fields(source->buffer()->bytes(start, std::max(start, end)),
                                             source->delimiterByte(), source->decodeEncoding(), CSVTable::maxColumns);
        }
    }
    const std::int64_t dataRecords = std::max<std::int64_t>(recordCount - header, 0) + (cutRecord ? 1 : 0);

    PreviewSnapshot snapshot;
    const std::int64_t averaged = recordCount + (cutRecord ? 1 : 0);
    if (averaged > header && (!exact || source->isPartial())) {
        const RowOffsets offsets = table->index()->snapshot();
        const std::int64_t consumed = cut ? scanned : endOfCounted(offsets, recordCount) - source->dataStart();
        // The header record counts in the average, as it takes its share of the text.
        const double bytesPerRecord =
            static_cast<double>(std::max<std::int64_t>(consumed, 1)) / static_cast<double>(averaged);
        double estimate = static_cast<double>(dataLength) / bytesPerRecord;
        if (source->isPartial()) {
            // Scale the records of the converted prefix up to the whole file: the file holds
            // `units` UTF-16 code units after its 2-byte mark.
            const std::int64_t afterMark = source->fileBuffer()->count() - 2;
            const std::int64_t units = afterMark < 2 ? 1 : afterMark / 2;
            const double ratio = static_cast<double>(source->buffer()->count()) / static_cast<double>(units);
            estimate /= std::max(0.0001, ratio);
        }
        snapshot.totalRows = std::max(roundedToInt64(estimate) - header, dataRecords);
        snapshot.totalIsEstimate = true;
    } else {
        snapshot.totalRows = dataRecords;
        snapshot.totalIsEstimate = cut;
    }

    const std::int64_t widest =
        std::max(table->columnCount(),
                 std::min<std::int64_t>(cutRecord ? static_cast<std::int64_t>(cutRecord->size()) : 0, CSVTable::maxColumns));
    const std::int64_t columns = std::min(widest, maxColumns);
    snapshot.columnNames = table->columnNames(header == 1, columns);
    snapshot.hasHeader = header == 1;

    const std::int64_t shown = std::min(dataRecords, maxRows);
    snapshot.rows.reserve(static_cast<std::size_t>(shown));
    // Only the fields shown are parsed and kept: a record of millions of fields costs its shown
    // columns alone.
    for (std::int64_t k = 0; k < shown; ++k) {
        std::vector<std::string> fields =
            header + k < recordCount ? RecordParser::fields(table->rawRecord(header + k), source->delimiterByte(),
                                                            source->decodeEncoding(), columns)
                                     : std::move(*cutRecord);
        fields.resize(static_cast<std::size_t>(columns));  // pads short records, cuts long ones
        snapshot.rows.push_back(std::move(fields));
    }

    snapshot.kinds.reserve(static_cast<std::size_t>(columns));
    for (std::int64_t j = 0; j < columns; ++j) {
        const auto column = static_cast<std::size_t>(j);
        snapshot.kinds.push_back(TypeInference::infer(
            snapshot.rows |
                std::views::transform([column](const auto& row) -> const std::string& { return row[column]; }),
            source->numberStyle()));
    }

    snapshot.encoding = source->fileEncoding();
    snapshot.delimiter = source->dialect().delimiter;
    snapshot.fileSize = source->fileSize();
    return snapshot;
}

PreviewSnapshot PreviewSnapshot::load(const std::filesystem::path& url, std::int64_t maxRows, std::int64_t maxColumns,
                                      bool countRows, CSVEncoding fallback, std::int64_t scanLimit) {
    LoadOptions options;
    options.encoding = std::nullopt;
    options.fallbackEncoding = fallback;
    options.delimiter = std::nullopt;
    const auto source = CSVSource::open(url, options, countRows ? countingTranscodeLimit : plainTranscodeLimit);
    return make(source, maxRows, maxColumns, countRows, exactCountLimit, scanLimit);
}

std::string PreviewSnapshot::summary() const {
    const std::int64_t n = totalRows;
    const auto shown = static_cast<std::int64_t>(rows.size());
    // The singular follows the count itself, not its rounded form.
    const std::string word = n == 1 ? " row" : " rows";
    if (n == 0) return hasHeader ? "Header only, no rows" : "No rows";
    if (totalIsEstimate) return "Showing " + grouped(shown) + " of about " + grouped(roundForDisplay(n)) + word;
    if (shown >= n) return grouped(n) + word;
    return "Showing " + grouped(shown) + " of " + grouped(n) + word;
}

std::string PreviewSnapshot::detail() const {
    const auto columns = columnNames.size();
    std::string text = columns == 1 ? "1 column" : std::to_string(columns) + " columns";
    text += " · ";
    text += adjective(delimiter);
    text += " · ";
    text += displayName(encoding);
    text += " · ";
    text += platform::formatByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0)));
    return text;
}

std::int64_t PreviewSnapshot::roundForDisplay(std::int64_t count) {
    if (count < 100) return count;
    std::int64_t scale = 10;
    while (count / scale >= 100) scale *= 10;
    return std::llround(static_cast<double>(count) / static_cast<double>(scale)) * scale;
}

}  // namespace ruvel
