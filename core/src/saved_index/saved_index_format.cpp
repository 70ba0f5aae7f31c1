// The store file's layout (see saved_index.hpp): written in one pass, read back with every length
// bounded before it is used and every offset checked before an index takes it.

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "ruvel/document.hpp"
#include "saved_index/saved_index.hpp"

namespace ruvel::detail {

namespace {

constexpr std::array<std::uint8_t, 8> magic{'R', 'U', 'V', 'E', 'L', 'I', 'X', '1'};
constexpr std::uint32_t formatVersion = 3;
constexpr std::uint32_t byteOrderMark = 0x01020304;
constexpr std::int64_t preludeBytes = 24;  // magic, version, byte-order mark, header length
// Bounds on what a header may claim, checked before anything is allocated for it.
constexpr std::uint64_t largestHeader = 1 << 20;
constexpr std::uint32_t largestText = 1 << 16;

// The 64-bit hash of xxHash's design: four lanes over 32-byte stripes, then the tail, then a final
// mix, so that any changed bit changes the result.
constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ULL;

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

std::uint64_t round(std::uint64_t accumulator, std::uint64_t lane) {
    accumulator += lane * prime2;
    return std::rotl(accumulator, 31) * prime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
    hash ^= round(0, lane);
    return hash * prime1 + prime4;
}

// The checksum of bytes given in pieces, each but the last a whole number of 32-byte stripes
// long, so that a large run can be summed block by block while the block is in the cache. The
// last piece must stay readable until result().
class Checksum {
public:
    void add(std::span<const std::uint8_t> bytes) {
        const std::uint8_t* p = bytes.data();
        std::size_t left = bytes.size();
        total_ += left;
        for (; left >= 32; left -= 32, p += 32) {
            v1_ = round(v1_, load64(p));
            v2_ = round(v2_, load64(p + 8));
            v3_ = round(v3_, load64(p + 16));
            v4_ = round(v4_, load64(p + 24));
        }
        tail_ = std::span(p, left);
    }

