#pragma once
// A saved index as it is kept on disk, and the store of them that a document asks.
//
// A store file is: the magic "RUVELIX1", a format version and a byte-order mark (32-bit each), the
// header's length (64-bit), the header (zeros at its end make it a multiple of 8 bytes long, so
// that the offsets lie aligned and a mapping of the file is read in place), a checksum of the
// header, the record offsets in the index's own form (4 or 8 bytes each, the machine's byte order),
// and a checksum of the offsets. Another version's files are no saved index (and are replaced).
// A file that grew is saved as a growth beside the whole store file it began from: a store file of
// the same layout whose header names its base (the base's offset count and offsets' checksum) and
// whose offsets are only those past the base's, so that the base is never written again while the
// growth stays a small part of it. A growth is taken only with the very base it names.
// Nothing read from it is trusted: lengths are bounded before anything is allocated, both checksums
// must match, the size must be exactly what the header says, and the offsets must increase
// strictly, from where the data begins to below the file's size (a growth's from above its base's
// last), before an index takes them. A file that fails any check is no saved index (and is
// replaced by the next save).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/index_store.hpp"
#include "ruvel/platform/file_identity.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel {
class CSVSource;
struct DocumentChoices;
}  // namespace ruvel

namespace ruvel::detail {

using platform::FileIdentity;

// Bytes per sampled block, and how many blocks a file's identity samples (the last ending where
// the file ends).
inline constexpr std::int64_t sampledBlockBytes = 4096;
inline constexpr std::int64_t sampledBlockCount = 8;

// A 64-bit checksum of `bytes`, fast enough to run over a whole saved index as it is read.
std::uint64_t checksum(std::span<const std::uint8_t> bytes);

// The blocks sampled from a file of `size` bytes, spread evenly from its start to its end.
std::vector<ByteRange> sampledBlocks(std::int64_t size);
// The checksums of sampledBlocks(size) over `text`; absent when `text` is shorter than `size`.
std::optional<std::vector<std::uint64_t>> sampleChecksums(ByteView text, std::int64_t size);

// Everything a saved index holds but its offsets.
struct SavedIndexHeader {
    std::string path;      // the indexed file's absolute path
    std::string choices;   // choicesKey of the choices it was opened with
    std::string verdicts;  // verdictsKey of its opening
    FileIdentity identity;
    std::vector<std::uint64_t> samples;  // sampleChecksums(text, identity.size)
    std::int64_t dataStart = 0;
    RecordScanner scanEnd;          // the scanner's state at the end of the text
    std::int64_t widestRecord = 0;  // the index's widest record once complete
    bool isWide = false;
    std::int64_t count = 0;  // how many offsets this store file holds
    // A growth file holds only the offsets past the `baseCount` of a whole store file whose offsets'
    // checksum is `baseSum`; both 0 in a whole store file.
    std::int64_t baseCount = 0;
    std::uint64_t baseSum = 0;
    bool isGrowth() const { return baseCount > 0; }
    bool operator==(const SavedIndexHeader&) const = default;
};

// A whole saved index: its offsets are incomplete (RowOffsets::filled), ending at identity.size.
struct SavedIndex {
    SavedIndexHeader header;
    RowOffsets offsets;
};

// The text that keys a store file on the choices a file was opened with: two sets of choices give
// the same text exactly when they open a file alike.
std::string choicesKey(const DocumentChoices& choices);
// The text of what an opening found (encodings, mark, dialect, header, preamble, number style,
// delimiter evidence): an opening that finds anything else does not use the saved index.
std::string verdictsKey(const CSVSource& source);

// Writes `index` (header and offsets) through `write`, in pieces.
void writeSavedIndex(const SavedIndexHeader& header, const RowOffsets& offsets,
                     const std::function<void(std::span<const std::uint8_t>)>& write);

// Reads a store file of `fileBytes` bytes through `readAt` (which copies the bytes at an offset into
// its span and returns how many it copied). The header alone, checked; absent when it is not one.
using ReadAt = std::function<std::int64_t(std::int64_t offset, std::span<std::uint8_t> into)>;
std::optional<SavedIndexHeader> readSavedHeader(std::int64_t fileBytes, const ReadAt& readAt);
// The offsets after `header` (read by readSavedHeader from the same file), checked as the top of
// this file says; with room for appends up to `capacity` offsets. Absent when any check fails.
std::optional<RowOffsets> readSavedOffsets(const SavedIndexHeader& header, std::int64_t fileBytes,
                                           const ReadAt& readAt, std::int64_t capacity);
// The same over the whole store file in memory (a mapping), the offsets checked and then read
// where they lie, kept readable by `keeper`: no copy, for an index that is not appended to.
std::optional<RowOffsets> readSavedOffsets(const SavedIndexHeader& header, ByteView file,
                                           std::shared_ptr<const void> keeper);
// A growth file as readSavedOffsets takes it: its header (read by readSavedHeader), size and reads.
struct GrowthFile {
    SavedIndexHeader header;
    std::int64_t bytes = 0;
    ReadAt readAt;
};
// The offsets of a whole store file (`base`, read from the open file `baseDescriptor` of
// `baseBytes` bytes) followed by those of its `growth` when given, checked as one run (the base's
// below the size it was saved at, the growth's above the base's last, every checksum), with room
// for appends up to `capacity` offsets. The base's offsets are mapped read-only from its
// file, not copied. Absent when any check fails.
std::optional<RowOffsets> readSavedOffsets(const SavedIndexHeader& base, int baseDescriptor, std::int64_t baseBytes,
                                           const ReadAt& baseReadAt, const GrowthFile* growth, std::int64_t capacity);
// Where the offsets after `header` begin in a store file of `fileBytes` bytes.
std::int64_t savedOffsetsAt(const SavedIndexHeader& header, std::int64_t fileBytes);

// The store in a folder, for a document.
class IndexStore {
public:
    explicit IndexStore(IndexStoreSettings settings) : settings_(std::move(settings)) {}

