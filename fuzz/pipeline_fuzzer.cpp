// The whole reading pipeline on arbitrary bytes: source (every encoding path, forced or detected,
// with small and large UTF-16 conversion limits), index in tiny and in normal chunks with and
// without a record limit, every record's fields, the data rows and the preview snapshot.
//
// Invariants: the index finds exactly the record starts that one plain scan of the text finds (up
// to the limit), however the text is chunked; every record range lies inside the text and follows
// the one before; every text handed out is valid UTF-8; data rows are the records after the
// header; the single-pass record reader gives the index's records, widest record and count; the
// snapshot (with small and normal scan limits) has rows and kinds that agree with its columns, and
// an exact total is the count.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"
#include "ruvel/values.hpp"
#include "scanning/record_reader.hpp"

using namespace ruvel;
using ruvel::fuzzing::FuzzInput;
using ruvel::fuzzing::isBlankOrNull;

namespace {

bool isUTF8(const std::string& text) { return EncodingDetector::isValidUTF8(fuzzing::bytesOf(text), false); }

// The record starts of the source's text by one plain scan, the definition of the index.
std::vector<std::int64_t> scannedStarts(const CSVSource& source) {
    std::vector<std::int64_t> starts;
    const auto& text = source.buffer();
    if (!text || text->base() == nullptr || source.dataStart() >= text->count()) return starts;
    RecordScanner scanner;
    scanner.delimiter = source.delimiterByte();
    scanner.scan(text->base(), source.dataStart(), text->count(), starts, std::numeric_limits<std::int64_t>::max());
    return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    LoadOptions options;
    if (const auto e = input.below(7); e > 0) options.encoding = allCases<CSVEncoding>()[e - 1];
    options.fallbackEncoding = fallbackChoices()[input.below(3)];
    if (const auto d = input.below(5); d > 0) options.delimiter = allCases<Delimiter>()[d - 1];
    std::optional<std::int64_t> transcodeLimit;
    switch (input.below(3)) {
        case 0: break;
        case 1: transcodeLimit = static_cast<std::int64_t>(input.below(64)); break;
        default: transcodeLimit = 1048576; break;
    }
    const std::int64_t tinyChunk = 1 + static_cast<std::int64_t>(input.below(64));
    std::optional<std::int64_t> limit;
    if (input.flag()) limit = static_cast<std::int64_t>(input.below(24));
    const std::int64_t maxRows = static_cast<std::int64_t>(input.below(12));
    const std::int64_t maxColumns = static_cast<std::int64_t>(input.below(12));
    const bool countRows = input.flag();
    const std::int64_t countLimit = input.flag() ? 16 : PreviewSnapshot::exactCountLimit;
    // A tiny scan limit stops a bounded snapshot inside its first records.
    const std::int64_t scanLimit =
        input.flag() ? 1 + static_cast<std::int64_t>(input.below(64)) : PreviewSnapshot::previewScanLimit;
    static const char* const extensions[] = {"csv", "tsv", "psv", "txt"};
    const char* extension = extensions[input.below(4)];

    const auto file = ByteBuffer::make(input.rest());
    std::shared_ptr<CSVSource> source;
    try {
        source = CSVSource::prepare(file, extension, options, transcodeLimit);
    } catch (const FileError&) {
        return 0;  // only the large-file conversion through a temporary file may fail
    }
    RUVEL_FUZZ_CHECK(source->fileSize() == static_cast<std::int64_t>(input.rest().size()));
    const auto& text = source->buffer();
    const std::int64_t textSize = text ? text->count() : 0;
    RUVEL_FUZZ_CHECK(source->dataStart() >= 0 && source->dataStart() <= textSize);
    RUVEL_FUZZ_CHECK(source->fileBuffer() == file);
    if (!isUTF16(source->fileEncoding())) RUVEL_FUZZ_CHECK(text == file && !source->isPartial());

    const auto starts = scannedStarts(*source);
    const auto found = static_cast<std::int64_t>(starts.size());
    const std::int64_t expected = limit ? std::min(*limit, found) : found;

    const auto tiny = CSVTable::make(source);
    RUVEL_FUZZ_CHECK(tiny->buildIndex(limit, tinyChunk));
    const auto table = CSVTable::make(source);
    RUVEL_FUZZ_CHECK(table->buildIndex(limit));
    RUVEL_FUZZ_CHECK(table->recordCount() == expected);
    RUVEL_FUZZ_CHECK(tiny->index()->snapshot() == table->index()->snapshot());
    RUVEL_FUZZ_CHECK(tiny->index()->maxFieldCount() == table->index()->maxFieldCount());

    // Blank lines before the first record belong to no record; from there on, each record ends
    // where the next begins.
    std::int64_t previousEnd = expected > 0 ? starts[0] : source->dataStart();
    RUVEL_FUZZ_CHECK(previousEnd >= source->dataStart());
    for (std::int64_t i = 0; i < expected; ++i) {
        const auto range = table->index()->range(i);
        RUVEL_FUZZ_CHECK(range.has_value());
        RUVEL_FUZZ_CHECK(range->lowerBound == starts[static_cast<std::size_t>(i)]);
        RUVEL_FUZZ_CHECK(range->lowerBound == previousEnd);
        RUVEL_FUZZ_CHECK(range->lowerBound <= range->upperBound && range->upperBound <= textSize);
        previousEnd = range->upperBound;
        const auto fields = table->record(i);
        RUVEL_FUZZ_CHECK(!fields.empty());
        for (const auto& field : fields) RUVEL_FUZZ_CHECK(isUTF8(field));
        RUVEL_FUZZ_CHECK(fields == RecordParser::fields(table->rawRecord(i), source->delimiterByte(),
                                                        source->decodeEncoding()));
        RUVEL_FUZZ_CHECK(tiny->record(i) == fields);
    }
    RUVEL_FUZZ_CHECK(!table->index()->range(expected).has_value());

    // The single-pass reader, through the text's memory or a small block, gives the records the
    // whole index holds (less the header when asked) and its widest record; its count finds them all.
    if (!limit) {
        const std::int64_t block = tinyChunk % 3 == 0 ? -1 : tinyChunk;
        const std::int64_t batch = 1 + maxRows;
        for (const bool header : {false, true}) {
            detail::RecordReader reader(text.get(), source->dataStart(), source->delimiterByte(), header, block);
            std::int64_t record = header && expected > 0 ? 1 : 0;
            while (!reader.finished()) {
                const std::int64_t count = reader.next(batch);
                RUVEL_FUZZ_CHECK(count <= batch && (count > 0 || reader.finished()));
                for (std::int64_t i = 0; i < count; ++i, ++record) {
                    RUVEL_FUZZ_CHECK(record < expected);
                    const auto raw = table->rawRecord(record);
                    const auto* bytes = reader.base() + reader.lower()[i];
                    RUVEL_FUZZ_CHECK(reader.upper()[i] - reader.lower()[i] == static_cast<std::int64_t>(raw.size()) &&
                                     std::equal(raw.begin(), raw.end(), bytes));
                }
            }
            RUVEL_FUZZ_CHECK(record == expected);
            RUVEL_FUZZ_CHECK(reader.widestRecord() == table->index()->maxFieldCount());
            RUVEL_FUZZ_CHECK(table->index()->minFieldCount() == reader.shortestRecord());
        }
        detail::RecordReader counter(text.get(), source->dataStart(), source->delimiterByte(), false, block);
        std::int64_t counted = 0;
        while (!counter.finished()) counted += counter.count(tinyChunk);
        RUVEL_FUZZ_CHECK(counted == found);
    }
    // The last record ends with the text, or where the first record past the limit begins.
    if (expected > 0) RUVEL_FUZZ_CHECK(previousEnd == (expected < found ? starts[expected] : textSize));
    RUVEL_FUZZ_CHECK(table->columnCount() >= 0 && table->columnCount() <= CSVTable::maxColumns);
    const auto names = table->columnNames(source->looksLikeHeader(), table->columnCount());
    RUVEL_FUZZ_CHECK(static_cast<std::int64_t>(names.size()) == table->columnCount());
    for (const auto& name : names) RUVEL_FUZZ_CHECK(!name.empty() && isUTF8(name));

    for (const bool hasHeader : {false, true}) {
        const auto rows = DataRows::make(table, hasHeader, limit);
        const std::int64_t dataRecords = std::max<std::int64_t>(expected - (hasHeader ? 1 : 0), 0);
        RUVEL_FUZZ_CHECK(rows.count() == (limit ? std::min(*limit, dataRecords) : dataRecords));
        for (std::int64_t r = 0; r < rows.count(); ++r) {
            const auto fields = rows.fields(r);
            RUVEL_FUZZ_CHECK(fields == table->record(rows.firstRecord() + r));
            for (std::size_t c = 0; c <= fields.size(); ++c) {
                RUVEL_FUZZ_CHECK(rows.field(r, static_cast<std::int64_t>(c)) ==
                                 (c < fields.size() ? fields[c] : std::string()));
            }
        }
    }

    const auto snapshot = PreviewSnapshot::make(source, maxRows, maxColumns, countRows, countLimit, scanLimit);
    const auto columns = snapshot.columnNames.size();
    RUVEL_FUZZ_CHECK(columns <= static_cast<std::size_t>(maxColumns) && snapshot.kinds.size() == columns);
    RUVEL_FUZZ_CHECK(snapshot.rows.size() <= static_cast<std::size_t>(maxRows));
    RUVEL_FUZZ_CHECK(snapshot.totalRows >= static_cast<std::int64_t>(snapshot.rows.size()));
    if (countRows && !snapshot.totalIsEstimate) {
        RUVEL_FUZZ_CHECK(snapshot.totalRows == std::max<std::int64_t>(found - (snapshot.hasHeader ? 1 : 0), 0));
    }
    for (const auto& row : snapshot.rows) {
        RUVEL_FUZZ_CHECK(row.size() == columns);
        for (std::size_t c = 0; c < columns; ++c) {
            RUVEL_FUZZ_CHECK(isUTF8(row[c]) && isUTF8(CellText::display(row[c])));
            if (!isBlankOrNull(row[c])) RUVEL_FUZZ_CHECK(TypeInference::matches(row[c], snapshot.kinds[c]));
        }
    }
    RUVEL_FUZZ_CHECK(isUTF8(snapshot.summary()) && isUTF8(snapshot.detail()));
    return 0;
}
