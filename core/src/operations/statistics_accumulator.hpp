#pragma once
// The working state of one column's statistics, fed one field text at a time in visiting order.
// Whatever the number of texts, it holds the capped value counts, one distinct-count estimator,
// the numeric accumulators and the earliest and latest date: nothing per row.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "operations/hyper_log_log.hpp"
#include "operations/value_counter.hpp"
#include "ruvel/operations.hpp"

namespace ruvel {

class StatisticsAccumulator {
public:
    explicit StatisticsAccumulator(ColumnKind kind);

    // Takes the text of one examined row, untrimmed.
    void add(std::string_view text);
    // The statistics of the texts added so far.
    ColumnStatistics result() const;

private:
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

    std::optional<std::pair<double, std::string>> earliest_;
    std::optional<std::pair<double, std::string>> latest_;
};

}  // namespace ruvel
