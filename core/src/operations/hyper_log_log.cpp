#include "operations/hyper_log_log.hpp"

#include <cmath>

namespace ruvel {

std::int64_t HyperLogLog::estimate() const {
    constexpr double m = static_cast<double>(registerCount);
    double sum = 0;
    std::int64_t zeros = 0;
    for (const auto r : registers_) {
        sum += std::ldexp(1.0, -static_cast<int>(r));
        if (r == 0) ++zeros;
    }
    double e = (0.7213 / (1 + 1.079 / m)) * m * m / sum;
    // Small counts leave many registers empty; counting those is the better estimate there.
    if (e <= 2.5 * m && zeros > 0) e = m * std::log(m / static_cast<double>(zeros));
    return std::llround(e);
}

}  // namespace ruvel
