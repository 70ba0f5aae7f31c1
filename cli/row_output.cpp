#include "row_output.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "ruvel/platform/path_extension.hpp"
#include "preview_table.hpp"
#include "table_view.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// The preview's own column limit; lines around the rows: header, rule, summary, detail, notes.
constexpr std::int64_t shownColumns = 200;
constexpr std::int64_t linesAroundRows = 7;

bool toStandardOutput(const RowOutputOptions& options) { return options.output.empty() || options.output == "-"; }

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

// As many of the rows as fit the terminal, as the preview table, numbered as in the file. False,
// with nothing printed, when `unlessAllFit` and some rows or columns would be left out.
bool printTable(const Document& document, const DataRows& rows, const std::vector<std::string>& names,
                std::int64_t rowCount, const std::function<std::int64_t(std::int64_t)>& positionAt,
                bool unlessAllFit) {
    if (rowCount == 0) {
        std::cout << "No rows.\n";
        return true;
    }
    PreviewLayout layout;
    layout.styled = wantsStyle(STDOUT_FILENO);
    const auto size = terminalSize(STDOUT_FILENO);
    layout.width = size->columns;
    layout.rows = std::clamp<std::int64_t>(size->rows - linesAroundRows, 1, rowCount);
    if (unlessAllFit && layout.rows < rowCount) return false;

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
        snapshot.kinds.push_back(TypeInference::infer(texts, source.numberStyle()));
    }
    std::size_t hidden = 0;
    const auto lines = previewLines(snapshot, layout, &hidden);
    if (unlessAllFit && hidden > 0) return false;
    // The rows were read after the selection's own check: a file changed since is said instead.
    document.checkUnchanged();
    for (const auto& line : lines) std::cout << line << '\n';
    return true;
}

}  // namespace

void addRowOutputOptions(CLI::App& command, RowOutputOptions& options) {
    command.add_option("-o,--output", options.output,
                       "Write the rows to this file, replacing it only once complete (default: standard output; - too)")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                return name.empty() ? "takes a file name, or - for standard output, not an empty text" : "";
            },
            "FILE"));
    command.add_option("--format", options.format,
                       "csv, tsv, json or markdown (default: from the output file's extension .csv, .tsv, .json, "
                       ".md, else csv)")
        ->check(CLI::IsMember({"csv", "tsv", "json", "markdown"}));
    command.add_flag("--no-header", options.noHeader, "Leave out the line of column names (CSV and TSV)");
}

void addPagerOption(CLI::App& command, RowOutputOptions& options) {
    command.add_flag("--no-pager", options.noPager,
                     "On a terminal, print the rows that fit instead of opening the view when they do not all fit");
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

int writeRows(const RowOutputOptions& options, RowPresentation presentation, Document& document,
              const SelectedRows& selected, const LongWork& work, const RowSelection& shown) {
    const auto rows = document.rows();
    const auto& positions = selected.positions;
    const std::int64_t rowCount = positions ? static_cast<std::int64_t>(positions->size()) : rows.count();
    if (presentation == RowPresentation::selection && !options.format && toStandardOutput(options) &&
        isTerminal(STDOUT_FILENO)) {
        const auto positionAt = [&positions](std::int64_t i) -> std::int64_t {
            return positions ? (*positions)[static_cast<std::size_t>(i)] : i;
        };
        if (printTable(document, rows, document.columnNames(), rowCount, positionAt, !options.noPager)) return 0;
        ViewRequest request;
        request.document = document.shared_from_this();
        request.indexed = true;
        request.selection = shown;
        request.selected = selected;
        return showTable(std::move(request));
    }

    ExportRequest request;
    request.format = outputFormat(options);
    request.includeHeader = !options.noHeader;
    request.copiesRecords = presentation == RowPresentation::selection;
    const auto lender = processorThreads();
    if (toStandardOutput(options)) {
        ::signal(SIGPIPE, SIG_IGN);
        auto delivery = Delivery::done;
        const auto deliverBlock = [&delivery](std::string_view block) {
            delivery = deliver(block);
            return delivery == Delivery::done;
        };
        const auto outcome = document.exportRows(request, selected, deliverBlock, work, lender);
        if (delivery == Delivery::failed) return 1;
        if (delivery == Delivery::readerGone) return 0;
        if (outcome != WorkOutcome::done) {
            std::cerr << "ruvel: Writing was cancelled; the output is incomplete.\n";
            return 130;
        }
        return 0;
    }
    if (document.exportRows(request, selected, std::filesystem::path(options.output), work, lender) != WorkOutcome::done) {
        std::cerr << "ruvel: Writing was cancelled; " << options.output << " was left as it was.\n";
        return 130;
    }
    return 0;
}

}  // namespace ruvel::cli
