#pragma once
// The subcommands of `ruvel`. Each returns the process exit status: 0 done, 1 the file could
// not be opened or written, 2 bad usage, 130 cancelled by Ctrl-C.

#include <optional>
#include <string>
#include <vector>

#include "options.hpp"
#include "row_output.hpp"
#include "row_selection.hpp"

namespace ruvel::cli {

// --format text|json, with --json its short form, and -o FILE (standard output by default), for
// the commands that print a report (info, stats).
struct ReportOptions {
    std::optional<std::string> format;
    bool json = false;
    std::string output;
    // stats --top N: how many most frequent values (0: every counted value).
    long long top = 5;
    // JSON when asked by --format or --json, or when -o names a .json file and --format is not given.
    bool wantsJSON() const;
};

struct InfoOptions {
    std::string file;
    ReportOptions report;
    std::optional<std::string> encoding;
    std::string fallbackEncoding = "windows1252";
    std::optional<std::string> delimiter;
    OpeningChoices opening;
};

struct PreviewOptions {
    std::string file;
    std::optional<std::string> encoding;
    std::optional<long long> rows;
    std::optional<long long> columns;
    std::string fallbackEncoding = "windows1252";
    bool watch = false;  // draw again whenever the file changes, until Ctrl-C
    bool noPager = false;  // print what fits instead of opening the view
    std::optional<std::string> delimiter;
    OpeningChoices opening;
};

// The options that shape how a file is read: --encoding, --fallback-encoding, --delimiter, and
// the opening choices.
struct LoadSelection {
    std::optional<std::string> encoding;
    std::string fallbackEncoding = "windows1252";
    std::optional<std::string> delimiter;
    OpeningChoices opening;
};

struct ExportOptions {
    std::string file;
    LoadSelection loading;
    RowSelectionOptions selecting;
    RowOutputOptions output;
};

struct StatsOptions {
    std::string file;
    std::vector<std::string> columns;  // names or 1-based positions; empty: every column
    ReportOptions report;
    LoadSelection loading;
    RowSelectionOptions selecting;
};

struct SortOptions {
    std::string file;
    LoadSelection loading;
    SortRequest sort;
    RowOutputOptions output;
};

struct SearchOptions {
    std::string file;
    LoadSelection loading;
    SearchRequest search;
    bool count = false;
    RowOutputOptions output;
};

struct ViewOptions {
    std::string file;
    LoadSelection loading;
    bool follow = false;  // start at the end, following it as the file grows
};

// ruvel cache: the saved indexes listed (the default), their size, or all removed.
struct CacheOptions {
    bool size = false;
    bool clear = false;
};

int runInfo(const InfoOptions& options);
int runPreview(const PreviewOptions& options);
int runExport(const ExportOptions& options);
int runStats(const StatsOptions& options);
int runSort(const SortOptions& options);
int runSearch(const SearchOptions& options);
int runView(const ViewOptions& options);
int runCache(const CacheOptions& options);

}  // namespace ruvel::cli
