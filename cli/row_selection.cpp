#include "row_selection.hpp"

#include <cctype>
#include <iostream>

#include "column_argument.hpp"

namespace ruvel::cli {
namespace {

std::optional<ColumnType> kindNamed(const std::string& text) {
    if (text == "text") return ColumnType::text;
    if (text == "number") return ColumnType::number;
    if (text == "date") return ColumnType::date;
    if (text == "boolean") return ColumnType::boolean;
    return std::nullopt;
}

// dayFirst, monthFirst or ambiguous in any letter case, or dmy, mdy, day-first, month-first, auto.
std::optional<std::optional<DateOrder>> dateOrderNamed(const std::string& text) {
    std::string key;
    for (const char c : text) {
        if (c != '-' && c != '_') key += char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (key == "dayfirst" || key == "dmy") return DateOrder::dayFirst;
    if (key == "monthfirst" || key == "mdy") return DateOrder::monthFirst;
    if (key == "ambiguous" || key == "auto") return std::optional<DateOrder>();
    return std::nullopt;
}

}  // namespace

std::optional<SortRequest> RowSelectionOptions::sort() const {
    if (!sortColumn) return std::nullopt;
    return SortRequest{*sortColumn, descending, kind, dateOrder};
}

std::optional<SearchRequest> RowSelectionOptions::search() const {
    if (!query) return std::nullopt;
    return SearchRequest{*query, searchColumns, exact, invert};
}

void addRowSelectionOptions(CLI::App& command, RowSelectionOptions& options, const std::string& searchColumnOption) {
    auto* sort = command.add_option("--sort", options.sortColumn,
                                    "Take the rows ordered by this column (its header name or its position from 1)");
    command.add_flag("--descending", options.descending, "With --sort: largest first (missing values still come last)")
        ->needs(sort);
    command.add_option("--kind", options.kind,
                       "With --sort: compare as text, number, date or boolean (default: inferred from the column)")
        ->needs(sort);
    command.add_option("--date-order", options.dateOrder,
                       "With --sort: how to read dates like 03/04/2024: dayFirst (dmy), monthFirst (mdy), or "
                       "ambiguous to infer it (the default)")
        ->needs(sort);
    auto* search = command.add_option("--search", options.query,
                                      "Take only the rows that hold this text, in any letter case (after --sort, in "
                                      "its order)");
    command.add_option(searchColumnOption, options.searchColumns,
                       "With --search: look only in this column (its header name or its position from 1); may "
                       "be repeated")
        ->needs(search);
    command.add_flag("--exact", options.exact, "With --search: the whole field is the text (in any letter case)")
        ->needs(search);
    command.add_flag("--invert", options.invert, "With --search: take the rows that do not match instead")
        ->needs(search);
}

bool checkSortRequest(const SortRequest& request) {
    if (request.kind && !kindNamed(*request.kind)) {
        std::cerr << "ruvel: --kind takes text, number, date or boolean, not \"" << *request.kind << "\"\n";
        return false;
    }
    if (request.dateOrder && !dateOrderNamed(*request.dateOrder)) {
        std::cerr << "ruvel: --date-order takes dayFirst (or dmy), monthFirst (or mdy) or ambiguous, not \"" << *request.dateOrder
                  << "\"\n";
        return false;
    }
    return true;
}

bool resolveSelection(const std::vector<std::string>& names, const std::optional<SortRequest>& sort,
                      const std::optional<SearchRequest>& search, RowSelection& selection) {
    if (sort) {
        if (!checkSortRequest(*sort)) return false;
        const auto column = columnArgument(sort->column, names, "COLUMN");
        if (!column) return false;
        RowSort rowSort;
        rowSort.column = *column;
        rowSort.ascending = !sort->descending;
        if (sort->kind) rowSort.type = kindNamed(*sort->kind);
        // "ambiguous" leaves the order to the column's kind.
        if (sort->dateOrder) rowSort.dateOrder = *dateOrderNamed(*sort->dateOrder);
        selection.sort = rowSort;
    }
    if (search) {
        RowSearch rowSearch{.query = search->query, .exact = search->exact, .invert = search->invert};
        for (const auto& argument : search->columns) {
            const auto column = columnArgument(argument, names, "--column");
            if (!column) return false;
            rowSearch.columns.push_back(*column);
        }
        selection.search = rowSearch;
    }
    return true;
}

}  // namespace ruvel::cli
