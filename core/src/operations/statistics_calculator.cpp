#include <algorithm>
#include <memory>

#include "operations/statistics_accumulator.hpp"
#include "ruvel/operations.hpp"

namespace ruvel::StatisticsCalculator {
namespace {

// Cancellation and progress are looked at once per this many entries.
constexpr std::int64_t pollInterval = 32768;

// Visits the entries of a pass, the rows in position order or the positions of `order`, handing
// each valid position to `visit`; polls and reports progress before every pollInterval-th entry.
// False when cancelled.
template <class Visit>
bool visitRows(const DataRows& rows, const std::optional<std::vector<std::int32_t>>& order,
               const std::function<bool()>& isCancelled, const std::function<void(double)>& progress,
               Visit&& visit) {
    const std::int64_t n = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % pollInterval == 0) {
            if (isCancelled && isCancelled()) return false;
            if (progress) progress(static_cast<double>(i) / static_cast<double>(n));
        }
        const std::int64_t p = order ? (*order)[static_cast<std::size_t>(i)] : i;
        if (p < 0 || p >= rows.count()) continue;
        visit(p);
    }
    if (progress) progress(1.0);
    return true;
}

}  // namespace

std::optional<ColumnStatistics> compute(const DataRows& rows, std::int64_t column, ColumnKind kind,
                                        const std::optional<std::vector<std::int32_t>>& order,
                                        const std::function<bool()>& isCancelled,
                                        const std::function<void(double)>& progress) {
    StatisticsAccumulator accumulator(kind);
    const bool done = visitRows(rows, order, isCancelled, progress, [&](std::int64_t p) {
        accumulator.add(rows.field(p, column));
    });
    if (!done) return std::nullopt;
    return accumulator.result();
}

std::optional<std::vector<ColumnStatistics>> computeColumns(const DataRows& rows,
                                                            std::span<const std::int64_t> columns,
                                                            std::span<const ColumnKind> kinds,
                                                            const std::optional<std::vector<std::int32_t>>& order,
                                                            const std::function<bool()>& isCancelled,
                                                            const std::function<void(double)>& progress) {
    if (kinds.size() != columns.size()) return std::nullopt;
    std::vector<std::unique_ptr<StatisticsAccumulator>> accumulators;
    accumulators.reserve(columns.size());
    for (const auto kind : kinds) accumulators.push_back(std::make_unique<StatisticsAccumulator>(kind));

    // The wanted fields in field order: (column, accumulator) pairs, negative columns left out
    // since such a column is empty in every row.
    std::vector<std::pair<std::int64_t, StatisticsAccumulator*>> wanted;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (columns[k] >= 0) wanted.emplace_back(columns[k], accumulators[k].get());
    }
    std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto& source = *rows.table()->source();
    const std::uint8_t delimiter = source.delimiterByte();
    const CSVEncoding encoding = source.decodeEncoding();
    std::vector<StatisticsAccumulator*> alwaysEmpty;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (columns[k] < 0) alwaysEmpty.push_back(accumulators[k].get());
    }
    const std::int64_t firstWanted = wanted.empty() ? 0 : wanted.front().first;

    // One field callback for the whole pass, so that no row pays for wrapping it.
    std::vector<std::uint8_t> scratch;
    std::string text;
    std::size_t next = 0;
    std::int64_t field = 0;
    const std::function<bool(ByteView)> takeField = [&](ByteView bytes) {
        text = bytes.empty() ? std::string() : decode(encoding, bytes);
        while (next < wanted.size() && wanted[next].first == field) wanted[next++].second->add(text);
        ++field;
        return next < wanted.size();
    };
    const bool done = visitRows(rows, order, isCancelled, progress, [&](std::int64_t p) {
        for (auto* accumulator : alwaysEmpty) accumulator->add({});
        if (wanted.empty()) return;
        next = 0;
        field = firstWanted;
        RecordParser::forEachField(rows.raw(p), delimiter, scratch, firstWanted, takeField);
        // Columns beyond the row's last field are empty in it.
        for (; next < wanted.size(); ++next) wanted[next].second->add({});
    });
    if (!done) return std::nullopt;
    std::vector<ColumnStatistics> result;
    result.reserve(accumulators.size());
    for (const auto& accumulator : accumulators) result.push_back(accumulator->result());
    return result;
}

}  // namespace ruvel::StatisticsCalculator
