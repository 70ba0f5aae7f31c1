#pragma once
// The body shared by the vector search kernels. A classifier turns the 64 bytes at a pointer
// into bit masks (bit i for byte i): equal to the needle's first byte (letters without case),
// equal to its last byte, double quotes, separators, high bytes, and the high bytes that may begin
// a character folding to ASCII. A position becomes a candidate when its first-byte bit and the
// last-byte bit of the block read m - 1 bytes further are both set, when it is a quote with
// neither a separator nor a quote on either side, or when it is such a high byte; eventAt then
// decides each candidate in order, so the kernel returns exactly the plain kernel's event. A
// classifier gives those candidates as one mask (`candidates`); BlockClassifier builds them from
// the vector operations of an instruction set, a kernel may bring a classifier of its own.
//
// Included by one file per instruction set, after that file has switched its instructions on.

#include <array>
#include <bit>

#include "operations/search_kernels.hpp"

namespace ruvel::operations {

constexpr bool isLetter(std::uint8_t b) { return b >= 'a' && b <= 'z'; }

// Every character whose folding holds ASCII begins with C3 to C7, E1, E2 or EF, and its second
// byte is one of seven: Western text, whose accented letters are mostly C3 followed by A0 to BF,
// then rarely needs a closer look. (isSpecialUTF8 is the exact test; these only narrow the
// candidates it is asked about.)
struct FoldingLeads {
    static constexpr std::uint8_t low = 0xC3;   // C3 to low + lowSpan
    static constexpr std::uint8_t lowSpan = 4;
    static constexpr std::uint8_t high = 0xE1;  // E1 to high + highSpan
    static constexpr std::uint8_t highSpan = 1;
    static constexpr std::uint8_t last = 0xEF;
    static constexpr std::array<std::uint8_t, 7> seconds{0x9F, 0xB0, 0x89, 0xBF, 0xBA, 0x84, 0xAC};
};

// Bit masks over the 64 bytes at a pointer, with the vector operations of `Ops` (a register of
// Ops::width bytes: load, splat, equal, either, minus, smaller, movemask).
template <class Ops>
struct BlockClassifier {
    using V = typename Ops::V;
    static constexpr int lanes = 64 / Ops::width;

    V first, last, firstCase, lastCase, quote, separator[3], leadLow, leadHigh, leadLast, four, one,
        seconds[FoldingLeads::seconds.size()];
    bool utf8;
    int separatorCount;

    explicit BlockClassifier(const SearchPattern& pattern)
        : first(Ops::splat(pattern.needle.front())),
          last(Ops::splat(pattern.needle.back())),
          // A letter's capital is found by setting bit 5 of every byte (which maps no other byte to
          // a lower-case letter); other bytes are compared as they are.
          firstCase(Ops::splat(isLetter(pattern.needle.front()) ? 0x20 : 0)),
          lastCase(Ops::splat(isLetter(pattern.needle.back()) ? 0x20 : 0)),
          quote(Ops::splat(quoteByte)),
          separator{Ops::splat(pattern.separators[0]), Ops::splat(pattern.separators[1]),
                    Ops::splat(pattern.separators[2])},
          leadLow(Ops::splat(FoldingLeads::low)),
          leadHigh(Ops::splat(FoldingLeads::high)),
          leadLast(Ops::splat(FoldingLeads::last)),
          four(Ops::splat(FoldingLeads::lowSpan)),
          one(Ops::splat(FoldingLeads::highSpan)),
          utf8(pattern.utf8),
          separatorCount(pattern.separatorCount) {
        for (std::size_t i = 0; i < FoldingLeads::seconds.size(); ++i) seconds[i] = Ops::splat(FoldingLeads::seconds[i]);
    }