    std::uint64_t result() const {
        std::uint64_t hash;
        if (total_ >= 32) {
            hash = std::rotl(v1_, 1) + std::rotl(v2_, 7) + std::rotl(v3_, 12) + std::rotl(v4_, 18);
            hash = merge(merge(merge(merge(hash, v1_), v2_), v3_), v4_);
        } else {
            hash = prime5;
        }
        hash += total_;
        const std::uint8_t* p = tail_.data();
        std::size_t left = tail_.size();
        for (; left >= 8; left -= 8, p += 8) hash = std::rotl(hash ^ round(0, load64(p)), 27) * prime1 + prime4;
        if (left >= 4) {
            hash = std::rotl(hash ^ (std::uint64_t{load32(p)} * prime1), 23) * prime2 + prime3;
            left -= 4;
            p += 4;
        }
        for (; left > 0; --left, ++p) hash = std::rotl(hash ^ (*p * prime5), 11) * prime1;
        hash ^= hash >> 33;
        hash *= prime2;
        hash ^= hash >> 29;
        hash *= prime3;
        hash ^= hash >> 32;
        return hash;
    }

private:
    std::uint64_t v1_ = prime1 + prime2, v2_ = prime2, v3_ = 0, v4_ = 0 - prime1;
    std::uint64_t total_ = 0;
    std::span<const std::uint8_t> tail_;
};

// The header's fields, appended in order.
class HeaderWriter {
public:
    void put(std::uint64_t value) { append(&value, 8); }
    void putSigned(std::int64_t value) { append(&value, 8); }
    void putByte(std::uint8_t value) { bytes_.push_back(value); }
    void putText(std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        append(&length, 4);
        append(text.data(), text.size());
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void append(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<std::uint8_t> bytes_;
};

// Reads the header's fields in order; once a read runs past the end, every later one fails too.
class HeaderReader {
public:
    explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }

    std::uint64_t get() { return take(8) ? load64(bytes_.data() + at_ - 8) : 0; }
    std::int64_t getSigned() { return static_cast<std::int64_t>(get()); }
    std::uint8_t getByte() { return take(1) ? bytes_[at_ - 1] : 0; }
    std::string getText() {
        if (!take(4)) return {};
        const std::uint32_t length = load32(bytes_.data() + at_ - 4);
        if (length > largestText || !take(length)) {
            ok_ = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(bytes_.data() + at_ - length), length);
    }

private:
    bool take(std::size_t count) {
        if (!ok_ || bytes_.size() - at_ < count) {
            ok_ = false;
            return false;
        }
        at_ += count;
        return true;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

template <class T>
std::span<const std::uint8_t> bytesOf(std::span<const T> values) {
    if (values.empty()) return {};
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

bool readExactly(const ReadAt& readAt, std::int64_t offset, std::span<std::uint8_t> into) {
    return readAt(offset, into) == static_cast<std::int64_t>(into.size());
}

// The most record starts a text of `size` bytes can hold (two starts are at least 2 bytes apart).
std::int64_t mostRecords(std::int64_t size) { return size / 2 + 1; }

// Offsets strictly increasing, from `lowest` on and below `size`.
template <class T>
bool offsetsAreSound(std::span<const T> offsets, std::int64_t lowest, std::int64_t size) {
    if (offsets.empty()) return true;
    if (static_cast<std::int64_t>(offsets.front()) < lowest || static_cast<std::int64_t>(offsets.back()) >= size)
        return false;
    // Branch-free, in blocks of a fixed length that the compiler turns into vector compares: any
    // step that does not go up shows in `bad`.
    constexpr std::size_t block = 16;
    const T* p = offsets.data();
    const std::size_t steps = offsets.size() - 1;
    unsigned bad = 0;
    std::size_t i = 0;
    for (; i + block <= steps; i += block) {
        unsigned blockBad = 0;
        for (std::size_t j = 0; j < block; ++j) blockBad |= p[i + j] >= p[i + j + 1] ? 1u : 0u;
        bad |= blockBad;
    }
    for (; i < steps; ++i) bad |= p[i] >= p[i + 1] ? 1u : 0u;
    return bad == 0;
}

}  // namespace

std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
    Checksum sum;
    sum.add(bytes);
    return sum.result();
}

std::vector<ByteRange> sampledBlocks(std::int64_t size) {
    std::vector<ByteRange> blocks;
    if (size <= 0) return blocks;
    const std::int64_t block = std::min(size, sampledBlockBytes);
    for (std::int64_t k = 0; k < sampledBlockCount; ++k) {
        // Evenly from the start to the end, so the last block always ends with the file.
        const std::int64_t span = size - block, steps = sampledBlockCount - 1;
        const std::int64_t start = span / steps * k + span % steps * k / steps;
        blocks.push_back({start, start + block});
    }
    return blocks;
}

std::optional<std::vector<std::uint64_t>> sampleChecksums(ByteView text, std::int64_t size) {
    if (size < 0 || static_cast<std::int64_t>(text.size()) < size) return std::nullopt;
    std::vector<std::uint64_t> sums;
    for (const auto& block : sampledBlocks(size)) {
        sums.push_back(checksum(text.subspan(static_cast<std::size_t>(block.lowerBound),
                                             static_cast<std::size_t>(block.count()))));
    }
    return sums;
}

std::string choicesKey(const DocumentChoices& choices) {
    // Every choice that changes how a file opens, or what its index holds, is named here.
    const auto& load = choices.load;
    std::string key = "encoding=" + (load.encoding ? encodedText(*load.encoding) : std::string("detected"));
    key += ";fallback=" + encodedText(load.fallbackEncoding);
    key += ";delimiter=" + (load.delimiter ? std::to_string(rawValue(*load.delimiter)) : std::string("sniffed"));
    key += ";thorough=" + std::to_string(load.thorough ? 1 : 0);
    key += ";skip=" + std::to_string(load.skipLines);
    key += ";comment=" + std::to_string(load.commentPrefix.size()) + ":" + load.commentPrefix;
    key += ";numbers=" + (load.numberStyle ? std::string(rawValue(*load.numberStyle)) : std::string("detected"));
    key += ";header=" + std::string(rawValue(choices.header));
    return key;
}

std::string verdictsKey(const CSVSource& source) {
    const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    std::string key = "file=" + encodedText(source.fileEncoding()) + "/" + flag(source.encodingWasDetected());
    key += ";decode=" + encodedText(source.decodeEncoding());
    key += ";mark=" + flag(source.hasBOM());
    key += ";delimiter=" + std::to_string(source.delimiterByte()) + "/" + flag(source.delimiterWasDetected());
    key += ";lines=" + std::string(rawValue(source.dialect().lineEnding));
    key += ";header=" + flag(source.looksLikeHeader());
    key += ";partial=" + flag(source.isPartial()) + ";thorough=" + flag(source.isThorough());
    key += ";dataStart=" + std::to_string(source.dataStart());
    const auto& preamble = source.preamble();
    key += ";preamble=" + std::to_string(preamble.length) + "/" + std::to_string(preamble.lines) + "/" +
           std::to_string(preamble.commentLines) + "/" +
           (preamble.separator ? std::to_string(rawValue(*preamble.separator)) : std::string("-"));
    key += ";numbers=" + std::string(rawValue(source.numberStyle())) + "/" + flag(source.numberStyleWasDetected());
    const auto& evidence = source.delimiterEvidence();
    key += ";evidence=" + std::to_string(evidence.fields) + "/" + std::to_string(evidence.matchingRecords) + "/" +
           std::to_string(evidence.records);
    return key;
}

void writeSavedIndex(const SavedIndexHeader& header, const RowOffsets& offsets,
                     const std::function<void(std::span<const std::uint8_t>)>& write) {
    HeaderWriter body;
    body.putText(header.path);
    body.putText(header.choices);
    body.putText(header.verdicts);
    const auto& id = header.identity;
    body.put(id.device);
    body.put(id.inode);
    body.putSigned(id.size);
    body.putSigned(id.modifiedSeconds);
    body.putSigned(id.modifiedNanoseconds);
    body.putSigned(id.changedSeconds);
    body.putSigned(id.changedNanoseconds);
    body.put(header.samples.size());
    for (const auto sample : header.samples) body.put(sample);
    body.putSigned(header.dataStart);
    body.putByte(header.scanEnd.delimiter);
    body.putByte(static_cast<std::uint8_t>(header.scanEnd.state));
    body.putSigned(header.scanEnd.fieldCount);
    body.putSigned(header.scanEnd.widestRecord);
    body.putSigned(header.widestRecord);
    body.putByte(header.isWide ? 1 : 0);
    body.putSigned(header.count);
    body.putSigned(header.baseCount);
    body.put(header.baseSum);
    // Zeros up to a multiple of 8 bytes, so that the offsets after it lie aligned in a mapping of
    // the file and are read where they are.
    while (body.bytes().size() % 8 != 0) body.putByte(0);

    std::array<std::uint8_t, preludeBytes> prelude{};
    std::memcpy(prelude.data(), magic.data(), magic.size());
    std::memcpy(prelude.data() + 8, &formatVersion, 4);
    std::memcpy(prelude.data() + 12, &byteOrderMark, 4);
    const std::uint64_t headerLength = body.bytes().size();
    std::memcpy(prelude.data() + 16, &headerLength, 8);
    write(prelude);
    write(body.bytes());
    const std::uint64_t headerSum = checksum(body.bytes());
    write(std::span(reinterpret_cast<const std::uint8_t*>(&headerSum), 8));

    // The last `count` offsets: all of them for a whole store file, those past its base for a growth.
    std::span<const std::uint8_t> stored = offsets.isWide() ? bytesOf(offsets.wide()) : bytesOf(offsets.narrow());
    const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(header.count, 0, offsets.storedCount())) *
                      (offsets.isWide() ? 8 : 4);
    stored = stored.last(kept);
    // In pieces of 8 MiB, so that a writer never needs the whole file at once.
    constexpr std::size_t piece = std::size_t{8} << 20;
    for (std::size_t at = 0; at < stored.size(); at += piece) write(stored.subspan(at, std::min(piece, stored.size() - at)));
    const std::uint64_t offsetsSum = checksum(stored);
    write(std::span(reinterpret_cast<const std::uint8_t*>(&offsetsSum), 8));
}

std::optional<SavedIndexHeader> readSavedHeader(std::int64_t fileBytes, const ReadAt& readAt) {
    std::array<std::uint8_t, preludeBytes> prelude{};
    if (fileBytes < preludeBytes + 16 || !readExactly(readAt, 0, prelude)) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), prelude.begin())) return std::nullopt;
    if (load32(prelude.data() + 8) != formatVersion || load32(prelude.data() + 12) != byteOrderMark) return std::nullopt;
    const std::uint64_t headerLength = load64(prelude.data() + 16);
    if (headerLength > largestHeader || static_cast<std::int64_t>(headerLength) > fileBytes - preludeBytes - 16)
        return std::nullopt;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(headerLength) + 8);
    if (!readExactly(readAt, preludeBytes, body)) return std::nullopt;
    const std::span<const std::uint8_t> fields(body.data(), static_cast<std::size_t>(headerLength));
    if (checksum(fields) != load64(body.data() + headerLength)) return std::nullopt;

    HeaderReader in(fields);
    SavedIndexHeader header;
    header.path = in.getText();
    header.choices = in.getText();
    header.verdicts = in.getText();
    auto& id = header.identity;
    id.device = in.get();
    id.inode = in.get();
    id.size = in.getSigned();
    id.modifiedSeconds = in.getSigned();
    id.modifiedNanoseconds = in.getSigned();
    id.changedSeconds = in.getSigned();
    id.changedNanoseconds = in.getSigned();
    const std::uint64_t samples = in.get();
    if (samples > static_cast<std::uint64_t>(sampledBlockCount)) return std::nullopt;
    for (std::uint64_t k = 0; k < samples; ++k) header.samples.push_back(in.get());
    header.dataStart = in.getSigned();
    header.scanEnd.delimiter = in.getByte();
    const std::uint8_t stateByte = in.getByte();
    header.scanEnd.fieldCount = in.getSigned();
    header.scanEnd.widestRecord = in.getSigned();
    header.widestRecord = in.getSigned();
    const std::uint8_t wide = in.getByte();
    header.count = in.getSigned();
    header.baseCount = in.getSigned();
    header.baseSum = in.get();
    // Then only the fewer than 8 zeros that align the offsets.
    if (headerLength % 8 != 0 || in.left() >= 8) return std::nullopt;
    while (in.ok() && !in.atEnd()) {
        if (in.getByte() != 0) return std::nullopt;
    }
    if (!in.ok()) return std::nullopt;

    // What the fields may hold.
    if (id.size <= 0 || header.dataStart < 0 || header.dataStart > id.size) return std::nullopt;
    if (stateByte >= allCases<ScanState>().size() || wide > 1) return std::nullopt;
    header.scanEnd.state = allCases<ScanState>()[stateByte];
    if (!fromRawValue<Delimiter>(header.scanEnd.delimiter)) return std::nullopt;
    if (header.scanEnd.fieldCount < 0 || header.scanEnd.widestRecord < 0 || header.widestRecord < 0) return std::nullopt;
    header.isWide = wide == 1;
    if (header.isWide != (id.size > std::int64_t{std::numeric_limits<std::uint32_t>::max()})) return std::nullopt;
    if (header.count < 0 || header.count > mostRecords(id.size)) return std::nullopt;
    // A growth follows a base of at least one offset; a whole store file names none.
    if (header.baseCount < 0 || header.baseCount > mostRecords(id.size) - header.count) return std::nullopt;
    if (header.baseCount == 0 && header.baseSum != 0) return std::nullopt;
    if (samples != sampledBlocks(id.size).size()) return std::nullopt;
    // Exactly the offsets and their checksum follow (the count bounded first, so that the product
    // cannot overflow).
    const std::int64_t width = header.isWide ? 8 : 4;
    const std::int64_t room = fileBytes - preludeBytes - static_cast<std::int64_t>(headerLength) - 16;
    if (header.count > room / width || header.count * width != room) return std::nullopt;
    return header;
}

