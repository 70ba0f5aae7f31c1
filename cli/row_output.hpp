#pragma once
// Where a command's rows go: to standard output, streamed, or to a file (`-o FILE`) that is
// replaced in one step once complete; in CSV, TSV, JSON or Markdown (`--format`, by default the
// one OUT's extension names, else CSV). Shared by every command that prints rows.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ruvel/export.hpp"
#include "ruvel/table.hpp"

namespace ruvel::cli {

struct RowOutputOptions {
    // "-" or empty: standard output.
    std::string output;
    std::optional<std::string> format;
    bool noHeader = false;
};

// Adds -o/--output, --format and --no-header to `command`.
void addRowOutputOptions(CLI::App& command, RowOutputOptions& options);

// The format asked for, else the one the output file's extension names (.csv, .tsv, .json, .md),
// else CSV.
ExportFormat outputFormat(const RowOutputOptions& options);

// How many leading rows column kinds are inferred from.
inline constexpr std::int64_t kindSampleRows = 1000;

// One kind per column, inferred from the first kindSampleRows rows of `rows`.
std::vector<ColumnKind> inferredKinds(const DataRows& rows, std::int64_t columnCount);

// Writes `rowCount` rows, asking `row(i)` for each in order, where the options say. A header line
// (CSV and TSV) is written when `includeHeader` holds and --no-header was not given. Polls
// `isCancelled` every 8,192 rows and shows a progress line when `workSize` bytes make it worth it.
// Returns the exit status: 0 when done, or when the reader of standard output went away (as in
// `ruvel export big.csv | head`); 130 when cancelled, an output file then left as it was; 1 when
// standard output cannot be written. Throws FileError when the output file cannot be written.
int writeRows(const RowOutputOptions& options, const std::vector<std::string>& names,
              const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
              const std::function<std::vector<std::string>(std::int64_t)>& row,
              const std::function<bool()>& isCancelled, std::int64_t workSize);

}  // namespace ruvel::cli
