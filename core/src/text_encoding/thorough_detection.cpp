// Detection for a host that asks for a thorough opening: the whole text is read once instead of a
// sample, UTF-16 without a mark is recognised in any script, and the three Western single-byte
// encodings are told apart by what their high bytes would become.
//
// Telling them apart: every byte at or above 0x80 is counted once with the kinds of its two
// neighbours (lower-case ASCII letter, upper-case ASCII letter, another high byte, anything else),
// so the pass over the text only counts; each encoding is then scored from those counts by how
// plausible the character it reads would be in that place in real text. An accented small letter
// beside letters is what Western text is made of; a control character, a mathematical symbol or a
// capital right after a small letter is what a wrong encoding makes of it. Mac OS Roman keeps its
// accented letters at 0x80-0x9F, where Windows-1252 has punctuation and ISO Latin 1 control
// characters, and its punctuation where the other two have capitals and small letters, so the
// scores of a real text lie far apart.

#include <array>
#include <cstring>

#include "ruvel/text_encoding.hpp"
#include "text_encoding/single_byte.hpp"

namespace ruvel::EncodingDetector {
namespace {

// What stands beside a high byte.
enum Neighbour : std::uint8_t { lowerLetter, upperLetter, highByte, other, neighbourKinds };

constexpr std::array<Neighbour, 256> neighbourOf = [] {
    std::array<Neighbour, 256> kinds{};
    for (int b = 0; b < 256; ++b) {
        kinds[b] = b >= 'a' && b <= 'z'   ? lowerLetter
                   : b >= 'A' && b <= 'Z' ? upperLetter
                   : b >= 0x80            ? highByte
                                          : other;
    }
    return kinds;
}();

// Counts of each high byte by the kinds of the bytes before and after it.
using HighByteCounts = std::array<std::array<std::array<std::int64_t, neighbourKinds>, neighbourKinds>, 128>;

void countHighBytes(ByteView bytes, HighByteCounts& counts) {
    const std::uint8_t* data = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most of a Western text is ASCII: eight bytes at a time until one has its high bit set.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = data[i];
        if (b >= 0x80) {
            const Neighbour before = i > 0 ? neighbourOf[data[i - 1]] : other;
            const Neighbour after = i + 1 < n ? neighbourOf[data[i + 1]] : other;
            ++counts[b - 0x80][before][after];
        }
        ++i;
    }
}

bool isCommonSmallLetter(std::uint32_t c) {
    return (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0x0153;  // ß à … ÿ, œ
}

bool isCommonCapital(std::uint32_t c) {
    return (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x0152;  // À … Þ, Œ
}

bool isRareCapital(std::uint32_t c) { return c == 0x0160 || c == 0x017D || c == 0x0178; }  // Š Ž Ÿ

// Characters that real Western text almost never holds: Mac OS Roman's mathematical symbols and
// ligatures, the spacing accents, and daggers and the like.
bool isImplausible(std::uint32_t c) {
    switch (c) {
        case 0x2020: case 0x2021: case 0x2030: case 0x0192: case 0x02C6: case 0x02DC: case 0x00AF:
        case 0x02D8: case 0x02D9: case 0x02DA: case 0x02DD: case 0x02DB: case 0x02C7: case 0x2202:
        case 0x2211: case 0x220F: case 0x03C0: case 0x222B: case 0x03A9: case 0x221A: case 0x2248:
        case 0x2206: case 0x25CA: case 0x2260: case 0x221E: case 0x2264: case 0x2265: case 0x2044:
        case 0xFB01: case 0xFB02: case 0xF8FF: case 0x0131: case 0x00AC: case 0x00A6: case 0x00A4:
        case 0x00B8: case 0x00A8: case 0x00B4:
            return true;
        default:
            return false;
    }
}

// Punctuation and signs that tables of Western text commonly hold, the most common first.
int punctuationWeight(std::uint32_t c) {
    switch (c) {
        case 0x2019: case 0x2018: case 0x201C: case 0x201D: case 0x201E: case 0x2013: case 0x2014:
        case 0x2026: case 0x20AC: case 0x00A3: case 0x00AB: case 0x00BB: case 0x00B0: case 0x00A7:
        case 0x00BF: case 0x00A1: case 0x00A0:
            return 2;
        case 0x2022: case 0x00A9: case 0x00AE: case 0x2122: case 0x00B7: case 0x00AA: case 0x00BA:
        case 0x00B1: case 0x00D7: case 0x00F7: case 0x00A2: case 0x00A5: case 0x00B5: case 0x201A:
        case 0x2039: case 0x203A: case 0x00BD: case 0x00BC: case 0x00B2: case 0x00B3: case 0x00B9:
        case 0x00B6:
            return 1;
        default:
            return 0;
    }
}

// How plausible character `c` is between neighbours of the kinds `before` and `after`.
std::int64_t plausibility(std::uint32_t c, Neighbour before, Neighbour after) {
    const bool letterBefore = before != other;
    const bool letterAfter = after != other;
    if (c >= 0x80 && c <= 0x9F) return -8;  // a control character
    if (isCommonSmallLetter(c)) return letterBefore || letterAfter ? 3 : 0;
    if (isCommonCapital(c) || isRareCapital(c)) {
        if (before == lowerLetter) return -2;  // "cafÉ", "fŸr"
        return isCommonCapital(c) && (letterBefore || letterAfter) ? 1 : 0;
    }
    if (c == 0x2019 && letterBefore && letterAfter) return 4;  // the apostrophe of "don’t"
    if (isImplausible(c)) return -2;
    return punctuationWeight(c);
}

constexpr std::array<CSVEncoding, 3> westernEncodings{CSVEncoding::windows1252, CSVEncoding::isoLatin1,
                                                      CSVEncoding::macRoman};

detail::SingleByteTable tableOf(CSVEncoding encoding) {
    switch (encoding) {
        case CSVEncoding::isoLatin1: return detail::SingleByteTable::isoLatin1;
        case CSVEncoding::macRoman: return detail::SingleByteTable::macRoman;
        default: return detail::SingleByteTable::windows1252;
    }
}

std::uint32_t unitAt(const std::uint8_t* pair, bool bigEndian) {
    return bigEndian ? (std::uint32_t{pair[0]} << 8) | pair[1] : (std::uint32_t{pair[1]} << 8) | pair[0];
}

// What reading `sample` as UTF-16 in one byte order finds.
struct UTF16Reading {
    std::int64_t units = 0;
    std::int64_t ascii = 0;       // printable ASCII, tab, CR and LF
    std::int64_t structure = 0;   // delimiters and line breaks among them
    std::int64_t faults = 0;      // zero units, other control characters, unpaired surrogates
};

UTF16Reading readUTF16(ByteView sample, bool bigEndian) {
    UTF16Reading reading;
    const std::size_t pairs = sample.size() / 2;
    bool pendingHigh = false;
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::uint32_t u = unitAt(sample.data() + 2 * k, bigEndian);
        ++reading.units;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            if (!pendingHigh) ++reading.faults;
            pendingHigh = false;
            continue;
        }
        if (pendingHigh) ++reading.faults;
        pendingHigh = u >= 0xD800 && u <= 0xDBFF;
        if (u < 0x80) {
            if (u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0x7F)) {
                ++reading.ascii;
                if (u == '\t' || u == '\n' || u == '\r' || u == ',' || u == ';' || u == '|') ++reading.structure;
            } else {
                ++reading.faults;
            }
        } else if (u <= 0x9F || u == 0xFFFE || u == 0xFFFF) {
            ++reading.faults;
        }
    }
    // A high surrogate cut off by the sample's end is not a fault.
    return reading;
}

