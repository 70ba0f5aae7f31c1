#include "row_output.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "ruvel/platform/path_extension.hpp"
#include "preview_table.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// The preview's own column limit; lines around the rows: header, rule, summary, detail, notes.
constexpr std::int64_t shownColumns = 200;
constexpr std::int64_t linesAroundRows = 7;
// Rows are read in order of the file: behind every so many, the bytes read may leave memory.
constexpr std::int64_t releaseRows = 8192;

bool toStandardOutput(const RowOutputOptions& options) { return options.output.empty() || options.output == "-"; }

std::string percent(double fraction) { return std::to_string(int(fraction * 100)) + "%"; }

enum class Delivery { done, readerGone, failed };

// Writes all of `block` to standard output. A reader that went away (EPIPE, with SIGPIPE
// ignored) is not a failure of ours: the command stops quietly.
Delivery deliver(std::string_view block) {
    while (!block.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) return Delivery::readerGone;
            std::cerr << "ruvel: The rows couldn\u2019t be written to standard output (" << std::strerror(errno) << ").\n";
            return Delivery::failed;
        }
        block.remove_prefix(std::size_t(n));
    }
    return Delivery::done;
}

// Formats every other chunk of rows on a second thread, so that two cores share the formatting of
// a large output; the calling thread formats the chunks in between and, at the first row of each
// chunk of this thread's, appends its text whole. The output is the same text as from one thread:
// this thread's writer starts as if one row had been written, as it never writes the first row.
// Memory stays bounded: the thread works at most two chunks ahead and waits for them to be taken.
class ChunkThread {
public:
    static constexpr std::int64_t chunkRows = 2048;

    using Format = std::function<void(std::int64_t i, TableWriter& writer, std::string& into)>;

    ChunkThread(TableWriter writer, std::int64_t rowCount, Format format)
        : writer_(std::move(writer)), rowCount_(rowCount), format_(std::move(format)) {
        std::string discarded;
        writer_.writeRecord(ByteView{}, ',', CSVEncoding::utf8, discarded);
        // The stop signals go to the calling thread alone: it holds them off while it creates the
        // output's temporary file and lists it for removal. Taken by this thread in that moment,
        // they would end the process with the file left behind.
        sigset_t stop, previous;
        sigemptyset(&stop);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stop, signal);
        pthread_sigmask(SIG_BLOCK, &stop, &previous);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~ChunkThread() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ChunkThread(const ChunkThread&) = delete;
    ChunkThread& operator=(const ChunkThread&) = delete;

    // Whether row i is this thread's to format.
    static bool takes(std::int64_t i) { return (i / chunkRows) % 2 == 1; }

    // Appends the next chunk this thread formatted, waiting for it when need be.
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

    void run() {
        try {
            for (std::int64_t first = chunkRows; first < rowCount_; first += 2 * chunkRows) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return ready_.size() < chunksAhead || stopped_; });
                    if (stopped_) return;
                }
                // The chunks' texts are used again and again: fresh memory costs a page fault
                // for every page written.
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

    TableWriter writer_;
    std::int64_t rowCount_;
    Format format_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::vector<std::string> spare_;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// As many of the rows as fit the terminal, as the preview table, numbered as in the file.
int printTable(const DataRows& rows, const std::vector<std::string>& names, std::int64_t rowCount,
               const std::function<std::int64_t(std::int64_t)>& positionAt) {
    if (rowCount == 0) {
        std::cout << "No rows.\n";
        return 0;
    }
    PreviewLayout layout;
    layout.styled = wantsStyle(STDOUT_FILENO);
    const auto size = terminalSize(STDOUT_FILENO);
    layout.width = size->columns;
    layout.rows = std::clamp<std::int64_t>(size->rows - linesAroundRows, 1, rowCount);

    PreviewSnapshot snapshot;
    const auto columns = std::min<std::size_t>(names.size(), shownColumns);
    snapshot.columnNames.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(columns));
    snapshot.hasHeader = rows.firstRecord() == 1;
    snapshot.totalRows = rowCount;
    const auto& source = *rows.table()->source();
    snapshot.encoding = source.fileEncoding();
    snapshot.delimiter = source.dialect().delimiter;
    snapshot.fileSize = source.fileSize();
    for (std::int64_t i = 0; i < layout.rows; ++i) {
        auto fields = rows.fields(positionAt(i));
        fields.resize(columns);
        snapshot.rows.push_back(std::move(fields));
        layout.rowNumbers.push_back(positionAt(i) + 1);
    }
    // Alignment follows the kinds of the rows shown, as in the preview.
    for (std::size_t c = 0; c < columns; ++c) {
        std::vector<std::string_view> texts;
        for (const auto& row : snapshot.rows) texts.push_back(row[c]);
        snapshot.kinds.push_back(TypeInference::infer(texts));
    }
    for (const auto& line : previewLines(snapshot, layout)) std::cout << line << '\n';
    return 0;
}

}  // namespace

void addRowOutputOptions(CLI::App& command, RowOutputOptions& options) {
    command.add_option("-o,--output", options.output,
                       "Write the rows to this file, replacing it only once complete (default: standard output; - too)");
    command.add_option("--format", options.format,
                       "csv, tsv, json or markdown (default: from the output file's extension .csv, .tsv, .json, "
                       ".md, else csv)")
        ->check(CLI::IsMember({"csv", "tsv", "json", "markdown"}));
    command.add_flag("--no-header", options.noHeader, "Leave out the line of column names (CSV and TSV)");
}

