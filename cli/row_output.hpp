#pragma once
// Where and how a command's rows go, for every command that writes rows (export, sort, search):
// to standard output, streamed, or to a file (`-o FILE`) that is replaced in one step once
// complete; in CSV, TSV, JSON or Markdown (`--format`, by default the one FILE's extension names,
// else CSV); or, for sort and search on a terminal, as the preview table with the file's own row
// numbers so that a row can be found again.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ruvel/document.hpp"
#include "ruvel/export.hpp"

namespace ruvel::cli {

// How rows are put down.
enum class RowPresentation {
    // Every row rewritten through the format's writer, cells padded or cut to the columns
    // (`ruvel export`).
    conversion,
    // The rows as the file holds them (`ruvel sort`, `ruvel search`): as the preview table when
    // standard output is a terminal and neither -o nor --format was given; a comma-separated
    // UTF-8 file's records copied byte for byte into CSV, since they already are CSV.
    selection,
};

struct RowOutputOptions {
    // "-" or empty (not given): standard output. Given empty, -o is refused as bad usage.
    std::string output;
    std::optional<std::string> format;
    // --no-header-line, and --no-header, its former name, still taken with a warning.
    bool noHeaderLine = false;
    bool noHeaderAlias = false;
    // How many rows the table on a terminal shows (sort and search), printed without the view:
    // absent, what fits.
    std::optional<long long> rows;
    // Print the table on a terminal even when it does not fit, instead of opening the view.
    bool noPager = false;
};

// Adds -o/--output, --format and --no-header-line (with its hidden alias --no-header) to
// `command`, and with `terminalTable` --rows N for the table a terminal is shown.
void addRowOutputOptions(CLI::App& command, RowOutputOptions& options, bool terminalTable);
// Adds --no-pager, for the commands that show their rows as a table on a terminal.
void addPagerOption(CLI::App& command, RowOutputOptions& options);

// The format asked for, else the one the output file's extension names (.csv, .tsv, .json, .md or
// .markdown), else CSV (standard output, or a file name without an extension). Absent, said on
// standard error with the formats listed, for an extension that names none.
std::optional<ExportFormat> outputFormat(const RowOutputOptions& options);

// Whether `options` make sense together for `presentation`, saying on standard error what is
// wrong (an unknown -o extension: false) and warning of what does nothing (--no-header-line with
// JSON or Markdown, --rows away from a terminal); the alias --no-header is warned of and taken.
bool checkRowOutput(RowOutputOptions& options, RowPresentation presentation);

// Writes `text` to standard output ("-" or empty `output`) or into the file `output`, replaced in
// one step. Returns the exit status: 0, or 1 with the failure said on standard error.
int writeText(const std::string& output, const std::string& text);

// Writes the `selected` rows of `document` where `options` say, with the column names as header
// line when the file has one and --no-header-line was not given, through the document's export with
// `work`'s cancellation and progress. Returns the exit status: 0 when done, or when the reader of
// standard output went away (as in `ruvel export big.csv | head`); 130 when cancelled, an output
// file then left as it was; 1 when standard output cannot be written. Throws FileError when the
// output file cannot be written, leaving it as it was.
// On a terminal, rows that do not fit the screen open the view on them instead (as `git` pages
// its output), with `shown`, the selection they come from, as its sort and filter; --no-pager
// prints what fits.
int writeRows(const RowOutputOptions& options, RowPresentation presentation, Document& document,
              const SelectedRows& selected, const LongWork& work, const RowSelection& shown = {});

}  // namespace ruvel::cli
