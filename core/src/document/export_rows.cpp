// Writing a document's selected rows in an export format, with the formatting shared by two
// threads: the calling thread formats every other chunk of rows and delivers the text; a lent
// thread formats the chunks in between, at most two ahead, and the calling thread appends each of
// them whole at its first row. The output is the same text as from one thread.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "document/document_work.hpp"
#include "ruvel/document.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace {

// Rows are read in the file's order: behind every so many, the bytes read may leave memory.
constexpr std::int64_t releaseRows = 8192;

// The chunks of rows a lent thread formats. Its writer starts as if one row had been written, as
// it never writes the first row. Memory stays bounded: it works at most two chunks ahead and waits
// for them to be taken.
class ChunkFormatter {
public:
    static constexpr std::int64_t chunkRows = 2048;

    ChunkFormatter(TableWriter writer, std::int64_t rowCount, TableWriter::RowAppender format)
        : writer_(std::move(writer)), rowCount_(rowCount), format_(std::move(format)) {
        std::string discarded;
        writer_.writeRecord(ByteView{}, ',', CSVEncoding::utf8, discarded);
    }

    // Whether row i is the lent thread's to format.
    static bool takes(std::int64_t i) { return (i / chunkRows) % 2 == 1; }

    // The lent thread's work: formats its chunks until they are all done or stop() is called.
    void run() {
        try {
            for (std::int64_t first = chunkRows; first < rowCount_; first += 2 * chunkRows) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return ready_.size() < chunksAhead || stopped_; });
                    if (stopped_) return;
                }
                // The chunks' texts are used again and again: fresh memory costs a page fault for
                // every page written.
                std::string chunk;
                {
                    std::lock_guard lock(mutex_);
                    if (!spare_.empty()) {
                        chunk = std::move(spare_.back());
                        spare_.pop_back();
                    }
                }
                chunk.clear();
                const std::int64_t last = std::min(first + chunkRows, rowCount_);
                for (std::int64_t i = first; i < last; ++i) format_(i, writer_, chunk);
                {
                    std::lock_guard lock(mutex_);
                    ready_.push_back(std::move(chunk));
                }
                changed_.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }

    // Ends run() early: the calling thread is done, or failed.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // Appends the next chunk the lent thread formatted, waiting for it when need be.
    void appendChunk(std::string& into) {
        std::string chunk;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
            if (failure_) std::rethrow_exception(failure_);
            chunk = std::move(ready_.front());
            ready_.pop_front();
        }
        into.append(chunk);
        {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(chunk));
        }
        changed_.notify_all();
    }

private:
    static constexpr std::size_t chunksAhead = 2;

    TableWriter writer_;
    std::int64_t rowCount_;
    TableWriter::RowAppender format_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::vector<std::string> spare_;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

// The high bit of each byte of `word` that is zero, exactly (no borrow crosses bytes).
inline std::uint64_t zeroBytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

// A record's field count by the field parser's rules (RecordParser::fieldCount, which the tests
// hold it to), without splitting fields: one more than its delimiters when it holds no quote,
// counted eight bytes at a time in the same pass that looks for a quote, and stepping over quoted
// fields otherwise.
std::int64_t fieldsIn(ByteView raw, std::uint8_t delimiter) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint8_t* bytes = raw.data();
    const std::size_t n = raw.size();
    const std::uint64_t delimiters = ones * delimiter, quotes = ones * quoteByte;
    std::uint64_t quoted = 0;
    std::int64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        quoted |= zeroBytes(word ^ quotes);
        // The marks are one bit a byte, so a multiply adds them up: the baseline machine has no
        // popcount instruction, and the library's call in its place cost as much as the loop.
        count += static_cast<std::int64_t>(((zeroBytes(word ^ delimiters) >> 7) * ones) >> 56);
    }
    for (; i < n; ++i) {
        quoted |= bytes[i] == quoteByte;
        count += bytes[i] == delimiter;
    }
    if (!quoted) return count + 1;
    // A quote opens a quoted field only at a field's start; a doubled quote stays inside it.
    count = 1;
    bool fieldStart = true;
    for (const std::uint8_t *p = bytes, *end = bytes + n; p < end;) {
        if (fieldStart && *p == quoteByte) {
            for (++p;;) {
                p = static_cast<const std::uint8_t*>(std::memchr(p, quoteByte, static_cast<std::size_t>(end - p)));
                if (p == nullptr) return count;  // never closed: the field runs to the end
                if (++p < end && *p == quoteByte) {
                    ++p;
                    continue;
                }
                break;
            }
            fieldStart = false;
            continue;
        }
        fieldStart = *p++ == delimiter;
        count += fieldStart ? 1 : 0;
    }
    return count;
}

