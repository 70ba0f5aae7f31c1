#include "text_encoding/single_byte.hpp"

#include <array>
#include <cstring>

#include "text_encoding/kernels.hpp"

namespace ruvel::detail {
namespace {

using UpperHalf = std::array<std::uint16_t, 128>;

// Windows-1252 as the WHATWG Encoding Standard maps it, with the five bytes it leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) kept as the C1 controls of the same value.
constexpr UpperHalf windows1252 = [] {
    UpperHalf table{};
    constexpr std::uint16_t c1Range[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
    };
    for (int i = 0; i < 128; ++i) table[i] = static_cast<std::uint16_t>(i < 32 ? c1Range[i] : 0x80 + i);
    return table;
}();

constexpr UpperHalf isoLatin1 = [] {
    UpperHalf table{};
    for (int i = 0; i < 128; ++i) table[i] = static_cast<std::uint16_t>(0x80 + i);
    return table;
}();

// Apple's published Mac OS Roman to Unicode mapping (with the euro sign at 0xDB and the Apple logo,
// a private-use character, at 0xF0).
constexpr UpperHalf macRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80-87
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88-8F
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90-97
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98-9F
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0-A7
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8-AF
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0-B7
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8-BF
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0-C7
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8-CF
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0-D7
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8-DF
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0-E7
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8-EF
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0-F7
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8-FF
};

// The UTF-8 form of every byte, padded to four bytes so that each can be stored with one 4-byte
// copy; the last byte holds the length.
struct Encoded {
    std::uint8_t bytes[3];
    std::uint8_t length;
};
static_assert(sizeof(Encoded) == 4);
using EncodedTable = std::array<Encoded, 256>;

constexpr EncodedTable encodeTable(const UpperHalf& half) {
    EncodedTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        const std::uint32_t c = byte < 0x80 ? static_cast<std::uint32_t>(byte) : half[byte - 0x80];
        if (c < 0x80) {
            table[byte] = {{static_cast<std::uint8_t>(c), 0, 0}, 1};
        } else if (c < 0x800) {
            table[byte] = {{static_cast<std::uint8_t>(0xC0 | (c >> 6)), static_cast<std::uint8_t>(0x80 | (c & 0x3F)), 0}, 2};
        } else {
            table[byte] = {{static_cast<std::uint8_t>(0xE0 | (c >> 12)), static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)),
                            static_cast<std::uint8_t>(0x80 | (c & 0x3F))},
                           3};
        }
    }
    return table;
}

constexpr EncodedTable encodedWindows1252 = encodeTable(windows1252);
constexpr EncodedTable encodedISOLatin1 = encodeTable(isoLatin1);
constexpr EncodedTable encodedMacRoman = encodeTable(macRoman);

const EncodedTable& encodedTable(SingleByteTable table) {
    switch (table) {
        case SingleByteTable::windows1252: return encodedWindows1252;
        case SingleByteTable::isoLatin1: return encodedISOLatin1;
        case SingleByteTable::macRoman: break;
    }
    return encodedMacRoman;
}

}  // namespace

std::uint32_t upperHalfCodePoint(SingleByteTable table, std::uint8_t byte) {
    if (byte < 0x80) return byte;
    switch (table) {
        case SingleByteTable::windows1252: return windows1252[byte - 0x80];
        case SingleByteTable::isoLatin1: return isoLatin1[byte - 0x80];
        case SingleByteTable::macRoman: break;
    }
    return macRoman[byte - 0x80];
}

std::string decodeSingleByte(SingleByteTable table, ByteView bytes) {
    const std::uint8_t* in = bytes.data();
    const std::size_t count = bytes.size();
    const std::size_t ascii = firstNonASCII(in, count);
    if (ascii == count) return std::string(reinterpret_cast<const char*>(in), count);

    // Size the output exactly, so that it is allocated once and never over-reserved.
    const EncodedTable& encoded = encodedTable(table);
    std::size_t length = ascii;
    for (std::size_t i = ascii; i < count; ++i) length += encoded[in[i]].length;

    // Three spare bytes let every entry be stored whole; each store is overwritten by the next.
    std::string text(length + 3, '\0');
    char* out = text.data();
    std::memcpy(out, in, ascii);
    out += ascii;
    for (std::size_t i = ascii; i < count; ++i) {
        const Encoded& entry = encoded[in[i]];
        std::memcpy(out, &entry, 4);
        out += entry.length;
    }
    text.resize(length);
    return text;
}

}  // namespace ruvel::detail
