#pragma once
// The body shared by the vector kernels of the record scanner. Each kernel file defines
// RUVEL_BLOCK_TARGET as the target attribute of its instruction set (see kernels/target.hpp),
// includes this header after its intrinsics header, and supplies a classifier that turns 64
// bytes into quote, delimiter and line-break masks. Everything here has internal linkage, so
// each instruction set gets its own copy; the plain machine it falls back to is compiled once,
// for the baseline, in record_scanner.cpp.
//
// How a block of 64 bytes is scanned, and why it matches the plain state machine exactly:
//  - Treat every quote as toggling "inside quotes"; the inside mask is the prefix XOR of the
//    quote mask (a carry-less multiply by all ones), XORed with the carried inside state.
//  - The plain machine only opens a quoted field at a field start: at a record start, after a
//    delimiter, or right after a closing quote (a doubled quote). A quote anywhere else (after
//    other text) is an ordinary byte, which the toggle model gets wrong. So every quote that
//    opens (outside before it) must follow a delimiter, CR, LF or quote byte. If one does not,
//    the block is handed to the plain machine, which also yields the state to carry on with.
//  - With that check passed the inside mask is exact, and so are, outside quotes: record
//    starts (a byte that is not CR/LF right after an outside CR/LF, or at a scan that starts
//    between records), record ends (an outside CR/LF not preceded by one: the machine's fold
//    into widestRecord and shortestRecord), and field counts (1 + outside delimiters since the record's start).
//  - Blocks are laid from `from`, not aligned, so a scan can resume anywhere (chunk edges, the
//    pause when the starts fill up); the last partial block goes to the plain machine.

#include <algorithm>

#include "scanning/scan_kernels.hpp"

#ifndef RUVEL_BLOCK_TARGET
#error "define RUVEL_BLOCK_TARGET before including block_scan.hpp"
#endif

