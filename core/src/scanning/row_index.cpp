// The record start offsets of a table, written by one indexing loop while readers copy them.
//
// Storage is an append-only array shared by every copy of a RowOffsets. A copy may write past its
// own length only after winning the atomic claim from that length, so slots that any copy can
// read are never written again and a snapshot costs one reference count. The indexing loop's
// scanner writes each chunk's record starts straight into the slots past the published ones, in
// the index's own 4- or 8-byte form, so every offset is written once.
//
// The index of a text reserves, once, address space for the most records the text can hold: a
// record starts at a byte that is not CR or LF, and every later one only after a line break, so
// two record starts are at least 2 bytes apart and a text of n bytes holds at most n / 2 + 1 of
// them. The region is mapped without reserving swap, so memory comes only with the pages written
// (about 4 bytes per record), and appends never copy. Beyond its first 2 MiB it asks for
// transparent huge pages: first touches of small pages dominated indexing time on virtual
// machines, and small files still cost only a few small pages. If the reservation is refused (a
// limited address space, strict overcommit) or the bound is ever exceeded, appends fall back to
// growing by doubling into fresh storage.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "kernels/kernel_registry.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel {

namespace {
constexpr std::int64_t largestNarrowByteCount = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t initialCapacity = 1024;
constexpr std::size_t hugePageBytes = std::size_t{2} << 20;
// Never reserve more than this much address space for one index; larger ones grow by copying.
constexpr std::size_t largestReservation = std::size_t{1} << 40;

std::size_t pageBytes() {
    static const std::size_t bytes = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return bytes;
}

// A process with a limited address space keeps it for the files it maps and its heap.
bool addressSpaceIsLimited() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Private anonymous memory of at least `bytes` (rounded up to whole pages, stored back), paid for
// page by page as it is written; null when refused.
void* mapAnonymous(std::size_t& bytes) {
    const std::size_t page = pageBytes();
    if (bytes > std::numeric_limits<std::size_t>::max() - page) return nullptr;
    bytes = (bytes + page - 1) / page * page;
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Huge pages only from the first 2 MiB boundary past the first 2 MiB, so a small index
    // never holds a whole huge page. Only a hint: refusal leaves small pages.
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t from = (start + 2 * hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    const std::uintptr_t to = (start + bytes) / hugePageBytes * hugePageBytes;
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    return base;
}
}  // namespace

// `claimed` is how many slots some copy has written; a copy may write past its own size only if
// it wins the claim from its size, so slots another copy can read are never written again.
template <class T>
struct RowOffsets::Storage {
    // Room for at least `wanted` offsets, mapped where possible, else from the heap; with
    // `mappedOnly`, nothing (capacity 0) when mapping is refused.
    Storage(std::size_t wanted, bool mappedOnly) {
        if (wanted <= std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            std::size_t bytes = wanted * sizeof(T);
            if (void* base = mapAnonymous(bytes)) {
                data = static_cast<T*>(base);
                capacity = bytes / sizeof(T);
                mappedBytes = bytes;
                return;
            }
        }
        if (mappedOnly) return;
        data = new T[wanted];
        capacity = wanted;
    }
    // Offsets that `keeper` holds (a store file's mapping), read only: their slots are all
    // claimed, so an append copies them into storage of its own first.
    Storage(const T* borrowed, std::size_t count, std::shared_ptr<const void> keeper)
        : data(const_cast<T*>(borrowed)), capacity(count), isBorrowed(true), keeper(std::move(keeper)), claimed(count) {}
    ~Storage() {
        if (isBorrowed) return;
        if (watch >= 0) platform::unwatchMappedRange(watch);
        if (mappedBytes > 0) {
            ::munmap(mapBase != nullptr ? mapBase : static_cast<void*>(data), mappedBytes);
        } else {
            delete[] data;
        }
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    T* data = nullptr;
    std::size_t capacity = 0;
    std::size_t mappedBytes = 0;  // 0 when the array came from the heap
    bool isBorrowed = false;             // offsets read in place, never written nor freed here
    std::shared_ptr<const void> keeper;  // what keeps borrowed offsets readable
    void* mapBase = nullptr;             // the mapping's start when `data` lies past it
    int watch = -1;                      // the slot counting failed reads of a file mapped in
    std::atomic<std::size_t> claimed{0};
};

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
    return {narrow_->data, size_};
}

std::span<const std::int64_t> RowOffsets::wide() const {
    if (!isWide_ || !wide_) return {};
    return {wide_->data, size_};
}

template <class T>
T* RowOffsets::claimRoom(std::shared_ptr<Storage<T>>& storage, std::size_t size, std::size_t count) {
    const std::size_t needed = size + count;
    // Writing in place is safe only when nobody, this value or a copy, has used the slots past
    // `size`: winning the claim from `size` proves that, and blocks any other copy from them.
    if (storage && needed <= storage->capacity) {
        std::size_t expected = size;
        if (storage->claimed.compare_exchange_strong(expected, needed, std::memory_order_acq_rel)) {
            return storage->data + size;
        }
    }
    const std::size_t capacity = std::max({needed, size * 2, initialCapacity});
    auto grown = std::make_shared<Storage<T>>(capacity, false);
    if (size > 0) std::memcpy(grown->data, storage->data, size * sizeof(T));
    grown->claimed.store(needed, std::memory_order_relaxed);
    storage = std::move(grown);
    return storage->data + size;
}

template <class T>
void RowOffsets::appendTo(std::shared_ptr<Storage<T>>& storage, std::size_t size,
                          std::span<const std::int64_t> starts) {
    T* out = claimRoom(storage, size, starts.size());
    for (const auto start : starts) *out++ = static_cast<T>(start);
}

void RowOffsets::reserve(std::int64_t count) {
    if (count <= 0 || narrow_ || wide_ || addressSpaceIsLimited()) return;
    const auto wanted = std::min(static_cast<std::uint64_t>(count),
                                 static_cast<std::uint64_t>(largestReservation / (isWide_ ? 8 : 4)));
    const auto reserveInto = [&](auto& storage) {
        using Reserved = typename std::remove_reference_t<decltype(storage)>::element_type;
        auto reserved = std::make_shared<Reserved>(static_cast<std::size_t>(wanted), true);
        if (reserved->capacity > 0) storage = std::move(reserved);
    };
    if (isWide_) {
        reserveInto(wide_);
    } else {
        reserveInto(narrow_);
    }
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

std::optional<RowOffsets> RowOffsets::filled(bool isWide, std::int64_t count, std::int64_t capacity,
                                             const std::function<bool(std::span<std::uint8_t>)>& fill) {
    if (count < 0) return std::nullopt;
    RowOffsets offsets(isWide);
    const auto width = static_cast<std::uint64_t>(isWide ? 8 : 4);
    const auto most = static_cast<std::uint64_t>(largestReservation / width);
    if (static_cast<std::uint64_t>(count) > most) return std::nullopt;
    // Room for appends as the index of a text reserves it (see RowIndex), unless the address
    // space is kept for the files a process maps.
    std::uint64_t room = static_cast<std::uint64_t>(addressSpaceIsLimited() ? count : std::max(capacity, count));
    room = std::clamp<std::uint64_t>(room, std::max<std::uint64_t>(static_cast<std::uint64_t>(count), 1), most);
    const auto wanted = static_cast<std::size_t>(room);
    const auto fillInto = [&](auto& storage) -> bool {
        using Stored = typename std::remove_reference_t<decltype(storage)>::element_type;
        try {
            auto made = std::make_shared<Stored>(wanted, true);
            // Refused a mapping: exactly the offsets, from the heap.
            if (made->capacity == 0) made = std::make_shared<Stored>(std::max<std::size_t>(static_cast<std::size_t>(count), 1), false);
            const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(made->data),
                                                static_cast<std::size_t>(count) * sizeof(*made->data));
            if (!fill(bytes)) return false;
            made->claimed.store(static_cast<std::size_t>(count), std::memory_order_relaxed);
            storage = std::move(made);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    const bool done = isWide ? fillInto(offsets.wide_) : fillInto(offsets.narrow_);
    if (!done) return std::nullopt;
    offsets.size_ = static_cast<std::size_t>(count);
    return offsets;
}

std::optional<RowOffsets> RowOffsets::filledOver(bool isWide, int descriptor, std::int64_t mappedAt,
                                                 std::int64_t mappedCount, std::int64_t count, std::int64_t capacity,
                                                 const std::function<bool(std::span<std::uint8_t>, std::size_t)>& fill) {
    const std::size_t width = isWide ? 8 : 4;
    const auto most = static_cast<std::int64_t>(largestReservation / width);
    const std::size_t page = pageBytes();
    const bool maps = descriptor >= 0 && mappedAt >= 0 && mappedAt % 8 == 0 && mappedCount > 0 &&
                      mappedCount <= count && count <= most && !addressSpaceIsLimited();
    if (!maps) {
        return filled(isWide, count, capacity, [&](std::span<std::uint8_t> into) { return fill(into, 0); });
    }
    // Room as `filled` reserves it, starting with the page of the file where the offsets begin:
    // that file's pages are mapped over the start of the room, and appends go on after them.
    const auto room = static_cast<std::size_t>(std::clamp<std::int64_t>(std::max(capacity, count), 1, most));
    const auto lead = static_cast<std::size_t>(mappedAt) % page;
    std::size_t bytes = lead + room * width;
    void* base = mapAnonymous(bytes);
    if (base == nullptr) return filled(isWide, count, capacity, [&](std::span<std::uint8_t> into) { return fill(into, 0); });
    // Only the whole pages of offsets are mapped: the page they end in is where appends begin, and
    // is read into memory of the index's own, so that no page of the file is ever written (nor
    // faults in a write once the file was cut short).
    const std::size_t fileBytes = (lead + static_cast<std::size_t>(mappedCount) * width) / page * page;
    // Read only: a read of them that fails (the file cut short) is then answered with zeros and
    // counted (see platform::guardMappedFileReads), where a writable mapping would end the process.
    if (fileBytes > lead && ::mmap(base, fileBytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, descriptor,
                                   static_cast<off_t>(static_cast<std::size_t>(mappedAt) - lead)) == MAP_FAILED) {
        ::munmap(base, bytes);
        return filled(isWide, count, capacity, [&](std::span<std::uint8_t> into) { return fill(into, 0); });
    }
    const std::size_t mappedLength = fileBytes > lead ? fileBytes - lead : 0;
#ifdef MADV_POPULATE_READ
    // The file's pages, already in memory, mapped in one go rather than fault by fault (reading
    // maps them without copying). Only a hint: a refusal leaves them to the faults.
    if (mappedLength > 0) (void)::madvise(base, fileBytes, MADV_POPULATE_READ);
#endif
    auto* start = static_cast<std::uint8_t*>(base) + lead;
    const int watch = mappedLength > 0 ? platform::watchMappedRange(base, static_cast<unsigned long>(fileBytes)) : -1;
    const auto failuresBefore = platform::mappedFileChanges();
    const auto failed = [&] {
        return watch >= 0 ? platform::mappedRangeFailures(watch) > 0 : platform::mappedFileChanges() != failuresBefore;
    };
    const auto adoptInto = [&](auto& storage) -> bool {
        using Stored = typename std::remove_reference_t<decltype(storage)>::element_type;
        using T = std::remove_pointer_t<decltype(storage->data)>;
        std::shared_ptr<Stored> made;
        try {
            made = std::make_shared<Stored>(0, true);
        } catch (const std::bad_alloc&) {
            if (watch >= 0) platform::unwatchMappedRange(watch);
            ::munmap(base, bytes);
            return false;
        }
        // The storage owns the mapping and the watch from here on.
        made->data = reinterpret_cast<T*>(start);
        made->capacity = (bytes - lead) / width;
        made->mappedBytes = bytes;
        made->mapBase = base;
        made->watch = watch;
        if (!fill(std::span(start, static_cast<std::size_t>(count) * width), mappedLength) || failed()) return false;
        made->claimed.store(static_cast<std::size_t>(count), std::memory_order_relaxed);
        storage = std::move(made);
        return true;
    };
    RowOffsets offsets(isWide);
    const bool done = isWide ? adoptInto(offsets.wide_) : adoptInto(offsets.narrow_);
    if (!done) return std::nullopt;
    offsets.size_ = static_cast<std::size_t>(count);
    return offsets;
}

bool RowOffsets::mappedReadFailed() const {
    const int watch = isWide_ ? (wide_ ? wide_->watch : -1) : (narrow_ ? narrow_->watch : -1);
    return watch >= 0 && platform::mappedRangeFailures(watch) > 0;
}

RowOffsets RowOffsets::borrowed(bool isWide, std::span<const std::uint8_t> stored, std::shared_ptr<const void> keeper) {
    RowOffsets offsets(isWide);
    const std::size_t count = stored.size() / (isWide ? 8 : 4);
    if (count == 0) return offsets;
    if (isWide) {
        offsets.wide_ = std::make_shared<Storage<std::int64_t>>(reinterpret_cast<const std::int64_t*>(stored.data()),
                                                                count, std::move(keeper));
    } else {
        offsets.narrow_ = std::make_shared<Storage<std::uint32_t>>(
            reinterpret_cast<const std::uint32_t*>(stored.data()), count, std::move(keeper));
    }
    offsets.size_ = count;
    return offsets;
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

RowIndex::RowIndex(std::int64_t byteCount) : offsets_(byteCount > largestNarrowByteCount) {
    // Record starts are at least 2 bytes apart (see the top of this file); one more slot covers
    // the room a chunk's scan claims beyond what it can fill (see appendScanning).
    if (byteCount > 0) offsets_.reserve(byteCount / 2 + 2);
}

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

std::optional<std::int64_t> RowIndex::minFieldCount() const {
    std::lock_guard guard(lock_);
    return shortestRecord_;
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
    shortestRecord_.reset();  // the starts alone do not tell
}

RowIndex::ScanStep RowIndex::appendScanning(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                            std::int64_t to, std::int64_t maxStarts) {
    if (from >= to) return {from, 0};
    // A range of n bytes holds at most (n + 1) / 2 record starts; a room one larger is never
    // filled, so the scan pauses only once `maxStarts` starts were added.
    const std::int64_t most = (to - from + 1) / 2 + 1;
    const std::int64_t room = std::clamp<std::int64_t>(maxStarts, 1, most);
    if (offsets_.isWide_) return appendScanning(offsets_.wide_, scanner, base, from, to, room);
    return appendScanning(offsets_.narrow_, scanner, base, from, to, room);
}

template <class T>
RowIndex::ScanStep RowIndex::appendScanning(std::shared_ptr<RowOffsets::Storage<T>>& storage,
                                            RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                            std::int64_t to, std::int64_t room) {
    // Only this writer changes the offsets, so it reads them without the lock. The scan writes
    // past the published offsets, into slots no reader looks at until the lock publishes them.
    auto target = storage;
    const std::size_t size = offsets_.size_;
    T* slots = RowOffsets::claimRoom(target, size, static_cast<std::size_t>(room));
    kernels::StartsOut<T> out{slots, room};
    const std::int64_t stop = kernels::scanner().into<T>()(scanner, base, from, to, out);
    {
        std::lock_guard guard(lock_);
        storage = target;
        offsets_.size_ = size + static_cast<std::size_t>(out.count);
        widestRecord_ = std::max(widestRecord_, scanner.widestRecord);
        if (shortestRecord_) shortestRecord_ = std::min(*shortestRecord_, scanner.shortestRecord);
    }
    // Hand back the slots claimed but not written, so the next chunk goes on in place.
    std::size_t claimed = size + static_cast<std::size_t>(room);
    target->claimed.compare_exchange_strong(claimed, size + static_cast<std::size_t>(out.count),
                                            std::memory_order_acq_rel);
    return {stop, out.count};
}

void RowIndex::finish(std::int64_t end, std::optional<std::int64_t> limit, std::int64_t widestRecord,
                      std::int64_t shortestRecord) {
    std::lock_guard guard(lock_);
    offsets_.finish(end, limit);
    widestRecord_ = std::max(widestRecord_, widestRecord);
    if (shortestRecord_) shortestRecord_ = std::min(*shortestRecord_, shortestRecord);
}

void RowIndex::adopt(RowOffsets offsets, std::int64_t widestRecord) {
    std::lock_guard guard(lock_);
    if (offsets.isWide_ != offsets_.isWide_) return;
    offsets_ = std::move(offsets);
    widestRecord_ = std::max<std::int64_t>(widestRecord, 0);
    shortestRecord_.reset();
}

}  // namespace ruvel
