// `ruvel info`: what opening a file finds, and how many records and columns the whole file holds,
// counted without keeping the records' offsets, so its memory stays flat whatever the file's size.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "row_output.hpp"
#include "ruvel/kernels.hpp"
#include "ruvel/platform/byte_count_format.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/table.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// The most column names info lists: a record of millions of fields names millions of columns,
// which nobody reads and which would cost memory per column.
constexpr std::int64_t namesListed = 65536;

// Each name goes through terminalCell on its own, before the separators are added. An empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += terminalCell(names[i]);
    }
    return text;
}

// How the encoding was chosen: "(as asked)", "(detected)", or "(detected from the whole file)".
std::string encodingReason(const CSVSource& source) {
    if (!source.encodingWasDetected()) return " (as asked)";
    if (source.isThorough() && !source.hasBOM()) return " (detected from the whole file)";
    return " (detected)";
}

// How the delimiter was chosen: "(as asked)", "(named by the file's sep=; line)", or
// "(detected; 3 fields in 100 % of 5,000 records)".
std::string delimiterReason(const CSVSource& source) {
    if (!source.delimiterWasDetected()) return " (as asked)";
    if (const auto named = source.preamble().separator) {
        const char byte = static_cast<char>(rawValue(*named));
        return std::string(" (named by the file's sep=") + (byte == '\t' ? std::string("tab") : std::string(1, byte)) +
               " line)";
    }
    const auto& evidence = source.delimiterEvidence();
    if (evidence.records == 0) return " (detected; no records to count)";
    // Whole percents, never rounded up to 100 when some record differs.
    auto percent = evidence.matchingRecords * 100 / evidence.records;
    if (evidence.matchingRecords < evidence.records) percent = std::min<std::int64_t>(percent, 99);
    return " (detected; " + unicode::formattedWithGrouping(evidence.fields) + " fields in " + std::to_string(percent) +
           " % of " + unicode::formattedWithGrouping(evidence.records) + " records)";
}

// Where the data begins: "line 1", or "line 4 (after 3 comment lines)".
std::string dataBeginning(const CSVSource& source) {
    const auto& preamble = source.preamble();
    std::string text = "line " + unicode::formattedWithGrouping(preamble.lines + 1);
    std::vector<std::string> after;
    const auto separatorLines = preamble.separator ? 1 : 0;
    const auto skipped = preamble.lines - preamble.commentLines - separatorLines;
    const auto lines = [](std::int64_t n, std::string_view what) {
        return unicode::formattedWithGrouping(n) + " " + std::string(what) + (n == 1 ? " line" : " lines");
    };
    if (separatorLines > 0) after.push_back("the sep= line");
    if (skipped > 0) after.push_back(lines(skipped, "skipped"));
    if (preamble.commentLines > 0) after.push_back(lines(preamble.commentLines, "comment"));
    for (std::size_t i = 0; i < after.size(); ++i) text += (i == 0 ? " (after " : " and ") + after[i];
    if (!after.empty()) text += ")";
    return text;
}

std::string numbersReason(const CSVSource& source) {
    if (source.numberStyleWasDetected()) return " (detected)";
    return source.numberStyle() == NumberStyle::standard ? "" : " (as asked)";
}

// What a reader of the file should know before trusting its rows: a quote left open, and rows
// with another field count than the header's (or the first row's).
std::vector<std::string> warningsOf(const RecordShapes& shapes, bool header) {
    std::vector<std::string> warnings;
    if (shapes.unclosedQuoteLine)
        warnings.push_back("an unclosed quote at line " + unicode::formattedWithGrouping(*shapes.unclosedQuoteLine) +
                           " takes in the rest of the file");
    const std::string first = header ? "the header" : "the first row";
    const auto rows = [&](std::int64_t count, std::string_view what, std::int64_t line) {
        return unicode::formattedWithGrouping(count) + (count == 1 ? " row has " : " rows have ") + std::string(what) +
               " fields than " + first + " (" + unicode::formattedWithGrouping(shapes.fields) + ")" +
               (count == 1 ? ", at line " : ", the first at line ") + unicode::formattedWithGrouping(line);
    };
    if (shapes.shorter > 0) warnings.push_back(rows(shapes.shorter, "fewer", shapes.firstShorterLine));
    if (shapes.longer > 0) warnings.push_back(rows(shapes.longer, "more", shapes.firstLongerLine));
    return warnings;
}

}  // namespace

bool ReportOptions::wantsJSON() const {
    if (format) return *format == "json";
    if (json) return true;
    std::string extension = output.size() > 5 ? output.substr(output.size() - 5) : std::string();
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".json";
}

