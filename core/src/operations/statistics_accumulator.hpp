#pragma once
// The working state of one column's statistics, fed the field texts of the examined rows in
// visiting order. Whatever their number, it holds the capped value counts, one distinct-count
// estimator, the numeric accumulators and the earliest and latest date: nothing per row.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/hyper_log_log.hpp"
#include "operations/quantile_sketch.hpp"
#include "operations/value_counter.hpp"
#include "ruvel/operations.hpp"

namespace ruvel {

class StatisticsAccumulator {
public:
    // Texts are best given in batches of about this many: the counts of a batch's values are
    // looked up with their memory already on its way, instead of one cache miss after another.
    static constexpr std::size_t batchSize = 256;

    explicit StatisticsAccumulator(ColumnKind kind);

    // Takes the texts of the next examined rows, untrimmed, in visiting order.
    void add(std::span<const std::string_view> texts);
    void add(std::string_view text) { add(std::span<const std::string_view>(&text, 1)); }
    // The statistics of the texts added so far, with `topValues` most frequent values.
    ColumnStatistics result(std::size_t topValues = StatisticsCalculator::topValueCount) const;

private:
    // A non-blank value of the batch being taken.
    struct Value {
        std::string_view text;     // as read
        std::string_view trimmed;  // without surrounding spaces and tabs
        std::uint64_t textHash = 0;
        std::uint64_t keyHash = 0;   // of its canonical form
        std::size_t normalized = 0;  // 1 + index in normalized_ when not ASCII
    };
    void take(const Value& value);

    ColumnKind kind_;
    std::int64_t rows_ = 0;
    std::int64_t empty_ = 0;
    ValueCounter counts_;
    HyperLogLog estimator_;

    std::int64_t numbers_ = 0;
    double min_ = std::numeric_limits<double>::infinity();
    double max_ = -std::numeric_limits<double>::infinity();
    double sum_ = 0;
    double compensation_ = 0;
    std::int64_t fractionDigits_ = 0;
    QuantileSketch quantiles_{StatisticsCalculator::exactDistinctLimit};

    std::optional<std::pair<double, std::string>> earliest_;
    std::optional<std::pair<double, std::string>> latest_;

    // Scratch of one batch, kept for its capacity.
    std::vector<Value> values_;
    std::vector<std::string> normalized_;
    std::vector<std::uint64_t> hashes_;
};

}  // namespace ruvel
