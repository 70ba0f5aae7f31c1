#pragma once
// Record scanning: the dialect vocabulary (delimiter, line ending), the resumable quote-aware
// record scanner, the field parser, and the compact index of record start offsets.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/enumeration.hpp"
#include "ruvel/text_encoding.hpp"

namespace ruvel {

// MARK: Dialect vocabulary

// The field delimiter; its raw value is the byte that scanning and parsing use.
enum class Delimiter { comma, tab, semicolon, pipe };

template <>
struct EnumerationTraits<Delimiter> {
    static constexpr std::array cases{Delimiter::comma, Delimiter::tab, Delimiter::semicolon, Delimiter::pipe};
    static constexpr std::array<std::uint8_t, 4> rawValues{0x2C, 0x09, 0x3B, 0x7C};
};

// "Comma", "Tab", "Semicolon", "Pipe".
std::string_view displayName(Delimiter delimiter);
// "Comma-separated", "Tab-separated", "Semicolon-separated", "Pipe-separated".
std::string_view adjective(Delimiter delimiter);
// The delimiter a file-name extension (without its dot, any letter case) suggests: csv gives
// comma, tsv and tab give tab, psv gives pipe; anything else gives nothing.
std::optional<Delimiter> delimiterHint(std::string_view forExtension);

// The line ending of a file; `none` when no line break was found.
enum class LineEnding { lf, crlf, cr, none };

template <>
struct EnumerationTraits<LineEnding> {
    static constexpr std::array cases{LineEnding::lf, LineEnding::crlf, LineEnding::cr, LineEnding::none};
    static constexpr std::array<std::string_view, 4> rawValues{"lf", "crlf", "cr", "none"};
};

// "LF (macOS, Unix)", "CRLF (Windows)", "CR (classic Mac)", "None (single line)".
std::string_view displayName(LineEnding lineEnding);

// The quote of every dialect, the double quote: a field that begins with it runs to the next
// quote not doubled, delimiters and line breaks included.
inline constexpr std::uint8_t quoteByte = 0x22;

// A file's delimiter and line ending.
struct Dialect {
    Delimiter delimiter = Delimiter::comma;
    LineEnding lineEnding = LineEnding::lf;
    bool operator==(const Dialect&) const = default;
};

// MARK: Record scanner

// Where a scan stands between two bytes.
enum class ScanState {
    recordStart,    // before the first byte of a record (also after a line break outside quotes)
    fieldStart,     // just after a delimiter outside quotes
    unquoted,       // inside a field that did not begin with a quote
    quoted,         // inside a field that began with a quote
    quoteInQuoted,  // just after a quote inside a quoted field (closing, or first of a doubled pair)
};

template <>
struct EnumerationTraits<ScanState> {
    static constexpr std::array cases{ScanState::recordStart, ScanState::fieldStart, ScanState::unquoted,
                                      ScanState::quoted, ScanState::quoteInQuoted};
    static constexpr std::array<std::string_view, 5> rawValues{"recordStart", "fieldStart", "unquoted", "quoted",
                                                               "quoteInQuoted"};
};

// Finds where records begin in delimited text, honouring quoted fields (a line break inside
// quotes does not end a record), and counts the fields of each record. Its whole state is this
// value, so text can be scanned in chunks split anywhere and a scan can pause and resume.
struct RecordScanner {
    std::uint8_t delimiter = 0x2C;
    std::uint8_t quote = quoteByte;
    ScanState state = ScanState::recordStart;
    std::int64_t fieldCount = 0;    // fields seen so far in the current record
    std::int64_t widestRecord = 0;  // largest field count of a record whose line break was seen
    // Smallest field count of a record whose line break was seen (the largest value while none was):
    // beside widestRecord it tells at once whether every record has the same number of fields.
    std::int64_t shortestRecord = std::numeric_limits<std::int64_t>::max();

    // Scans base[from, to), appending the absolute offset of every record start to `starts`.
    // Pauses just past the first byte of the record whose start makes `starts` hold `maxStarts`
    // entries. Returns where it stopped (`to` when the range was consumed); a later call from
    // that offset continues exactly where this one left off. Does nothing when from >= to.
    // The last record, when no line break follows it, is not folded into `widestRecord` nor
    // `shortestRecord`.
    std::int64_t scan(const std::uint8_t* base, std::int64_t from, std::int64_t to, std::vector<std::int64_t>& starts,
                      std::int64_t maxStarts);
    // Scans base[from, to) as `scan` does, to its end and keeping no starts: returns how many
    // records begin there. The state carries on exactly as after `scan`, so counting a text chunk
    // by chunk gives the number of starts indexing it would keep, in memory that does not grow.
    std::int64_t count(const std::uint8_t* base, std::int64_t from, std::int64_t to);