    const IndexStoreSettings& settings() const { return settings_; }
    // The store file for `path` (absolute) opened with the choices keyed `choices`.
    std::filesystem::path fileFor(std::string_view path, std::string_view choices) const;

    // How a saved index fits the file now.
    enum class Fit {
        same,   // the file is the one indexed
        grown,  // the file indexed, grown: the same object, longer, its beginning unchanged
    };
    struct Found {
        Fit fit = Fit::same;
        SavedIndex index;
        // The store file's mapping the offsets are read from in place (`same` only): a read of it
        // that failed (the store file cut short meanwhile) makes the offsets untrustworthy.
        std::shared_ptr<ByteBuffer> mapping;
        // The whole store file the offsets begin with (its offsets' count and checksum), which a
        // growth saved next follows.
        struct Base {
            std::int64_t count = 0;
            std::uint64_t sum = 0;
        } base;
    };
    // The saved index for `path` and `choices` that fits the file as it is now (`identity`, its
    // text `text` as opened, its opening's `verdicts`); absent when there is none, it does not fit,
    // or it fails a check. `capacity` as readSavedOffsets takes it. A saved index found is marked
    // as just used. Without `readsOffsets`, only a saved index of the file as it is (`same`) is
    // found, and its offsets are left unread (empty).
    std::optional<Found> find(std::string_view path, std::string_view choices, const FileIdentity& identity,
                              ByteView text, std::string_view verdicts, std::int64_t capacity,
                              bool readsOffsets = true) const;
    // Saves an index in one step (the store file is replaced whole or not at all): a growth
    // (header.isGrowth()) to the growth file beside its base, the offsets past header.baseCount;
    // a whole one to the store file, removing any growth of the one it replaced. Then removes the
    // least recently used saved indexes while the store holds more than its capacity. False when
    // it was not saved (too large for the store, or the folder could not be made or written).
    bool save(const SavedIndexHeader& header, const RowOffsets& offsets) const;

    // The folder, made with mode 0700 when missing; absent when it cannot be made or is not a
    // folder of this user's own.
    std::optional<std::filesystem::path> folder() const;

private:
    // The file a growth of the saved index for `path` and `choices` goes to.
    std::filesystem::path growthFileFor(std::string_view path, std::string_view choices) const;
    void evict(const std::filesystem::path& keep, const std::filesystem::path& alsoKeep) const;

    IndexStoreSettings settings_;
};

}  // namespace ruvel::detail
