#pragma once
// An estimate of how many distinct texts have been seen, in a fixed 16 KiB whatever their number:
// HyperLogLog with 2^14 one-byte registers over a 64-bit hash, with linear counting for small
// counts. Internal to the library; column statistics use it once a column has too many distinct
// values to count them exactly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ruvel {

class HyperLogLog {
public:
    static constexpr int precision = 14;
    static constexpr std::size_t registerCount = std::size_t{1} << precision;

    // The 64-bit hash a text is recorded under: FNV-1a over its bytes, mixed by the SplitMix64
    // finaliser so that both the top bits (the bucket) and the rest (the rank) are well spread.
    static std::uint64_t hash(std::string_view text) {
        bool isASCII = true;
        return hash(text, isASCII);
    }
    // The same hash, telling in the same walk over the bytes whether they are all ASCII.
    static std::uint64_t hash(std::string_view text, bool& isASCII) {
        std::uint64_t h = 0xCBF29CE484222325ULL;
        unsigned char high = 0;
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            high |= b;
            h = (h ^ b) * 0x100000001B3ULL;
        }
        isASCII = high < 0x80;
        return mix(h);
    }
    static std::uint64_t mix(std::uint64_t h) {
        std::uint64_t z = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Records one occurrence of `text`; a text seen before changes nothing.
    void insert(std::string_view text) { insertHash(hash(text)); }
    // Records a text by the value `hash` gave for it.
    void insertHash(std::uint64_t z) {
        const auto bucket = static_cast<std::size_t>(z >> (64 - precision));
        // The remaining 50 bits moved to the top, with a stop bit so that the rank stays at most 51.
        const std::uint64_t w = (z << precision) | (std::uint64_t{1} << (precision - 1));
        const auto rank = static_cast<std::uint8_t>(1 + __builtin_clzll(w));
        if (rank > registers_[bucket]) registers_[bucket] = rank;
    }

    // The estimated number of distinct texts inserted so far.
    std::int64_t estimate() const;

    const std::array<std::uint8_t, registerCount>& registers() const { return registers_; }

private:
    std::array<std::uint8_t, registerCount> registers_{};
};

}  // namespace ruvel
