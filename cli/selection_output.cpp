/*
 * Writes selected rows to standard output in one of two ways. On a terminal with no format asked,
 * a screenful is gathered into a snapshot and printed as a table; otherwise all selected rows are
 * streamed through a text buffer that is emptied whenever it grows large. checkRowOutput must have
 * accepted the format before writeSelectedRows is called, since that dereferences the parsed
 * format without testing it.
 */
#include "selection_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>

#include "preview_table.hpp"
#include "row_selection.hpp"
#include "ruvel/export.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

constexpr std::int64_t pollRows = 8192;
// The buffer is handed on once it reaches 1 MiB (1,048,576 bytes), which keeps memory bounded and
// system calls few.
constexpr std::size_t flushBytes = 1 << 20;
// The preview's own column limit; lines around the rows: header, rule, summary, detail, notes.
constexpr std::int64_t shownColumns = 200;
// On a terminal of 24 lines this leaves 17 for rows.
constexpr std::int64_t linesAroundRows = 7;

// Where the text goes: standard output.
class Sink {
public:
    // One call may take only part of the text, so it loops from where the last one stopped and
    // retries when a signal interrupts it. Clearing at the end lets the caller refill the same
    // buffer; without it the next flush would send these bytes again.
    void write(std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(1, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error("Writing to standard output failed.");
            done += static_cast<std::size_t>(n);
        }
        text.clear();
    }
    // Nothing is left to do here, as the bytes went out in write().
    void commit() {}
};

// Needs at least one position: the clamp below has 1 as its lower bound and the number of
// positions as its upper, and a lower bound above the upper one is undefined behaviour.
int printTable(const DataRows& rows, const std::vector<std::string>& names,
               std::span<const std::int32_t> positions) {
    PreviewLayout layout;
    layout.styled = wantsStyle(1);
    const auto size = terminalSize(1);
    layout.width = size->columns;
    layout.rows = std::clamp<std::int64_t>(size->rows - linesAroundRows, 1, static_cast<std::int64_t>(positions.size()));

    PreviewSnapshot snapshot;
    const auto columns = std::min<std::size_t>(names.size(), shownColumns);
    snapshot.columnNames.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(columns));
    snapshot.hasHeader = rows.firstRecord() == 1;
    snapshot.totalRows = static_cast<std::int64_t>(positions.size());
    snapshot.encoding = rows.table()->source()->fileEncoding();
    snapshot.delimiter = rows.table()->source()->dialect().delimiter;
    snapshot.fileSize = rows.table()->source()->fileSize();
    for (std::int64_t i = 0; i < layout.rows && i < static_cast<std::int64_t>(positions.size()); ++i) {
        auto fields = rows.fields(positions[i]);
        // Pads short records and cuts long ones, so that indexing row[c] below stays in range for
        // every shown column.
        fields.resize(columns);
        snapshot.rows.push_back(std::move(fields));
        // Positions count from 0 and shown numbers from 1, so position 41 appears as row 42,
        // whatever place it has in the selection.
        layout.rowNumbers.push_back(static_cast<std::int64_t>(positions[i]) + 1);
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

bool checkRowOutput(const RowOutput& output) {
    if (output.format && !fromRawValue<ExportFormat>(std::string_view(*output.format))) {
        std::cerr << "ruvel: --format takes csv, tsv, json or markdown, not \"" << *output.format << "\"\n";
        return false;
    }
    return true;
}

int writeSelectedRows(const DataRows& rows, const std::vector<std::string>& names,
              std::span<const std::int32_t> positions, const RowOutput& output,
              const std::function<bool()>& isCancelled) {
    if (!output.format && isTerminal(1)) {
        // Only the terminal gets this message; piped output of an empty selection still gets what
        // the writer puts at the beginning and end of the format.
        if (positions.empty()) {
            std::cout << "No rows.\n";
            return 0;
        }
        return printTable(rows, names, positions);
    }

    const auto format = output.format ? *fromRawValue<ExportFormat>(std::string_view(*output.format)) : ExportFormat::csv;
    const auto& source = *rows.table()->source();
    std::vector<ColumnKind> kinds;
    if (format == ExportFormat::json || format == ExportFormat::markdown) {
        // Sampling reads up to 1,000 rows for each column, so it is done for JSON and Markdown
        // only; CSV and TSV take text throughout and read nothing for it.
        for (std::size_t c = 0; c < names.size(); ++c) kinds.push_back(sampledKind(rows, static_cast<std::int64_t>(c)));
    } else {
        kinds.assign(names.size(), ColumnKind::text);
    }
    TableWriter writer(format, names, kinds, rows.firstRecord() == 1);
    // A comma-separated UTF-8 text already holds each record as CSV: its bytes are copied as they
    // are, which reads back to the same fields, instead of being split and quoted again. (An empty
    // record goes through the writer, which keeps it from becoming a blank line.)
    const bool copyRecords = format == ExportFormat::csv && source.delimiterByte() == ',' &&
                             source.decodeEncoding() == CSVEncoding::utf8;

    Sink sink;
    std::string text;
    writer.begin(text);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // The first poll falls on i = 0, the next on 8,192. Stopping here drops the text still in
        // the buffer and skips writer.end(), so what has already gone out may break off between
        // rows.
        if (i % pollRows == 0 && isCancelled()) {
            std::cerr << "ruvel: Cancelled; the output is incomplete.\n";
            return 130;
        }
        // An empty view stands for two cases, copying being off and the record being empty, and
        // both take the writer's path.
        const ByteView raw = copyRecords ? rows.raw(positions[i]) : ByteView{};
        if (!raw.empty()) {
            text.append(reinterpret_cast<const char*>(raw.data()), raw.size());
            text.push_back('\n');
        } else {
            writer.write(rows.fields(positions[i]), text);
        }
        if (text.size() >= flushBytes) sink.write(text);
    }
    // The ending is added to the same buffer, so it must come before the last flush, which also
    // sends the rows that stayed below the limit.
    writer.end(text);
    sink.write(text);
    sink.commit();
    return 0;
}

}  // namespace ruvel::cli
