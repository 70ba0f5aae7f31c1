// The saved index's reader on arbitrary bytes: it never reads out of bounds, and a file it takes
// has offsets that increase strictly from where the data begins to below the file's size, as many
// as its header says, and writes back to exactly its own bytes. Each input is read twice: as it
// is, and with its two checksums made to match, so that mutations reach the checks behind them;
// and every way of reading the offsets (copied, in place, or mapped from the file)
// takes the same ones. A file taken is also split into a base and a growth of it, which read back
// as the whole, and are refused once the growth names another base.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "saved_index/saved_index.hpp"

using namespace ruvel;

namespace {

using Bytes = std::vector<std::uint8_t>;

detail::ReadAt readsOf(const Bytes& file) {
    return [&file](std::int64_t at, std::span<std::uint8_t> into) -> std::int64_t {
        const auto size = static_cast<std::int64_t>(file.size());
        if (at < 0 || at > size) return 0;
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(into.size()), size - at);
        std::memcpy(into.data(), file.data() + at, static_cast<std::size_t>(n));
        return n;
    };
}

// A file holding `bytes`, open for reading and mapping; closed with the value.
struct MemoryFile {
    explicit MemoryFile(const Bytes& bytes) : descriptor(::memfd_create("store", MFD_CLOEXEC)) {
        if (descriptor >= 0 && ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    ~MemoryFile() {
        if (descriptor >= 0) ::close(descriptor);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int descriptor;
};

Bytes written(const detail::SavedIndexHeader& header, const RowOffsets& offsets) {
    Bytes bytes;
    detail::writeSavedIndex(header, offsets, [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

// The whole store file `file` (taken, its offsets `offsets`) read mapped, and split in two.
void readMapped(const Bytes& file, const detail::SavedIndexHeader& header, const RowOffsets& offsets, std::size_t capacity) {
    const auto size = static_cast<std::int64_t>(file.size());
    const MemoryFile whole(file);
    RUVEL_FUZZ_CHECK(whole.descriptor >= 0);
    const auto mapped = detail::readSavedOffsets(header, whole.descriptor, size, readsOf(file), nullptr,
                                                 static_cast<std::int64_t>(capacity));
    RUVEL_FUZZ_CHECK(mapped && *mapped == offsets);
    if (header.count < 2) return;

    auto baseHeader = header;
    baseHeader.count = header.count / 2;
    const auto width = static_cast<std::size_t>(header.isWide ? 8 : 4);
    const auto all = header.isWide ? std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(offsets.wide().data()), offsets.wide().size_bytes())
                                   : std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(offsets.narrow().data()), offsets.narrow().size_bytes());
    const auto baseLength = static_cast<std::size_t>(baseHeader.count) * width;
    const auto first = RowOffsets::filled(header.isWide, baseHeader.count, 0, [&](std::span<std::uint8_t> into) {
        std::memcpy(into.data(), all.data(), baseLength);
        return true;
    });
    RUVEL_FUZZ_CHECK(first.has_value());
    const Bytes baseFile = written(baseHeader, *first);
    auto growthHeader = header;
    growthHeader.baseCount = baseHeader.count;
    growthHeader.baseSum = detail::checksum(all.first(baseLength));
    growthHeader.count = header.count - baseHeader.count;
    const Bytes growthFile = written(growthHeader, offsets);
    const auto growthRead = readsOf(growthFile);
    const auto readBack = detail::readSavedHeader(static_cast<std::int64_t>(growthFile.size()), growthRead);
    RUVEL_FUZZ_CHECK(readBack && *readBack == growthHeader);

    const MemoryFile base(baseFile);
    RUVEL_FUZZ_CHECK(base.descriptor >= 0);
    const auto readWith = [&](const detail::SavedIndexHeader& growth) {
        const detail::GrowthFile file{growth, static_cast<std::int64_t>(growthFile.size()), growthRead};
        return detail::readSavedOffsets(baseHeader, base.descriptor, static_cast<std::int64_t>(baseFile.size()),
                                        readsOf(baseFile), &file, static_cast<std::int64_t>(capacity));
    };
    const auto joined = readWith(growthHeader);
    RUVEL_FUZZ_CHECK(joined && *joined == offsets);
    auto otherBase = growthHeader;
    otherBase.baseSum ^= 1;
    RUVEL_FUZZ_CHECK(!readWith(otherBase));
}

void read(const std::vector<std::uint8_t>& file, std::size_t capacity) {
    const auto size = static_cast<std::int64_t>(file.size());
    const detail::ReadAt readAt = [&](std::int64_t at, std::span<std::uint8_t> into) -> std::int64_t {
        if (at < 0 || at > size) return 0;
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(into.size()), size - at);
        std::memcpy(into.data(), file.data() + at, static_cast<std::size_t>(n));
        return n;
    };
    const auto header = detail::readSavedHeader(size, readAt);
    if (!header) return;
    RUVEL_FUZZ_CHECK(header->count >= 0 && header->identity.size > 0);
    RUVEL_FUZZ_CHECK(header->samples.size() == detail::sampledBlocks(header->identity.size).size());
    const auto offsets = detail::readSavedOffsets(*header, size, readAt, static_cast<std::int64_t>(capacity));
    // Read in place, the same offsets or none.
    const auto inPlace = detail::readSavedOffsets(*header, std::span(file.data(), file.size()), nullptr);
    RUVEL_FUZZ_CHECK(offsets.has_value() == inPlace.has_value());
    if (!offsets) return;
    RUVEL_FUZZ_CHECK(*offsets == *inPlace);
    RUVEL_FUZZ_CHECK(offsets->storedCount() == header->count && offsets->isWide() == header->isWide);
    for (std::int64_t i = 0; i < offsets->storedCount(); ++i) {
        const auto at = offsets->offset(i);
        RUVEL_FUZZ_CHECK(at >= header->dataStart && at < header->identity.size);
        if (i > 0) RUVEL_FUZZ_CHECK(offsets->offset(i - 1) < at);
    }
    RUVEL_FUZZ_CHECK(written(*header, *offsets) == file);
    if (!header->isGrowth()) readMapped(file, *header, *offsets, capacity);
}

// The input with its header's checksum and its offsets' checksum recomputed where its header
// length places them.
std::vector<std::uint8_t> withChecksumsMatching(std::vector<std::uint8_t> file) {
    if (file.size() < 24) return file;
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, file.data() + 16, 8);
    if (headerLength > file.size() - 24 || file.size() - 24 - headerLength < 8) return file;
    const auto headerEnd = static_cast<std::size_t>(24 + headerLength);
    const std::uint64_t headerSum = detail::checksum(std::span(file.data() + 24, static_cast<std::size_t>(headerLength)));
    std::memcpy(file.data() + headerEnd, &headerSum, 8);
    if (file.size() - headerEnd < 16) return file;
    const std::size_t offsetsStart = headerEnd + 8;
    const std::uint64_t offsetsSum = detail::checksum(std::span(file.data() + offsetsStart, file.size() - 8 - offsetsStart));
    std::memcpy(file.data() + file.size() - 8, &offsetsSum, 8);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    const std::size_t capacity = size > 0 ? data[0] : 0;
    read(file, capacity);
    read(withChecksumsMatching(file), capacity);
    return 0;
}
