#include "operations/statistics_accumulator.hpp"

#include <algorithm>

#include "ruvel/platform/unicode.hpp"

namespace ruvel {
namespace {

constexpr std::int64_t mostFractionDigits = 6;

// The decimal places written in a number's text: the digits right after its last decimal mark (a
// full stop, or a comma for the decimal-comma style), unless it is in exponent notation. Nothing
// for a text without one.
std::optional<std::int64_t> writtenFractionDigits(std::string_view s, NumberStyle style) {
    if (s.find_first_of("eE") != std::string_view::npos) return std::nullopt;
    const auto stop = s.rfind(style == NumberStyle::decimalComma ? ',' : '.');
    if (stop == std::string_view::npos) return std::nullopt;
    std::int64_t digits = 0;
    for (std::size_t i = stop + 1; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
    return digits;
}

}  // namespace

StatisticsAccumulator::StatisticsAccumulator(ColumnKind kind)
    : kind_(kind), counts_(static_cast<std::size_t>(StatisticsCalculator::exactDistinctLimit)) {}

void StatisticsAccumulator::add(std::span<const std::string_view> texts) {
    values_.clear();
    normalized_.clear();
    for (const std::string_view t : texts) {
        ++rows_;
        // Most values neither start nor end with a space, a tab or a byte of a longer character,
        // and then trimming leaves them as they are.
        const auto first = static_cast<unsigned char>(t.empty() ? ' ' : t.front());
        const auto last = static_cast<unsigned char>(t.empty() ? ' ' : t.back());
        const bool plainEnds = first > ' ' && first < 0x80 && last > ' ' && last < 0x80;
        const std::string_view s = plainEnds ? t : unicode::trimmingSpaces(t);
        if (s.empty() || ValueParser::isNullToken(s)) {
            ++empty_;
            continue;
        }
        // The estimator takes the text as read; the counts take its canonical form, which for an
        // ASCII text is the text itself, so its hash serves both.
        Value value{t, s};
        bool isASCII = true;
        value.textHash = HyperLogLog::hash(t, isASCII);
        value.keyHash = value.textHash;
        if (!isASCII) {
            normalized_.push_back(unicode::normalizedNFC(t));
            value.normalized = normalized_.size();
            value.keyHash = HyperLogLog::hash(normalized_.back());
        }
        values_.push_back(value);
    }
    // The slots the batch's values are counted in are read before any of them is counted, in one
    // loop of independent reads, so that their cache misses overlap instead of following one
    // another.
    hashes_.clear();
    for (const auto& value : values_) hashes_.push_back(value.keyHash);
    counts_.touch(hashes_);
    for (const auto& value : values_) take(value);
}

void StatisticsAccumulator::take(const Value& value) {
    const std::string_view t = value.text;
    const std::string_view s = value.trimmed;
    estimator_.insertHash(value.textHash);
    counts_.count(t, value.normalized ? std::string_view(normalized_[value.normalized - 1]) : t, value.keyHash);

    switch (kind_.type) {
        case ColumnType::number: {
            const auto x = ValueParser::number(s, kind_.numberStyle);
            if (!x) break;
            ++numbers_;
            if (*x >= max_) max_ = *x;
            if (*x < min_) min_ = *x;
            // Kahan summation: the compensation carries the low-order bits each addition loses.
            const double y = *x - compensation_;
            const double u = sum_ + y;
            compensation_ = (u - sum_) - y;
            sum_ = u;
            quantiles_.add(*x);
            if (fractionDigits_ < mostFractionDigits) {
                if (const auto d = writtenFractionDigits(s, kind_.numberStyle))
                    fractionDigits_ = std::min(mostFractionDigits, std::max(fractionDigits_, *d));
            }
            break;
        }
        case ColumnType::date: {
            const auto v = ValueParser::date(s, kind_.dateOrder);
            if (!v) break;
            // Strict comparisons: of equal dates, the first text seen stays.
            if (!earliest_ || *v < earliest_->first) earliest_.emplace(*v, std::string(s));
            if (!latest_ || *v > latest_->first) latest_.emplace(*v, std::string(s));
            break;
        }
        case ColumnType::text:
        case ColumnType::boolean:
        case ColumnType::empty:
            break;
    }
}

ColumnStatistics StatisticsAccumulator::result(std::size_t topValues) const {
    ColumnStatistics statistics;
    statistics.rows = rows_;
    statistics.empty = empty_;
    const auto keys = static_cast<std::int64_t>(counts_.size());
    if (counts_.overflowed()) {
        statistics.distinct = std::max(estimator_.estimate(), keys);
        statistics.distinctIsEstimate = true;
        statistics.topValuesAreEstimate = true;
    } else {
        statistics.distinct = keys;
    }
    if (numbers_ > 0) {
        NumericSummary numeric{numbers_, min_, max_, sum_, fractionDigits_};
        numeric.lowerQuartile = quantiles_.quantile(0.25);
        numeric.median = quantiles_.quantile(0.5);
        numeric.upperQuartile = quantiles_.quantile(0.75);
        numeric.quartilesAreEstimate = !quantiles_.isExact();
        statistics.numeric = numeric;
    }
    if (earliest_ && latest_) statistics.dates = DateSummary{rows_ - empty_, earliest_->second, latest_->second};
    statistics.topValues = counts_.top(topValues);
    return statistics;
}

}  // namespace ruvel
