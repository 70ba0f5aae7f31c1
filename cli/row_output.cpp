#include "row_output.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "terminal.hpp"

namespace ruvel::cli {
namespace {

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
        std::string extension = std::filesystem::path(options.output).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const auto format : allCases<ExportFormat>()) {
            if (extension == fileExtension(format)) return format;
        }
    }
    return ExportFormat::csv;
}

std::vector<ColumnKind> inferredKinds(const DataRows& rows, std::int64_t columnCount) {
    std::vector<TypeInference::Accumulator> columns(std::size_t(std::max<std::int64_t>(columnCount, 0)));
    std::vector<bool> settled(columns.size(), false);
    const std::int64_t sample = std::min(rows.count(), kindSampleRows);
    for (std::int64_t r = 0; r < sample; ++r) {
        const auto fields = rows.fields(r);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (settled[c]) continue;
            // A row without this column has an empty cell there, which the export writes as such.
            if (!columns[c].add(c < fields.size() ? std::string_view(fields[c]) : std::string_view())) settled[c] = true;
        }
    }
    std::vector<ColumnKind> kinds;
    kinds.reserve(columns.size());
    for (const auto& column : columns) kinds.push_back(column.result());
    return kinds;
}

int writeRows(const RowOutputOptions& options, const std::vector<std::string>& names,
              const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
              const std::function<std::vector<std::string>(std::int64_t)>& row,
              const std::function<bool()>& isCancelled, std::int64_t workSize) {
    const auto format = outputFormat(options);
    const bool header = includeHeader && !options.noHeader;
    ProgressLine progressLine(workSize);
    const auto progress = [&](double fraction) { progressLine.update("Exporting\u2026 " + percent(fraction)); };
    if (toStandardOutput(options)) {
        ::signal(SIGPIPE, SIG_IGN);
        auto delivery = Delivery::done;
        const auto deliverBlock = [&delivery](std::string_view block) {
            delivery = deliver(block);
            return delivery == Delivery::done;
        };
        const bool complete =
            TableWriter::stream(format, names, kinds, header, rowCount, row, deliverBlock, isCancelled, progress);
        progressLine.clear();
        if (delivery == Delivery::failed) return 1;
        if (delivery == Delivery::readerGone) return 0;
        if (!complete) {
            std::cerr << "ruvel: The export was cancelled.\n";
            return 130;
        }
        return 0;
    }
    const bool complete =
        TableWriter::write(format, names, kinds, header, rowCount, row, options.output, isCancelled, progress);
    progressLine.clear();
    if (!complete) {
        std::cerr << "ruvel: The export was cancelled; " << options.output << " was left as it was.\n";
        return 130;
    }
    return 0;
}

}  // namespace ruvel::cli
