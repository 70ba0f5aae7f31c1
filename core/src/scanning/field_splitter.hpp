#pragma once
// The field parser's loop as a template, so that a pass over millions of records can hand each
// field to an inlined body instead of through a std::function. RecordParser::forEachField is this
// loop with a std::function body; see its comment in ruvel/scanning.hpp for the rules.

#include <algorithm>
#include <cstring>
#include <vector>

#include "ruvel/scanning.hpp"

namespace ruvel::RecordParser {

namespace splitting {

// The position of the first `byte` in p[from, to), or `to`.
inline std::int64_t find(const std::uint8_t* p, std::int64_t from, std::int64_t to, std::uint8_t byte) {
    if (from >= to) return to;
    const void* hit = std::memchr(p + from, byte, static_cast<std::size_t>(to - from));
    return hit ? static_cast<const std::uint8_t*>(hit) - p : to;
}

inline void appendBytes(std::vector<std::uint8_t>& scratch, const std::uint8_t* p, std::int64_t from,
                        std::int64_t to) {
    if (to > from) scratch.insert(scratch.end(), p + from, p + to);
}

}  // namespace splitting

template <class Body>
void splitFields(ByteView record, std::uint8_t delimiter, std::vector<std::uint8_t>& scratch, std::int64_t skipUntil,
                 Body&& body) {
    using splitting::appendBytes;
    using splitting::find;
    const std::uint8_t* p = record.data();
    const std::int64_t n = p ? std::min<std::int64_t>(static_cast<std::int64_t>(record.size()), maxRecordLength) : 0;
    if (n == 0) {
        if (skipUntil <= 0) body(ByteView{});
        return;
    }
    std::int64_t i = 0;
    std::int64_t j = 0;
    while (true) {
        const bool skipped = j < skipUntil;
        std::int64_t fieldEnd;  // the delimiter that ends the field, or n
        ByteView bytes;
        if (p[i] == quoteByte) {
            if (!skipped) scratch.clear();
            std::int64_t k = i + 1;
            while (true) {
                const std::int64_t q = find(p, k, n, quoteByte);
                if (q == n) {  // never closed: the field runs to the end of the record
                    if (!skipped) appendBytes(scratch, p, k, n);
                    fieldEnd = n;
                    break;
                }
                if (q + 1 < n && p[q + 1] == quoteByte) {  // a doubled quote stands for one quote
                    if (!skipped) appendBytes(scratch, p, k, q + 1);
                    k = q + 2;
                    continue;
                }
                if (!skipped) appendBytes(scratch, p, k, q);
                // Text after the closing quote belongs to the field as it is.
                fieldEnd = find(p, q + 1, n, delimiter);
                if (!skipped) appendBytes(scratch, p, q + 1, fieldEnd);
                break;
            }
            if (!skipped && !scratch.empty()) bytes = ByteView(scratch.data(), scratch.size());
        } else {
            fieldEnd = find(p, i, n, delimiter);
            if (fieldEnd > i) bytes = ByteView(p + i, static_cast<std::size_t>(fieldEnd - i));
        }
        if (!skipped && !body(bytes)) return;
        if (fieldEnd == n) return;
        i = fieldEnd + 1;
        ++j;
        if (i == n) {  // a record ending in the delimiter has a last, empty field
            if (j >= skipUntil) body(ByteView{});
            return;
        }
    }
}

}  // namespace ruvel::RecordParser
