#include "operations/quantile_sketch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ruvel {

QuantileSketch::QuantileSketch(std::int64_t exactLimit, std::int64_t k)
    : exactLimit_(std::max<std::int64_t>(exactLimit, 0)), k_(std::max<std::int64_t>(k, 8)) {}

void QuantileSketch::add(double x) {
    if (std::isnan(x)) return;
    ++count_;
    if (levels_.empty()) {
        exact_.push_back(x);
        if (static_cast<std::int64_t>(exact_.size()) > exactLimit_) startSketch();
        return;
    }
    insert(x);
}

void QuantileSketch::startSketch() {
    addLevel();
    std::vector<double> numbers;
    numbers.swap(exact_);
    for (const double x : numbers) insert(x);
}

void QuantileSketch::insert(double x) {
    levels_[0].push_back(x);
    if (++held_ > room_) compress();
}

// The top level holds k numbers; each level below two thirds of the one above, at least 2. The
// capacities change only with the number of levels, so they are worked out here, once per level
// added, rather than at every compaction.
void QuantileSketch::addLevel() {
    levels_.emplace_back();
    capacities_.resize(levels_.size());
    room_ = 0;
    for (std::size_t h = 0; h < levels_.size(); ++h) {
        const auto depth = static_cast<double>(levels_.size() - 1 - h);
        capacities_[h] = std::max<std::int64_t>(
            2, static_cast<std::int64_t>(std::ceil(static_cast<double>(k_) * std::pow(2.0 / 3.0, depth))));
        room_ += capacities_[h];
    }
}

std::int64_t QuantileSketch::capacity(std::size_t level) const { return capacities_[level]; }

// Compacts the lowest level that is over its capacity: sorted, every other number of it goes up a
// level (standing for twice as many), the rest are dropped.
void QuantileSketch::compress() {
    for (std::size_t h = 0; h < levels_.size(); ++h) {
        if (static_cast<std::int64_t>(levels_[h].size()) < capacity(h)) continue;
        if (h + 1 == levels_.size()) addLevel();
        auto& level = levels_[h];
        std::sort(level.begin(), level.end());
        // An odd number leaves its largest where it is.
        const std::size_t paired = level.size() & ~std::size_t{1};
        const std::size_t offset = (coin_++ & 1);
        auto& above = levels_[h + 1];
        for (std::size_t i = offset; i < paired; i += 2) above.push_back(level[i]);
        level.erase(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(paired));
        held_ -= static_cast<std::int64_t>(paired / 2);
        return;
    }
}

void QuantileSketch::merge(const QuantileSketch& other) {
    if (other.levels_.empty()) {
        for (const double x : other.exact_) add(x);
        return;
    }
    if (levels_.empty()) startSketch();
    count_ += other.count_;
    while (levels_.size() < other.levels_.size()) addLevel();
    for (std::size_t h = 0; h < other.levels_.size(); ++h) {
        levels_[h].insert(levels_[h].end(), other.levels_[h].begin(), other.levels_[h].end());
        held_ += static_cast<std::int64_t>(other.levels_[h].size());
    }
    while (held_ > room_) compress();
}

double QuantileSketch::quantile(double q) const {
    q = std::clamp(q, 0.0, 1.0);
    if (levels_.empty()) {
        if (exact_.empty()) return 0;
        std::vector<double> sorted = exact_;
        const double at = q * static_cast<double>(sorted.size() - 1);
        const auto below = static_cast<std::size_t>(std::floor(at));
        const auto above = std::min(below + 1, sorted.size() - 1);
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(below), sorted.end());
        const double low = sorted[below];
        if (above == below || at == static_cast<double>(below)) return low;
        const double high = *std::min_element(sorted.begin() + static_cast<std::ptrdiff_t>(below) + 1, sorted.end());
        if (low == high) return low;
        return low + (high - low) * (at - static_cast<double>(below));
    }
    std::vector<std::pair<double, std::int64_t>> weighted;
    std::int64_t total = 0;
    for (std::size_t h = 0; h < levels_.size(); ++h) {
        for (const double x : levels_[h]) weighted.emplace_back(x, std::int64_t{1} << h);
        total += static_cast<std::int64_t>(levels_[h].size()) << h;
    }
    std::sort(weighted.begin(), weighted.end());
    const double target = q * static_cast<double>(total);
    std::int64_t seen = 0;
    for (const auto& [x, weight] : weighted) {
        seen += weight;
        if (static_cast<double>(seen) >= target) return x;
    }
    return weighted.back().first;
}

}  // namespace ruvel
