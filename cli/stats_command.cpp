// `ruvel stats`: a summary of every column, or of the named ones: counts, distinct values, the
// numbers' or dates' range, and the most frequent values.
//
// The document summarises the columns on the threads the command lends it, one per core.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include "column_argument.hpp"
#include "commands.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "row_output.hpp"
#include "row_selection.hpp"
#include "statistics_text.hpp"
#include "ruvel/document.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/preview.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

struct Column {
    std::int64_t index = 0;  // 0-based field index
    std::string name;
    ColumnKind kind = ColumnKind::text;
    ColumnStatistics statistics;
};

// Shortest text that reads back as the same double.
std::string shortest(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string fixed(double value, std::int64_t digits) {
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                            static_cast<int>(digits));
    return error == std::errc() ? std::string(buffer, end) : shortest(value);
}

// `value` with at most `digits` decimals, trailing zeros left out.
std::string trimmed(double value, std::int64_t digits) {
    std::string text = fixed(value, digits);
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// The mean's decimals: as many as the values are written with, and at least two, so that the mean
// of whole numbers is not shown as one.
std::int64_t meanDigits(const NumericSummary& numeric) { return std::max<std::int64_t>(numeric.fractionDigits, 2); }

nlohmann::ordered_json jsonOf(const Column& column) {
    const auto& s = column.statistics;
    nlohmann::ordered_json json;
    json["column"] = column.name;
    json["position"] = column.index + 1;
    json["kind"] = std::string(rawValue(column.kind.type));
    json["rows"] = s.rows;
    json["empty"] = s.empty;
    json["nonEmpty"] = s.nonEmpty();
    json["distinct"] = s.distinct;
    json["distinctIsEstimate"] = s.distinctIsEstimate;
    if (s.numeric) {
        json["numeric"] = {{"count", s.numeric->count}, {"min", s.numeric->min}, {"max", s.numeric->max},
                           {"sum", s.numeric->sum},     {"mean", s.numeric->mean()},
                           {"fractionDigits", s.numeric->fractionDigits},
                           {"lowerQuartile", s.numeric->lowerQuartile}, {"median", s.numeric->median},
                           {"upperQuartile", s.numeric->upperQuartile},
                           {"quartilesAreEstimate", s.numeric->quartilesAreEstimate}};
    } else {
        json["numeric"] = nullptr;
    }
    if (s.dates) {
        json["dates"] = {{"count", s.dates->count}, {"earliest", s.dates->earliest}, {"latest", s.dates->latest}};
    } else {
        json["dates"] = nullptr;
    }
    json["topValues"] = nlohmann::ordered_json::array();
    for (const auto& v : s.topValues) json["topValues"].push_back({{"value", v.value}, {"count", v.count}});
    json["topValuesAreEstimate"] = s.topValuesAreEstimate;
    return json;
}

std::vector<std::string> textBlock(const Column& column, bool styled, bool everyValue = false) {
    const auto& s = column.statistics;
    const auto count = [](std::int64_t n) { return unicode::formattedWithGrouping(n); };
    std::vector<std::string> lines;
    const std::string title = terminalCell(column.name) + " (" + std::string(displayName(column.kind.type)) +
                              ", column " + count(column.index + 1) + ")";
    lines.push_back(styled ? "\033[1m" + title + "\033[0m" : title);
    const auto line = [&](std::string_view label, const std::string& value) {
        lines.push_back("  " + std::string(label) + std::string(label.size() < 12 ? 12 - label.size() : 1, ' ') + value);
    };
    line("Rows", count(s.rows));
    line("Empty", count(s.empty));
    line("Distinct", (s.distinctIsEstimate ? "about " : "") + count(s.distinct));
    if (s.numeric) {
        line("Numbers", count(s.numeric->count));
        line("Min", shortest(s.numeric->min));
        line("Max", shortest(s.numeric->max));
        line("Sum", shortest(s.numeric->sum));
        line("Mean", fixed(s.numeric->mean(), meanDigits(*s.numeric)));
        // Interpolated between two numbers, a quartile has at most two more decimals than they.
        const auto digits = std::min<std::int64_t>(s.numeric->fractionDigits + 2, 8);
        const std::string about = s.numeric->quartilesAreEstimate ? "about " : "";
        line("Median", about + trimmed(s.numeric->median, digits));
        line("Quartiles", about + trimmed(s.numeric->lowerQuartile, digits) + " \u2013 " +
                              trimmed(s.numeric->upperQuartile, digits));
    }
    if (s.dates) {
        line("Dates", count(s.dates->count));
        line("Earliest", terminalCell(s.dates->earliest));
        line("Latest", terminalCell(s.dates->latest));
    }
    if (!s.topValues.empty()) {
        lines.push_back(std::string(everyValue ? "  Values by frequency" : "  Top values") +
                        (s.topValuesAreEstimate ? " (among the first 100,000 distinct)" : ""));
        std::size_t width = 0;
        for (const auto& v : s.topValues) width = std::max(width, count(v.count).size());
        for (const auto& v : s.topValues) {
            const auto n = count(v.count);
            lines.push_back("    " + std::string(width - n.size(), ' ') + n + "  " + terminalCell(v.value));
        }
    }
    return lines;
}


int printStatistics(const std::vector<Column>& columns, const ReportOptions& report) {
    std::ostringstream out;
    if (report.wantsJSON()) {
        // One object per line and column, so that each column can be read as it comes.
        for (const auto& column : columns)
            out << escapingControls(jsonOf(column).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                << '\n';
        return writeText(report.output, out.str());
    }
    const bool styled = (report.output.empty() || report.output == "-") && wantsStyle(1);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) out << '\n';
        for (const auto& line : textBlock(columns[k], styled, report.top == 0)) out << line << '\n';
    }
    return writeText(report.output, out.str());
}


}  // namespace