namespace {

// The checks of a run of stored offsets, given block by block in order (each a whole number of
// 32-byte stripes but the last): their checksum, and every step from the one before strictly up,
// from where the data begins to below the file's size.
class OffsetsCheck {
public:
    OffsetsCheck(bool isWide, std::int64_t lowest, std::int64_t size) : isWide_(isWide), lowest_(lowest), size_(size) {}
    explicit OffsetsCheck(const SavedIndexHeader& header)
        : OffsetsCheck(header.isWide, header.dataStart, header.identity.size) {}

    // `all` holds the offsets so far, the block being the last `n` bytes of it.
    bool add(std::span<const std::uint8_t> all, std::size_t n) {
        const std::size_t done = all.size() - n;
        sum_.add(all.subspan(done, n));
        const std::size_t width = isWide_ ? 8 : 4;
        // The block's offsets with the last one before them, so that every step is checked.
        const std::size_t from = done == 0 ? 0 : done - width;
        const auto checked = all.subspan(from);
        const std::int64_t lowest = done == 0 ? lowest_ : 0;
        if (isWide_) {
            return offsetsAreSound(std::span(reinterpret_cast<const std::int64_t*>(checked.data()), checked.size() / 8),
                                   lowest, size_);
        }
        return offsetsAreSound(std::span(reinterpret_cast<const std::uint32_t*>(checked.data()), checked.size() / 4),
                               lowest, size_);
    }
    std::uint64_t checksum() const { return sum_.result(); }

private:
    bool isWide_;
    std::int64_t lowest_, size_;
    Checksum sum_;
};

// Offsets are checked a block at a time, while the block is in the cache.
constexpr std::size_t checkedBlock = std::size_t{1} << 20;

}  // namespace

