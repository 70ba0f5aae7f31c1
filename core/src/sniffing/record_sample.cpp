// The records of a sample as the scanner finds them, for the other phases to read: the same
// quote-aware rules as indexing, so a quoted line break never splits a sampled record. The sample's
// end may cut its last record off; that one is left out unless it is the only one.

#include <limits>

#include "ruvel/sniffing.hpp"

namespace ruvel::Sniffer {

namespace {

bool isLineBreak(std::uint8_t b) { return b == 0x0D || b == 0x0A; }

}  // namespace

std::vector<ByteRange> recordRanges(ByteView in, std::uint8_t delimiter, std::int64_t maxRecords, bool truncated) {
    std::vector<ByteRange> ranges;
    if (in.empty() || in.data() == nullptr || maxRecords < 0) return ranges;
    const auto n = static_cast<std::int64_t>(in.size());
    const std::int64_t maxStarts =
        maxRecords == std::numeric_limits<std::int64_t>::max() ? maxRecords : maxRecords + 1;

    RecordScanner scanner;
    scanner.delimiter = delimiter;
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

}  // namespace ruvel::Sniffer
