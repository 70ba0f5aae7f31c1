// UTF-8 well-formedness and repair. The plain loops follow the Unicode Standard's table of
// well-formed byte sequences byte by byte; the fast ones skip runs of ASCII eight or sixteen
// bytes at a time and otherwise step exactly as the plain ones do.

#include <bit>
#include <cstring>

#include "text_encoding/kernels.hpp"

namespace ruvel::detail {
namespace {

// What a lead byte announces: the sequence length and the range of the byte after it.
struct Lead {
    std::uint8_t length;  // 0 for a byte that cannot start a sequence
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

inline Lead classify(std::uint8_t lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead < 0xC2) return {0, 0, 0};
    if (lead < 0xE0) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead < 0xF0) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead < 0xF4) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

inline bool inRange(std::uint8_t byte, std::size_t position, const Lead& lead) {
    return position == 1 ? (byte >= lead.secondLow && byte <= lead.secondHigh) : (byte >= 0x80 && byte <= 0xBF);
}

// How many bytes at `bytes` (a non-ASCII lead) belong to one well-formed sequence or, when it is
// not well-formed, to its maximal ill-formed subpart; `complete` tells which.
inline std::size_t measureSequence(const std::uint8_t* bytes, std::size_t count, bool& complete) {
    const Lead lead = classify(bytes[0]);
    complete = false;
    if (lead.length == 0) return 1;
    std::size_t position = 1;
    while (position < lead.length) {
        if (position >= count || !inRange(bytes[position], position, lead)) return position;
        ++position;
    }
    complete = true;
    return lead.length;
}

// Whether the sequence at `bytes`, which runs past the end of the view, is a cut-off well-formed one.
inline bool isCutSequence(const std::uint8_t* bytes, std::size_t count) {
    const Lead lead = classify(bytes[0]);
    if (lead.length == 0 || lead.length <= count) return false;
    for (std::size_t position = 1; position < count; ++position) {
        if (!inRange(bytes[position], position, lead)) return false;
    }
    return true;
}

// Length of the longest prefix made of complete well-formed sequences.
std::size_t validPrefixWords(const std::uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    for (;;) {
        while (i + 16 <= count && ((load64(bytes + i) | load64(bytes + i + 8)) & highBits) == 0) i += 16;
        if (i + 8 <= count) {
            const std::uint64_t marks = load64(bytes + i) & highBits;
            if (marks == 0) {
                i += 8;
                continue;
            }
            i += firstMarkedByte(marks);
        }
        if (i >= count) return count;
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        bool complete;
        const std::size_t length = measureSequence(bytes + i, count - i, complete);
        if (!complete) return i;
        i += length;
    }
}

inline void appendReplacement(std::string& into) { into.append("\xEF\xBF\xBD"); }

}  // namespace

bool isValidUTF8Plain(const std::uint8_t* bytes, std::size_t count, bool truncated) {
    std::size_t i = 0;
    while (i < count) {
        const Lead lead = classify(bytes[i]);
        if (lead.length == 0) return false;
        for (std::size_t position = 1; position < lead.length; ++position) {
            if (i + position >= count) return truncated;
            if (!inRange(bytes[i + position], position, lead)) return false;
        }
        i += lead.length;
    }
    return true;
}

bool isValidUTF8Words(const std::uint8_t* bytes, std::size_t count, bool truncated) {
    const std::size_t valid = validPrefixWords(bytes, count);
    if (valid == count) return true;
    return truncated && isCutSequence(bytes + valid, count - valid);
}

void appendRepairedUTF8Plain(const std::uint8_t* bytes, std::size_t count, std::string& into) {
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            into.push_back(static_cast<char>(bytes[i++]));
            continue;
        }
        bool complete;
        const std::size_t length = measureSequence(bytes + i, count - i, complete);
        if (complete) {
            into.append(reinterpret_cast<const char*>(bytes + i), length);
        } else {
            appendReplacement(into);
        }
        i += length;
    }
}

void appendRepairedUTF8Words(const std::uint8_t* bytes, std::size_t count, std::string& into) {
    std::size_t i = 0;
    while (i < count) {
        const std::size_t valid = validPrefixWords(bytes + i, count - i);
        into.append(reinterpret_cast<const char*>(bytes + i), valid);
        i += valid;
        if (i == count) break;
        bool complete;
        i += measureSequence(bytes + i, count - i, complete);
        appendReplacement(into);
    }
}

}  // namespace ruvel::detail
