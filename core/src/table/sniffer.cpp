// Dialect and header guesses over a sample. Delimiter candidates are scored on the same sample,
// each with its own record boundaries (which bytes are quoted depends on the delimiter), counting
// fields exactly as the field parser splits them; nothing of the field text is kept.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/table.hpp"
#include "ruvel/values.hpp"

namespace ruvel::Sniffer {

namespace {

constexpr std::uint8_t quoteByte = 0x22;
constexpr std::int64_t scoredRecords = 100;
constexpr double hintBonus = 0.05;
constexpr double scoreTolerance = 1e-9;

bool isLineBreak(std::uint8_t b) { return b == 0x0D || b == 0x0A; }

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

std::vector<ByteRange> recordRanges(ByteView in, std::uint8_t delimiter, std::int64_t maxRecords, bool truncated) {
    std::vector<ByteRange> ranges;
    if (in.empty() || in.data() == nullptr || maxRecords < 0) return ranges;
    const auto n = static_cast<std::int64_t>(in.size());
    const std::int64_t maxStarts =
        maxRecords == std::numeric_limits<std::int64_t>::max() ? maxRecords : maxRecords + 1;

    RecordScanner scanner;
    scanner.delimiter = delimiter;
    scanner.quote = quoteByte;
    std::vector<std::int64_t> starts;
    scanner.scan(in.data(), 0, n, starts, maxStarts);

    std::size_t usable = starts.size();
    // The last start only ends the record before it when the sample may have cut its record off,
    // or when it is the extra start collected past maxRecords; a lone start always counts.
    if (usable > 1 && (truncated || static_cast<std::int64_t>(usable) > maxRecords)) --usable;
    if (static_cast<std::int64_t>(usable) > maxRecords) usable = static_cast<std::size_t>(maxRecords);
    ranges.reserve(usable);
    for (std::size_t i = 0; i < usable; ++i) {
        const std::int64_t start = starts[i];
        std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : n;
        while (end > start && isLineBreak(in[static_cast<std::size_t>(end - 1)])) --end;
        ranges.push_back(ByteRange{start, end});
    }
    return ranges;
}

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

bool hasHeader(const std::vector<std::vector<std::string>>& records) {
    if (records.empty()) return false;
    const auto& header = records.front();

    if (records.size() == 1) {
        for (const std::string& field : header) {
            if (field.empty()) return false;
            if (TypeInference::infer(std::vector<std::string_view>{field}).type != ColumnType::text) return false;
        }
        return true;
    }

    std::int64_t vote = 0;
    for (std::size_t c = 0; c < header.size(); ++c) {
        std::vector<std::string_view> column;
        column.reserve(records.size() - 1);
        for (std::size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() > c) column.push_back(records[r][c]);
        }
        const ColumnKind kind = TypeInference::infer(column);
        const std::string_view name = unicode::trimmingSpaces(header[c]);
        if (name.empty()) {
            --vote;
            continue;
        }
        std::optional<bool> parses;
        switch (kind.type) {
            case ColumnType::number: parses = ValueParser::number(name).has_value(); break;
            case ColumnType::date: parses = ValueParser::date(name, kind.dateOrder).has_value(); break;
            case ColumnType::boolean: parses = ValueParser::boolean(name).has_value(); break;
            case ColumnType::text:
            case ColumnType::empty: break;
        }
        if (parses) vote += *parses ? -1 : 1;
    }
    if (vote != 0) return vote > 0;

    // An even vote (all columns text, say): a header is a row of distinct, non-blank names none of
    // which recurs in its own column. Texts compare under canonical equivalence.
    std::vector<std::string> names;
    names.reserve(header.size());
    for (const std::string& field : header) {
        const std::string_view name = unicode::trimmingSpaces(field);
        if (name.empty()) return false;
        names.push_back(unicode::normalizedNFC(name));
    }
    for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = a + 1; b < names.size(); ++b) {
            if (names[a] == names[b]) return false;
        }
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& row = records[r];
        for (std::size_t c = 0; c < names.size() && c < row.size(); ++c) {
            if (unicode::normalizedNFC(unicode::trimmingSpaces(row[c])) == names[c]) return false;
        }
    }
    return true;
}

}  // namespace ruvel::Sniffer
