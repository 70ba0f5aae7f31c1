// `ruvel export`: every data row of a file, rewritten as CSV, TSV, JSON or a Markdown table.

#include <iostream>

#include "commands.hpp"
#include "errors.hpp"
#include "opening.hpp"
#include "options.hpp"
#include "terminal.hpp"

namespace ruvel::cli {

int runExport(const ExportOptions& options) {
    LoadOptions load;
    if (!parseLoadOptions(options.encoding, options.fallbackEncoding, options.delimiter, load)) return 2;

    return reportingFailures([&]() -> int {
        auto token = CancellationToken::make();
        InterruptCancels interrupts(token);
        const ChangeCheck reading;
        // Ctrl-C stops the work, and so does the file shrinking underneath it.
        const auto isCancelled = [&] { return token->isCancelled() || reading.changed(); };
        const auto table = openIndexedTable(options.file, load, exportCopyLimit, isCancelled);
        reading.check();
        if (!table) {
            std::cerr << "ruvel: Indexing was cancelled.\n";
            return 130;
        }

        const bool hasHeader = table->source()->looksLikeHeader();
        const auto columnCount = table->columnCount();
        const DataRows rows(table, hasHeader);
        const auto& text = *table->source()->buffer();
        const auto row = [&rows, &text](std::int64_t r) {
            // Rows are read once, in order: the bytes behind them may leave memory.
            if (r % 8192 == 0) {
                const auto bytes = rows.raw(r);
                if (bytes.data() != nullptr) text.releaseResidentPages(0, bytes.data() - text.base());
            }
            return rows.fields(r);
        };
        const int status = writeRows(options.output, table->columnNames(hasHeader, columnCount),
                                     inferredKinds(rows, columnCount), hasHeader, rows.count(), row, isCancelled,
                                     text.count());
        reading.check();
        return status;
    });
}

}  // namespace ruvel::cli