// Rows written in another order than the file's (a sort's) are each a wait for memory: the
// offset of the row, then its bytes, neither near the last row's. Asking for both ahead of time,
// the offset a few rows before the bytes that need it, lets those waits overlap instead of coming
// one after the other; a hint only, which changes nothing that is read. (The hints are given in
// the caller's own body: a function doing nothing but hint is taken for one without effects and
// its calls dropped.)
class ReadAhead {
public:
    static constexpr std::int64_t offsetsAhead = 32;
    static constexpr std::int64_t bytesAhead = 16;

    ReadAhead(const DataRows& rows, const ByteBuffer& text)
        : narrow_(rows.offsets().narrow()), wide_(rows.offsets().wide()), first_(rows.firstRecord()),
          base_(text.base()), count_(text.count()) {}

    // Where the row's offset is stored; null past the offsets.
    const void* offsetOf(std::int64_t row) const {
        const auto slot = static_cast<std::size_t>(first_ + row);
        if (slot < narrow_.size()) return narrow_.data() + slot;
        if (slot < wide_.size()) return wide_.data() + slot;
        return nullptr;
    }

    // The record's first and last bytes (the copy reads from the one, the line break is looked for
    // at the other); null when the row has none.
    std::pair<const void*, const void*> bytesOf(std::int64_t row) const {
        const auto slot = static_cast<std::size_t>(first_ + row);
        std::int64_t lower = 0, upper = 0;
        if (slot + 1 < narrow_.size()) {
            lower = narrow_[slot];
            upper = narrow_[slot + 1];
        } else if (slot + 1 < wide_.size()) {
            lower = wide_[slot];
            upper = wide_[slot + 1];
        }
        if (base_ == nullptr || lower < 0 || upper <= lower || upper > count_) return {nullptr, nullptr};
        return {base_ + lower, base_ + upper - 1};
    }

private:
    std::span<const std::uint32_t> narrow_;
    std::span<const std::int64_t> wide_;
    std::int64_t first_;
    const std::uint8_t* base_;
    std::int64_t count_;
};

// Writes through `writeAll` (TableWriter::write or ::stream, already bound to a destination),
// sharing the formatting with a lent thread when there is one and enough rows.
using WriteAll = std::function<bool(const TableWriter& writer, std::int64_t rowCount,
                                    const TableWriter::RowAppender& appendRow,
                                    const std::function<bool()>& isCancelled,
                                    const std::function<void(double)>& progress)>;

}  // namespace

namespace detail {

bool isValidUTF8Shared(const std::uint8_t* bytes, std::size_t length, const ThreadLender& lender,
                       std::size_t pieceBytes) {
    // The ASCII start of a piece at the vector kernel's speed, the validation from its first byte
    // that is not.
    const auto valid = [](const std::uint8_t* p, std::size_t n) {
        const std::size_t ascii = detail::firstNonASCII(p, n);
        return ascii == n || EncodingDetector::isValidUTF8(ByteView(p + ascii, n - ascii), false);
    };
    pieceBytes = std::max<std::size_t>(pieceBytes, 1);
    const std::size_t pieces = length / pieceBytes + (length % pieceBytes != 0 ? 1 : 0);
    const std::size_t helpers = lender.run ? std::min(lender.threads, pieces > 0 ? pieces - 1 : 0) : 0;
    if (helpers == 0) return valid(bytes, length);
    // A piece starts past the continuation bytes (10xxxxxx) at its nominal start, at most three, so
    // that no sequence is cut: valid text is then valid piece by piece, and text that is not has a
    // piece that is not (more than three continuation bytes in a row are never valid, and the
    // piece starting among them says so).
    const auto start = [&](std::size_t k) {
        if (k == 0) return std::size_t{0};
        std::size_t at = std::min(k * pieceBytes, length);
        for (int step = 0; step < 3 && at < length && (bytes[at] & 0xC0) == 0x80; ++step) ++at;
        return at;
    };
    std::atomic<std::size_t> next{0};
    std::atomic<bool> invalid{false};
    const std::function<void()> check = [&] {
        while (!invalid.load(std::memory_order_relaxed)) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= pieces) return;
            const std::size_t from = start(k), to = start(k + 1);
            if (from < to && !valid(bytes + from, to - from)) invalid.store(true, std::memory_order_relaxed);
        }
    };
    lender.run(helpers, check, check);
    return !invalid.load();
}

