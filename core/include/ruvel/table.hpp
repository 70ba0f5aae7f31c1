#pragma once
// Sources and tables: opening a file into a source ready for indexing (its dialect and header
// sniffed as sniffing.hpp describes), the chunked indexing table with its record cache, and the
// view of a table's data rows.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/enumeration.hpp"
#include "ruvel/scanning.hpp"
#include "ruvel/sniffing.hpp"
#include "ruvel/text_encoding.hpp"
#include "ruvel/values.hpp"

namespace ruvel {

// The caller's choices for opening a file: a forced encoding (absent: detect), the encoding used for
// text that is neither UTF-8 nor UTF-16, and a forced delimiter (absent: sniff). The further
// choices are all off by default, which opens a file exactly as the quick preview does.
struct LoadOptions {
    std::optional<CSVEncoding> encoding = std::nullopt;
    CSVEncoding fallbackEncoding = CSVEncoding::windows1252;
    std::optional<Delimiter> delimiter = std::nullopt;
    // A thorough opening, at the cost of one more read of the whole file: the encoding decided
    // over all of it (Mac OS Roman told from the other Western encodings, UTF-16 without a mark
    // recognised in any script), the delimiter by consistency over up to 5,000 records before the
    // file name's hint, the header by the column kinds of those records, and the number style
    // detected.
    bool thorough = false;
    // Lines above the table to leave out before anything is sniffed: the first `skipLines` lines,
    // then the lines beginning with `commentPrefix` (none when empty). A "sep=X" first line is
    // always left out, its delimiter used unless one is forced.
    std::int64_t skipLines = 0;
    std::string commentPrefix = {};
    // How the file writes numbers; absent: the standard rule, or what a thorough opening detects.
    std::optional<NumberStyle> numberStyle = std::nullopt;
    bool operator==(const LoadOptions&) const = default;
};

// A user's choice about the first record: decide automatically, always a header, never a header.
enum class HeaderMode { automatic, always, never };

template <>
struct EnumerationTraits<HeaderMode> {
    static constexpr std::array cases{HeaderMode::automatic, HeaderMode::always, HeaderMode::never};
    static constexpr std::array<std::string_view, 3> rawValues{"automatic", "always", "never"};
};

// `always` gives true, `never` false, `automatic` the detected verdict.
bool resolve(HeaderMode mode, bool detected);

// The library's own failures in opening a file: it is not text, or opening was cancelled.
class CSVError : public std::exception {
public:
    enum class Kind { notText, cancelled };

    explicit CSVError(Kind kind) : kind_(kind) {}
    static CSVError notText() { return CSVError(Kind::notText); }
    static CSVError cancelled() { return CSVError(Kind::cancelled); }

    Kind kind() const { return kind_; }
    // "This file doesn’t look like text." / "Opening the file was cancelled."
    std::string errorDescription() const;
    // What the user can do about it; absent for a cancellation.
    std::optional<std::string> recoverySuggestion() const;
    const char* what() const noexcept override;