    bool operator==(const RecordScanner&) const = default;
};

// MARK: Field parser

namespace RecordParser {
// Bytes of a record beyond this many are ignored by the parser (16 MiB).
inline constexpr std::int64_t maxRecordLength = 16'777'216;

// Splits `record` (without its line break) into fields and hands each one, unquoted, to `body`,
// which returns false to stop. Fields with an index below `skipUntil` are stepped over without
// being unquoted or reported. A view given to `body` points into `record` (unquoted fields) or
// into `scratch` (quoted fields) and is valid only during that call. An empty record has one
// empty field.
void forEachField(ByteView record, std::uint8_t delimiter, std::vector<std::uint8_t>& scratch,
                  std::int64_t skipUntil, const std::function<bool(ByteView)>& body);

// The text of field `column` (0-based) decoded with `encoding`, or the empty text when the
// record has no such field. Fields before `column` are neither unquoted nor decoded.
std::string field(ByteView record, std::int64_t column, std::uint8_t delimiter, CSVEncoding encoding);

// All fields of the record as texts, in order.
std::vector<std::string> fields(ByteView record, std::uint8_t delimiter, CSVEncoding encoding);
// The first `maxFields` fields of the record as texts (fewer when it has fewer): the fields after
// them are neither unquoted, decoded nor kept, so a record of millions of fields costs a reader
// of its first columns nothing per field beyond those.
std::vector<std::string> fields(ByteView record, std::uint8_t delimiter, CSVEncoding encoding,
                                std::int64_t maxFields);
// The fields `firstField` to `firstField + count` (exclusive) of the record as texts, fewer when
// the record ends before (none when it ends before `firstField`): the record is split once, the
// fields before the window stepped over and those after it not reached, so that a reader of a
// few columns of a record of millions of fields keeps only those.
std::vector<std::string> fields(ByteView record, std::uint8_t delimiter, CSVEncoding encoding,
                                std::int64_t firstField, std::int64_t count);
// How many fields `fields` would give, counted without unquoting or keeping any.
std::int64_t fieldCount(ByteView record, std::uint8_t delimiter);
}  // namespace RecordParser

// MARK: Row offsets and row index

// A half-open range of byte offsets, lowerBound..<upperBound.
struct ByteRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    std::int64_t count() const { return upperBound - lowerBound; }
    bool isEmpty() const { return upperBound <= lowerBound; }
    bool operator==(const ByteRange&) const = default;
};

// The start offsets of the records of a text, strictly increasing, held as 32-bit numbers when
// the text is at most 4,294,967,295 bytes long and as 64-bit ones otherwise (chosen once, at
// creation), with the end of the last record once indexing is complete.
//
// A value: copies are cheap and independent. Copies share the stored offsets; appends write past
// the shared ones in place when no other copy has, and copy first otherwise, so a copy never sees
// later changes.
class RowOffsets {
public:
    explicit RowOffsets(bool isWide = false) : isWide_(isWide) {}
    // Copying shares the stored offsets; moving copies too, so no value is ever left hollow.
    RowOffsets(const RowOffsets&) = default;
    RowOffsets& operator=(const RowOffsets&) = default;

    // Records whose range is known: all stored offsets once complete, otherwise all but the
    // last (whose record may still be being scanned), never below 0.
    std::int64_t count() const;
    // The byte range of record i: from offset i to offset i + 1, or to `end` for the last; empty
    // at its beginning when that end lies below it. Requires 0 <= i < storedCount().
    ByteRange range(std::int64_t i) const;

    bool isWide() const { return isWide_; }
    std::int64_t end() const { return end_; }
    bool complete() const { return complete_; }
    // How many offsets are stored, and offset i (0 <= i < storedCount()).
    std::int64_t storedCount() const { return static_cast<std::int64_t>(size_); }
    std::int64_t offset(std::int64_t i) const;
    // The stored offsets in their form; the other form is empty. Valid while this value lives
    // and is not changed.
    std::span<const std::uint32_t> narrow() const;
    std::span<const std::int64_t> wide() const;

    // For the indexing loop: appends offsets in order (each must fit the chosen form).
    void append(std::span<const std::int64_t> starts);
    // For a saved index: `count` offsets in the chosen form, 4 or 8 bytes each in the machine's
    // byte order, which `fill` writes into the bytes it is given; with room for appends up to
    // `capacity` offsets in all, costing address space only. Incomplete; nothing is checked here.
    // Absent when `fill` returns false or the memory cannot be had.
    static std::optional<RowOffsets> filled(bool isWide, std::int64_t count, std::int64_t capacity,
                                            const std::function<bool(std::span<std::uint8_t>)>& fill);

    // For a saved index: as `filled`, but the first `mappedCount` offsets are the bytes of the open
    // file `descriptor` from `mappedAt` (a multiple of 8), those in whole pages of the file mapped
    // read-only in place instead of copied; `fill` is given all `count`
    // offsets' bytes and how many of them are mapped so (0 when mapping was refused), and writes
    // the rest. Absent when `fill` returns false, a read of the mapped part failed (the file cut
    // short), or memory cannot be had.
    static std::optional<RowOffsets> filledOver(bool isWide, int descriptor, std::int64_t mappedAt,
                                                std::int64_t mappedCount, std::int64_t count, std::int64_t capacity,
                                                const std::function<bool(std::span<std::uint8_t>, std::size_t)>& fill);