bool writeRows(Document& document, const ExportRequest& request, const SelectedRows& selected,
               const std::function<bool()>& isCancelled, const LongWork& work, const ThreadLender& lender,
               const WriteAll& writeAll) {
    const auto rows = document.rows();
    const auto& positions = selected.positions;
    const std::int64_t rowCount = positions ? static_cast<std::int64_t>(positions->size()) : rows.count();
    const auto positionAt = [&positions](std::int64_t i) -> std::int64_t {
        return positions ? (*positions)[static_cast<std::size_t>(i)] : i;
    };
    // Every field of every row is written: the table has as many columns as the widest row. Only
    // the columns the header names are named ahead; the writer names the rest as it goes.
    const auto names = document.columnNames(document.namedColumnCount());
    // Kinds past the last column whose values are not plain text change nothing in any format.
    auto kinds = document.columnKindsBeforeBlankEnd();
    while (!kinds.empty() && (kinds.back().type == ColumnType::text || kinds.back().type == ColumnType::empty))
        kinds.pop_back();
    const bool header = document.hasHeader() && request.includeHeader;
    const TableWriter prototype(request.format, names, kinds, header, document.columnCount());
    const auto& source = *document.source();
    const auto& text = *source.buffer();
    // A comma-separated UTF-8 text already holds each record as CSV. (An empty record goes through
    // the writer, which keeps it from becoming a blank line.)
    const bool copyRecords = request.copiesRecords && request.format == ExportFormat::csv &&
                             source.delimiterByte() == ',' && source.decodeEncoding() == CSVEncoding::utf8;
    // Rows read in the file's order leave the bytes behind them free to go from memory, so a large
    // file is not kept resident as a whole.
    const bool inFileOrder = !positions || std::is_sorted(positions->begin(), positions->end());
    const auto delimiter = source.delimiterByte();
    const auto encoding = source.decodeEncoding();
    // A record is copied only where the writer would write the same text: valid UTF-8 (the text
    // may turn invalid past what detection read; the writer then writes U+FFFD, as an export
    // does). For many rows, one pass of the validation kernel over the whole text, where a
    // thorough opening has not made it already, spares checking each record: only a text that is
    // not valid throughout has its records checked one by one; a few rows (a search's) are
    // checked one by one at once.
    const bool fewRows = rowCount * 16 < rows.count();
    const auto wholeTextIsValid = [&] {
        const std::uint8_t* data = text.base() + source.dataStart();
        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(text.count() - source.dataStart(), 0));
        return isValidUTF8Shared(data, length, lender);
    };
    const bool validThroughout =
        !copyRecords || (source.isThorough() && source.encodingWasDetected()) || (!fewRows && wholeTextIsValid());
    // And a record is copied only with as many fields as the table has columns: the writer pads a
    // short one with empty fields, in every verb. An index that saw every record as wide as the
    // widest (the common case) spares counting each record's fields; only a ragged file, or an
    // index taken from a saved one, counts them.
    const std::int64_t columns = document.columnCount();
    const auto& index = *document.table()->index();
    const auto shortest = index.minFieldCount();
    const bool allAsWide = index.isComplete() && shortest && *shortest == index.maxFieldCount() &&
                           index.maxFieldCount() == columns;
    const auto fieldsOf = [delimiter = source.delimiterByte()](ByteView raw) { return fieldsIn(raw, delimiter); };
    const auto copiesAsIs = [&, validThroughout, allAsWide](ByteView raw) {
        return (validThroughout || EncodingDetector::isValidUTF8(raw, false)) && (allAsWide || fieldsOf(raw) == columns);
    };
    const ReadAhead ahead(rows, text);
    const TableWriter::RowAppender formatRow = [&](std::int64_t i, TableWriter& writer, std::string& into) {
        if (!inFileOrder) {
            if (i + ReadAhead::offsetsAhead < rowCount) {
                if (const void* slot = ahead.offsetOf(positionAt(i + ReadAhead::offsetsAhead))) __builtin_prefetch(slot);
            }
            if (i + ReadAhead::bytesAhead < rowCount) {
                const auto [first, last] = ahead.bytesOf(positionAt(i + ReadAhead::bytesAhead));
                if (first != nullptr) {
                    __builtin_prefetch(first);
                    __builtin_prefetch(last);
                }
            }
        }
        const ByteView raw = rows.raw(positionAt(i));
        if (copyRecords && !raw.empty() && copiesAsIs(raw)) {
            into.append(reinterpret_cast<const char*>(raw.data()), raw.size());
            into.push_back('\n');
        } else {
            writer.writeRecord(raw, delimiter, encoding, into);
        }
    };
    const bool shared = lender.threads > 0 && lender.run && rowCount > 2 * ChunkFormatter::chunkRows;
    std::optional<ChunkFormatter> chunks;
    if (shared) chunks.emplace(prototype, rowCount, formatRow);
    std::int64_t released = 0;  // where the pages given back so far end
    const TableWriter::RowAppender appendRow = [&](std::int64_t i, TableWriter& writer, std::string& into) {
        if (inFileOrder && i % releaseRows == 0) {
            const ByteView raw = rows.raw(positionAt(i));
            const std::int64_t passed = raw.data() != nullptr ? raw.data() - text.base() : 0;
            if (passed > released) {
                text.releaseResidentPages(released, passed);
                released = passed & ~std::int64_t{65535};  // on a boundary of whole pages
            }
        }
        if (!chunks || !ChunkFormatter::takes(i)) {
            formatRow(i, writer, into);
        } else if (i % ChunkFormatter::chunkRows == 0) {
            chunks->appendChunk(into);
        }
    };
    const auto progress = phaseProgress(work, WorkPhase::writing);
    if (!chunks) return writeAll(prototype, rowCount, appendRow, isCancelled, progress);

    bool complete = false;
    std::exception_ptr failure;
    lender.run(
        1, [&] { chunks->run(); },
        [&] {
            try {
                complete = writeAll(prototype, rowCount, appendRow, isCancelled, progress);
            } catch (...) {
                failure = std::current_exception();
            }
            chunks->stop();
        });
    if (failure) std::rethrow_exception(failure);
    return complete;
}

}  // namespace detail

