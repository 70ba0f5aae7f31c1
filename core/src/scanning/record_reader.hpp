#pragma once
// The one reader of the single passes over a whole text: the record count, the search without a
// row index and the statistics pass all read their records through it, so that where the data
// begins, the record carried from one window into the next, the line break left off a record,
// the header left out and the widest record of the text are each worked out here alone.
//
// The reader scans with the record scanner the kernel registry chose and keeps its state from one
// window of the text to the next, as from one chunk to the next. With a block (bytes/pass_reading.hpp
// says when a pass reads a file through one), the windows are that one block, reused for the whole
// pass and refilled whenever the scan reaches its end, after the bytes still needed (the unfinished
// record) are moved to its front. A record too long for the block is read in the text's own memory
// instead, through a window over the whole text, until the scan has passed it and the bytes to
// keep fit in the block again. Without a block the one window is the whole text. The block never
// grows, so the memory stays flat whatever the records. A copy that stops short (the file became
// shorter under the pass) ends the text where it stopped.
//
// A reader gives either batches of records (next) or counts (count), never both in one pass.

#include <cstdint>
#include <memory>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel::detail {

// Where a record whose bytes are base[lower, upper) ends once its line break (any CR and LF bytes
// at its end) is left off.
inline std::int64_t endWithoutLineBreak(const std::uint8_t* base, std::int64_t lower, std::int64_t upper) {
    while (upper > lower && (base[upper - 1] == 0x0D || base[upper - 1] == 0x0A)) --upper;
    return upper;
}

// The widest record a scan of a whole text saw, once the scan has reached the text's end: a last
// record with no line break after it was never folded into the scanner's widest record.
inline std::int64_t widestAtEnd(const RecordScanner& scanner) {
    if (scanner.state == ScanState::recordStart) return scanner.widestRecord;
    return scanner.widestRecord > scanner.fieldCount ? scanner.widestRecord : scanner.fieldCount;
}

// The narrowest record likewise (the largest value when the text holds no record).
inline std::int64_t shortestAtEnd(const RecordScanner& scanner) {
    if (scanner.state == ScanState::recordStart) return scanner.shortestRecord;
    return scanner.shortestRecord < scanner.fieldCount ? scanner.shortestRecord : scanner.fieldCount;
}

class RecordReader {
public:
    // Reads `text` (which may be null or empty) from `start`, where its data begins, with records
    // separated by `delimiter`; with `skipsHeader` the first record is the column names' and is
    // never given. `blockBytes` chooses how, as chosenBlockBytes reads it: positive, a block of
    // that size (filled by positioned reads of the text's file when ByteBuffer::reads can read it,
    // from the text's memory otherwise); negative, the text's own memory (a file's through its
    // mapping); 0, a block of passBlockBytes for a file that ByteBuffer::reads can read, the text's
    // memory otherwise.
    RecordReader(const ByteBuffer* text, std::int64_t start, std::uint8_t delimiter, bool skipsHeader,
                 std::int64_t blockBytes);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads the next records: at least one unless the text is finished, at most `most`. The bytes
    // of record i < the count returned are base()[lower()[i], upper()[i]), without their line
    // break, valid until the next call.
    std::int64_t next(std::int64_t most);
    const std::uint8_t* base() const { return data_; }
    const std::int64_t* lower() const { return lower_.data(); }
    const std::int64_t* upper() const { return upper_.data(); }
    // How many bytes from base() on the window holds: the line breaks after each record given
    // (up to the next record's start) lie within it.
    std::int64_t windowLength() const { return length_; }

    // Counts the records that begin in the next `bytes` bytes of the text (fewer at its end),
    // header and all, keeping no offsets.
    std::int64_t count(std::int64_t bytes);

    // Whether the whole text has been read.
    bool finished() const { return finished_; }
    // Where the data begins, and where the text ends (sooner once a copy stopped short).
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    // The text offset the scan has reached.
    std::int64_t scanned() const { return offset_ + pos_; }
    // The text offset up to which every record has been given (the start of the unfinished one).
    std::int64_t given() const { return finished_ ? end_ : offset_ + (carried_ > 0 ? starts_[0] : pos_); }
    // Whether the text ended inside a quoted field: a quote was left open, and its field took in
    // the rest of the text. Known once finished.
    bool endedInQuotes() const { return finished_ && scanner_.state == ScanState::quoted; }
    // The field count of the widest record of the text; whole once finished.
    std::int64_t widestRecord() const { return finished_ ? widestAtEnd(scanner_) : scanner_.widestRecord; }
    // The field count of the narrowest record (the largest value while there is none); whole once
    // finished. Equal to widestRecord(), every record has the same number of fields.
    std::int64_t shortestRecord() const { return finished_ ? shortestAtEnd(scanner_) : scanner_.shortestRecord; }

private:
    void wholeText();
    void fill();
    bool reachesEnd() const { return offset_ + length_ >= end_; }
    // Moves the window on when the scan, at pos_, has reached its end, keeping the bytes from
    // window offset `keep` on.
    void moveOn(std::int64_t keep);

    const ByteBuffer* text_;
    std::unique_ptr<ByteBuffer::FileReads> reads_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    // The window: the text's bytes [offset_, offset_ + length_) at data_, in the block or in
    // the text's memory.
    std::int64_t capacity_ = 0;
    std::unique_ptr<std::uint8_t[]> block_;
    const std::uint8_t* data_ = nullptr;
    std::int64_t offset_ = 0;
    std::int64_t length_ = 0;

    RecordScanner scanner_;
    std::int64_t pos_ = 0;  // where the scan goes on, in the window
    bool finished_ = false;
    bool headerPending_ = false;
    // Record starts in the window: the one carried (the unfinished record's), then those of a
    // batch, then one more, which ends the batch's last record.
    std::vector<std::int64_t> starts_;
    std::int64_t carried_ = 0;
    std::vector<std::int64_t> lower_;
    std::vector<std::int64_t> upper_;
};

}  // namespace ruvel::detail