namespace ruvel::scanning {
namespace {

struct BlockMasks {
    std::uint64_t quote;
    std::uint64_t delimiter;
    std::uint64_t lineBreak;  // CR or LF
};

// Prefix XOR: bit i is the XOR of bits 0...i.
RUVEL_BLOCK_TARGET inline std::uint64_t prefixXor(std::uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)),
                                                 _mm_set1_epi8(static_cast<char>(0xFF)), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// What one block hands to the next, in bits; `inside` is all ones or zero.
struct Carry {
    std::uint64_t inside = 0;          // the last byte lies inside quotes
    std::uint64_t betweenRecords = 0;  // the last byte is an outside CR/LF, or the scan starts between records
    std::uint64_t mayOpen = 0;         // a quote next would open a quoted field
    std::uint64_t lastQuote = 0;       // the last byte is a quote
    std::uint64_t lastDelimiter = 0;   // the last byte is a delimiter
};

inline Carry carryFrom(ScanState state) {
    Carry carry;
    switch (state) {
        case ScanState::recordStart: carry.betweenRecords = carry.mayOpen = 1; break;
        case ScanState::fieldStart: carry.lastDelimiter = carry.mayOpen = 1; break;
        case ScanState::quoteInQuoted: carry.lastQuote = carry.mayOpen = 1; break;
        case ScanState::quoted: carry.inside = ~std::uint64_t{0}; break;
        case ScanState::unquoted: break;
    }
    return carry;
}

inline ScanState stateFrom(const Carry& carry) {
    if (carry.inside) return ScanState::quoted;
    if (carry.betweenRecords) return ScanState::recordStart;
    if (carry.lastQuote) return ScanState::quoteInQuoted;  // outside after a quote: it closed
    if (carry.lastDelimiter) return ScanState::fieldStart;
    return ScanState::unquoted;
}

template <class Classifier, class Offset>
RUVEL_BLOCK_TARGET std::int64_t scanBlocks(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                           std::int64_t to, StartsOut<Offset>& starts) {
    if (from >= to) return from;
    const std::uint8_t delimiter = scanner.delimiter;
    const std::uint8_t quote = scanner.quote;
    // The bit rules assume the three byte classes are distinct; anything else is left to the
    // plain machine, which defines how such a scanner behaves.
    if (delimiter == quote || delimiter == 0x0D || delimiter == 0x0A || quote == 0x0D || quote == 0x0A) {
        return scanPlain(scanner, base, from, to, starts);
    }
    const Classifier classify(delimiter, quote);
    Carry carry = carryFrom(scanner.state);
    std::int64_t fieldCount = scanner.fieldCount;
    std::int64_t widest = scanner.widestRecord;
    std::int64_t shortest = scanner.shortestRecord;
    std::int64_t pos = from;

    for (; to - pos >= 64; pos += 64) {
        const BlockMasks masks = classify(base + pos);
        const std::uint64_t inside = prefixXor(masks.quote) ^ carry.inside;
        const std::uint64_t opening = masks.quote & inside;
        const std::uint64_t mayOpen = ((masks.delimiter | masks.lineBreak | masks.quote) << 1) | carry.mayOpen;
        if (opening & ~mayOpen) {
            // A quote after other text: an ordinary byte the toggle model would misread.
            scanner.state = stateFrom(carry);
            scanner.fieldCount = fieldCount;
            scanner.widestRecord = widest;
            scanner.shortestRecord = shortest;
            const std::int64_t startsBefore = starts.count;
            const std::int64_t stop = scanPlain(scanner, base, pos, pos + 64, starts);
            // It paused if it appended a start that filled `starts`, even on the block's last byte.
            if (starts.count > startsBefore && starts.count >= starts.room) return stop;
            carry = carryFrom(scanner.state);
            fieldCount = scanner.fieldCount;
            widest = scanner.widestRecord;
            shortest = scanner.shortestRecord;
            continue;
        }
        const std::uint64_t delimiters = masks.delimiter & ~inside;
        const std::uint64_t breaks = masks.lineBreak & ~inside;
        const std::uint64_t afterBreak = (breaks << 1) | carry.betweenRecords;
        const std::uint64_t recordStarts = ~masks.lineBreak & afterBreak;
        const std::uint64_t recordEnds = breaks & ~afterBreak;

        std::uint64_t events = recordStarts | recordEnds;
        if (events == 0) {
            fieldCount += __builtin_popcountll(delimiters);
        } else {
            std::uint64_t uncounted = delimiters;
            do {
                const int at = __builtin_ctzll(events);
                const std::uint64_t before = (std::uint64_t{1} << at) - 1;
                if (recordStarts >> at & 1) {
                    // Only line breaks lie between a record's end and the next start, so no
                    // delimiter before `at` is left; one at `at` itself counts for the new record.
                    fieldCount = 1;
                    uncounted &= ~before;
                    if (starts.push(pos + at)) {
                        const std::uint8_t b = base[pos + at];
                        if (b == quote) {
                            scanner.state = ScanState::quoted;
                        } else if (b == delimiter) {
                            scanner.state = ScanState::fieldStart;
                            fieldCount = 2;
                        } else {
                            scanner.state = ScanState::unquoted;
                        }
                        scanner.fieldCount = fieldCount;
                        scanner.widestRecord = widest;
                        scanner.shortestRecord = shortest;
                        return pos + at + 1;
                    }
                } else {
                    fieldCount += __builtin_popcountll(uncounted & before);
                    uncounted &= ~before;
                    widest = std::max(widest, fieldCount);
                    shortest = std::min(shortest, fieldCount);
                }
                events &= events - 1;
            } while (events);
            fieldCount += __builtin_popcountll(uncounted);
        }
        carry.inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
        carry.betweenRecords = breaks >> 63;
        carry.mayOpen = (masks.delimiter | masks.lineBreak | masks.quote) >> 63;
        carry.lastQuote = masks.quote >> 63;
        carry.lastDelimiter = masks.delimiter >> 63;
    }

    scanner.state = stateFrom(carry);
    scanner.fieldCount = fieldCount;
    scanner.widestRecord = widest;
    scanner.shortestRecord = shortest;
    return scanPlain(scanner, base, pos, to, starts);
}

}  // namespace
}  // namespace ruvel::scanning