    bool operator==(const CSVError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// A file made ready for indexing: its bytes, the UTF-8 or single-byte text records are read from
// (a converted copy for UTF-16 files), where the data begins, the encodings, the dialect and the
// header verdict. Immutable once made; shared through std::shared_ptr.
class CSVSource {
public:
    // Maps the file, rejects non-text (CSVError::notText), and prepares it as `prepare` does, with
    // the file name's extension as the delimiter hint. UTF-16 files are converted up to
    // `transcodeLimit` bytes (absent: all), polling `isCancelled` and reporting `progress` per chunk
    // (CSVError::cancelled when cancelled). Throws FileError too.
    static std::shared_ptr<CSVSource> open(const std::filesystem::path& url, const LoadOptions& options = {},
                                           std::optional<std::int64_t> transcodeLimit = std::nullopt,
                                           const std::function<bool()>& isCancelled = {},
                                           const std::function<void(double)>& progress = {});
    // The same for the bytes of `url` already read by the caller (a FileOpener's clone or copy).
    static std::shared_ptr<CSVSource> open(std::shared_ptr<ByteBuffer> file, const std::filesystem::path& url,
                                           const LoadOptions& options,
                                           std::optional<std::int64_t> transcodeLimit = std::nullopt,
                                           const std::function<bool()>& isCancelled = {},
                                           const std::function<void(double)>& progress = {});
    // Prepares an already read file: encoding detection or forcing, mark skipping, UTF-16 conversion
    // (polling `isCancelled` and reporting `progress` per 4 MiB chunk; CSVError::cancelled when
    // cancelled), then sniffing. `fileExtension` (no dot) only feeds the delimiter hint. Does not
    // check that the file looks like text. A UTF-16 file over 128 MiB is converted through a
    // temporary file; its failures throw FileError.
    static std::shared_ptr<CSVSource> prepare(std::shared_ptr<ByteBuffer> file, std::string_view fileExtension,
                                              const LoadOptions& options,
                                              std::optional<std::int64_t> transcodeLimit = std::nullopt,
                                              const std::function<bool()>& isCancelled = {},
                                              const std::function<void(double)>& progress = {});
    // Prepares a copy of `bytes` with no limit, cancellation or text check. Does not throw for the
    // content: when a large UTF-16 input cannot go through a temporary file, it is converted in memory.
    static std::shared_ptr<CSVSource> make(ByteView bytes, std::string_view fileExtension,
                                           const LoadOptions& options);
    // Throws CSVError::notText when the first 8 KiB hold a zero byte and do not look like UTF-16.
    static void checkLooksLikeText(const ByteBuffer& buffer);
    // The same check for a file opened with `options`: a forced encoding's own text is judged (a
    // forced UTF-16 file may not hold a zero code unit, whatever its script), and a thorough
    // opening also lets through UTF-16 without a mark in any script.
    static void checkLooksLikeText(const ByteBuffer& buffer, const LoadOptions& options);

    CSVSource(const CSVSource&) = delete;
    CSVSource& operator=(const CSVSource&) = delete;

    // The file's bytes exactly as read, mark and UTF-16 included.
    const std::shared_ptr<ByteBuffer>& fileBuffer() const { return f_.fileBuffer; }
    // The bytes records are read from: fileBuffer itself, or the UTF-8 conversion of a UTF-16 file.
    const std::shared_ptr<ByteBuffer>& buffer() const { return f_.buffer; }
    // Where data begins in buffer: after the mark (none in converted files) and the preamble.
    std::int64_t dataStart() const { return f_.dataStart; }
    // The encoding field bytes of buffer are decoded with: utf8 for converted UTF-16 files.
    CSVEncoding decodeEncoding() const { return f_.decodeEncoding; }
    // The file's encoding, detected or forced.
    CSVEncoding fileEncoding() const { return f_.fileEncoding; }
    bool encodingWasDetected() const { return f_.encodingWasDetected; }
    // A mark of fileEncoding was found at the start.
    bool hasBOM() const { return f_.hasBOM; }
    // The delimiter (forced or sniffed) and the sniffed line ending.
    const Dialect& dialect() const { return f_.dialect; }
    bool delimiterWasDetected() const { return f_.delimiterWasDetected; }
    // The sniffer's verdict on the first record.
    bool looksLikeHeader() const { return f_.looksLikeHeader; }
    // Only the first transcodeLimit bytes of a UTF-16 file were converted.
    bool isPartial() const { return f_.isPartial; }
    // Whether the file was opened thoroughly (LoadOptions::thorough).
    bool isThorough() const { return f_.isThorough; }
    // The lines above the data that were left out; dataStart is past them.
    const Sniffer::Preamble& preamble() const { return f_.preamble; }
    // How the file writes numbers, chosen or detected, and whether it was detected.
    NumberStyle numberStyle() const { return f_.numberStyle; }
    bool numberStyleWasDetected() const { return f_.numberStyleWasDetected; }
    // What the delimiter vote found for the delimiter used: its field count and the share of the
    // sampled records having it.
    const Sniffer::DelimiterEvidence& delimiterEvidence() const { return f_.delimiterEvidence; }
    // The byte count of fileBuffer.
    std::int64_t fileSize() const;
    // The delimiter's byte (0x2C, 0x09, 0x3B or 0x7C).
    std::uint8_t delimiterByte() const;

private:
    struct Fields {
        std::shared_ptr<ByteBuffer> fileBuffer;
        std::shared_ptr<ByteBuffer> buffer;
        std::int64_t dataStart = 0;
        CSVEncoding decodeEncoding = CSVEncoding::utf8;
        CSVEncoding fileEncoding = CSVEncoding::utf8;
        bool encodingWasDetected = true;
        bool hasBOM = false;
        Dialect dialect{Delimiter::comma, LineEnding::none};
        bool delimiterWasDetected = true;
        bool looksLikeHeader = false;
        bool isPartial = false;
        bool isThorough = false;
        Sniffer::Preamble preamble;
        NumberStyle numberStyle = NumberStyle::standard;
        bool numberStyleWasDetected = false;
        Sniffer::DelimiterEvidence delimiterEvidence;
    };
    explicit CSVSource(Fields fields) : f_(std::move(fields)) {}
    friend struct SourcePreparation;  // the pipeline shared by open, prepare and make

    Fields f_;
};

// What indexing reports per chunk: the part of the data bytes scanned, the records indexed so far,
// and whether indexing has finished.
struct IndexProgress {
    double fraction = 0;
    std::int64_t records = 0;
    bool isComplete = false;
    bool operator==(const IndexProgress&) const = default;
};

// What counting a table's records finds: how many records the text holds, and how many columns a
// complete index would give the table (columnCount).
struct RecordTally {
    std::int64_t records = 0;
    std::int64_t columns = 0;
    // The widest record's field count, not capped at the table's column count (fieldCount).
    std::int64_t fields = 0;
    bool operator==(const RecordTally&) const = default;
};

class RecordCache;

// A source turned into a table of records: indexes record starts in chunks (with progress,
// cancellation and an optional record limit), and hands out records as bytes or field texts,
// keeping recently parsed records in a small cache. Record numbers count every record from 0, a
// header included. Readers may call the accessors on other threads while buildIndex runs.
class CSVTable {
public:
    // The most columns a table reports.
    static constexpr std::int64_t maxColumns = 2048;
    // The most fields a record is read with: a record of RecordParser::maxRecordLength bytes of
    // delimiters.
    static constexpr std::int64_t maxFields = RecordParser::maxRecordLength + 1;

    static std::shared_ptr<CSVTable> make(std::shared_ptr<CSVSource> source);
    explicit CSVTable(std::shared_ptr<CSVSource> source);
    ~CSVTable();
    CSVTable(const CSVTable&) = delete;
    CSVTable& operator=(const CSVTable&) = delete;

    // Indexes the text (or its first `limit` records) in chunks of `chunkSize` bytes, polling
    // `isCancelled` and reporting progress between chunks, on the calling thread. True when the index
    // is complete; false when cancelled, the records found so far staying readable. Meant to run once.
    bool buildIndex(std::optional<std::int64_t> limit = std::nullopt, std::int64_t chunkSize = defaultChunkSize,
                    const std::function<bool()>& isCancelled = {},
                    const std::function<void(const IndexProgress&)>& progress = {});

    // Goes on indexing where the scan of a shorter text with the same beginning stopped, at byte
    // `from` (where that text ended) in the state `scanner` was left in there, and indexes the rest
    // of the text as buildIndex does, without a limit. The index must hold that text's record
    // starts, incomplete (RowIndex::adopt). False when cancelled, or when `from` lies outside the
    // data.
    bool resumeIndex(const RecordScanner& scanner, std::int64_t from, std::int64_t chunkSize = defaultChunkSize,
                     const std::function<bool()>& isCancelled = {},
                     const std::function<void(const IndexProgress&)>& progress = {});
    // The scanner's state at the end of the text once buildIndex or resumeIndex indexed all of
    // it with no limit, from which a longer text with the same beginning can be indexed on; absent
    // otherwise.
    const std::optional<RecordScanner>& scanEnd() const { return scanEnd_; }

    // Counts every record of the text, and the columns, with the scanner indexing uses but keeping
    // no offsets: memory stays flat whatever the text's size, where an index takes 4 or 8 bytes
    // per record. Indexes the first record only, so that record(0) and columnNames work; use it
    // in place of buildIndex. Polls `isCancelled` and reports progress per chunk as buildIndex does
    // (with the records counted so far). Absent when cancelled.
    std::optional<RecordTally> countRecords(std::int64_t chunkSize = defaultChunkSize,
                                            const std::function<bool()>& isCancelled = {},
                                            const std::function<void(const IndexProgress&)>& progress = {});

    // Records indexed so far.
    std::int64_t recordCount() const;
    // The widest record's field count (record 0 included), at most maxColumns.
    std::int64_t columnCount() const;
    // The same without the cap: every field of the widest record indexed (at most maxFields), which
    // readers of whole rows (export, sorting, searching, statistics) see beyond the columns a table
    // shows.
    std::int64_t fieldCount() const;
    // Exactly `count` names: the header's trimmed fields when `hasHeader`, "Column N" where a field
    // is missing or blank. Only the header's first `count` fields are read.
    std::vector<std::string> columnNames(bool hasHeader, std::int64_t count) const;
    // The names of the columns `first` to `first + count` (exclusive), as columnNames gives them,
    // reading no header field before `first`.
    std::vector<std::string> columnNames(bool hasHeader, std::int64_t first, std::int64_t count) const;
    // How many of the first columns the header names: up to its last field that is not blank (0
    // when `hasHeader` is false). Every column after them is "Column N".
    std::int64_t namedColumnCount(bool hasHeader) const;
    // The fields of record i as texts (through the cache); one empty field when i is out of range.
    std::vector<std::string> record(std::int64_t i) const;
    // The bytes of record i without its line break; an empty view when i is out of range.
    ByteView rawRecord(std::int64_t i) const;
    // The source text in `range` with trailing CR and LF bytes removed; empty when the range lies
    // beyond the text.
    ByteView trimmed(ByteRange range) const;

    const std::shared_ptr<CSVSource>& source() const { return source_; }
    const std::shared_ptr<RowIndex>& index() const { return index_; }

private:
    // The indexing loop from byte `pos` with `found` record starts stored, in `scanner`'s state.
    bool scanFrom(RecordScanner& scanner, std::int64_t pos, std::int64_t found, std::optional<std::int64_t> limit,
                  std::int64_t chunkSize, const std::function<bool()>& isCancelled,
                  const std::function<void(const IndexProgress&)>& progress);

    std::shared_ptr<CSVSource> source_;
    std::shared_ptr<RowIndex> index_;
    std::shared_ptr<RecordCache> cache_;
    std::optional<RecordScanner> scanEnd_;
    // The first record's field count once counted (-1 before): its bytes never change once
    // indexed, and counting a record of millions of fields is worth doing once.
    mutable std::atomic<std::int64_t> firstRecordFields_{-1};
};

// A table's data rows, fixed once: the header skipped when there is one, at most `limit` rows, over
// a snapshot of the record offsets taken when the view is made. Row r is record firstRecord + r.
// Parses on demand without the table's cache; copies may be used on any number of threads.
class DataRows {
public:
    DataRows(std::shared_ptr<CSVTable> table, bool hasHeader, std::optional<std::int64_t> limit = std::nullopt);
    static DataRows make(std::shared_ptr<CSVTable> table, bool hasHeader,
                         std::optional<std::int64_t> limit = std::nullopt) {
        return DataRows(std::move(table), hasHeader, limit);
    }

    // The bytes of row r (0 <= r < count) without its line break.
    ByteView raw(std::int64_t r) const;
    // The text of one column of row r; empty when the row has fewer fields.
    std::string field(std::int64_t r, std::int64_t column) const;
    // All fields of row r as texts.
    std::vector<std::string> fields(std::int64_t r) const;
    // The fields `firstColumn` to `firstColumn + count` (exclusive) of row r, fewer where the row
    // ends before: what a view of a few columns reads of a row of millions of fields.
    std::vector<std::string> fields(std::int64_t r, std::int64_t firstColumn, std::int64_t count) const;

    const std::shared_ptr<CSVTable>& table() const { return table_; }
    const RowOffsets& offsets() const { return offsets_; }
    std::int64_t firstRecord() const { return firstRecord_; }
    std::int64_t count() const { return count_; }

private:
    std::shared_ptr<CSVTable> table_;
    RowOffsets offsets_;
    std::int64_t firstRecord_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace ruvel
