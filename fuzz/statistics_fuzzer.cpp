// Column statistics against a plain recount, on arbitrary files: rows, empty values, distinct
// values (by their canonical form), the most frequent values and their counts, the numeric summary
// and the earliest and latest dates; over all rows or over a row order with repeated and
// out-of-range positions; and several columns in one pass against one column at a time.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "ruvel/operations.hpp"
#include "ruvel/platform/unicode.hpp"

using namespace ruvel;
using ruvel::fuzzing::FuzzInput;

namespace {

// Since this always answers false, the calculator has no reason to give up, and the checks below
// insist on a result.
const std::function<bool()> never = [] { return false; };
const std::function<void(double)> ignore = [](double) {};

void checkColumn(const ColumnStatistics& statistics, const DataRows& rows, std::int64_t column, ColumnKind kind,
                 const std::optional<std::vector<std::int32_t>>& order) {
    std::int64_t counted = 0, empty = 0;
    std::map<std::string, std::int64_t> counts;  // by canonical (NFC) form
    std::int64_t numbers = 0;
    double min = 0, max = 0, sum = 0, magnitude = 0;
    std::optional<std::pair<double, std::string>> earliest, latest;
    const std::int64_t entries = order ? static_cast<std::int64_t>(order->size()) : rows.count();
    for (std::int64_t i = 0; i < entries; ++i) {
        const std::int64_t row = order ? (*order)[static_cast<std::size_t>(i)] : i;
        if (row < 0 || row >= rows.count()) continue;
        ++counted;
        const std::string text = rows.field(row, column);
        if (fuzzing::isBlankOrNull(text)) {
            ++empty;
            continue;
        }
        ++counts[unicode::normalizedNFC(text)];
        const std::string trimmed(unicode::trimmingSpaces(text));
        if (kind.type == ColumnType::number) {
            if (const auto x = ValueParser::number(trimmed)) {
                min = numbers == 0 ? *x : std::min(min, *x);
                max = numbers == 0 ? *x : std::max(max, *x);
                sum += *x;
                magnitude += std::fabs(*x);
                ++numbers;
            }
        } else if (kind.type == ColumnType::date) {
            if (const auto v = ValueParser::date(trimmed, kind.dateOrder)) {
                if (!earliest || *v < earliest->first) earliest.emplace(*v, trimmed);
                if (!latest || *v > latest->first) latest.emplace(*v, trimmed);
            }
        }
    }

    RUVEL_FUZZ_CHECK(statistics.rows == counted && statistics.empty == empty);
    RUVEL_FUZZ_CHECK(!statistics.distinctIsEstimate && !statistics.topValuesAreEstimate);
    RUVEL_FUZZ_CHECK(statistics.distinct == static_cast<std::int64_t>(counts.size()));
    RUVEL_FUZZ_CHECK(statistics.topValues.size() == std::min<std::size_t>(5, counts.size()));
    for (std::size_t k = 0; k < statistics.topValues.size(); ++k) {
        const auto& top = statistics.topValues[k];
        const auto found = counts.find(unicode::normalizedNFC(top.value));
        RUVEL_FUZZ_CHECK(found != counts.end() && found->second == top.count);
        if (k > 0) RUVEL_FUZZ_CHECK(statistics.topValues[k - 1].count >= top.count);
    }
    if (!statistics.topValues.empty()) {
        // Nothing left out is more frequent than the least frequent value shown.
        std::vector<std::int64_t> frequencies;
        for (const auto& [key, count] : counts) frequencies.push_back(count);
        std::sort(frequencies.rbegin(), frequencies.rend());
        for (std::size_t k = 0; k < statistics.topValues.size(); ++k) {
            RUVEL_FUZZ_CHECK(statistics.topValues[k].count == frequencies[k]);
        }
    }

    RUVEL_FUZZ_CHECK(statistics.numeric.has_value() == (numbers > 0));
    if (statistics.numeric) {
        const auto& numeric = *statistics.numeric;
        RUVEL_FUZZ_CHECK(numeric.count == numbers);
        RUVEL_FUZZ_CHECK(numeric.min == min && numeric.max == max);
        if (std::isfinite(magnitude)) {
            RUVEL_FUZZ_CHECK(std::fabs(numeric.sum - sum) <= 1e-9 * magnitude);
        }
        RUVEL_FUZZ_CHECK(numeric.fractionDigits >= 0 && numeric.fractionDigits <= 6);
        // The quartiles lie in order within the range (NaN aside, which no number parses to).
        RUVEL_FUZZ_CHECK(!(numeric.lowerQuartile < numeric.min) && !(numeric.median < numeric.lowerQuartile) &&
                         !(numeric.upperQuartile < numeric.median) && !(numeric.max < numeric.upperQuartile));
    }
    RUVEL_FUZZ_CHECK(statistics.dates.has_value() == earliest.has_value());
    if (statistics.dates) {
        RUVEL_FUZZ_CHECK(statistics.dates->count == counted - empty);
        RUVEL_FUZZ_CHECK(statistics.dates->earliest == earliest->second && statistics.dates->latest == latest->second);
    }
}

// Equal statistics, where a sum that overflowed to NaN equals NaN.
bool same(ColumnStatistics a, ColumnStatistics b) {
    // NaN is unequal to itself, so equal results would compare as different. Both arguments are
    // copies, so the caller's statistics keep their sums.
    if (a.numeric && b.numeric && std::isnan(a.numeric->sum) && std::isnan(b.numeric->sum)) {
        a.numeric->sum = b.numeric->sum = 0;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    // A row order of up to 16 positions, some repeated and some outside the rows.
    std::optional<std::vector<std::int32_t>> order;
    if (input.flag()) {
        order.emplace();
        // Up to 16 positions from -4 to 35. An order that stays empty is not the same as no order:
        // it selects no rows, while no order selects them all.
        for (std::size_t k = input.below(17); k > 0; --k) order->push_back(static_cast<std::int32_t>(input.below(40)) - 4);
    }
    const std::size_t columnChoices[] = {input.below(8), input.below(8), input.below(8)};
    const DataRows rows = fuzzing::openRows(input);
    std::vector<std::int64_t> columns;
    std::vector<ColumnKind> kinds;
    for (const auto choice : columnChoices) {
        // The extra 1 lets the choice fall just past the last column, as 7 does with 3 columns,
        // where it gives 3. It also avoids a division by zero when there are no columns. The same
        // column can be chosen more than once.
        const auto column = static_cast<std::int64_t>(choice % static_cast<std::size_t>(rows.table()->columnCount() + 1));
        columns.push_back(column);
        kinds.push_back(fuzzing::chosenKind(input, rows, column));
    }

    const auto together = StatisticsCalculator::computeColumns(rows, columns, kinds, order, never, ignore);
    RUVEL_FUZZ_CHECK(together && together->size() == columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const auto alone = StatisticsCalculator::compute(rows, columns[k], kinds[k], order, never, ignore);
        // Both ways must agree, so the recount of the single result on the next line vouches for
        // the joint one as well.
        RUVEL_FUZZ_CHECK(alone && same(*alone, (*together)[k]));
        checkColumn(*alone, rows, columns[k], kinds[k], order);
    }
    return 0;
}
