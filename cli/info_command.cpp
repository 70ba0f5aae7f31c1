// `ruvel info`: what opening a file finds, and how many records and columns the whole file holds,
// counted without keeping the records' offsets, so its memory stays flat whatever the file's size.

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#include "commands.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "ruvel/kernels.hpp"
#include "ruvel/platform/byte_count_format.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/table.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += terminalCell(names[i]);
    }
    return text;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    LoadOptions load;
    if (!parseLoadOptions(options.encoding, options.fallbackEncoding, options.delimiter, load)) return 2;

    DocumentChoices choices;
    choices.load = load;
    return withDocument(options.file, DocumentPurpose::wholeFile, choices, [&](Document& document, const LongWork& work) -> int {
        const auto tally = document.countRecords(work);
        if (!tally) {
            std::cerr << "ruvel: Counting was cancelled.\n";
            return 130;
        }
        const auto& source = document.source();
        const auto columnCount = tally->columns;
        const auto names = document.columnNames();
        if (options.json) {
            nlohmann::json json = {
                {"fileSize", source->fileSize()},
                {"encoding", std::string(rawValue(source->fileEncoding()))},
                {"encodingWasDetected", source->encodingWasDetected()},
                {"hasBOM", source->hasBOM()},
                {"delimiter", std::string(1, char(source->delimiterByte()))},
                {"lineEnding", std::string(rawValue(source->dialect().lineEnding))},
                {"looksLikeHeader", source->looksLikeHeader()},
                {"isPartial", source->isPartial()},
                {"recordCount", tally->records},
                {"columnCount", columnCount},
                {"columnNames", names},
            };
            // Which implementation of each inner loop did the work.
            for (const auto family : allCases<KernelFamily>()) {
                json["kernels"][std::string(rawValue(family))] = std::string(Kernels::selected(family));
            }
            // Invalid UTF-8 cannot reach here (all library text is UTF-8), but never let a stray
            // byte abort the output.
            std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            return 0;
        }

        const auto detected = [](bool wasDetected) { return wasDetected ? " (detected)" : " (as asked)"; };
        const auto line = [](std::string_view label, const std::string& value) {
            std::cout << label << std::string(label.size() < 17 ? 17 - label.size() : 1, ' ') << value << '\n';
        };
        line("File:", terminalSafe(document.displayName().string()));
        line("Size:", platform::formatByteCount(source->fileSize()) + " (" + unicode::formattedWithGrouping(source->fileSize()) + " bytes)");
        line("Encoding:", std::string(displayName(source->fileEncoding())) + detected(source->encodingWasDetected()));
        line("Byte-order mark:", yesNo(source->hasBOM()));
        line("Delimiter:", std::string(displayName(source->dialect().delimiter)) + detected(source->delimiterWasDetected()));
        line("Line ending:", std::string(displayName(source->dialect().lineEnding)));
        line("Header:", source->looksLikeHeader() ? "the first record looks like a header" : "none found");
        line("Partial:", source->isPartial() ? "yes, only the start of the file was converted" : "no");
        line("Records:", unicode::formattedWithGrouping(tally->records));
        line("Columns:", unicode::formattedWithGrouping(columnCount));
        line("Column names:", joined(names));
        return 0;
    });
}

}  // namespace ruvel::cli
