// The commands that write a file's rows: `ruvel export` (every row, or a sorted or searched
// selection, rewritten in an export format), `ruvel sort` (the rows ordered by a column) and
// `ruvel search` (the rows holding a text), the last two shown as the preview table on a terminal.

#include <iostream>

#include "column_argument.hpp"
#include "commands.hpp"
#include "opening.hpp"
#include "options.hpp"

namespace ruvel::cli {
namespace {

int runRows(const std::string& file, const LoadSelection& loading, const std::optional<SortRequest>& sort,
            const std::optional<SearchRequest>& search, bool countOnly, RowOutputOptions output,
            RowPresentation presentation) {
    const auto chosen = documentChoices(loading.encoding, loading.fallbackEncoding, loading.delimiter, loading.opening);
    if (!chosen) return 2;
    const DocumentChoices& choices = *chosen;
    if (countOnly) {
        if (output.format || output.noHeaderLine || output.noHeaderAlias || output.rows) {
            std::cerr << "ruvel: --count writes only the number of rows; --format, --no-header-line and --rows do "
                         "nothing with it\n";
            return 2;
        }
    } else if (!checkRowOutput(output, presentation)) {
        return 2;
    }
    if (sort && !checkSortRequest(*sort)) return 2;
    const auto indexingCancelled = [] {
        std::cerr << "ruvel: Indexing was cancelled.\n";
        return 130;
    };

    return withDocument(file, DocumentPurpose::wholeFile, choices, [&](Document& document, const LongWork& work) -> int {
        // `ruvel search --count`: the matching rows are found in one pass over the text, with no
        // row index. --column values among the header's names or positions are found from the
        // first record alone; any other is left to the whole index, which knows every column to
        // report.
        if (countOnly && search && !sort) {
            RowSearch counted{.query = search->query, .exact = search->exact, .invert = search->invert};
            bool known = true;
            if (!search->columns.empty()) {
                if (!document.index(work, {}, 1)) return indexingCancelled();
                for (const auto& argument : search->columns) {
                    const auto column = resolveColumn(argument, document.columnNames());
                    if (!column) known = false;
                    else counted.columns.push_back(*column);
                }
            }
            if (known) {
                std::int64_t count = 0;
                const auto outcome = document.countMatching(counted, count, work);
                if (outcome != WorkOutcome::done) return exitStatus(outcome);
                return writeText(output.output, std::to_string(count) + '\n');
            }
        }
        // The shape of what comes after the index tells the document what memory to keep.
        RowSelection planned;
        if (sort) planned.sort = RowSort{};
        if (search) planned.search = RowSearch{};
        if (!document.index(work, planned)) return indexingCancelled();
        RowSelection selection;
        // The names are needed only to find a column named on the command line: a record of
        // millions of fields names millions of columns.
        const bool namesColumn = sort || (search && !search->columns.empty());
        if (!resolveSelection(namesColumn ? document.columnNames() : std::vector<std::string>(), sort, search, selection))
            return 2;
        SelectedRows selected;
        const auto outcome = document.select(selection, selected, work);
        if (outcome != WorkOutcome::done) return exitStatus(outcome);
        if (countOnly) {
            const auto count = selected.positions ? std::int64_t(selected.positions->size()) : document.rows().count();
            return writeText(output.output, std::to_string(count) + '\n');
        }
        return writeRows(output, presentation, document, selected, work, selection);
    });
}

}  // namespace

int runExport(const ExportOptions& options) {
    return runRows(options.file, options.loading, options.selecting.sort(), options.selecting.search(), false,
                   options.output, RowPresentation::conversion);
}

int runSort(const SortOptions& options) {
    return runRows(options.file, options.loading, options.sort, std::nullopt, false, options.output,
                   RowPresentation::selection);
}

int runSearch(const SearchOptions& options) {
    return runRows(options.file, options.loading, std::nullopt, options.search, options.count, options.output,
                   RowPresentation::selection);
}

}  // namespace ruvel::cli
