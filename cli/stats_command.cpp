// `ruvel stats`: a summary of every column, or of the named ones: counts, distinct values, the
// numbers' or dates' range, and the most frequent values.
//
// Columns are summarised on up to as many threads as the machine has cores. The work is
// processor-bound (splitting records, parsing, hashing, counting) and the columns are
// independent: the threads share one pass (StatisticsPass), in which each batch of rows is split
// into fields once and each column's values are counted by whichever thread is free, so the
// threads stay busy however unequal the columns. The results are the same as from one thread:
// each column still sees its rows in order.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <thread>

#include "column_argument.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "row_output.hpp"
#include "row_selection.hpp"
#include "ruvel/operations.hpp"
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
                           {"fractionDigits", s.numeric->fractionDigits}};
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

std::vector<std::string> textBlock(const Column& column, bool styled) {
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
        line("Mean", fixed(s.numeric->mean(), s.numeric->fractionDigits));
    }
    if (s.dates) {
        line("Dates", count(s.dates->count));
        line("Earliest", terminalCell(s.dates->earliest));
        line("Latest", terminalCell(s.dates->latest));
    }
    if (!s.topValues.empty()) {
        lines.push_back(std::string("  Top values") + (s.topValuesAreEstimate ? " (among the first 100,000 distinct)" : ""));
        std::size_t width = 0;
        for (const auto& v : s.topValues) width = std::max(width, count(v.count).size());
        for (const auto& v : s.topValues) {
            const auto n = count(v.count);
            lines.push_back("    " + std::string(width - n.size(), ' ') + n + "  " + terminalCell(v.value));
        }
    }
    return lines;
}


// Runs `pass` on the machine's cores (at most one thread per column): the calling thread takes
// part and reports progress. Fills in the columns' statistics; false when cancelled.
bool runPass(StatisticsPass& pass, std::vector<Column>& columns, const std::function<bool()>& isCancelled,
             const std::function<void(double)>& progress) {
    {
        const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t lent = std::max<std::size_t>(1, std::min(threads, columns.size()));
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < lent; ++t) helpers.emplace_back([&] { pass.work(isCancelled, {}); });
        pass.work(isCancelled, progress);
    }
    const auto result = pass.result();
    if (!result) return false;
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k].statistics = (*result)[k];
    return true;
}

std::vector<std::int64_t> indexesOf(const std::vector<Column>& columns) {
    std::vector<std::int64_t> indexes;
    for (const auto& column : columns) indexes.push_back(column.index);
    return indexes;
}

std::vector<ColumnKind> kindsOf(const std::vector<Column>& columns) {
    std::vector<ColumnKind> kinds;
    for (const auto& column : columns) kinds.push_back(column.kind);
    return kinds;
}

// Every column of `names`, with its kind inferred from the first rows.
std::vector<Column> everyColumn(const std::vector<std::string>& names, const DataRows& rows) {
    std::vector<Column> columns;
    for (std::size_t c = 0; c < names.size(); ++c) columns.push_back({std::int64_t(c), names[c], ColumnKind::text, {}});
    const auto kinds = inferredKinds(rows, indexesOf(columns));
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k].kind = kinds[k];
    return columns;
}

// "Summarising… N%" on a terminal, and the memory of the text below `upTo` given back in steps of
// 4 MiB: those bytes are not needed again, and a large file is not kept resident as a whole.
class Summarising {
public:
    explicit Summarising(const ByteBuffer& text) : text_(text), line_(text.count()) {}
    void update(double fraction, std::optional<std::int64_t> upTo) {
        if (upTo && *upTo - released_ >= 4194304) {
            text_.releaseResidentPages(released_, *upTo);
            released_ = *upTo;
        }
        line_.update("Summarising\u2026 " + std::to_string(int(fraction * 100)) + "%");
    }
    void clear() { line_.clear(); }

private:
    const ByteBuffer& text_;
    ProgressLine line_;
    std::int64_t released_ = 0;
};

int printStatistics(const std::vector<Column>& columns, bool json) {
    if (json) {
        // One object per line and column, so that each column can be read as it comes.
        for (const auto& column : columns)
            std::cout << jsonOf(column).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return 0;
    }
    const bool styled = wantsStyle(1);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) std::cout << '\n';
        for (const auto& line : textBlock(columns[k], styled)) std::cout << line << '\n';
    }
    return 0;
}

int cancelledStatistics() {
    std::cerr << "ruvel: Statistics were cancelled.\n";
    return 130;
}

