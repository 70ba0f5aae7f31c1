// ruvel: opens, indexes and previews delimited text files from the command line.

#include <CLI/CLI.hpp>

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "terminal.hpp"
#include <string>

#include "commands.hpp"
#include "opening.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/text_encoding.hpp"
#include "version.hpp"

namespace {

// How many single-character edits turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (--rows?)": the one of `names` `typed` is nearest to, when it is near (a letter or two away,
// or the start of it); nothing otherwise.
std::string nearest(std::string_view typed, const std::vector<std::string>& names) {
    std::string best;
    std::size_t bestDistance = 3;
    for (const auto& name : names) {
        const auto distance = name.rfind(typed, 0) == 0 && typed.size() > 2 ? 1 : editDistance(typed, name);
        if (distance < bestDistance) best = name, bestDistance = distance;
    }
    return best.empty() ? std::string() : " (" + best + "?)";
}

// A usage error as the command says every failure: "ruvel: " first, the nearest option to one
// not known, and where to read more.
std::string optionFailure(const CLI::App* app, const CLI::Error& error) {
    std::string text = "ruvel: " + std::string(error.what());
    const CLI::App* command = app;
    for (const auto* sub : app->get_subcommands()) command = sub;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::string what = error.what();
        const auto colon = what.find(": ");
        // The first of the arguments listed that looks like an option.
        std::istringstream listed(colon == std::string::npos ? std::string() : what.substr(colon + 2));
        std::string typed;
        for (std::string word; listed >> word;) {
            if (word.rfind("--", 0) == 0) {
                typed = word;
                break;
            }
        }
        std::vector<std::string> names;
        for (const auto* option : command->get_options()) {
            for (const auto& name : option->get_lnames()) {
                if (!option->get_group().empty()) names.push_back("--" + name);
            }
        }
        if (typed.rfind("--", 0) == 0) text += nearest(typed, names);
    }
    // stats --column once named the columns to summarise.
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr && command->get_name() == "stats" &&
        std::string(error.what()).find("--column") != std::string::npos)
        text += "; --columns names the columns to summarise";
    const std::string where = command == app ? "ruvel --help" : "ruvel " + command->get_name() + " --help";
    return text + "\nRun " + where + " for the options.\n";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ruvel::cli;
    // A file truncated while it is mapped reads as zeros instead of killing the command, which
    // then drops what it read and says the file changed.
    ruvel::platform::guardMappedFileReads();
    // Output beyond the file-size limit (ulimit -f) fails with EFBIG, said and cleaned up, instead
    // of ending the command by SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    // Named, so that usage lines say "ruvel" whatever path started it.
    CLI::App app{"Ruvel looks into comma-, tab-, semicolon- and pipe-separated files of any size.", "ruvel"};
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", versionText(), "Print the version, the kernels in use and ICU's version, and exit");
    app.failure_message(optionFailure);

    // The encodings' raw values, as --encoding and --fallback-encoding take them.
    const auto listed = [](const auto& encodings) {
        std::string text;
        for (const auto encoding : encodings) text += (text.empty() ? "" : ", ") + std::string(ruvel::rawValue(encoding));
        return text;
    };
    const std::string encodings = listed(ruvel::allCases<ruvel::CSVEncoding>());
    const std::string fallbackEncodings = listed(ruvel::fallbackChoices());

    // Counts are whole numbers from 0 to `most`, said plainly when they are not.
    std::string color = "auto";
    const auto count = [](long long most) {
        return CLI::Validator(
            [most](std::string& text) -> std::string {
                long long value = -1;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
                    return "takes a whole number from 0 to " + std::to_string(most) + ", not \"" + text + "\"";
                return {};
            },
            "COUNT");
    };

    // What a user may choose beyond detection, for every command that opens a file.
    const auto addOpening = [&](CLI::App* command, OpeningChoices& opening) {
        command->add_flag("--thorough", opening.thorough,
                          "Read the whole file to decide its encoding (telling Mac OS Roman apart) and many more "
                          "records to decide its delimiter, header and number style");
        command->add_option("--skip", opening.skip, "Leave out this many lines at the start (titles, notes) before the table")
            ->check(count(1LL << 40));
        command->add_option("--comment", opening.comment,
                            "Leave out the lines at the start that begin with this text, such as #");
        command->add_flag("--decimal-comma", opening.decimalComma,
                          "Read numbers written with a decimal comma, such as 1.234,50 or 424,46");
        command->add_flag_callback("--no-cache", declineSavedIndexes,
                                   "Neither take a saved index of a large file nor save one (as RUVEL_NO_CACHE=1 does)");
        command->add_option("--header", opening.header,
                            "Whether the first record is a header: auto (as detected, the default), yes or no")
            ->check(CLI::IsMember({"auto", "yes", "no"}));
        command->add_option("--color", color, "Style the output: auto (on a terminal, the default), always or never")
            ->check(CLI::IsMember({"auto", "always", "never"}));
    };
    // --format text|json, --json and -o FILE for the commands that print a report.
    const auto addReport = [&](CLI::App* command, ReportOptions& report) {
        command->add_option("--format", report.format, "text or json (default: text, or json for an -o FILE.json)")
            ->check(CLI::IsMember({"text", "json"}));
        command->add_flag("--json", report.json, "The same as --format json");
        command->add_option("-o,--output", report.output,
                            "Write the report to this file, replacing it only once complete (default: standard output)");
    };

    InfoOptions info;
    auto* infoCommand = app.add_subcommand("info", "Tell what opening a file finds: encoding, dialect, header, records, columns.");
    infoCommand->add_option("FILE", info.file, "The file to open (- for standard input)")->required();
    addReport(infoCommand, info.report);
    infoCommand->add_option("--encoding", info.encoding, "Read the file in this encoding instead of detecting it (" + encodings + ")");
    infoCommand->add_option("--fallback-encoding", info.fallbackEncoding,
                            "Encoding for files that are neither UTF-8 nor UTF-16 (" + fallbackEncodings + ")")
        ->capture_default_str();
    infoCommand->add_option("--delimiter", info.delimiter, "Use this delimiter instead of sniffing it: , ; | or tab");
    addOpening(infoCommand, info.opening);

    PreviewOptions preview;
    auto* previewCommand = app.add_subcommand("preview", "Show the first rows of a file as a table, as the quick preview does.");
    previewCommand->add_option("FILE", preview.file, "The file to preview (- for standard input)")->required();
    previewCommand->add_option("--rows", preview.rows, "How many rows to print (default: what fits the terminal)")
        ->check(count(1LL << 40));
    previewCommand->add_option("--columns", preview.columns, "How many columns to print (default: what fits the terminal)")
        ->check(count(2048));
    previewCommand->add_flag("--watch", preview.watch, "Draw the preview again whenever the file changes, until Ctrl-C");
    previewCommand->add_flag("--no-pager", preview.noPager,
                             "On a terminal, print the rows and columns that fit instead of opening the view on the "
                             "preview when they do not all fit");
    previewCommand->add_option("--encoding", preview.encoding,
                               "Read the file in this encoding instead of detecting it (" + encodings + ")");
    previewCommand->add_option("--fallback-encoding", preview.fallbackEncoding,
                               "Encoding for files that are neither UTF-8 nor UTF-16 (" + fallbackEncodings + ")")
        ->capture_default_str();
    previewCommand->add_option("--delimiter", preview.delimiter, "Use this delimiter instead of sniffing it: , ; | or tab");
    addOpening(previewCommand, preview.opening);

    // Reading options shared by the commands that read a whole file.
    const auto addLoading = [&](CLI::App* command, LoadSelection& loading) {
        command->add_option("--encoding", loading.encoding, "Read the file in this encoding instead of detecting it (" + encodings + ")");
        command->add_option("--fallback-encoding", loading.fallbackEncoding,
                            "Encoding for files that are neither UTF-8 nor UTF-16 (" + fallbackEncodings + ")")
            ->capture_default_str();
        command->add_option("--delimiter", loading.delimiter, "Use this delimiter instead of sniffing it: , ; | or tab");
        addOpening(command, loading.opening);
    };

    ExportOptions exporting;
    auto* exportCommand = app.add_subcommand(
        "export", "Write every data row of a file, or those --sort and --search select, as CSV, TSV, JSON or a "
                  "Markdown table, in UTF-8 with LF line ends. JSON numbers, true/false and nulls follow each "
                  "column's kind, inferred from " +
                      std::to_string(ruvel::Document::kindSampleRows) + " rows spread evenly over the file.");
    exportCommand->add_option("FILE", exporting.file, "The file to export (- for standard input)")->required();
    addRowOutputOptions(*exportCommand, exporting.output, false);
    addRowSelectionOptions(*exportCommand, exporting.selecting, "--column");
    addLoading(exportCommand, exporting.loading);

    StatsOptions stats;
    auto* statsCommand = app.add_subcommand(
        "stats", "Summarise every column of a file, or the named ones: rows, empty values, distinct values, "
                 "the range of numbers or dates, and the most frequent values; of every row, or of those "
                 "--search selects.");
    statsCommand->add_option("FILE", stats.file, "The file to summarise (- for standard input)")->required();
    statsCommand->add_option("--columns", stats.columns,
                             "Only these columns (header names or positions from 1); may be repeated");
    addReport(statsCommand, stats.report);
    statsCommand->add_option("--top", stats.report.top,
                             "How many of the most frequent values to list (default 5; 0 lists every value counted, "
                             "as a frequency table)")
        ->check(count(ruvel::StatisticsCalculator::exactDistinctLimit));
    addRowSelectionOptions(*statsCommand, stats.selecting, "--column");
    // The search column's former name, kept for a while; hidden from the help.
    statsCommand->add_option("--search-column", stats.selecting.searchColumns, "")
        ->group("")
        ->needs(statsCommand->get_option("--search"))
        ->excludes(statsCommand->get_option("--column"));
    addLoading(statsCommand, stats.loading);

    SortOptions sort;
    auto* sortCommand = app.add_subcommand("sort", "Write a file's rows ordered by one column.");
    sortCommand->add_option("FILE", sort.file, "The file to sort (- for standard input)")->required();
    sortCommand->add_option("COLUMN", sort.sort.column, "The column: its header name or its position from 1")->required();
    sortCommand->add_flag("--descending", sort.sort.descending, "Largest first (missing values still come last)");
    sortCommand->add_option("--kind", sort.sort.kind, "Compare as text, number, date or boolean (default: inferred from the column)");
    sortCommand->add_option("--date-order", sort.sort.dateOrder,
                            "How to read dates like 03/04/2024: dayFirst, monthFirst, or ambiguous to infer it (the default)");
    addLoading(sortCommand, sort.loading);
    addRowOutputOptions(*sortCommand, sort.output, true);
    addPagerOption(*sortCommand, sort.output);

    SearchOptions search;
    auto* searchCommand = app.add_subcommand("search", "Write the rows of a file that hold a text, in any letter case.");
    searchCommand->add_option("FILE", search.file, "The file to search (- for standard input)")->required();
    searchCommand->add_option("QUERY", search.search.query, "The text to find (an empty text matches every row)")->required();
    searchCommand->add_option("--column", search.search.columns,
                              "Search only this column: its header name or its position from 1; may be repeated");
    searchCommand->add_flag("--exact", search.search.exact, "Match the whole field, still in any letter case");
    searchCommand->add_flag("--invert", search.search.invert, "Write the rows that do not match instead");
    searchCommand->add_flag("--count", search.count, "Print only the number of matching rows");
    addLoading(searchCommand, search.loading);
    addRowOutputOptions(*searchCommand, search.output, true);
    addPagerOption(*searchCommand, search.output);

    ViewOptions view;
    auto* viewCommand = app.add_subcommand(
        "view", "Show a whole file as a table on the terminal, from its first rows while it is indexed: scroll, "
                "find, filter, sort and summarise its rows, and follow the file as it changes (? shows the keys).");
    viewCommand->add_option("FILE", view.file, "The file to view (- for standard input)")->required();
    viewCommand->add_flag("--follow", view.follow, "Start at the end and follow it as the file grows (as the key F does)");
    addLoading(viewCommand, view.loading);

    CacheOptions cache;
    auto* cacheCommand = app.add_subcommand(
        "cache", "List the saved indexes that let a large file open at once the next time, tell their size, or "
                 "remove them.");
    cacheCommand->add_flag("--size", cache.size, "Print only how many bytes the saved indexes take");
    cacheCommand->add_flag("--clear", cache.clear, "Remove every saved index");
    cacheCommand->get_option("--size")->excludes(cacheCommand->get_option("--clear"));

    const std::vector<std::string> commands{"info", "preview", "export", "sort", "search", "stats", "view", "cache"};
    if (argc > 1 && argv[1][0] != '-' && std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
        std::cerr << "ruvel: \"" << argv[1] << "\" is not a command" << nearest(argv[1], commands)
                  << "; the commands are info, preview, export, sort, search, stats, view and cache (see ruvel --help)\n";
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    setColorChoice(color == "always" ? ColorChoice::always : color == "never" ? ColorChoice::never : ColorChoice::automatic);

    // What escapes a command (memory or threads running out before its file is even opened) is
    // said as any failure is, never left to end the process with an exception's name.
    return reportingFailures([&] {
        if (infoCommand->parsed()) return runInfo(info);
        if (exportCommand->parsed()) return runExport(exporting);
        if (statsCommand->parsed()) return runStats(stats);
        if (sortCommand->parsed()) return runSort(sort);
        if (searchCommand->parsed()) return runSearch(search);
        if (viewCommand->parsed()) return runView(view);
        if (cacheCommand->parsed()) return runCache(cache);
        return runPreview(preview);
    });
}
