#pragma once
// Occurrence counts of a column's values, capped at a number of distinct keys so that memory stays
// bounded whatever the column holds. Canonically equivalent texts are one key; the text shown for
// a key is the first form seen.
//
// Laid out for a pass over millions of values: the keys live end to end in one arena, entries are
// small, and each slot of the open-addressed table carries 32 bits of its key's hash, so a probe
// for a value that is not a key rarely leaves the slots. Once the cap is reached, when most values
// of a many-valued column are not keys, a bitmap of the keys' hashes small enough to stay in the
// processor's cache turns most of them away before the table is touched.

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

    // Counts one occurrence of `text`, whose canonical (NFC) form is `key` (the text itself when
    // it is ASCII) and `keyHash` HyperLogLog::hash(key). A text that is not yet a key once `limit`
    // keys are held is not recorded, and the counter remembers that it overflowed.
    void count(std::string_view text, std::string_view key, std::uint64_t keyHash);

    // Hints for a pass that knows its next keys in advance: start loading what counting the key of
    // `keyHash` will look at first (its slot, and its bit once the cap is reached), a little later
    // the entry the slot points to, and then the entry's key text. They change nothing.
    void prefetchSlot(std::uint64_t keyHash) const {
        if (!keyBits_.empty()) __builtin_prefetch(&keyBits_[(tagOf(keyHash) & keyBitMask) >> 6]);
        if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<std::size_t>(keyHash) & (slots_.size() - 1)]);
    }
    void prefetchEntry(std::uint64_t keyHash) const;
    void prefetchKey(std::uint64_t keyHash) const;

    std::size_t size() const { return entries_.size(); }
    bool overflowed() const { return overflowed_; }

    // The `n` most frequent values: larger counts first, equal counts by the code-point order of
    // their canonical (NFC) forms.
    std::vector<ValueCount> top(std::size_t n) const;

private:
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // The key bitmap's size: 2^20 bits (128 KiB), so that about one value in ten that is not among
    // 100,000 keys still goes on to the table.
    static constexpr int keyBitsLog2 = 20;
    static constexpr std::uint32_t keyBitMask = (std::uint32_t{1} << keyBitsLog2) - 1;
    bool mayBeKey(std::uint64_t hash) const {
        if (keyBits_.empty()) return true;
        const std::uint32_t bit = tagOf(hash) & keyBitMask;
        return (keyBits_[bit >> 6] & (std::uint64_t{1} << (bit & 63))) != 0;
    }

    struct Entry {
        std::uint64_t offset = 0;     // of the canonical (NFC) key in the arena
        std::uint32_t length = 0;
        std::uint32_t firstSeen = 0;  // 1 + index in firstSeen_ when the first form differs from the key
        std::int64_t count = 0;
    };
    struct Slot {
        std::uint32_t tag = 0;    // the hash's high 32 bits
        std::uint32_t entry = 0;  // 1 + index in entries_, 0 for a free slot
    };

    std::string_view keyOf(const Entry& e) const { return {arena_.data() + e.offset, e.length}; }
    // The slot holding `key`, or the free slot where it belongs.
    std::size_t slotFor(std::string_view key, std::uint64_t hash) const;
    void grow();

    std::size_t limit_;
    bool overflowed_ = false;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::string arena_;
    std::vector<std::string> firstSeen_;
    // Once the cap is reached: one bit per value of the hash's bits 32 to 51, set for every key.
    std::vector<std::uint64_t> keyBits_;
};

}  // namespace ruvel