int runInfo(const InfoOptions& options) {
    const auto chosen = documentChoices(options.encoding, options.fallbackEncoding, options.delimiter, options.opening);
    if (!chosen) return 2;
    if (options.report.format && options.report.json && *options.report.format != "json") {
        std::cerr << "ruvel: --json and --format " << *options.report.format << " ask for different formats\n";
        return 2;
    }

    const DocumentChoices& choices = *chosen;
    return withDocument(options.file, DocumentPurpose::wholeFile, choices, [&](Document& document, const LongWork& work) -> int {
        const auto tally = document.countRecords(work);
        const auto shapes = tally ? document.recordShapes(work) : std::nullopt;
        if (!tally || !shapes) {
            std::cerr << "ruvel: Counting was cancelled.\n";
            return 130;
        }
        const auto& source = document.source();
        // Every field of the widest record; a table (the preview) shows at most its first maxColumns.
        const auto columnCount = tally->fields;
        const bool widerThanTable = columnCount > CSVTable::maxColumns;
        const auto names = document.columnNames(namesListed);
        const bool header = document.hasHeader();
        const std::int64_t dataRows = std::max<std::int64_t>(tally->records - (header ? 1 : 0), 0);
        std::ostringstream out;
        if (options.report.wantsJSON()) {
            nlohmann::json json = {
                {"fileSize", source->fileSize()},
                {"encoding", std::string(rawValue(source->fileEncoding()))},
                {"encodingWasDetected", source->encodingWasDetected()},
                {"hasBOM", source->hasBOM()},
                {"delimiter", std::string(1, char(source->delimiterByte()))},
                {"lineEnding", std::string(rawValue(source->dialect().lineEnding))},
                {"looksLikeHeader", source->looksLikeHeader()},
                {"isPartial", source->isPartial()},
                {"thorough", source->isThorough()},
                {"delimiterEvidence",
                 {{"fields", source->delimiterEvidence().fields},
                  {"matchingRecords", source->delimiterEvidence().matchingRecords},
                  {"records", source->delimiterEvidence().records}}},
                {"separatorLine", source->preamble().separator.has_value()},
                {"preambleLines", source->preamble().lines},
                {"commentLines", source->preamble().commentLines},
                {"dataStartLine", source->preamble().lines + 1},
                {"numberStyle", std::string(rawValue(source->numberStyle()))},
                {"numberStyleWasDetected", source->numberStyleWasDetected()},
                {"recordCount", tally->records},
                {"rowCount", dataRows},
                {"hasHeader", header},
                {"columnCount", columnCount},
                {"tableColumnCount", tally->columns},
                {"columnNames", names},
                {"columnNamesAreComplete", static_cast<std::int64_t>(names.size()) == columnCount},
                {"warnings",
                 {{"unclosedQuoteLine", shapes->unclosedQuoteLine ? nlohmann::json(*shapes->unclosedQuoteLine) : nlohmann::json()},
                  {"shorterRows", shapes->shorter},
                  {"firstShorterLine", shapes->shorter > 0 ? nlohmann::json(shapes->firstShorterLine) : nlohmann::json()},
                  {"longerRows", shapes->longer},
                  {"firstLongerLine", shapes->longer > 0 ? nlohmann::json(shapes->firstLongerLine) : nlohmann::json()}}},
            };
            // Which implementation of each inner loop did the work.
            for (const auto family : allCases<KernelFamily>()) {
                json["kernels"][std::string(rawValue(family))] = std::string(Kernels::selected(family));
            }
            // Invalid UTF-8 cannot reach here (all library text is UTF-8), but never let a stray
            // byte abort the output.
            out << escapingControls(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << '\n';
            return writeText(options.report.output, out.str());
        }

        const auto line = [&out](std::string_view label, const std::string& value) {
            out << label << std::string(label.size() < 17 ? 17 - label.size() : 1, ' ') << value << '\n';
        };
        line("File:", terminalSafe(document.displayName().string()));
        // The exact count in brackets only where the short form rounded it.
        const std::string size = platform::formatByteCount(source->fileSize());
        const std::string exact = unicode::formattedWithGrouping(source->fileSize()) + " bytes";
        line("Size:", size == exact ? size : size + " (" + exact + ")");
        line("Encoding:", std::string(displayName(source->fileEncoding())) + encodingReason(*source));
        line("Byte-order mark:", yesNo(source->hasBOM()));
        line("Delimiter:", std::string(adjective(source->dialect().delimiter)) + delimiterReason(*source));
        line("Line ending:", std::string(displayName(source->dialect().lineEnding)));
        if (choices.header == HeaderMode::automatic)
            line("Header:", header ? "the first record looks like a header" : "none found");
        else
            line("Header:", header ? "the first record (as asked)" : "none (as asked)");
        line("Data begins:", dataBeginning(*source));
        line("Numbers:", std::string(displayName(source->numberStyle())) + numbersReason(*source));
        line("Partial:", source->isPartial() ? "yes, only the start of the file was converted" : "no");
        line("Records:", unicode::formattedWithGrouping(tally->records));
        line("Rows:", unicode::formattedWithGrouping(dataRows) + (header && tally->records > 0 ? " (and a header)" : ""));
        line("Columns:", unicode::formattedWithGrouping(columnCount) +
                             (widerThanTable ? " (rows are wider than the " +
                                                   unicode::formattedWithGrouping(CSVTable::maxColumns) +
                                                   " columns a table shows; the preview shows the first " +
                                                   unicode::formattedWithGrouping(CSVTable::maxColumns) + ")"
                                             : std::string()));
        std::string listed = joined(names);
        if (static_cast<std::int64_t>(names.size()) < columnCount)
            listed += " and " + unicode::formattedWithGrouping(columnCount - std::int64_t(names.size())) + " more";
        line("Column names:", listed);
        for (const auto& warning : warningsOf(*shapes, header)) line("Warning:", warning);
        return writeText(options.report.output, out.str());
    });
}

}  // namespace ruvel::cli
