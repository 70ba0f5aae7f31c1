// Natural text order, and the byte form of a text whose plain byte order is natural order.

#include "ruvel/operations.hpp"
#include "operations/operations_internal.hpp"

namespace ruvel {
namespace {

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

int NaturalOrder::compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::uint8_t x = a[i];
        const std::uint8_t y = b[j];
        if (!isDigit(x) || !isDigit(y)) {
            if (x != y) return x < y ? -1 : 1;
            ++i, ++j;
            continue;
        }
        // Leading zeros carry no weight; then the shorter run of digits is the smaller number,
        // and runs of one length compare digit by digit, so no run is ever converted.
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        std::size_t i2 = i;
        std::size_t j2 = j;
        while (i2 < a.size() && isDigit(a[i2])) ++i2;
        while (j2 < b.size() && isDigit(b[j2])) ++j2;
        if (i2 - i != j2 - j) return i2 - i < j2 - j ? -1 : 1;
        for (; i < i2; ++i, ++j) {
            if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        }
        j = j2;
    }
    const std::size_t leftA = a.size() - i;
    const std::size_t leftB = b.size() - j;
    if (leftA == leftB) return 0;
    return leftA < leftB ? -1 : 1;
}

int NaturalOrder::compare(std::string_view lhs, std::string_view rhs) {
    return compare(std::span(reinterpret_cast<const std::uint8_t*>(lhs.data()), lhs.size()),
                   std::span(reinterpret_cast<const std::uint8_t*>(rhs.data()), rhs.size()));
}

namespace operations {

// Every byte but a digit stands for itself. A run of digits becomes one byte in the digits' range
// (so it meets any other byte as a digit would), the count of its significant digits (one byte
// below 255, else 255 and four bytes, big-endian), then those digits: equal runs give equal
// bytes, a shorter count sorts first, and equal counts sort by their digits.
void appendNaturalKey(std::span<const std::uint8_t> text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isDigit(text[i])) {
            out.push_back(static_cast<char>(text[i++]));
            continue;
        }
        while (i < text.size() && text[i] == '0') ++i;
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        const std::size_t length = i - start;
        out.push_back('0');
        if (length < 255) {
            out.push_back(static_cast<char>(length));
        } else {
            out.push_back(static_cast<char>(255));
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
        out.append(reinterpret_cast<const char*>(text.data() + start), length);
    }
}

}  // namespace operations
}  // namespace ruvel
