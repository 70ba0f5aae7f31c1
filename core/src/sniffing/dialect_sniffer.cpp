// The dialect phase: the delimiter and the line ending. Delimiter candidates are scored on the same
// sample, each with its own record boundaries (which bytes are quoted depends on the delimiter),
// counting fields exactly as the field parser splits them; nothing of the field text is kept.

#include <cmath>
#include <cstring>
#include <map>

#include "ruvel/sniffing.hpp"

namespace ruvel::Sniffer {

namespace {

constexpr std::int64_t scoredRecords = 100;
constexpr double hintBonus = 0.05;
constexpr double scoreTolerance = 1e-9;

std::int64_t fieldCount(ByteView record, std::uint8_t delimiter, std::vector<std::uint8_t>& scratch) {
    std::int64_t count = 0;
    // Quoted fields pass through the reused scratch; nothing of the text is kept.
    RecordParser::forEachField(record, delimiter, scratch, 0, [&](ByteView) {
        ++count;
        return true;
    });
    return count;
}

}  // namespace

Delimiter delimiter(ByteView in, bool truncated, std::optional<Delimiter> hint) {
    std::optional<Delimiter> best;
    double bestScore = 0;
    std::int64_t bestModal = 0;
    std::vector<std::uint8_t> scratch;

    for (const Delimiter candidate : allCases<Delimiter>()) {
        const std::uint8_t byte = rawValue(candidate);
        const auto ranges = recordRanges(in, byte, scoredRecords, truncated);
        if (ranges.empty()) continue;

        std::map<std::int64_t, std::int64_t> frequency;
        for (const ByteRange& range : ranges) {
            const ByteView record = in.subspan(static_cast<std::size_t>(range.lowerBound),
                                               static_cast<std::size_t>(range.count()));
            ++frequency[fieldCount(record, byte, scratch)];
        }
        // The most frequent count; equally frequent counts go to the larger (the map is ascending).
        std::int64_t modal = 0;
        std::int64_t modalRecords = 0;
        for (const auto& [count, records] : frequency) {
            if (records >= modalRecords) {
                modal = count;
                modalRecords = records;
            }
        }
        if (modal < 2) continue;

        double score = static_cast<double>(modalRecords) / static_cast<double>(ranges.size());
        if (hint && *hint == candidate) score += hintBonus;
        if (!best || score > bestScore + scoreTolerance ||
            (std::abs(score - bestScore) <= scoreTolerance && modal > bestModal)) {
            best = candidate;
            bestScore = score;
            bestModal = modal;
        }
    }
    if (best) return *best;
    return hint.value_or(Delimiter::comma);
}

LineEnding lineEnding(ByteView in) {
    const std::size_t n = in.size();
    if (n == 0 || in.data() == nullptr) return LineEnding::none;
    const std::uint8_t* data = in.data();
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(data, 0x0A, n));
    const std::size_t crLimit = lf ? static_cast<std::size_t>(lf - data) : n;
    const auto* cr = static_cast<const std::uint8_t*>(std::memchr(data, 0x0D, crLimit));
    if (cr == nullptr) return lf ? LineEnding::lf : LineEnding::none;
    const auto next = static_cast<std::size_t>(cr - data) + 1;
    return next < n && data[next] == 0x0A ? LineEnding::crlf : LineEnding::cr;
}

}  // namespace ruvel::Sniffer