    template <class F>
    static std::uint64_t mask(const std::uint8_t* p, F&& f) {
        std::uint64_t bits = 0;
        for (int i = 0; i < lanes; ++i) {
            bits |= static_cast<std::uint64_t>(Ops::movemask(f(Ops::load(p + i * Ops::width)))) << (i * Ops::width);
        }
        return bits;
    }
    std::uint64_t equal(const std::uint8_t* p, V byte, V caseBit) const {
        return mask(p, [&](V v) { return Ops::equal(Ops::either(v, caseBit), byte); });
    }
    std::uint64_t firstBytes(const std::uint8_t* p) const { return equal(p, first, firstCase); }
    std::uint64_t lastBytes(const std::uint8_t* p) const { return equal(p, last, lastCase); }
    std::uint64_t quotes(const std::uint8_t* p) const {
        return mask(p, [&](V v) { return Ops::equal(v, quote); });
    }
    std::uint64_t separators(const std::uint8_t* p) const {
        if (separatorCount == 0) return 0;
        return mask(p, [&](V v) {
            V any = Ops::equal(v, separator[0]);
            for (int i = 1; i < separatorCount; ++i) any = Ops::either(any, Ops::equal(v, separator[i]));
            return any;
        });
    }
    bool anyHigh(const std::uint8_t* p) const {
        V any = Ops::load(p);
        for (int i = 1; i < lanes; ++i) any = Ops::either(any, Ops::load(p + i * Ops::width));
        return Ops::movemask(any) != 0;
    }
    // The positions among the 64 bytes at p that eventAt must decide, for a needle of m bytes.
    // Quotes and high bytes are rarer than blocks of plain text, so their masks are made only
    // where the block holds any.
    std::uint64_t candidates(const std::uint8_t* p, std::int64_t m) const {
        std::uint64_t candidates = firstBytes(p) & lastBytes(p + m - 1);
        const std::uint64_t quoteBits = quotes(p);
        if (quoteBits != 0) {
            const std::uint64_t before = separators(p - 1) | quotes(p - 1);
            const std::uint64_t after = separators(p + 1) | quotes(p + 1);
            candidates |= quoteBits & ~before & ~after;
        }
        if (anyHigh(p)) candidates |= highCandidates(p);
        return candidates;
    }

    // The high bytes that may begin a character folding to ASCII (FoldingLeads).
    std::uint64_t highCandidates(const std::uint8_t* p) const {
        if (!utf8) return mask(p, [](V v) { return v; });
        const std::uint64_t leads = mask(p, [&](V v) {
            const V fromLow = Ops::minus(v, leadLow);
            const V fromHigh = Ops::minus(v, leadHigh);
            const V low = Ops::equal(Ops::smaller(fromLow, four), fromLow);
            const V high = Ops::equal(Ops::smaller(fromHigh, one), fromHigh);
            return Ops::either(Ops::either(low, high), Ops::equal(v, leadLast));
        });
        if (leads == 0) return 0;
        return leads & mask(p + 1, [&](V v) {
                   V any = Ops::equal(v, seconds[0]);
                   for (std::size_t i = 1; i < FoldingLeads::seconds.size(); ++i)
                       any = Ops::either(any, Ops::equal(v, seconds[i]));
                   return any;
               });
    }
};

template <class Classifier>
std::int64_t searchBlocks(const Classifier& classify, const SearchPattern& pattern, const std::uint8_t* base,
                          std::int64_t rangeStart, std::int64_t from, std::int64_t to, SearchEvent& event) {
    const auto m = static_cast<std::int64_t>(pattern.needle.size());
    std::int64_t p = from;
    // The first byte of the range has no byte before it to load.
    if (p == rangeStart && p < to) {
        event = eventAt(pattern, base, rangeStart, p, to);
        if (event != SearchEvent::none) return p;
        ++p;
    }
    // Loads reach from p - 1 to p + 64 and, for the last byte, to p + m - 1 + 63.
    const std::int64_t reach = 64 + (m - 1 > 1 ? m - 1 : 1);
    for (; p + reach <= to; p += 64) {
        std::uint64_t candidates = classify.candidates(base + p, m);
        while (candidates != 0) {
            const std::int64_t at = p + std::countr_zero(candidates);
            candidates &= candidates - 1;
            event = eventAt(pattern, base, rangeStart, at, to);
            if (event != SearchEvent::none) return at;
        }
    }
    for (; p < to; ++p) {
        event = eventAt(pattern, base, rangeStart, p, to);
        if (event != SearchEvent::none) return p;
    }
    event = SearchEvent::none;
    return to;
}

}  // namespace ruvel::operations
