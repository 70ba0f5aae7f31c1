#pragma once
// Helpers shared by the ASCII fast paths of the Unicode layer.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ruvel::unicode::detail {

// Whether every byte of `text` is below 0x80; eight bytes at a time.
inline bool isASCII(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080ULL) == 0;
}

inline bool isASCIIByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace ruvel::unicode::detail
