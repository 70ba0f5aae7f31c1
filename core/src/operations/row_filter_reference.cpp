// The plain definition of row filtering: each entry in turn, its record's raw bytes tested first,
// then its fields. RowFilter::matchingPositions must give the same answer on every input.

#include <algorithm>

#include "operations/operations_internal.hpp"

namespace ruvel::operations {

std::optional<std::vector<std::int32_t>> plainMatchingPositions(const DataRows& rows,
                                                                const std::optional<std::vector<std::int32_t>>& order,
                                                                const RowMatcher& matcher, std::int64_t maxRows,
                                                                const std::function<bool()>& isCancelled,
                                                                const std::function<void(double)>& progress) {
    const std::int64_t n = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    if (n > std::min(maxRows, RowOrder::maxRows)) return std::nullopt;
    std::vector<std::int32_t> result;
    if (n == 0) {
        progress(1.0);
        return result;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if ((i & 0x7FFF) == 0) {
            if (isCancelled()) return std::nullopt;
            progress(static_cast<double>(i) / static_cast<double>(n));
        }
        const std::int64_t p = order ? (*order)[static_cast<std::size_t>(i)] : i;
        if (p < 0 || p >= rows.count()) continue;
        if (matcher.matches(rows, p)) result.push_back(static_cast<std::int32_t>(i));
    }
    progress(1.0);
    return result;
}

}  // namespace ruvel::operations
