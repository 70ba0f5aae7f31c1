// The record scanner's plain state machine, which defines what a scan finds. The vector kernels
// (record_scanner_avx2.cpp, record_scanner_avx512.cpp over block_scan.hpp) reproduce this machine
// bit for bit; a change to the rules here must be made there too, and the property tests compare
// them on every split. Which one RecordScanner::scan runs is the kernel registry's choice.

#include <algorithm>
#include <array>
#include <cstring>

#include "scanning/scan_kernels.hpp"

namespace ruvel {

namespace scanning {

namespace {
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
}  // namespace

template <class Offset>
std::int64_t scanPlain(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                       StartsOut<Offset>& starts) {
    if (from >= to) return from;
    const std::uint8_t delimiter = scanner.delimiter;
    const std::uint8_t quote = scanner.quote;
    ScanState state = scanner.state;
    std::int64_t fieldCount = scanner.fieldCount;
    std::int64_t widest = scanner.widestRecord;
    std::int64_t shortest = scanner.shortestRecord;

    // Bytes that end an unquoted field.
    std::array<bool, 256> endsUnquoted{};
    endsUnquoted[delimiter] = endsUnquoted[cr] = endsUnquoted[lf] = true;

    std::int64_t pos = from;
    while (pos < to) {
        switch (state) {
            case ScanState::recordStart: {
                const std::uint8_t b = base[pos++];
                if (b == cr || b == lf) break;  // line breaks and blank lines between records
                const bool full = starts.push(pos - 1);
                if (b == quote) {
                    fieldCount = 1;
                    state = ScanState::quoted;
                } else if (b == delimiter) {
                    fieldCount = 2;
                    state = ScanState::fieldStart;
                } else {
                    fieldCount = 1;
                    state = ScanState::unquoted;
                }
                if (full) {
                    scanner.state = state;
                    scanner.fieldCount = fieldCount;
                    scanner.widestRecord = widest;
                    scanner.shortestRecord = shortest;
                    return pos;
                }
                break;
            }
            case ScanState::fieldStart: {
                const std::uint8_t b = base[pos++];
                if (b == cr || b == lf) {
                    widest = std::max(widest, fieldCount);
                    shortest = std::min(shortest, fieldCount);
                    state = ScanState::recordStart;
                } else if (b == quote) {
                    state = ScanState::quoted;
                } else if (b == delimiter) {
                    ++fieldCount;
                } else {
                    state = ScanState::unquoted;
                }
                break;
            }
            case ScanState::unquoted: {
                while (pos < to && !endsUnquoted[base[pos]]) ++pos;
                if (pos == to) break;
                const std::uint8_t b = base[pos++];
                if (b == delimiter) {
                    ++fieldCount;
                    state = ScanState::fieldStart;
                } else {
                    widest = std::max(widest, fieldCount);
                    shortest = std::min(shortest, fieldCount);
                    state = ScanState::recordStart;
                }
                break;
            }
            case ScanState::quoted: {
                const void* hit = std::memchr(base + pos, quote, static_cast<std::size_t>(to - pos));
                if (!hit) {
                    pos = to;
                    break;
                }
                pos = static_cast<const std::uint8_t*>(hit) - base + 1;
                state = ScanState::quoteInQuoted;
                break;
            }
            case ScanState::quoteInQuoted: {
                const std::uint8_t b = base[pos++];
                if (b == quote) {
                    state = ScanState::quoted;
                } else if (b == delimiter) {
                    ++fieldCount;
                    state = ScanState::fieldStart;
                } else if (b == cr || b == lf) {
                    widest = std::max(widest, fieldCount);
                    shortest = std::min(shortest, fieldCount);
                    state = ScanState::recordStart;
                } else {
                    state = ScanState::unquoted;
                }
                break;
            }
        }
    }
    scanner.state = state;
    scanner.fieldCount = fieldCount;
    scanner.widestRecord = widest;
    scanner.shortestRecord = shortest;
    return to;
}

template std::int64_t scanPlain(RecordScanner&, const std::uint8_t*, std::int64_t, std::int64_t,
                                StartsOut<std::uint32_t>&);
template std::int64_t scanPlain(RecordScanner&, const std::uint8_t*, std::int64_t, std::int64_t,
                                StartsOut<std::int64_t>&);

}  // namespace scanning

std::int64_t RecordScanner::scan(const std::uint8_t* base, std::int64_t from, std::int64_t to,
                                 std::vector<std::int64_t>& starts, std::int64_t maxStarts) {
    return kernels::scanInto(kernels::scanner().wide, *this, base, from, to, starts, maxStarts);
}

// Counts the records that start in the range, finished or not, and moves the scanner's state on
// just as a scan does.
std::int64_t RecordScanner::count(const std::uint8_t* base, std::int64_t from, std::int64_t to) {
    // The starts land in one small block, rewritten each round: a full block is only a pause
    // that the next round resumes.
    constexpr std::int64_t blockRoom = 2048;
    std::int64_t block[blockRoom];
    const auto kernel = kernels::scanner().wide;
    std::int64_t records = 0;
    // A pause comes only after a start was consumed, so each round moves forward. With 5000 starts
    // the rounds add 2048, 2048 and 904.
    while (from < to) {
        kernels::StartsOut<std::int64_t> out{block, blockRoom};
        from = kernel(*this, base, from, to, out);
        records += out.count;
    }
    return records;
}

}  // namespace ruvel
