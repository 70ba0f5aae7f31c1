// The plain definition of the row sort: one key per row from the row's field text, then
// std::stable_sort with the comparators exactly as stated. RowSorter::sort must give the same
// order on every input.

#include <algorithm>
#include <cmath>

#include "ruvel/platform/unicode.hpp"
#include "operations/operations_internal.hpp"

namespace ruvel::operations {
namespace {

// Sorts a vector of row positions with comparators that look up each row's key in a side vector:
// doubles for number, date and boolean columns, lower-cased text for the rest. Keys are pushed in
// row order, one per row, so a position is also the index of its key. Rows without a value come
// last in both directions, and ties fall back to position.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::vector<std::int32_t>> stableSortReference(const DataRows& rows, std::int64_t column,
                                                             ColumnKind kind, bool ascending, std::int64_t maxRows,
                                                             const std::function<bool()>& isCancelled,
                                                             const std::function<void(double)>& progress) {
    const std::int64_t n = rows.count();
    if (n > std::min(maxRows, RowOrder::maxRows)) return std::nullopt;
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);

    const bool numeric = kind.type == ColumnType::number || kind.type == ColumnType::date ||
                         kind.type == ColumnType::boolean;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    for (std::int64_t k = 0; k < n; ++k) {
        if ((k & 0x7FFF) == 0) {
            if (isCancelled()) return std::nullopt;
            progress(0.85 * static_cast<double>(k) / static_cast<double>(n));
        }
        const std::string t = rows.field(k, column);
        if (!numeric) {
            texts.push_back(unicode::lowercased(t));
            continue;
        }
        std::optional<double> value;
        if (kind.type == ColumnType::date) {
            value = ValueParser::date(t, kind.dateOrder);
        } else if (kind.type == ColumnType::number) {
            value = ValueParser::number(t, kind.numberStyle);
        } else if (const auto truth = ValueParser::boolean(unicode::trimmingSpaces(t))) {
            value = *truth ? 1.0 : 0.0;
        }
        numbers.push_back(value.value_or(std::nan("")));
    }

    if (numeric) {
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const double x = numbers[a];
            const double y = numbers[b];
            if (!std::isnan(x) && std::isnan(y)) return true;
            if (std::isnan(x) && !std::isnan(y)) return false;
            if (std::isnan(x) && std::isnan(y)) return a < b;
            if (x == y) return a < b;
            return ascending ? x < y : x > y;
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const auto& u = texts[a];
            const auto& v = texts[b];
            if (!u.empty() && v.empty()) return true;
            if (u.empty() && !v.empty()) return false;
            if (u.empty() && v.empty()) return a < b;
            const int c = NaturalOrder::compare(bytesOf(u), bytesOf(v));
            if (c == 0) return a < b;
            return ascending ? c < 0 : c > 0;
        });
    }

    if (isCancelled()) return std::nullopt;
    progress(1.0);
    return order;
}

}  // namespace ruvel::operations
