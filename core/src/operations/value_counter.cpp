#include "operations/value_counter.hpp"

#include <algorithm>

#include "operations/hyper_log_log.hpp"

namespace ruvel {
std::size_t ValueCounter::slotFor(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.entry == 0) return i;
        if (s.tag == tag && keyOf(entries_[s.entry - 1]) == key) return i;
    }
}

void ValueCounter::grow() {
    std::vector<Slot> slots(slots_.empty() ? 256 : slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        // Every key was counted under the hash of its canonical form, so it can be recomputed.
        const std::uint64_t hash = HyperLogLog::hash(keyOf(entries_[k]));
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        while (slots[i].entry != 0) i = (i + 1) & mask;
        slots[i] = {tagOf(hash), static_cast<std::uint32_t>(k + 1)};
    }
    slots_ = std::move(slots);
}

void ValueCounter::prefetchEntry(std::uint64_t keyHash) const {
    if (slots_.empty() || !mayBeKey(keyHash)) return;
    const Slot& s = slots_[static_cast<std::size_t>(keyHash) & (slots_.size() - 1)];
    if (s.entry != 0 && s.tag == tagOf(keyHash)) __builtin_prefetch(&entries_[s.entry - 1]);
}

void ValueCounter::prefetchKey(std::uint64_t keyHash) const {
    if (slots_.empty() || !mayBeKey(keyHash)) return;
    const Slot& s = slots_[static_cast<std::size_t>(keyHash) & (slots_.size() - 1)];
    if (s.entry != 0 && s.tag == tagOf(keyHash)) __builtin_prefetch(arena_.data() + entries_[s.entry - 1].offset);
}

void ValueCounter::count(std::string_view text, std::string_view key, std::uint64_t hash) {
    if (!mayBeKey(hash)) return;  // surely not a key, and the cap is reached
    // The table stays at most half full while it takes keys, so probes stay short.
    if (slots_.empty() || ((entries_.size() + 1) * 2 > slots_.size() && entries_.size() < limit_)) grow();
    const std::size_t i = slotFor(key, hash);
    if (slots_[i].entry != 0) {
        ++entries_[slots_[i].entry - 1].count;
        return;
    }
    if (entries_.size() >= limit_) {
        if (!overflowed_) {
            overflowed_ = true;
            keyBits_.assign((std::size_t{1} << keyBitsLog2) / 64, 0);
            for (const Slot& slot : slots_) {
                if (slot.entry == 0) continue;
                const std::uint32_t bit = slot.tag & keyBitMask;
                keyBits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
            }
        }
        return;
    }
    Entry entry;
    entry.offset = arena_.size();
    entry.length = static_cast<std::uint32_t>(key.size());
    entry.count = 1;
    if (key != text) {
        firstSeen_.emplace_back(text);
        entry.firstSeen = static_cast<std::uint32_t>(firstSeen_.size());
    }
    arena_.append(key);
    entries_.push_back(entry);
    slots_[i] = {tagOf(hash), static_cast<std::uint32_t>(entries_.size())};
}

std::vector<ValueCount> ValueCounter::top(std::size_t n) const {
    std::vector<const Entry*> order;
    order.reserve(entries_.size());
    for (const auto& e : entries_) order.push_back(&e);
    const std::size_t taken = std::min(n, order.size());
    // UTF-8 byte order is code-point order, so the canonical keys compare as bytes.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken), order.end(),
                      [this](const Entry* a, const Entry* b) {
                          if (a->count != b->count) return a->count > b->count;
                          return keyOf(*a) < keyOf(*b);
                      });
    std::vector<ValueCount> result;
    result.reserve(taken);
    for (std::size_t k = 0; k < taken; ++k) {
        const Entry& e = *order[k];
        result.push_back({e.firstSeen != 0 ? firstSeen_[e.firstSeen - 1] : std::string(keyOf(e)), e.count});
    }
    return result;
}

}  // namespace ruvel
