// The record scanner's plain state machine, which defines what a scan finds, and the choice of
// the kernel that RecordScanner::scan runs. The vector kernels (record_scanner_avx2.cpp,
// record_scanner_avx512.cpp over block_scan.hpp) reproduce this machine bit for bit; a change to
// the rules here must be made there too, and the property tests compare them on every split.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "scanning/scan_kernels.hpp"

namespace ruvel {

namespace scanning {

namespace {
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
}  // namespace

std::int64_t scanPlain(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                       std::vector<std::int64_t>& starts, std::int64_t maxStarts) {
    if (from >= to) return from;
    const std::uint8_t delimiter = scanner.delimiter;
    const std::uint8_t quote = scanner.quote;
    ScanState state = scanner.state;
    std::int64_t fieldCount = scanner.fieldCount;
    std::int64_t widest = scanner.widestRecord;

    // Bytes that end an unquoted field.
    std::array<bool, 256> endsUnquoted{};
    endsUnquoted[delimiter] = endsUnquoted[cr] = endsUnquoted[lf] = true;

    std::int64_t pos = from;
    while (pos < to) {
        switch (state) {
            case ScanState::recordStart: {
                const std::uint8_t b = base[pos++];
                if (b == cr || b == lf) break;  // line breaks and blank lines between records
                starts.push_back(pos - 1);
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
                if (static_cast<std::int64_t>(starts.size()) >= maxStarts) {
                    scanner.state = state;
                    scanner.fieldCount = fieldCount;
                    scanner.widestRecord = widest;
                    return pos;
                }
                break;
            }
            case ScanState::fieldStart: {
                const std::uint8_t b = base[pos++];
                if (b == cr || b == lf) {
                    widest = std::max(widest, fieldCount);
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
    return to;
}

bool isAvailable(ScanKernel kernel) {
    switch (kernel) {
        case ScanKernel::plain: return true;
        case ScanKernel::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                   __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
        case ScanKernel::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("popcnt");
    }
    return false;
}

ScanKernel selectedKernel() {
    static const ScanKernel kernel = [] {
        const char* force = std::getenv("RUVEL_PLAIN_KERNELS");
        if (force && std::string_view(force) != "" && std::string_view(force) != "0") return ScanKernel::plain;
        if (isAvailable(ScanKernel::avx512)) return ScanKernel::avx512;
        if (isAvailable(ScanKernel::avx2)) return ScanKernel::avx2;
        return ScanKernel::plain;
    }();
    return kernel;
}

std::int64_t scanWith(ScanKernel kernel, RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                      std::int64_t to, std::vector<std::int64_t>& starts, std::int64_t maxStarts) {
    switch (kernel) {
        case ScanKernel::plain: return scanPlain(scanner, base, from, to, starts, maxStarts);
        case ScanKernel::avx2: return scanAVX2(scanner, base, from, to, starts, maxStarts);
        case ScanKernel::avx512: return scanAVX512(scanner, base, from, to, starts, maxStarts);
    }
    return scanPlain(scanner, base, from, to, starts, maxStarts);
}

}  // namespace scanning

std::int64_t RecordScanner::scan(const std::uint8_t* base, std::int64_t from, std::int64_t to,
                                 std::vector<std::int64_t>& starts, std::int64_t maxStarts) {
    static const scanning::ScanFunction function = [] {
        switch (scanning::selectedKernel()) {
            case scanning::ScanKernel::avx2: return &scanning::scanAVX2;
            case scanning::ScanKernel::avx512: return &scanning::scanAVX512;
            case scanning::ScanKernel::plain: break;
        }
        return &scanning::scanPlain;
    }();
    return function(*this, base, from, to, starts, maxStarts);
}

}  // namespace ruvel
