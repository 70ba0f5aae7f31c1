// The saved index's reader on arbitrary bytes: it never reads out of bounds, and a file it takes
// has offsets that increase strictly from where the data begins to below the file's size, as many
// as its header says, and writes back to exactly its own bytes. Each input is read twice: as it
// is, and with its two checksums made to match, so that mutations reach the checks behind them;
// and both ways of reading the offsets (copied, or in place) take the same ones.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "saved_index/saved_index.hpp"

using namespace ruvel;

namespace {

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
    std::vector<std::uint8_t> written;
    detail::writeSavedIndex(*header, *offsets,
                            [&](std::span<const std::uint8_t> bytes) { written.insert(written.end(), bytes.begin(), bytes.end()); });
    RUVEL_FUZZ_CHECK(written == file);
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
