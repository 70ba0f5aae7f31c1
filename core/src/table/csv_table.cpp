// Indexing a source in chunks. The loop keeps one RecordScanner whose state carries across chunk
// boundaries (a record, a quoted field or a CR LF pair may straddle two chunks) and has the index
// scan each chunk straight into its offsets, publishing them in one locked step, so readers on
// other threads see whole chunks and the lock is taken once per chunk. Cancellation is polled and progress reported only
// between chunks, never with the index's lock held.

#include <algorithm>
#include <limits>
#include <memory>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/table.hpp"
#include "scanning/record_reader.hpp"
#include "table/record_cache.hpp"
#include "table/record_counting.hpp"

namespace ruvel {

namespace {
constexpr std::int64_t cacheCapacity = 2048;
using detail::widestAtEnd;
}  // namespace

std::shared_ptr<CSVTable> CSVTable::make(std::shared_ptr<CSVSource> source) {
    return std::make_shared<CSVTable>(std::move(source));
}

CSVTable::CSVTable(std::shared_ptr<CSVSource> source)
    : source_(std::move(source)),
      index_(RowIndex::make(source_->buffer() ? source_->buffer()->count() : 0)),
      cache_(RecordCache::make(cacheCapacity)) {}

CSVTable::~CSVTable() = default;

bool CSVTable::buildIndex(std::optional<std::int64_t> limit, std::int64_t chunkSize,
                          const std::function<bool()>& isCancelled,
                          const std::function<void(const IndexProgress&)>& progress) {
    // Out-of-contract arguments are pulled into range rather than looping forever or wrapping.
    if (limit && *limit < 0) limit = 0;
    if (chunkSize < 1) chunkSize = 1;
    const auto report = [&](const IndexProgress& value) {
        if (progress) progress(value);
    };
    const auto cancelled = [&] { return isCancelled && isCancelled(); };

    const auto& text = source_->buffer();
    const std::uint8_t* base = text ? text->base() : nullptr;
    const std::int64_t n = text ? text->count() : 0;
    const std::int64_t start = source_->dataStart();

    if (base == nullptr || start >= n) {
        index_->finish(n, limit, 0);
        if (!limit) scanEnd_ = RecordScanner{source_->delimiterByte()};
        report(IndexProgress{1.0, index_->count(), true});
        return true;
    }

    RecordScanner scanner;
    scanner.delimiter = source_->delimiterByte();
    if (cancelled()) return false;
    return scanFrom(scanner, start, 0, limit, chunkSize, isCancelled, progress);
}

bool CSVTable::resumeIndex(const RecordScanner& scanner, std::int64_t from, std::int64_t chunkSize,
                           const std::function<bool()>& isCancelled,
                           const std::function<void(const IndexProgress&)>& progress) {
    if (chunkSize < 1) chunkSize = 1;
    const auto& text = source_->buffer();
    const std::int64_t n = text && text->base() ? text->count() : 0;
    if (from < source_->dataStart() || from > n) return false;
    RecordScanner resumed = scanner;
    resumed.delimiter = source_->delimiterByte();
    if (from == n) {
        index_->finish(n, std::nullopt, widestAtEnd(resumed), detail::shortestAtEnd(resumed));
        scanEnd_ = resumed;
        if (progress) progress(IndexProgress{1.0, index_->count(), true});
        return true;
    }
    if (isCancelled && isCancelled()) return false;
    return scanFrom(resumed, from, index_->snapshot().storedCount(), std::nullopt, chunkSize, isCancelled, progress);
}

bool CSVTable::scanFrom(RecordScanner& scanner, std::int64_t pos, std::int64_t found, std::optional<std::int64_t> limit,
                        std::int64_t chunkSize, const std::function<bool()>& isCancelled,
                        const std::function<void(const IndexProgress&)>& progress) {
    const auto report = [&](const IndexProgress& value) {
        if (progress) progress(value);
    };
    const auto& text = source_->buffer();
    const std::uint8_t* base = text->base();
    const std::int64_t n = text->count();
    const std::int64_t start = source_->dataStart();

    for (;;) {
        const std::int64_t chunkEnd = chunkSize > n - pos ? n : pos + chunkSize;
        // One start past the limit shows where the last wanted record ends. The largest limit
        // stands for "all", so the extra one must not overflow.
        constexpr auto most = std::numeric_limits<std::int64_t>::max();
        const std::int64_t maxStarts =
            !limit ? most : *limit - found >= most - 1 ? most : std::max<std::int64_t>(*limit - found + 1, 0);
        const auto [stop, added] = index_->appendScanning(scanner, base, pos, chunkEnd, maxStarts);
        found += added;

        if (limit && *limit < found) {
            // The start of the record after the last wanted one has been seen: it ends that record.
            index_->finish(n, limit, scanner.widestRecord);
            break;
        }

        pos = std::max(stop, chunkEnd);
        report(IndexProgress{static_cast<double>(pos - start) / static_cast<double>(n - start), index_->count(),
                             false});

        if (pos >= n) {
            index_->finish(n, limit, widestAtEnd(scanner), detail::shortestAtEnd(scanner));
            scanEnd_ = scanner;
            break;
        }
        if (isCancelled && isCancelled()) return false;
    }

    report(IndexProgress{1.0, index_->count(), true});
    return true;
}

std::optional<RecordTally> CSVTable::countRecords(std::int64_t chunkSize, const std::function<bool()>& isCancelled,
                                                  const std::function<void(const IndexProgress&)>& progress) {
    return detail::countRecordsWith(*this, chunkSize, isCancelled, progress, 0);
}

namespace detail {

std::optional<RecordTally> countRecordsWith(CSVTable& table, std::int64_t chunkSize,
                                            const std::function<bool()>& isCancelled,
                                            const std::function<void(const IndexProgress&)>& progress,
                                            std::int64_t blockBytes, CountedShapes* shapes) {
    if (chunkSize < 1) chunkSize = 1;
    // The first record and where the second begins: the column names' record.
    if (!table.buildIndex(1, chunkSize, isCancelled, {})) return std::nullopt;
    const auto report = [&](const IndexProgress& value) {
        if (progress) progress(value);
    };

    const auto& source = *table.source();
    const auto& text = source.buffer();
    const std::int64_t n = text && text->base() != nullptr ? text->count() : 0;
    RecordReader reader(text.get(), source.dataStart(), source.delimiterByte(), false, blockBytes);
    RecordTally tally;
    while (!reader.finished()) {
        tally.records += reader.count(chunkSize);
        report(IndexProgress{static_cast<double>(reader.scanned() - reader.start()) /
                                 static_cast<double>(n - reader.start()),
                             tally.records, false});
        if (!reader.finished() && isCancelled && isCancelled()) return std::nullopt;
    }
    // columnCount's and fieldCount's rules, over the widest record of the whole text.
    tally.fields = std::min(std::max(reader.widestRecord(), table.fieldCount()), CSVTable::maxFields);
    tally.columns = std::min(tally.fields, CSVTable::maxColumns);
    if (shapes) {
        const bool any = tally.records > 0;
        *shapes = CountedShapes{any ? reader.shortestRecord() : 0, any ? reader.widestRecord() : 0,
                                reader.endedInQuotes()};
    }
    report(IndexProgress{1.0, tally.records, true});
    return tally;
}

}  // namespace detail

std::int64_t CSVTable::recordCount() const { return index_->count(); }

std::int64_t CSVTable::columnCount() const { return std::min(fieldCount(), maxColumns); }

std::int64_t CSVTable::fieldCount() const {
    std::int64_t fields = std::max<std::int64_t>(index_->maxFieldCount(), 0);
    // Counted, not parsed into texts: a first record of millions of fields costs nothing per field.
    if (recordCount() > 0) {
        std::int64_t first = firstRecordFields_.load(std::memory_order_relaxed);
        if (first < 0) {
            first = RecordParser::fieldCount(rawRecord(0), source_->delimiterByte());
            firstRecordFields_.store(first, std::memory_order_relaxed);
        }
        fields = std::max(fields, first);
    }
    return std::min(fields, maxFields);
}

std::int64_t CSVTable::namedColumnCount(bool hasHeader) const {
    if (!hasHeader || recordCount() == 0) return 0;
    std::int64_t named = 0;
    std::int64_t c = 0;
    std::vector<std::uint8_t> scratch;
    const auto encoding = source_->decodeEncoding();
    RecordParser::forEachField(rawRecord(0), source_->delimiterByte(), scratch, 0, [&](ByteView bytes) {
        ++c;
        if (!bytes.empty() && !unicode::trimmingWhitespaceAndNewlines(decode(encoding, bytes)).empty()) named = c;
        return true;
    });
    return named;
}

std::vector<std::string> CSVTable::columnNames(bool hasHeader, std::int64_t count) const {
    return columnNames(hasHeader, 0, count);
}

std::vector<std::string> CSVTable::columnNames(bool hasHeader, std::int64_t first, std::int64_t count) const {
    std::vector<std::string> names;
    if (count <= 0 || first < 0) return names;
    std::vector<std::string> header;
    if (hasHeader && recordCount() > 0) {
        header = RecordParser::fields(rawRecord(0), source_->delimiterByte(), source_->decodeEncoding(), first, count);
    }
    names.reserve(static_cast<std::size_t>(count));
    for (std::int64_t c = 0; c < count; ++c) {
        std::string_view name;
        if (c < static_cast<std::int64_t>(header.size())) {
            name = unicode::trimmingWhitespaceAndNewlines(header[static_cast<std::size_t>(c)]);
        }
        names.push_back(name.empty() ? "Column " + std::to_string(first + c + 1) : std::string(name));
    }
    return names;
}

std::vector<std::string> CSVTable::record(std::int64_t i) const {
    if (auto cached = cache_->value(i)) return *cached;
    auto range = index_->range(i);
    if (!range) {
        // Out of range: the parse of an empty view, one empty field, kept out of the cache so
        // that it never displaces a real record.
        return {std::string()};
    }
    auto fields = std::make_shared<const std::vector<std::string>>(
        RecordParser::fields(trimmed(*range), source_->delimiterByte(), source_->decodeEncoding()));
    cache_->insert(fields, i);
    return *fields;
}

ByteView CSVTable::rawRecord(std::int64_t i) const {
    auto range = index_->range(i);
    if (!range) return {};
    return trimmed(*range);
}

ByteView CSVTable::trimmed(ByteRange range) const {
    const auto& text = source_->buffer();
    if (!text || text->base() == nullptr || range.upperBound > text->count() || range.lowerBound < 0 ||
        range.upperBound < range.lowerBound) {
        return {};
    }
    const std::uint8_t* base = text->base();
    const std::int64_t end = detail::endWithoutLineBreak(base, range.lowerBound, range.upperBound);
    return ByteView(base + range.lowerBound, static_cast<std::size_t>(end - range.lowerBound));
}

}  // namespace ruvel
