#include "row_output.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "opening.hpp"
#include "ruvel/platform/atomic_file_writer.hpp"
#include "ruvel/platform/path_extension.hpp"
#include "preview_table.hpp"
#include "full_screen.hpp"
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

// As many of the rows as fit the terminal, or `asked` of them, as the preview table, numbered as
// in the file, then how to see the rest. False, with nothing printed, when `unlessAllFit` and some
// rows or columns would be left out.
bool printTable(const Document& document, const DataRows& rows, const std::vector<std::string>& names,
                std::int64_t rowCount, std::optional<long long> asked,
                const std::function<std::int64_t(std::int64_t)>& positionAt, bool unlessAllFit) {
    if (rowCount == 0) {
        std::cout << "No rows.\n";
        return true;
    }
    PreviewLayout layout;
    layout.styled = wantsStyle(STDOUT_FILENO);
    const auto size = terminalSize(STDOUT_FILENO);
    layout.width = size->columns;
    layout.rows = std::clamp<std::int64_t>(asked ? *asked : size->rows - linesAroundRows, 1, rowCount);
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
    if (layout.rows < rowCount) {
        const std::string hint =
            fittedLine({"--rows N shows more; -o FILE or a pipe writes every row", "--rows N shows more"}, layout.width);
        std::cout << (layout.styled ? "\033[2m" + hint + "\033[0m" : hint) << '\n';
    }
    return true;
}

}  // namespace

void addRowOutputOptions(CLI::App& command, RowOutputOptions& options, bool terminalTable) {
    command.add_option("-o,--output", options.output,
                       "Write the rows to this file, replacing it only once complete (default: standard output; - too)")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                return name.empty() ? "takes a file name, or - for standard output, not an empty text" : "";
            },
            "FILE"));
    command.add_option("--format", options.format,
                       "csv, tsv, json or markdown (default: from the output file's extension .csv, .tsv, .json, "
                       ".md or .markdown, else csv)")
        ->check(CLI::IsMember({"csv", "tsv", "json", "markdown"}));
    command.add_flag("--no-header-line", options.noHeaderLine,
                     "Leave out the line of column names (CSV and TSV); --header no says the file has none");
    // The former name, kept for a while; hidden from the help.
    command.add_flag("--no-header", options.noHeaderAlias, "")->group("");
    if (terminalTable) {
        command.add_option("--rows", options.rows, "How many rows the table on a terminal shows (default: what fits)")
            ->check(CLI::Range(1LL, 1LL << 40));
    }
}

void addPagerOption(CLI::App& command, RowOutputOptions& options) {
    command.add_flag("--no-pager", options.noPager,
                     "On a terminal, print the rows that fit instead of opening the view when they do not all fit");
}

std::optional<ExportFormat> outputFormat(const RowOutputOptions& options) {
    if (options.format) {
        if (auto format = fromRawValue<ExportFormat>(*options.format)) return *format;
    }
    if (toStandardOutput(options)) return ExportFormat::csv;
    std::string extension = platform::pathExtension(options.output);
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension.empty()) return ExportFormat::csv;
    if (extension == "markdown") return ExportFormat::markdown;
    for (const auto format : allCases<ExportFormat>()) {
        if (extension == fileExtension(format)) return format;
    }
    std::cerr << "ruvel: -o " << terminalSafe(options.output) << ": ." << terminalSafe(extension)
              << " names no format; the formats are csv (.csv), tsv (.tsv), json (.json) and markdown (.md, "
                 ".markdown), or --format names one for any file name\n";
    return std::nullopt;
}

bool checkRowOutput(RowOutputOptions& options, RowPresentation presentation) {
    if (options.noHeaderAlias) {
        std::cerr << "ruvel: warning: --no-header is now --no-header-line (it leaves out the line of column names); "
                     "--header no says the file has no header\n";
        options.noHeaderLine = true;
    }
    const auto format = outputFormat(options);
    if (!format) return false;
    if (options.noHeaderLine && (*format == ExportFormat::json || *format == ExportFormat::markdown)) {
        std::cerr << "ruvel: warning: --no-header-line does nothing with " << displayName(*format)
                  << ", which names the columns in every row\n";
    }
    const bool table = presentation == RowPresentation::selection && !options.format && toStandardOutput(options) &&
                       isTerminal(STDOUT_FILENO);
    if (options.rows && !table) {
        std::cerr << "ruvel: warning: --rows shortens only the table shown on a terminal; every row is written\n";
    }
    return true;
}

int writeText(const std::string& output, const std::string& text) {
    if (output.empty() || output == "-") {
        ::signal(SIGPIPE, SIG_IGN);
        return deliver(text) == Delivery::failed ? 1 : 0;
    }
    try {
        platform::AtomicFileWriter writer{std::filesystem::path(output)};
        writer.write(text);
        writer.commit();
        return 0;
    } catch (...) {
        printFailure(currentFailureText());
        return 1;
    }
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
        // --rows asks for a table of that many rows, printed rather than paged.
        if (printTable(document, rows, document.columnNames(), rowCount, options.rows, positionAt,
                       !options.noPager && !options.rows && FullScreen::available()))
            return 0;
        ViewRequest request;
        request.document = document.shared_from_this();
        request.indexed = true;
        request.selection = shown;
        request.selected = selected;
        return showTable(std::move(request));
    }

    ExportRequest request;
    request.format = outputFormat(options).value_or(ExportFormat::csv);
    request.includeHeader = !options.noHeaderLine;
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
