#include <algorithm>
#include <cstring>
#include <limits>

#include "ruvel/scanning.hpp"

namespace ruvel {

namespace {
constexpr std::int64_t largestNarrowByteCount = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t initialCapacity = 1024;
}  // namespace

// MARK: RowOffsets

std::int64_t RowOffsets::count() const {
    const auto stored = storedCount();
    if (complete_) return stored;
    return std::max<std::int64_t>(stored - 1, 0);
}

std::int64_t RowOffsets::offset(std::int64_t i) const {
    const auto index = static_cast<std::size_t>(i);
    return isWide_ ? wide_->data[index] : static_cast<std::int64_t>(narrow_->data[index]);
}

ByteRange RowOffsets::range(std::int64_t i) const {
    const auto lower = offset(i);
    const auto upper = i + 1 < storedCount() ? offset(i + 1) : end_;
    return {lower, std::max(lower, upper)};
}

std::span<const std::uint32_t> RowOffsets::narrow() const {
    if (isWide_ || !narrow_) return {};
    return {narrow_->data.get(), size_};
}

std::span<const std::int64_t> RowOffsets::wide() const {
    if (!isWide_ || !wide_) return {};
    return {wide_->data.get(), size_};
}

template <class T>
void RowOffsets::appendTo(std::shared_ptr<Storage<T>>& storage, std::size_t size,
                          std::span<const std::int64_t> starts) {
    const std::size_t needed = size + starts.size();
    // Writing in place is safe only when nobody, this value or a copy, has used the slots past
    // `size`: winning the claim from `size` proves that, and blocks any other copy from them.
    bool inPlace = false;
    if (storage && needed <= storage->capacity) {
        std::size_t expected = size;
        inPlace = storage->claimed.compare_exchange_strong(expected, needed, std::memory_order_acq_rel);
    }
    if (!inPlace) {
        const std::size_t capacity = std::max({needed, size * 2, initialCapacity});
        auto grown = std::make_shared<Storage<T>>(capacity);
        if (size > 0) std::memcpy(grown->data.get(), storage->data.get(), size * sizeof(T));
        grown->claimed.store(needed, std::memory_order_relaxed);
        storage = std::move(grown);
    }
    T* out = storage->data.get() + size;
    for (const auto start : starts) *out++ = static_cast<T>(start);
}

void RowOffsets::append(std::span<const std::int64_t> starts) {
    if (starts.empty()) return;
    if (isWide_) {
        appendTo(wide_, size_, starts);
    } else {
        appendTo(narrow_, size_, starts);
    }
    size_ += starts.size();
}

void RowOffsets::finish(std::int64_t end, std::optional<std::int64_t> limit) {
    if (limit && *limit < storedCount()) {
        const auto kept = std::max<std::int64_t>(*limit, 0);
        end_ = offset(kept);
        // The dropped slots stay claimed, so a later append copies rather than overwrite
        // offsets that a copy taken before this may still read.
        size_ = static_cast<std::size_t>(kept);
    } else {
        end_ = end;
    }
    complete_ = true;
}

bool RowOffsets::operator==(const RowOffsets& other) const {
    if (isWide_ != other.isWide_ || size_ != other.size_ || end_ != other.end_ || complete_ != other.complete_) {
        return false;
    }
    if (isWide_) return std::ranges::equal(wide(), other.wide());
    return std::ranges::equal(narrow(), other.narrow());
}

// MARK: RowIndex

std::shared_ptr<RowIndex> RowIndex::make(std::int64_t byteCount) { return std::make_shared<RowIndex>(byteCount); }

RowIndex::RowIndex(std::int64_t byteCount) : offsets_(byteCount > largestNarrowByteCount) {}

std::int64_t RowIndex::count() const {
    std::lock_guard guard(lock_);
    return offsets_.count();
}

bool RowIndex::isComplete() const {
    std::lock_guard guard(lock_);
    return offsets_.complete();
}

std::int64_t RowIndex::maxFieldCount() const {
    std::lock_guard guard(lock_);
    return widestRecord_;
}

RowOffsets RowIndex::snapshot() const {
    std::lock_guard guard(lock_);
    return offsets_;
}

std::optional<ByteRange> RowIndex::range(std::int64_t of) const {
    std::lock_guard guard(lock_);
    if (of < 0 || of >= offsets_.count()) return std::nullopt;
    return offsets_.range(of);
}

void RowIndex::append(std::span<const std::int64_t> starts, std::int64_t widestRecord) {
    std::lock_guard guard(lock_);
    offsets_.append(starts);
    widestRecord_ = std::max(widestRecord_, widestRecord);
}

void RowIndex::finish(std::int64_t end, std::optional<std::int64_t> limit, std::int64_t widestRecord) {
    std::lock_guard guard(lock_);
    offsets_.finish(end, limit);
    widestRecord_ = std::max(widestRecord_, widestRecord);
}

}  // namespace ruvel