std::int64_t savedOffsetsAt(const SavedIndexHeader& header, std::int64_t fileBytes) {
    return fileBytes - header.count * (header.isWide ? 8 : 4) - 8;
}

std::optional<RowOffsets> readSavedOffsets(const SavedIndexHeader& header, ByteView file,
                                           std::shared_ptr<const void> keeper) {
    const auto fileBytes = static_cast<std::int64_t>(file.size());
    const std::int64_t at = savedOffsetsAt(header, fileBytes);
    if (header.count < 0 || at < preludeBytes || at % 8 != 0) return std::nullopt;
    const auto stored = file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(fileBytes - 8 - at));
    OffsetsCheck check(header);
    for (std::size_t done = 0; done < stored.size();) {
        const std::size_t n = std::min(checkedBlock, stored.size() - done);
        if (!check.add(stored.first(done + n), n)) return std::nullopt;
        done += n;
    }
    if (check.checksum() != load64(file.data() + fileBytes - 8)) return std::nullopt;
    return RowOffsets::borrowed(header.isWide, stored, std::move(keeper));
}

std::optional<RowOffsets> readSavedOffsets(const SavedIndexHeader& header, std::int64_t fileBytes,
                                           const ReadAt& readAt, std::int64_t capacity) {
    const std::int64_t width = header.isWide ? 8 : 4;
    const std::int64_t stored = header.count * width;
    const std::int64_t at = fileBytes - stored - 8;
    if (header.count < 0 || at < preludeBytes) return std::nullopt;
    std::array<std::uint8_t, 8> trailer{};
    if (!readExactly(readAt, fileBytes - 8, trailer)) return std::nullopt;
    const std::uint64_t expected = load64(trailer.data());
    return RowOffsets::filled(header.isWide, header.count, capacity, [&](std::span<std::uint8_t> into) {
        // Block by block, each read, summed and checked while it is still in the cache: one pass
        // over the memory instead of three.
        OffsetsCheck check(header);
        for (std::size_t done = 0; done < into.size();) {
            const std::size_t n = std::min(checkedBlock, into.size() - done);
            if (!readExactly(readAt, at + static_cast<std::int64_t>(done), into.subspan(done, n))) return false;
            if (!check.add(into.first(done + n), n)) return false;
            done += n;
        }
        return check.checksum() == expected;
    });
}

