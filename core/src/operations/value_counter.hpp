#pragma once
// Occurrence counts of a column's values, capped at a number of distinct keys so that memory stays
// bounded whatever the column holds. Canonically equivalent texts are one key; the text shown for
// a key is the first form seen.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/operations.hpp"

namespace ruvel {

class ValueCounter {
public:
    explicit ValueCounter(std::size_t limit) : limit_(limit) {}

    // Counts one occurrence of `text`. `textHash` is HyperLogLog::hash(text) and `isASCII` says
    // whether text is all ASCII (then it is its own canonical form and that hash is reused).
    // A text that is not yet a key once `limit` keys are held is not recorded, and the counter
    // remembers that it overflowed.
    void count(std::string_view text, std::uint64_t textHash, bool isASCII);

    std::size_t size() const { return entries_.size(); }
    bool overflowed() const { return overflowed_; }

    // The `n` most frequent values: larger counts first, equal counts by the code-point order of
    // their canonical (NFC) forms.
    std::vector<ValueCount> top(std::size_t n) const;

private:
    struct Entry {
        std::string key;        // the canonical (NFC) form
        std::string firstSeen;  // the form first counted, when it differs from key
        std::int64_t count = 0;
        std::uint64_t hash = 0;
    };
    // Index of the entry for `key`, or of the free slot where it belongs, as (slot, found).
    std::size_t slotFor(std::string_view key, std::uint64_t hash) const;
    void grow();

    std::size_t limit_;
    bool overflowed_ = false;
    std::vector<Entry> entries_;
    // Open addressing with linear probing: entry index + 1, 0 for a free slot.
    std::vector<std::uint32_t> slots_;
};

}  // namespace ruvel
