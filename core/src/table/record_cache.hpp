#pragma once
// A small least-recently-used cache of parsed records, keyed by record number, shared by the
// readers of one table. One lock guards it, held for one lookup or one insertion.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruvel {

class RecordCache {
public:
    using Fields = std::vector<std::string>;

    static std::shared_ptr<RecordCache> make(std::int64_t capacity) { return std::make_shared<RecordCache>(capacity); }
    explicit RecordCache(std::int64_t capacity) : capacity_(capacity) {}
    RecordCache(const RecordCache&) = delete;
    RecordCache& operator=(const RecordCache&) = delete;

    // The cached fields of record i, marked as just used; null when it is not cached.
    std::shared_ptr<const Fields> value(std::int64_t i);
    // Stores `fields` under i as just used, replacing any entry there. When that makes more entries
    // than the capacity, the older half (by time of last use) is dropped.
    void insert(std::shared_ptr<const Fields> fields, std::int64_t i);

    // How many records are cached, and whether record i is, without marking it as used.
    std::int64_t count() const;
    bool contains(std::int64_t i) const;
    std::int64_t capacity() const { return capacity_; }

private:
    struct Entry {
        std::shared_ptr<const Fields> fields;
        std::uint64_t tick;
    };

    mutable std::mutex lock_;
    std::unordered_map<std::int64_t, Entry> entries_;
    std::uint64_t tick_ = 0;
    const std::int64_t capacity_;
};

}  // namespace ruvel
