/*
 * Counts values in a linearly probed table whose slots point, by one-based index, at entries kept
 * in order of first insertion. A call to count() passes the filter, makes room, finds the slot,
 * and then either raises its count or adds a key. The slot, the entry and, for long keys, the
 * arena together describe one key, so they must change together. touch() only reads ahead for
 * later counting, and top() ranks what the slots hold.
 */
#include "operations/value_counter.hpp"

#include <algorithm>

#include "operations/hyper_log_log.hpp"

namespace ruvel {

std::string_view ValueCounter::keyOf(const Slot& slot) const {
    const Entry& e = entries_[slot.entry - 1];
    // The view points into the slot itself, so it lasts only as long as that slot stays in place;
    // pass a reference to the stored slot, not to a temporary copy.
    if (e.length <= shortKey) return {reinterpret_cast<const char*>(&slot.key), e.length};
    return {arena_.data() + e.offset, e.length};
}

std::size_t ValueCounter::slotFor(std::string_view key, const Inline& form, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(hash);
    const bool isShort = key.size() <= shortKey;
    // The loop has no other exit than a match or a free slot, so it relies on count() keeping free
    // slots in the table.
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.entry == 0) return i;
        if (s.tag != tag || !(s.key == form)) continue;
        // For a short key the two words hold all its bytes and its length, so equal words settle
        // the match.
        if (isShort) return i;
        const Entry& e = entries_[s.entry - 1];
        if (e.length == key.size() &&
            std::memcmp(arena_.data() + e.offset + shortKey, key.data() + shortKey, key.size() - shortKey) == 0)
            return i;
    }
}

void ValueCounter::touch(std::span<const std::uint64_t> hashes) const {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    std::uint64_t seen = 0;
    if (keyBits_.empty()) {
        for (const auto h : hashes) seen += slots_[static_cast<std::size_t>(h) & mask].tag;
    } else {
        // The filter words first, then the slots of the values they let through.
        for (const auto h : hashes) seen += keyBits_[keyWordOf(tagOf(h))];
        for (const auto h : hashes) {
            if (mayBeKey(h)) seen += slots_[static_cast<std::size_t>(h) & mask].tag;
        }
    }
    touched_ += seen;
}

void ValueCounter::grow() {
    // Sizes start at 1024 and double, so they stay powers of two and `size - 1` works as a mask.
    std::vector<Slot, TableAllocator<Slot>> slots(slots_.empty() ? 1024 : slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
        if (old.entry == 0) continue;
        // Every key was counted under the hash of its canonical form, so it can be recomputed.
        const std::uint64_t hash = HyperLogLog::hash(keyOf(old));
        // The keys are already distinct, so the first free slot will do without comparing.
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        while (slots[i].entry != 0) i = (i + 1) & mask;
        slots[i] = old;
    }
    slots_ = std::move(slots);
}

void ValueCounter::count(std::string_view text, std::string_view key, std::uint64_t hash) {
    if (!mayBeKey(hash)) return;  // surely not a key, and the cap is reached
    // The table stays at most half full while it takes keys, so probes stay short.
    if (slots_.empty() || ((entries_.size() + 1) * 2 > slots_.size() && entries_.size() < limit_)) grow();
    const Inline form = inlineOf(key);
    const std::size_t i = slotFor(key, form, hash);
    Slot& slot = slots_[i];
    if (slot.entry != 0) {
        ++slot.count;
        return;
    }
    // Held keys were counted above, so only a new key gets here. The first one refused builds the
    // filter from the slots' tags; the key set is fixed from then on, so the filter needs no
    // updates.
    if (entries_.size() >= limit_) {
        if (!overflowed_) {
            overflowed_ = true;
            keyBits_.assign(std::size_t{1} << keyWordsLog2, 0);
            for (const Slot& s : slots_) {
                if (s.entry != 0) keyBits_[keyWordOf(s.tag)] |= keyMaskOf(s.tag);
            }
        }
        return;
    }
    Entry entry;
    entry.length = static_cast<std::uint32_t>(key.size());
    if (key.size() > shortKey) {
        entry.offset = arena_.size();
        arena_.append(key);
    }
    if (key != text) {
        firstSeen_.emplace_back(text);
        entry.firstSeen = static_cast<std::uint32_t>(firstSeen_.size());
    }
    entries_.push_back(entry);
    // The entry was pushed first, so the new size is its one-based index.
    slot = {tagOf(hash), static_cast<std::uint32_t>(entries_.size()), 1, form};
}

std::vector<ValueCount> ValueCounter::top(std::size_t n) const {
    std::vector<const Slot*> order;
    order.reserve(entries_.size());
    for (const auto& s : slots_) {
        if (s.entry != 0) order.push_back(&s);
    }
    const std::size_t taken = std::min(n, order.size());
    // UTF-8 byte order is code-point order, so the canonical keys compare as bytes.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken), order.end(),
                      [this](const Slot* a, const Slot* b) {
                          // Distinct keys never tie on both tests, so the result does not depend
                          // on slot order.
                          if (a->count != b->count) return a->count > b->count;
                          return keyOf(*a) < keyOf(*b);
                      });
    std::vector<ValueCount> result;
    result.reserve(taken);
    for (std::size_t k = 0; k < taken; ++k) {
        const Slot& s = *order[k];
        const Entry& e = entries_[s.entry - 1];
        result.push_back({e.firstSeen != 0 ? firstSeen_[e.firstSeen - 1] : std::string(keyOf(s)), s.count});
    }
    return result;
}

}  // namespace ruvel