std::optional<RowOffsets> readSavedOffsets(const SavedIndexHeader& base, int baseDescriptor, std::int64_t baseBytes,
                                           const ReadAt& baseReadAt, const GrowthFile* growth, std::int64_t capacity) {
    const std::int64_t width = base.isWide ? 8 : 4;
    const std::int64_t baseAt = savedOffsetsAt(base, baseBytes);
    if (base.count < 0 || baseAt < preludeBytes || baseAt % 8 != 0) return std::nullopt;
    std::int64_t count = base.count, size = base.identity.size, growthAt = 0;
    std::uint64_t growthSum = 0;
    if (growth) {
        const auto& header = growth->header;
        growthAt = savedOffsetsAt(header, growth->bytes);
        if (header.isWide != base.isWide || header.baseCount != base.count || base.count < 1 || header.count < 0 ||
            growthAt < preludeBytes || header.identity.size < base.identity.size)
            return std::nullopt;
        std::array<std::uint8_t, 8> trailer{};
        if (!readExactly(growth->readAt, growth->bytes - 8, trailer)) return std::nullopt;
        growthSum = load64(trailer.data());
        count += header.count;
        size = header.identity.size;
    }
    std::array<std::uint8_t, 8> trailer{};
    if (!readExactly(baseReadAt, baseBytes - 8, trailer)) return std::nullopt;
    const std::uint64_t baseSum = load64(trailer.data());
    if (growth && growth->header.baseSum != baseSum) return std::nullopt;
    const auto fill = [&](std::span<std::uint8_t> into, std::size_t mapped) {
        const auto baseLength = static_cast<std::size_t>(base.count * width);
        // The base's offsets, below the size it was saved at, then the growth's, each above the one
        // before and below the grown size.
        OffsetsCheck check(base.isWide, base.dataStart, base.identity.size);
        for (std::size_t done = 0; done < baseLength;) {
            const std::size_t n = std::min(checkedBlock, baseLength - done);
            // Only what is not mapped is read (and written): the mapped part is the file's own.
            if (const std::size_t from = std::max(done, mapped); done + n > from &&
                !readExactly(baseReadAt, baseAt + static_cast<std::int64_t>(from), into.subspan(from, done + n - from)))
                return false;
            if (!check.add(into.first(done + n), n)) return false;
            done += n;
        }
        if (check.checksum() != baseSum) return false;
        if (!growth) return true;
        const auto last = base.isWide ? load64(into.data() + baseLength - 8) : std::uint64_t{load32(into.data() + baseLength - 4)};
        const auto grown = into.subspan(baseLength);
        OffsetsCheck more(base.isWide, static_cast<std::int64_t>(last) + 1, size);
        for (std::size_t done = 0; done < grown.size();) {
            const std::size_t n = std::min(checkedBlock, grown.size() - done);
            if (!readExactly(growth->readAt, growthAt + static_cast<std::int64_t>(done), grown.subspan(done, n))) return false;
            if (!more.add(grown.first(done + n), n)) return false;
            done += n;
        }
        return more.checksum() == growthSum;
    };
    return RowOffsets::filledOver(base.isWide, baseDescriptor, baseAt, base.count, count, capacity, fill);
}

}  // namespace ruvel::detail