ExportFormat outputFormat(const RowOutputOptions& options) {
    if (options.format) {
        if (auto format = fromRawValue<ExportFormat>(*options.format)) return *format;
    }
    if (!toStandardOutput(options)) {
        std::string extension = platform::pathExtension(options.output);
        for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const auto format : allCases<ExportFormat>()) {
            if (extension == fileExtension(format)) return format;
        }
    }
    return ExportFormat::csv;
}

std::vector<ColumnKind> inferredKinds(const DataRows& rows, const std::vector<std::int64_t>& columns) {
    std::vector<TypeInference::Accumulator> accumulators(columns.size());
    std::vector<bool> settled(columns.size(), false);
    const std::int64_t sample = std::min(rows.count(), kindSampleRows);
    for (std::int64_t r = 0; r < sample; ++r) {
        const auto fields = rows.fields(r);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (settled[k]) continue;
            // A row without this column has an empty cell there, which the export writes as such.
            const auto c = static_cast<std::size_t>(columns[k]);
            if (!accumulators[k].add(c < fields.size() ? std::string_view(fields[c]) : std::string_view()))
                settled[k] = true;
        }
    }
    std::vector<ColumnKind> kinds;
    kinds.reserve(accumulators.size());
    for (const auto& accumulator : accumulators) kinds.push_back(accumulator.result());
    return kinds;
}

std::vector<ColumnKind> inferredKinds(const DataRows& rows, std::int64_t columnCount) {
    std::vector<std::int64_t> columns(static_cast<std::size_t>(std::max<std::int64_t>(columnCount, 0)));
    for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = static_cast<std::int64_t>(c);
    return inferredKinds(rows, columns);
}

int writeRows(const RowOutputOptions& options, RowPresentation presentation, const DataRows& rows,
              const std::vector<std::string>& names, const std::optional<std::vector<std::int32_t>>& positions,
              const std::function<bool()>& isCancelled) {
    const std::int64_t rowCount = positions ? static_cast<std::int64_t>(positions->size()) : rows.count();
    const auto positionAt = [&positions](std::int64_t i) -> std::int64_t {
        return positions ? (*positions)[static_cast<std::size_t>(i)] : i;
    };
    if (presentation == RowPresentation::selection && !options.format && toStandardOutput(options) &&
        isTerminal(STDOUT_FILENO)) {
        return printTable(rows, names, rowCount, positionAt);
    }

    const auto format = outputFormat(options);
    const bool header = rows.firstRecord() == 1 && !options.noHeader;
    const auto& source = *rows.table()->source();
    const auto& text = *source.buffer();
    // A comma-separated UTF-8 text already holds each record as CSV: its bytes are copied as they
    // are, which reads back to the same fields, instead of being split and quoted again. (An empty
    // record goes through the writer, which keeps it from becoming a blank line.)
    const bool copyRecords = presentation == RowPresentation::selection && format == ExportFormat::csv &&
                             source.delimiterByte() == ',' && source.decodeEncoding() == CSVEncoding::utf8;
    // Rows read in the file's order leave the bytes behind them free to go from memory, so a large
    // file is not kept resident as a whole.
    const bool inFileOrder = !positions || std::is_sorted(positions->begin(), positions->end());
    const auto delimiter = source.delimiterByte();
    const auto encoding = source.decodeEncoding();
    const auto formatRow = [&](std::int64_t i, TableWriter& writer, std::string& into) {
        const ByteView raw = rows.raw(positionAt(i));
        if (copyRecords && !raw.empty()) {
            into.append(reinterpret_cast<const char*>(raw.data()), raw.size());
            into.push_back('\n');
        } else {
            writer.writeRecord(raw, delimiter, encoding, into);
        }
    };
    const auto kinds = inferredKinds(rows, static_cast<std::int64_t>(names.size()));
    // A second thread where there are two processors and enough rows for it to take a share.
    std::optional<ChunkThread> chunkThread;
    if (rowCount > 2 * ChunkThread::chunkRows && std::thread::hardware_concurrency() > 1)
        chunkThread.emplace(TableWriter(format, names, kinds, header), rowCount, formatRow);
    const auto appendRow = [&](std::int64_t i, TableWriter& writer, std::string& into) {
        if (inFileOrder && i % releaseRows == 0) {
            const ByteView raw = rows.raw(positionAt(i));
            if (raw.data() != nullptr) text.releaseResidentPages(0, raw.data() - text.base());
        }
        if (!chunkThread || !ChunkThread::takes(i)) {
            formatRow(i, writer, into);
        } else if (i % ChunkThread::chunkRows == 0) {
            chunkThread->appendChunk(into);
        }
    };

    ProgressLine progressLine(text.count());
    const auto progress = [&](double fraction) { progressLine.update("Writing\u2026 " + percent(fraction)); };
    if (toStandardOutput(options)) {
        ::signal(SIGPIPE, SIG_IGN);
        auto delivery = Delivery::done;
        const auto deliverBlock = [&delivery](std::string_view block) {
            delivery = deliver(block);
            return delivery == Delivery::done;
        };
        const bool complete =
            TableWriter::stream(format, names, kinds, header, rowCount, appendRow, deliverBlock, isCancelled, progress);
        progressLine.clear();
        if (delivery == Delivery::failed) return 1;
        if (delivery == Delivery::readerGone) return 0;
        if (!complete) {
            std::cerr << "ruvel: Writing was cancelled; the output is incomplete.\n";
            return 130;
        }
        return 0;
    }
    const bool complete =
        TableWriter::write(format, names, kinds, header, rowCount, appendRow, options.output, isCancelled, progress);
    progressLine.clear();
    if (!complete) {
        std::cerr << "ruvel: Writing was cancelled; " << options.output << " was left as it was.\n";
        return 130;
    }
    return 0;
}

}  // namespace ruvel::cli
