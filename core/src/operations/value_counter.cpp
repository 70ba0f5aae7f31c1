#include "operations/value_counter.hpp"

#include <algorithm>

#include "operations/hyper_log_log.hpp"
#include "ruvel/platform/unicode.hpp"

namespace ruvel {

std::size_t ValueCounter::slotFor(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const std::uint32_t s = slots_[i];
        if (s == 0) return i;
        const Entry& e = entries_[s - 1];
        if (e.hash == hash && e.key == key) return i;
    }
}

void ValueCounter::grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 256 : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        std::size_t i = static_cast<std::size_t>(entries_[k].hash) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_ = std::move(slots);
}

void ValueCounter::count(std::string_view text, std::uint64_t textHash, bool isASCII) {
    std::string normalized;
    std::string_view key = text;
    std::uint64_t hash = textHash;
    if (!isASCII) {
        normalized = unicode::normalizedNFC(text);
        key = normalized;
        hash = HyperLogLog::hash(key);
    }
    // Keep the table at most half full, so probes stay short.
    if (slots_.empty() || (entries_.size() + 1) * 2 > slots_.size()) {
        if (entries_.size() < limit_ || slots_.empty()) grow();
    }
    const std::size_t i = slotFor(key, hash);
    if (slots_[i] != 0) {
        ++entries_[slots_[i] - 1].count;
        return;
    }
    if (entries_.size() >= limit_) {
        overflowed_ = true;
        return;
    }
    Entry entry;
    entry.key = std::string(key);
    if (key != text) entry.firstSeen = std::string(text);
    entry.count = 1;
    entry.hash = hash;
    entries_.push_back(std::move(entry));
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
}

std::vector<ValueCount> ValueCounter::top(std::size_t n) const {
    std::vector<const Entry*> order;
    order.reserve(entries_.size());
    for (const auto& e : entries_) order.push_back(&e);
    const std::size_t taken = std::min(n, order.size());
    // UTF-8 byte order is code-point order, so the canonical keys compare as bytes.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken), order.end(),
                      [](const Entry* a, const Entry* b) {
                          if (a->count != b->count) return a->count > b->count;
                          return a->key < b->key;
                      });
    std::vector<ValueCount> result;
    result.reserve(taken);
    for (std::size_t k = 0; k < taken; ++k) {
        const Entry& e = *order[k];
        result.push_back({e.firstSeen.empty() ? e.key : e.firstSeen, e.count});
    }
    return result;
}

}  // namespace ruvel