    // Whether a read of the file mapped in by filledOver failed since (the file cut short under
    // it, so that its pages read as zeros).
    bool mappedReadFailed() const;

    // For a saved index: the offsets stored in `stored` (aligned for the form), read in place and
    // never written, kept readable by `keeper`. Incomplete; nothing is checked here.
    static RowOffsets borrowed(bool isWide, std::span<const std::uint8_t> stored, std::shared_ptr<const void> keeper);

    // For the indexing loop: closes the index. With a limit below the number of stored offsets,
    // keeps exactly `limit` records and ends the last where the first dropped one began
    // (a negative limit counts as 0); otherwise the last record ends at `end`.
    void finish(std::int64_t end, std::optional<std::int64_t> limit);

    // Equal when form, stored offsets, end and completeness are equal.
    bool operator==(const RowOffsets& other) const;

private:
    friend class RowIndex;
    // Append-only storage shared between copies (defined with the code).
    template <class T>
    struct Storage;
    template <class T>
    static void appendTo(std::shared_ptr<Storage<T>>& storage, std::size_t size, std::span<const std::int64_t> starts);
    // Room for `count` offsets past the first `size` of `storage`, claimed so that no copy
    // writes there: in place when nobody has used those slots, else in `storage` replaced by a
    // larger copy of its first `size` offsets. Returns the first slot of the room.
    template <class T>
    static T* claimRoom(std::shared_ptr<Storage<T>>& storage, std::size_t size, std::size_t count);
    // For RowIndex, before the first append: room for `count` offsets that appends fill without
    // ever copying. Costs address space only; memory comes with the pages written.
    void reserve(std::int64_t count);

    std::shared_ptr<Storage<std::uint32_t>> narrow_;
    std::shared_ptr<Storage<std::int64_t>> wide_;
    std::size_t size_ = 0;
    bool isWide_ = false;
    std::int64_t end_ = 0;
    bool complete_ = false;
};

// The shared, locked owner of one growing RowOffsets: one writer (the indexing loop) appends a
// batch per chunk while any number of readers ask for counts, ranges and snapshots.
class RowIndex {
public:
    // An empty, incomplete index for a text of `byteCount` bytes; 64-bit offsets exactly when
    // byteCount exceeds 4,294,967,295.
    static std::shared_ptr<RowIndex> make(std::int64_t byteCount);
    explicit RowIndex(std::int64_t byteCount);
    RowIndex(const RowIndex&) = delete;
    RowIndex& operator=(const RowIndex&) = delete;

    // Records whose range is known (see RowOffsets::count).
    std::int64_t count() const;
    bool isComplete() const;
    // The largest field count of any record indexed so far.
    std::int64_t maxFieldCount() const;
    // The smallest, once a record's line break was seen (the largest value until then; the last
    // record too once finished); absent for an index adopted from a saved one, which does not keep
    // it. Equal to maxFieldCount(), every record indexed has the same number of fields.
    std::optional<std::int64_t> minFieldCount() const;
    // A consistent copy of the offsets that later appends do not change.
    RowOffsets snapshot() const;
    // The byte range of record i, or nothing when i is negative or not below count().
    std::optional<ByteRange> range(std::int64_t of) const;

    // For the indexing loop: appends one chunk's record starts and raises the widest record (the
    // smallest field count is unknown from then on).
    void append(std::span<const std::int64_t> starts, std::int64_t widestRecord);
    // For the indexing loop: scans base[from, to) with `scanner` (see RecordScanner::scan),
    // writing the record starts straight into the index's offsets and pausing once `maxStarts`
    // of them were added, then publishes them and raises the widest record as `append` does.
    // Returns where the scan stopped and how many starts it added.
    struct ScanStep {
        std::int64_t stop = 0;
        std::int64_t added = 0;
    };
    ScanStep appendScanning(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                            std::int64_t maxStarts);
    // For the indexing loop: closes the index (see RowOffsets::finish) and raises the widest
    // record.
    void finish(std::int64_t end, std::optional<std::int64_t> limit, std::int64_t widestRecord,
                std::int64_t shortestRecord = std::numeric_limits<std::int64_t>::max());
    // For a saved index, before any indexing: takes `offsets` (of this index's form) as the index
    // and `widestRecord` as the widest record so far. Complete offsets are a finished index;
    // incomplete ones are the records of a shorter text whose scan the indexing loop goes on with.
    void adopt(RowOffsets offsets, std::int64_t widestRecord);

private:
    template <class T>
    ScanStep appendScanning(std::shared_ptr<RowOffsets::Storage<T>>& storage, RecordScanner& scanner,
                            const std::uint8_t* base, std::int64_t from, std::int64_t to, std::int64_t room);

    mutable std::mutex lock_;
    RowOffsets offsets_;
    std::int64_t widestRecord_ = 0;
    std::optional<std::int64_t> shortestRecord_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace ruvel