bool readsAsTable(const UTF16Reading& r) {
    // No fault in a short sample; at most one in a thousand units in a long one. At least 5 % of
    // the units ASCII, some of them delimiters or line breaks.
    const bool fewFaults = r.units < 1000 ? r.faults == 0 : r.faults * 1000 <= r.units;
    return r.units >= 4 && fewFaults && 20 * r.ascii >= r.units && r.structure > 0;
}

}  // namespace

std::optional<CSVEncoding> utf16InAnyScript(ByteView sample) {
    if (sample.size() < 8) return std::nullopt;
    const UTF16Reading little = readUTF16(sample, false);
    const UTF16Reading big = readUTF16(sample, true);
    const bool littleReads = readsAsTable(little);
    const bool bigReads = readsAsTable(big);
    if (littleReads && (!bigReads || little.ascii >= big.ascii)) return CSVEncoding::utf16LittleEndian;
    if (bigReads) return CSVEncoding::utf16BigEndian;
    return std::nullopt;
}

CSVEncoding singleByteEncoding(ByteView bytes, CSVEncoding fallback) {
    HighByteCounts counts{};
    if (bytes.data() != nullptr) countHighBytes(bytes, counts);

    std::array<std::int64_t, 3> scores{};
    for (std::size_t e = 0; e < westernEncodings.size(); ++e) {
        const auto table = tableOf(westernEncodings[e]);
        for (int b = 0; b < 128; ++b) {
            const std::uint32_t c = detail::upperHalfCodePoint(table, static_cast<std::uint8_t>(0x80 + b));
            for (int before = 0; before < neighbourKinds; ++before) {
                for (int after = 0; after < neighbourKinds; ++after) {
                    const std::int64_t n = counts[b][before][after];
                    if (n > 0) {
                        scores[e] += n * plausibility(c, static_cast<Neighbour>(before), static_cast<Neighbour>(after));
                    }
                }
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t e = 1; e < scores.size(); ++e) {
        if (scores[e] > scores[best]) best = e;
    }
    for (std::size_t e = 0; e < westernEncodings.size(); ++e) {
        if (westernEncodings[e] == fallback && scores[e] == scores[best]) return fallback;
    }
    return westernEncodings[best];
}

EncodingDetection detectThoroughly(ByteView bytes, CSVEncoding fallback) {
    const EncodingDetection marked = detect(bytes.first(std::min<std::size_t>(bytes.size(), 3)), fallback);
    if (marked.bomLength > 0) return marked;

    const ByteView sample = bytes.first(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(sampleLength)));
    if (auto utf16 = utf16WithoutBOM(sample)) return {*utf16, 0};
    if (auto utf16 = utf16InAnyScript(sample)) return {*utf16, 0};
    if (isValidUTF8(bytes, false)) return {CSVEncoding::utf8, 0};
    return {singleByteEncoding(bytes, fallback), 0};
}

bool looksLikeText(ByteView bytes, CSVEncoding encoding) {
    if (bytes.empty() || bytes.data() == nullptr) return true;
    if (!isUTF16(encoding)) return std::memchr(bytes.data(), 0, bytes.size()) == nullptr;
    const auto mark = bomLength(encoding, bytes);
    const ByteView units = bytes.subspan(static_cast<std::size_t>(mark));
    for (std::size_t k = 0; k + 1 < units.size(); k += 2) {
        if (units[k] == 0 && units[k + 1] == 0) return false;
    }
    return true;
}

}  // namespace ruvel::EncodingDetector