WorkOutcome Document::exportRows(const ExportRequest& request, const SelectedRows& selected,
                                 const std::function<bool(std::string_view)>& deliver, const LongWork& work,
                                 const ThreadLender& lender) {
    return guarded([&] {
        const auto isCancelled = stopping(work);
        const bool complete = detail::writeRows(
            *this, request, selected, isCancelled, work, lender,
            [&](const TableWriter& writer, std::int64_t rowCount, const auto& appendRow, const auto& cancelled,
                const auto& progress) {
                return TableWriter::stream(writer, rowCount, appendRow, deliver, cancelled, progress);
            });
        return complete ? WorkOutcome::done : WorkOutcome::cancelled;
    });
}

WorkOutcome Document::exportRows(const ExportRequest& request, const SelectedRows& selected,
                                 const std::filesystem::path& to, const LongWork& work, const ThreadLender& lender) {
    // The writer's last poll, just before its commit, looks at the file (stopping() asks
    // changed()); once the new file is in place, `to` may be the very file this document read,
    // so only failed reads are looked at afterwards.
    return guarded(
        [&] {
            const auto isCancelled = stopping(work);
            const bool complete = detail::writeRows(
                *this, request, selected, isCancelled, work, lender,
                [&](const TableWriter& writer, std::int64_t rowCount, const auto& appendRow, const auto& cancelled,
                    const auto& progress) {
                    return TableWriter::write(writer, rowCount, appendRow, to, cancelled, progress);
                });
            // Stopped by a change rather than by the host: the change is the failure.
            if (!complete) checkUnchanged();
            return complete ? WorkOutcome::done : WorkOutcome::cancelled;
        },
        false);
}

ThreadLender processorThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    ThreadLender lender;
    lender.threads = processors > 1 ? processors - 1 : 0;
    lender.run = [](std::size_t helpers, const std::function<void()>& helper, const std::function<void()>& own) {
        std::vector<std::jthread> threads;
        {
            sigset_t stop, previous;
            sigemptyset(&stop);
            for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stop, signal);
            pthread_sigmask(SIG_BLOCK, &stop, &previous);
            try {
                for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(helper);
            } catch (...) {
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                throw;
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
        own();
    };
    return lender;
}

}  // namespace ruvel
