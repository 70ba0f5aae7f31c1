#include "table/record_cache.hpp"

#include <algorithm>

namespace ruvel {

std::shared_ptr<const RecordCache::Fields> RecordCache::value(std::int64_t i) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(i);
    if (found == entries_.end()) return nullptr;
    found->second.tick = ++tick_;
    return found->second.fields;
}

void RecordCache::insert(std::shared_ptr<const Fields> fields, std::int64_t i) {
    // Evicted records are released after the lock is let go, so freeing them delays no reader.
    std::vector<std::shared_ptr<const Fields>> evicted;
    {
        std::lock_guard guard(lock_);
        entries_.insert_or_assign(i, Entry{std::move(fields), ++tick_});
        const auto m = entries_.size();
        if (static_cast<std::int64_t>(m) > capacity_) {
            // Ticks are unique, so keeping those at or above the median one keeps exactly
            // m - m / 2 entries: the most recently used half.
            std::vector<std::uint64_t> ticks;
            ticks.reserve(m);
            for (const auto& [record, entry] : entries_) ticks.push_back(entry.tick);
            auto cut = ticks.begin() + static_cast<std::ptrdiff_t>(m / 2);
            std::nth_element(ticks.begin(), cut, ticks.end());
            const std::uint64_t cutoff = *cut;
            evicted.reserve(m / 2);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->second.tick < cutoff) {
                    evicted.push_back(std::move(it->second.fields));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
}

std::int64_t RecordCache::count() const {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(entries_.size());
}

bool RecordCache::contains(std::int64_t i) const {
    std::lock_guard guard(lock_);
    return entries_.contains(i);
}

}  // namespace ruvel
