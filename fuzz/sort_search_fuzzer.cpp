// Sorting and searching against their plain references, on arbitrary files: RowSorter::sort
// against std::stable_sort with the row comparators as stated, in both directions and for every
// column kind; the row filter (whole-text search with each vector kernel, and the plain record by
// record filter) against asking the matcher about every entry, with and without a row order.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "operations/operations_internal.hpp"
#include "ruvel/operations.hpp"

using namespace ruvel;
using ruvel::fuzzing::FuzzInput;

namespace {

const std::function<bool()> never = [] { return false; };
const std::function<void(double)> ignore = [](double) {};

// A query: a piece of the text (where a match is likely) or a few tricky characters, its ASCII
// letters' case possibly flipped.
std::string chosenQuery(FuzzInput& input) {
    static const std::string_view tricky[] = {"\xE2\x84\xAA" /* KELVIN SIGN */, "ss", "\xC3\x9F" /* sharp s */,
                                              "\"", "\xC3\xA9", "K", "\xEF\xAC\x80" /* ff ligature */, ","};
    std::string query;
    const std::string_view text = input.restText();
    if (input.flag() && !text.empty()) {
        const std::size_t at = input.below(text.size());
        query = std::string(text.substr(at, 1 + input.below(6)));
    } else {
        for (std::size_t k = 1 + input.below(3); k > 0; --k) query += tricky[input.below(std::size(tricky))];
    }
    if (input.flag()) {
        for (auto& c : query) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
        }
    }
    return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const bool ascending = input.flag();
    const std::int64_t maxRows = input.below(8) == 0 ? static_cast<std::int64_t>(input.below(4)) : RowOrder::maxRows;
    const std::string query = chosenQuery(input);
    const bool everyColumn = input.flag();
    const std::size_t columnChoice = input.below(8);
    const DataRows rows = fuzzing::openRows(input);
    const std::int64_t column = static_cast<std::int64_t>(columnChoice % static_cast<std::size_t>(
                                                              rows.table()->columnCount() + 1));
    const ColumnKind kind = fuzzing::chosenKind(input, rows, column);

    const auto sorted = RowSorter::sort(rows, column, kind, ascending, maxRows, never, ignore);
    const auto reference = operations::stableSortReference(rows, column, kind, ascending, maxRows, never, ignore);
    RUVEL_FUZZ_CHECK(sorted == reference);
    RUVEL_FUZZ_CHECK(sorted.has_value() == (rows.count() <= maxRows));
    if (sorted) {
        std::vector<std::int32_t> positions = *sorted;
        std::sort(positions.begin(), positions.end());
        std::vector<std::int32_t> all(static_cast<std::size_t>(rows.count()));
        std::iota(all.begin(), all.end(), 0);
        RUVEL_FUZZ_CHECK(positions == all);
    }

    // Whole fields, inverted rows and a second column, when the input has bytes left to ask.
    const auto rule = input.flag() ? MatchRule::equals : MatchRule::contains;
    const bool inverted = input.flag();
    std::vector<std::int64_t> columns;
    if (!everyColumn) columns.push_back(column);
    if (!everyColumn && input.flag()) columns.push_back(static_cast<std::int64_t>(input.below(5)) - 1);
    const RowMatcher matcher(query, columns, rule, inverted);
    for (const auto& order : {std::optional<std::vector<std::int32_t>>(), sorted}) {
        if (order && !sorted) continue;
        // Asking the matcher about every entry defines the answer.
        std::optional<std::vector<std::int32_t>> expected;
        const std::int64_t entries = order ? static_cast<std::int64_t>(order->size()) : rows.count();
        if (entries <= maxRows) {
            expected.emplace();
            for (std::int64_t i = 0; i < entries; ++i) {
                const std::int64_t row = order ? (*order)[static_cast<std::size_t>(i)] : i;
                if (matcher.matches(rows, row)) expected->push_back(static_cast<std::int32_t>(i));
            }
        }
        RUVEL_FUZZ_CHECK(RowFilter::matchingPositions(rows, order, matcher, maxRows, never, ignore) == expected);
        RUVEL_FUZZ_CHECK(operations::plainMatchingPositions(rows, order, matcher, maxRows, never, ignore) == expected);
        for (const auto& kernel : kernels::searchImplementations()) {
            if (!kernel.runsOn(kernels::cpu())) continue;
            RUVEL_FUZZ_CHECK(operations::matchingPositionsWith(kernel, rows, order, matcher, maxRows, never, ignore) ==
                             expected);
        }
        const auto filtered = RowFilter::filter(rows, order, matcher, maxRows, never, ignore);
        RUVEL_FUZZ_CHECK(filtered.has_value() == expected.has_value());
        if (filtered) {
            std::vector<std::int32_t> rowsOfExpected;
            for (const auto i : *expected) rowsOfExpected.push_back(order ? (*order)[static_cast<std::size_t>(i)] : i);
            RUVEL_FUZZ_CHECK(*filtered == rowsOfExpected);
        }
    }
    return 0;
}