std::vector<std::string> statisticsLines(const std::string& name, std::int64_t index, const ColumnKind& kind,
                                         const ColumnStatistics& statistics, bool styled) {
    return textBlock(Column{index, name, kind, statistics}, styled);
}

int runStats(const StatsOptions& options) {
    auto chosen = documentChoices(options.loading.encoding, options.loading.fallbackEncoding, options.loading.delimiter,
                                  options.loading.opening);
    if (!chosen) return 2;
    DocumentChoices& choices = *chosen;
    if (options.report.format && options.report.json && *options.report.format != "json") {
        std::cerr << "ruvel: --json and --format " << *options.report.format << " ask for different formats\n";
        return 2;
    }
    const auto sort = options.selecting.sort();
    const auto search = options.selecting.search();
    if (sort && !checkSortRequest(*sort)) return 2;

    return withDocument(options.file, DocumentPurpose::wholeFile, choices, [&](Document& document, const LongWork& work) -> int {
        // Every row in file order needs no index; named columns and a selection do.
        std::optional<std::vector<std::int64_t>> indexes;
        std::optional<SelectedRows> selected;
        if (sort || search || !options.columns.empty()) {
            RowSelection planned;
            if (sort) planned.sort = RowSort{};
            if (search) planned.search = RowSearch{};
            if (!document.index(work, planned)) {
                std::cerr << "ruvel: Indexing was cancelled.\n";
                return 130;
            }
            const auto names = document.columnNames();
            if (!options.columns.empty()) {
                indexes.emplace();
                for (const auto& argument : options.columns) {
                    const auto c = columnArgument(argument, names, "--columns");
                    if (!c) return 2;
                    indexes->push_back(*c);
                }
            }
            // Statistics of the rows --search finds, visited in the order of --sort.
            RowSelection selection;
            if (!resolveSelection(names, sort, search, selection)) return 2;
            selected.emplace();
            const auto outcome = document.select(selection, *selected, work);
            if (outcome != WorkOutcome::done) return exitStatus(outcome);
        }
        const auto top = options.report.top == 0 ? StatisticsCalculator::everyCountedValue
                                                 : static_cast<std::size_t>(options.report.top);
        const auto statistics = document.statistics(indexes, selected, work, processorThreads(), top);
        if (!statistics) {
            std::cerr << "ruvel: Statistics were cancelled.\n";
            return 130;
        }
        const auto names = document.columnNames();
        const auto kinds = document.columnKinds();
        std::vector<Column> columns;
        for (std::size_t k = 0; k < statistics->size(); ++k) {
            const auto c = indexes ? (*indexes)[k] : static_cast<std::int64_t>(k);
            const auto at = static_cast<std::size_t>(c);
            columns.push_back({c, names[at], kinds[at], (*statistics)[k]});
        }
        return printStatistics(columns, options.report);
    });
}

}  // namespace ruvel::cli
