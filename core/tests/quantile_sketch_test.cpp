// The quantiles of a column's numbers: exact below the limit, as spreadsheets interpolate them;
// estimated beyond it within the sketch's rank error, the same however the numbers are split and
// merged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "operations/quantile_sketch.hpp"

namespace {

using ruvel::QuantileSketch;

// The share of `sorted` below `x`.
double rankOf(const std::vector<double>& sorted, double x) {
    return static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin()) /
           static_cast<double>(sorted.size());
}

TEST(QuantileSketch, ExactBelowTheLimit) {
    struct Case {
        std::vector<double> numbers;
        double q1, median, q3;
    };
    const Case cases[] = {
        {{7}, 7, 7, 7},
        {{1, 2, 3, 4}, 1.75, 2.5, 3.25},
        {{5, 1, 4, 2, 3}, 2, 3, 4},
        {{-1, -1, 10}, -1, -1, 4.5},
    };
    for (const auto& c : cases) {
        QuantileSketch sketch(100);
        for (const double x : c.numbers) sketch.add(x);
        EXPECT_TRUE(sketch.isExact());
        EXPECT_DOUBLE_EQ(sketch.quantile(0.25), c.q1);
        EXPECT_DOUBLE_EQ(sketch.quantile(0.5), c.median);
        EXPECT_DOUBLE_EQ(sketch.quantile(0.75), c.q3);
    }
    QuantileSketch none(100);
    EXPECT_EQ(none.quantile(0.5), 0);
    none.add(std::nan(""));
    EXPECT_EQ(none.count(), 0);
}

TEST(QuantileSketch, EstimatesBeyondTheLimitAndMerges) {
    std::mt19937_64 random(11);
    std::lognormal_distribution<double> skewed(3, 1.5);
    std::vector<double> numbers(400'000);
    for (auto& x : numbers) x = std::floor(skewed(random));
    // Some sorted runs as well, as a file sorted by the column would give.
    std::sort(numbers.begin() + 100'000, numbers.begin() + 200'000);
    QuantileSketch whole(1000), first(1000), second(1000);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        whole.add(numbers[i]);
        (i < numbers.size() / 3 ? first : second).add(numbers[i]);
    }
    first.merge(second);
    std::vector<double> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    for (const auto* sketch : {&whole, &first}) {
        EXPECT_FALSE(sketch->isExact());
        EXPECT_EQ(sketch->count(), 400'000);
        for (const double q : {0.01, 0.25, 0.5, 0.75, 0.99}) {
            const double x = sketch->quantile(q);
            // Within 2 % of the ranks: the value's rank range holds q give or take that.
            const double below = rankOf(sorted, x);
            const double upTo = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), x) - sorted.begin()) /
                                static_cast<double>(sorted.size());
            EXPECT_LE(below, q + 0.02) << q;
            EXPECT_GE(upTo, q - 0.02) << q;
        }
    }
    // The same numbers in the same order give the same estimates.
    QuantileSketch again(1000);
    for (const double x : numbers) again.add(x);
    EXPECT_EQ(again.quantile(0.5), whole.quantile(0.5));
}

}  // namespace
