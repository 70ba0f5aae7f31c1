#include "row_selection.hpp"

#include <iostream>

#include "column_argument.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

std::optional<ColumnType> kindNamed(const std::string& text) {
    if (text == "text") return ColumnType::text;
    if (text == "number") return ColumnType::number;
    if (text == "date") return ColumnType::date;
    if (text == "boolean") return ColumnType::boolean;
    return std::nullopt;
}

std::optional<std::optional<DateOrder>> dateOrderNamed(const std::string& text) {
    if (text == "dayFirst") return DateOrder::dayFirst;
    if (text == "monthFirst") return DateOrder::monthFirst;
    if (text == "ambiguous") return std::optional<DateOrder>();
    return std::nullopt;
}

// "Sorting… 45%" for a fraction of one phase.
std::function<void(double)> reporting(ProgressLine& line, const char* label) {
    return [&line, label](double fraction) {
        line.update(std::string(label) + "\u2026 " + std::to_string(static_cast<int>(fraction * 100)) + "%");
    };
}

}  // namespace

ColumnKind sampledKind(const DataRows& rows, std::int64_t column) {
    const std::int64_t count = rows.count();
    const std::int64_t taken = std::min(count, spreadSampleRows);
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(taken));
    for (std::int64_t i = 0; i < taken; ++i) texts.push_back(rows.field(i * count / taken, column));
    const auto kind = TypeInference::infer(texts);
    return kind.type == ColumnType::empty ? ColumnKind::text : kind;
}

bool checkSortRequest(const SortRequest& request) {
    if (request.kind && !kindNamed(*request.kind)) {
        std::cerr << "ruvel: --kind takes text, number, date or boolean, not \"" << *request.kind << "\"\n";
        return false;
    }
    if (request.dateOrder && !dateOrderNamed(*request.dateOrder)) {
        std::cerr << "ruvel: --date-order takes dayFirst, monthFirst or ambiguous, not \"" << *request.dateOrder
                  << "\"\n";
        return false;
    }
    return true;
}

Selection selectRows(const DataRows& rows, const std::vector<std::string>& names,
                     const std::optional<SortRequest>& sort, const std::optional<SearchRequest>& search,
                     const std::function<bool()>& isCancelled, std::int64_t workSize,
                     std::vector<std::int32_t>& positions) {
    std::optional<std::int64_t> sortColumn;
    std::optional<std::int64_t> searchColumn;
    if (sort) {
        if (!checkSortRequest(*sort)) return Selection::badUsage;
        sortColumn = columnArgument(sort->column, names, "COLUMN");
        if (!sortColumn) return Selection::badUsage;
    }
    if (search && search->column) {
        searchColumn = columnArgument(*search->column, names, "--column");
        if (!searchColumn) return Selection::badUsage;
    }

    std::optional<std::vector<std::int32_t>> order;
    if (sort) {
        // The kind: as asked, else inferred; a date order as asked, else the sample's.
        ColumnKind kind = sampledKind(rows, *sortColumn);
        if (sort->kind) {
            const auto type = *kindNamed(*sort->kind);
            if (type != kind.type) kind = ColumnKind(type, DateOrder::monthFirst);
        }
        if (sort->dateOrder) {
            if (const auto order = *dateOrderNamed(*sort->dateOrder)) kind.dateOrder = *order;
        }
        ProgressLine line(workSize);
        order = RowSorter::sort(rows, *sortColumn, kind, !sort->descending, RowOrder::maxRows, isCancelled,
                                reporting(line, "Sorting"));
        if (!order) return isCancelled() ? Selection::cancelled : Selection::tooManyRows;
    }
    if (search) {
        ProgressLine line(workSize);
        auto found = RowFilter::filter(rows, order, RowMatcher(search->query, searchColumn), RowOrder::maxRows,
                                       isCancelled, reporting(line, "Searching"));
        if (!found) return isCancelled() ? Selection::cancelled : Selection::tooManyRows;
        positions = std::move(*found);
        return Selection::done;
    }
    if (order) {
        positions = std::move(*order);
        return Selection::done;
    }
    positions.resize(static_cast<std::size_t>(std::min(rows.count(), RowOrder::maxRows)));
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int32_t>(i);
    return Selection::done;
}

}  // namespace ruvel::cli