// Every column of every row, in file order: the rows are found in the text as the pass goes, so
// the file is read once, and the record scanner runs beside the counting instead of before it.
// Only the first rows are indexed, for the column names and kinds. Absent when a row further
// down turns out wider than the first ones: the command then indexes the whole file, which names
// every column, and summarises on that road.
std::optional<int> statisticsInFileOrder(const std::filesystem::path& file, const LoadOptions& load, bool json) {
    std::optional<int> status;
    const int exit = withReading([&](const std::function<bool()>& isCancelled, const ChangeCheck& reading) -> int {
        const auto source = openWholeSource(file, load, statsCopyLimit, isCancelled);
        const auto table = CSVTable::make(source);
        const bool hasHeader = source->looksLikeHeader();
        if (!table->buildIndex(kindSampleRows + (hasHeader ? 1 : 0), defaultChunkSize, isCancelled)) {
            reading.check();
            std::cerr << "ruvel: Indexing was cancelled.\n";
            return 130;
        }
        const auto names = table->columnNames(hasHeader, table->columnCount());
        auto columns = everyColumn(names, DataRows(table, hasHeader));
        const auto pass = StatisticsPass::make(source, hasHeader, indexesOf(columns), kindsOf(columns));

        const auto& text = *source->buffer();
        Summarising summarising(text);
        const std::int64_t start = source->dataStart();
        const bool done = runPass(*pass, columns, isCancelled, [&](double fraction) {
            summarising.update(fraction, start + std::int64_t(fraction * double(text.count() - start)));
        });
        summarising.clear();
        reading.check();
        if (!done) return cancelledStatistics();
        if (pass->columnCount() > static_cast<std::int64_t>(names.size())) return 0;
        status = printStatistics(columns, json);
        return *status;
    });
    if (status || exit != 0) return exit;
    return std::nullopt;
}

}  // namespace

int runStats(const StatsOptions& options) {
    LoadOptions load;
    if (!parseLoadOptions(options.loading.encoding, options.loading.fallbackEncoding, options.loading.delimiter, load))
        return 2;
    const auto sort = options.selecting.sort();
    const auto search = options.selecting.search();
    if (sort && !checkSortRequest(*sort)) return 2;
    if (!sort && !search && options.columns.empty()) {
        if (const auto status = statisticsInFileOrder(options.file, load, options.json)) return *status;
    }

    // A pass in file order gives the pages back behind it; a search or a sort reads every page first.
    const auto pages = sort || search ? IndexedPages::kept : IndexedPages::released;
    return withIndexedFile(options.file, load, statsCopyLimit, pages, [&](const IndexedFile& opened) -> int {
        const auto& [table, isCancelled, reading] = opened;
        const bool hasHeader = table->source()->looksLikeHeader();
        const auto names = table->columnNames(hasHeader, table->columnCount());
        const DataRows rows(table, hasHeader);

        std::vector<Column> columns;
        if (options.columns.empty()) {
            columns = everyColumn(names, rows);
        } else {
            for (const auto& argument : options.columns) {
                const auto c = columnArgument(argument, names, "--column");
                if (!c) return 2;
                columns.push_back({*c, names[static_cast<std::size_t>(*c)], ColumnKind::text, {}});
            }
            const auto kinds = inferredKinds(rows, indexesOf(columns));
            for (std::size_t k = 0; k < columns.size(); ++k) columns[k].kind = kinds[k];
        }

        // Statistics of the rows --search finds, visited in the order of --sort.
        std::optional<std::vector<std::int32_t>> order;
        const auto selection =
            selectRows(rows, names, sort, search, isCancelled, table->source()->buffer()->count(), order);
        reading.check();
        if (selection != Selection::done) return exitStatus(selection);

        Summarising summarising(*table->source()->buffer());
        const auto pass = StatisticsPass::make(rows, indexesOf(columns), kindsOf(columns), order);
        const bool done = runPass(*pass, columns, isCancelled, [&](double fraction) {
            // In the file's own order, every column has passed the rows before this fraction.
            const auto row = std::min(static_cast<std::int64_t>(fraction * static_cast<double>(rows.count())),
                                      rows.count() - 1);
            const auto bytes = order ? ByteView() : rows.raw(row);
            summarising.update(fraction, bytes.data() ? std::optional(bytes.data() - table->source()->buffer()->base())
                                                      : std::nullopt);
        });
        summarising.clear();
        reading.check();
        if (!done) return cancelledStatistics();
        return printStatistics(columns, options.json);
    });
}

}  // namespace ruvel::cli
