#pragma once
// Occurrence counts of a column's values, capped at a number of distinct keys so that memory stays
// bounded whatever the column holds. Canonically equivalent texts are one key; the text shown for
// a key is the first form seen.
//
// Laid out for a pass over millions of values, where the cost is the cache misses of the table:
// an open-addressed table of 32-byte slots, each holding 32 bits of its key's hash, the key's count
// and, for a key of at most 15 bytes, the key itself. Counting a short value therefore touches one
// slot (usually one cache line) and compares two words; only longer keys are compared in the
// arena where their texts live end to end. Once the cap is reached, when most values of a
// many-valued column are not keys, a filter of the keys' hashes small enough to stay in the
// processor's cache turns most of them away before the table is touched.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/operations.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace ruvel {

// Memory for the count tables. A table of 2 MiB or more is asked for in huge pages: it is read at
// random, and fresh memory costs one page fault per page touched, so 512 times fewer pages make
// both its filling and its reading cheaper. Only a hint; small pages serve when it is refused.
template <class T>
struct TableAllocator {
    using value_type = T;
    static constexpr std::size_t hugePage = std::size_t{2} << 20;

    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < hugePage) return static_cast<T*>(::operator new(bytes));
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        void* p = std::aligned_alloc(hugePage, rounded);
        if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) < hugePage) {
            ::operator delete(p);
        } else {
            std::free(p);
        }
    }
    template <class U>
    bool operator==(const TableAllocator<U>&) const {
        return true;
    }
};

class ValueCounter {
public:
    explicit ValueCounter(std::size_t limit) : limit_(limit) {}

    // Counts one occurrence of `text`, whose canonical (NFC) form is `key` (the text itself when
    // it is ASCII) and `keyHash` HyperLogLog::hash(key). A text that is not yet a key once `limit`
    // keys are held is not recorded, and the counter remembers that it overflowed.
    void count(std::string_view text, std::string_view key, std::uint64_t keyHash);

    // For a pass that knows its next keys: reads the slots where counting the keys of `hashes`
    // will look first (those of keys that may be among the keys of a full counter), all in one
    // loop of independent reads, so that their cache misses are under way together and counting
    // finds them in the cache. Changes nothing that counting sees.
    void touch(std::span<const std::uint64_t> hashes) const;

    std::size_t size() const { return entries_.size(); }
    bool overflowed() const { return overflowed_; }

    // The `n` most frequent values: larger counts first, equal counts by the code-point order of
    // their canonical (NFC) forms.
    std::vector<ValueCount> top(std::size_t n) const;

private:
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // The key filter: 2^14 words of 64 bits (128 KiB), each key setting two bits of one word,
    // both chosen by its tag. About one value in thirty that is not among 100,000 keys still
    // goes on to the table, at the price of one word read.
    static constexpr int keyWordsLog2 = 14;
    static std::uint64_t keyMaskOf(std::uint32_t tag) {
        return (std::uint64_t{1} << ((tag >> keyWordsLog2) & 63)) | (std::uint64_t{1} << ((tag >> (keyWordsLog2 + 6)) & 63));
    }
    static std::size_t keyWordOf(std::uint32_t tag) { return tag & ((std::uint32_t{1} << keyWordsLog2) - 1); }
    bool mayBeKey(std::uint64_t hash) const {
        if (keyBits_.empty()) return true;
        const std::uint32_t tag = tagOf(hash);
        const std::uint64_t mask = keyMaskOf(tag);
        return (keyBits_[keyWordOf(tag)] & mask) == mask;
    }

    // Keys of at most this many bytes are held in their slot.
    static constexpr std::size_t shortKey = 15;
    // A key as its slot holds it: a short key zero-padded with its length in the last byte; a
    // longer key's first 15 bytes with 0xFF in the last byte, the rest compared in the arena.
    struct Inline {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        bool operator==(const Inline&) const = default;
    };
    static Inline inlineOf(std::string_view key) {
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        const std::size_t n = key.size();
        if constexpr (std::endian::native == std::endian::little) {
            // Whole-word reads, overlapping where the key is shorter than the words, rather than a
            // copy byte by byte into a buffer read back as words (which stalls the processor).
            const auto load8 = [](const unsigned char* at) {
                std::uint64_t w;
                std::memcpy(&w, at, 8);
                return w;
            };
            const auto load4 = [](const unsigned char* at) {
                std::uint32_t w;
                std::memcpy(&w, at, 4);
                return std::uint64_t{w};
            };
            Inline form;
            if (n > shortKey) {
                form.low = load8(p);
                form.high = (load8(p + 8) & 0x00FFFFFFFFFFFFFFULL) | (std::uint64_t{0xFF} << 56);
                return form;
            }
            if (n >= 8) {
                form.low = load8(p);
                if (n > 8) form.high = load8(p + n - 8) >> (8 * (16 - n));
            } else if (n >= 4) {
                form.low = load4(p) | (load4(p + n - 4) << (8 * (n - 4)));
            } else if (n > 0) {
                form.low = std::uint64_t{p[0]} | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) |
                           (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
            }
            form.high |= std::uint64_t{n} << 56;
            return form;
        }
        unsigned char bytes[16] = {};
        const bool isShort = n <= shortKey;
        if (n > 0) std::memcpy(bytes, p, isShort ? n : shortKey);
        bytes[15] = isShort ? static_cast<unsigned char>(n) : 0xFF;
        Inline form;
        std::memcpy(&form.low, bytes, 8);
        std::memcpy(&form.high, bytes + 8, 8);
        return form;
    }

    struct Slot {
        std::uint32_t tag = 0;    // the hash's high 32 bits
        std::uint32_t entry = 0;  // 1 + index in entries_, 0 for a free slot
        std::int64_t count = 0;
        Inline key;
    };
    static_assert(sizeof(Slot) == 32);
    struct Entry {
        std::uint64_t offset = 0;     // of a long key in the arena
        std::uint32_t length = 0;     // of the key
        std::uint32_t firstSeen = 0;  // 1 + index in firstSeen_ when the first form differs from the key
    };

    // The canonical key of an occupied slot.
    std::string_view keyOf(const Slot& slot) const;
    // The slot holding `key`, or the free slot where it belongs.
    std::size_t slotFor(std::string_view key, const Inline& form, std::uint64_t hash) const;
    void grow();

    std::size_t limit_;
    bool overflowed_ = false;
    std::vector<Entry> entries_;
    std::vector<Slot, TableAllocator<Slot>> slots_;
    std::string arena_;
    std::vector<std::string> firstSeen_;
    // Once the cap is reached: the key filter, two bits set for every key.
    std::vector<std::uint64_t> keyBits_;
    // What touch() read, kept so that its reads are not left out.
    mutable std::uint64_t touched_ = 0;
};

}  // namespace ruvel
