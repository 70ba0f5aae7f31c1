// The dialect phase: the delimiter and the line ending. Delimiter candidates are scored on the same
// sample, each with its own record boundaries (which bytes are quoted depends on the delimiter),
// counting fields exactly as the field parser splits them; nothing of the field text is kept. The
// usual vote reads 100 records and gives the file name's delimiter a small bonus; the thorough one
// reads as many records as it is given and lets the name settle only a complete tie.

#include <cmath>
#include <cstring>
#include <map>

#include "ruvel/sniffing.hpp"
#include "ruvel/values.hpp"

namespace ruvel::Sniffer {

namespace {

constexpr std::int64_t scoredRecords = 100;
constexpr double hintBonus = 0.05;
constexpr double scoreTolerance = 1e-9;
// How many records settle a tie between equally consistent candidates.
constexpr std::int64_t typedRecords = 200;

std::int64_t fieldCount(ByteView record, std::uint8_t delimiter, std::vector<std::uint8_t>& scratch) {
    std::int64_t count = 0;
    // Quoted fields pass through the reused scratch; nothing of the text is kept.
    RecordParser::forEachField(record, delimiter, scratch, 0, [&](ByteView) {
        ++count;
        return true;
    });
    return count;
}

// The modal field count of `candidate` over the sample's first `maxRecords` records, and how many
// have it; equally frequent counts go to the larger.
DelimiterEvidence score(ByteView in, bool truncated, Delimiter candidate, std::int64_t maxRecords,
                        std::vector<std::uint8_t>& scratch) {
    const std::uint8_t byte = rawValue(candidate);
    const auto ranges = recordRanges(in, byte, maxRecords, truncated);
    DelimiterEvidence evidence;
    evidence.records = static_cast<std::int64_t>(ranges.size());
    std::map<std::int64_t, std::int64_t> frequency;
    for (const ByteRange& range : ranges) {
        const ByteView record =
            in.subspan(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.count()));
        ++frequency[fieldCount(record, byte, scratch)];
    }
    // The map is ascending, so a later count of equal frequency is the larger.
    for (const auto& [count, records] : frequency) {
        if (records >= evidence.matchingRecords) {
            evidence.fields = count;
            evidence.matchingRecords = records;
        }
    }
    return evidence;
}

// The share of the fields of the first `maxRecords` records that read as a number (in either
// style) or a date: a delimiter that cuts values apart leaves pieces that do not.
double typedShare(ByteView in, bool truncated, Delimiter candidate, std::int64_t maxRecords,
                  std::vector<std::uint8_t>& scratch) {
    const std::uint8_t byte = rawValue(candidate);
    std::int64_t fields = 0;
    std::int64_t typed = 0;
    for (const ByteRange& range : recordRanges(in, byte, maxRecords, truncated)) {
        const ByteView record =
            in.subspan(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.count()));
        RecordParser::forEachField(record, byte, scratch, 0, [&](ByteView field) {
            ++fields;
            typed += ValueParser::number(field) || ValueParser::decimalCommaNumber(field) ||
                     ValueParser::date(field, DateOrder::dayFirst) || ValueParser::date(field, DateOrder::monthFirst);
            return true;
        });
    }
    return fields == 0 ? 0 : static_cast<double>(typed) / static_cast<double>(fields);
}

double shareOf(const DelimiterEvidence& evidence) {
    return static_cast<double>(evidence.matchingRecords) / static_cast<double>(evidence.records);
}

}  // namespace

Delimiter delimiter(ByteView in, bool truncated, std::optional<Delimiter> hint) {
    std::optional<Delimiter> best;
    double bestScore = 0;
    std::int64_t bestModal = 0;
    std::vector<std::uint8_t> scratch;

    for (const Delimiter candidate : allCases<Delimiter>()) {
        const DelimiterEvidence evidence = score(in, truncated, candidate, scoredRecords, scratch);
        if (evidence.records == 0 || evidence.fields < 2) continue;
        double score = shareOf(evidence);
        if (hint && *hint == candidate) score += hintBonus;
        if (!best || score > bestScore + scoreTolerance ||
            (std::abs(score - bestScore) <= scoreTolerance && evidence.fields > bestModal)) {
            best = candidate;
            bestScore = score;
            bestModal = evidence.fields;
        }
    }
    if (best) return *best;
    return hint.value_or(Delimiter::comma);
}

DelimiterEvidence delimiterEvidence(ByteView in, bool truncated, Delimiter delimiter, std::int64_t maxRecords) {
    std::vector<std::uint8_t> scratch;
    return score(in, truncated, delimiter, maxRecords, scratch);
}

Delimiter consistentDelimiter(ByteView in, bool truncated, std::optional<Delimiter> hint, std::int64_t maxRecords) {
    std::optional<Delimiter> best;
    DelimiterEvidence bestEvidence;
    std::optional<double> bestTyped;  // computed only when a tie needs it
    std::vector<std::uint8_t> scratch;
    const auto typedOf = [&](Delimiter candidate) {
        return typedShare(in, truncated, candidate, std::min<std::int64_t>(maxRecords, typedRecords), scratch);
    };
    for (const Delimiter candidate : allCases<Delimiter>()) {
        const DelimiterEvidence evidence = score(in, truncated, candidate, maxRecords, scratch);
        if (evidence.records == 0 || evidence.fields < 2) continue;
        bool better = !best;
        std::optional<double> typed;
        if (best) {
            // Shares compared exactly, as fractions of whole records. Equally consistent
            // candidates (decimal commas in every field of a semicolon file, say) are told apart
            // by how many of their fields read as values, then by the larger field count.
            const auto lhs = evidence.matchingRecords * bestEvidence.records;
            const auto rhs = bestEvidence.matchingRecords * evidence.records;
            if (lhs != rhs) {
                better = lhs > rhs;
            } else {
                if (!bestTyped) bestTyped = typedOf(*best);
                typed = typedOf(candidate);
                if (std::abs(*typed - *bestTyped) > scoreTolerance) {
                    better = *typed > *bestTyped;
                } else {
                    better = evidence.fields > bestEvidence.fields ||
                             (evidence.fields == bestEvidence.fields && hint == candidate);
                }
            }
        }
        if (better) {
            best = candidate;
            bestEvidence = evidence;
            bestTyped = typed;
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
