// The folder of saved indexes: one file per indexed file and set of choices, named by a checksum
// of the two, replaced whole on every save, marked as used (its modification time) when a document
// takes it, and the least recently used removed first when the folder holds more than its
// capacity. Every failure here only means there is no saved index: the store is a cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ruvel/platform/atomic_file_writer.hpp"
#include "saved_index/saved_index.hpp"

namespace ruvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view storeExtension = ".index";
// An unfinished save left behind by a process that was killed is removed after this long.
constexpr std::int64_t abandonedSaveSeconds = 3600;

// A byte count with an optional K, M or G (1024-based); absent when `text` is not one.
std::optional<std::int64_t> byteCount(std::string_view text) {
    std::int64_t shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
        }
        if (shift != 0) text.remove_suffix(1);
    }
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    if (value > (std::numeric_limits<std::int64_t>::max() >> shift)) return std::nullopt;
    return value << shift;
}

std::optional<std::string_view> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string_view(value);
}

// A store file's name: a saved index's, or an unfinished save of one (the atomic writer's hidden
// temporary, "." + name + "." + 8 hex digits).
bool isStoreFile(const std::string& name) { return name.size() > storeExtension.size() && name.ends_with(storeExtension) && name[0] != '.'; }
bool isUnfinishedSave(const std::string& name) {
    return name.size() > 10 && name[0] == '.' && name.find(std::string(storeExtension) + ".") != std::string::npos;
}

std::int64_t seconds(const struct timespec& time) { return static_cast<std::int64_t>(time.tv_sec); }

// Positioned reads of an open file, continued when short.
detail::ReadAt readsOf(int descriptor) {
    return [descriptor](std::int64_t offset, std::span<std::uint8_t> into) -> std::int64_t {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t got = ::pread(descriptor, into.data() + done, into.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (got > 0) {
                done += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        return static_cast<std::int64_t>(done);
    };
}

// A store file opened for reading, when it is a regular file of this user's.
struct OpenStoreFile {
    explicit OpenStoreFile(const fs::path& path) {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (descriptor < 0) return;
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
            ::close(descriptor);
            descriptor = -1;
            return;
        }
        bytes = status.st_size;
        lastUsed = seconds(status.st_mtim);
    }
    ~OpenStoreFile() {
        if (descriptor >= 0) ::close(descriptor);
    }
    OpenStoreFile(const OpenStoreFile&) = delete;
    OpenStoreFile& operator=(const OpenStoreFile&) = delete;

    int descriptor = -1;
    std::int64_t bytes = 0;
    std::int64_t lastUsed = 0;
};

// The regular files of the folder whose names `wanted` accepts, with their sizes and times.
struct FolderFile {
    fs::path path;
    std::int64_t bytes = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
};
template <class Wanted>
std::vector<FolderFile> filesIn(const fs::path& folder, Wanted wanted) {
    std::vector<FolderFile> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!wanted(name)) continue;
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        files.push_back({it->path(), status.st_size,
                         static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec});
    }
    return files;
}

}  // namespace

IndexStoreSettings IndexStoreSettings::fromEnvironment() {
    IndexStoreSettings settings;
    // Relative folders are not to be used, as for every XDG base folder.
    if (const auto cache = variable("XDG_CACHE_HOME"); cache && cache->front() == '/') {
        settings.folder = fs::path(*cache) / "ruvel";
    } else if (const auto home = variable("HOME"); home && home->front() == '/') {
        settings.folder = fs::path(*home) / ".cache" / "ruvel";
    } else {
        settings.enabled = false;
    }
    if (const auto off = variable("RUVEL_NO_CACHE"); off && *off != "0") settings.enabled = false;
    if (const auto size = variable("RUVEL_CACHE_SIZE")) {
        if (const auto bytes = byteCount(*size)) settings.capacity = *bytes;
    }
    if (const auto threshold = variable("RUVEL_CACHE_THRESHOLD")) {
        if (const auto bytes = byteCount(*threshold)) settings.threshold = *bytes;
    }
    return settings;
}

namespace IndexStore {

std::vector<SavedIndexEntry> list(const IndexStoreSettings& settings) {
    std::vector<SavedIndexEntry> entries;
    if (settings.folder.empty()) return entries;
    for (const auto& file : filesIn(settings.folder, isStoreFile)) {
        OpenStoreFile open(file.path);
        if (open.descriptor < 0) continue;
        const auto header = detail::readSavedHeader(open.bytes, readsOf(open.descriptor));
        if (!header || header->isGrowth()) continue;
        SavedIndexEntry entry;
        entry.storeFile = file.path;
        entry.indexed = header->path;
        entry.indexedSize = header->identity.size;
        entry.records = header->count;
        entry.bytes = open.bytes;
        entry.lastUsed = open.lastUsed;
        auto identity = header->identity;
        // A growth that follows it tells the latest state of the file it indexes.
        auto growthPath = file.path;
        growthPath.replace_extension(std::string(".grown") + std::string(storeExtension));
        if (OpenStoreFile grown(growthPath); grown.descriptor >= 0) {
            const auto more = detail::readSavedHeader(grown.bytes, readsOf(grown.descriptor));
            if (more && more->isGrowth() && more->baseCount == header->count && more->path == header->path) {
                entry.indexedSize = more->identity.size;
                entry.records += more->count;
                entry.bytes += grown.bytes;
                entry.lastUsed = std::max(entry.lastUsed, grown.lastUsed);
                identity = more->identity;
            }
        }
        entry.current = platform::fileIdentity(entry.indexed) == identity;
        entries.push_back(std::move(entry));
    }
    std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.lastUsed > b.lastUsed; });
    return entries;
}

std::int64_t size(const IndexStoreSettings& settings) {
    std::int64_t total = 0;
    if (settings.folder.empty()) return total;
    for (const auto& file : filesIn(settings.folder, [](const std::string& name) { return isStoreFile(name) || isUnfinishedSave(name); }))
        total += file.bytes;
    return total;
}

std::int64_t clear(const IndexStoreSettings& settings) {
    std::int64_t freed = 0;
    if (settings.folder.empty()) return freed;
    for (const auto& file : filesIn(settings.folder, [](const std::string& name) { return isStoreFile(name) || isUnfinishedSave(name); })) {
        if (::unlink(file.path.c_str()) == 0) freed += file.bytes;
    }
    return freed;
}

}  // namespace IndexStore

namespace detail {

fs::path IndexStore::fileFor(std::string_view path, std::string_view choices) const {
    std::string key(path);
    key.push_back('\0');
    key.append(choices);
    char name[17];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(checksum(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()))));
    return settings_.folder / (std::string(name) + std::string(storeExtension));
}

std::optional<fs::path> IndexStore::folder() const {
    const auto& folder = settings_.folder;
    if (!settings_.enabled || folder.empty() || !folder.is_absolute()) return std::nullopt;
    std::error_code error;
    // The folders above it as any program makes ~/.cache; the store's own is private.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        return std::nullopt;
    if ((status.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

fs::path IndexStore::growthFileFor(std::string_view path, std::string_view choices) const {
    auto file = fileFor(path, choices);
    file.replace_extension(std::string(".grown") + std::string(storeExtension));
    return file;
}

std::optional<IndexStore::Found> IndexStore::find(std::string_view path, std::string_view choices,
                                                  const FileIdentity& identity, ByteView text,
                                                  std::string_view verdicts, std::int64_t capacity,
                                                  bool readsOffsets) const {
    if (!settings_.enabled || settings_.folder.empty()) return std::nullopt;
    if (static_cast<std::int64_t>(text.size()) != identity.size) return std::nullopt;
    OpenStoreFile open(fileFor(path, choices));
    if (open.descriptor < 0) return std::nullopt;
    const auto readAt = readsOf(open.descriptor);
    auto base = readSavedHeader(open.bytes, readAt);
    const auto ours = [&](const SavedIndexHeader& header) {
        return header.path == path && header.choices == choices && header.verdicts == verdicts;
    };
    if (!base || !ours(*base) || base->isGrowth()) return std::nullopt;

    // How a saved header fits the file now, if at all.
    const auto fitOf = [&](const FileIdentity& saved) -> std::optional<Fit> {
        if (saved == identity) return Fit::same;
        if (saved.device == identity.device && saved.inode == identity.inode && saved.size < identity.size) return Fit::grown;
        return std::nullopt;
    };
    std::uint64_t baseSum = 0;
    {
        std::array<std::uint8_t, 8> trailer{};
        if (readAt(open.bytes - 8, trailer) != 8) return std::nullopt;
        std::memcpy(&baseSum, trailer.data(), 8);
    }
    // A growth saved after this very base (its count and offsets' checksum) is the latest state
    // of the file seen: taken when it fits the file now (its offsets are checked with the base's
    // below), and otherwise the file changed since, so the base does not fit either.
    std::optional<GrowthFile> growth;
    OpenStoreFile openGrowth(growthFileFor(path, choices));
    if (openGrowth.descriptor >= 0) {
        const auto growthRead = readsOf(openGrowth.descriptor);
        auto header = readSavedHeader(openGrowth.bytes, growthRead);
        if (header && ours(*header) && header->isGrowth() && header->baseCount == base->count &&
            header->baseSum == baseSum) {
            if (header->isWide != base->isWide || header->dataStart != base->dataStart ||
                header->identity.device != base->identity.device || header->identity.inode != base->identity.inode ||
                header->identity.size < base->identity.size || !fitOf(header->identity) ||
                sampleChecksums(text, header->identity.size) != header->samples)
                return std::nullopt;
            growth = GrowthFile{std::move(*header), openGrowth.bytes, growthRead};
        }
    }
    SavedIndexHeader whole = growth ? growth->header : *base;
    whole.count = base->count + (growth ? growth->header.count : 0);
    whole.baseCount = 0;
    whole.baseSum = 0;
    const auto fit = fitOf(whole.identity);
    if (!fit) return std::nullopt;
    // A file grown past 4 GiB needs 8-byte offsets, which 4-byte saved ones cannot begin.
    if (whole.isWide != (identity.size > std::int64_t{std::numeric_limits<std::uint32_t>::max()})) return std::nullopt;
    // The sampled blocks of the part indexed, the last one included, must read as they did.
    if (!growth && sampleChecksums(text, base->identity.size) != base->samples) return std::nullopt;
    if (!readsOffsets) {
        if (*fit != Fit::same) return std::nullopt;
        if (growth) (void)::futimens(openGrowth.descriptor, nullptr);
        (void)::futimens(open.descriptor, nullptr);
        const bool wide = whole.isWide;
        return Found{*fit, SavedIndex{std::move(whole), RowOffsets(wide)}, nullptr, {}};
    }
    std::optional<RowOffsets> offsets;
    std::shared_ptr<ByteBuffer> mapping;
    if (*fit == Fit::same && !growth) {
        // Read in place from the store file's pages, where no index grows.
        try {
            mapping = ByteBuffer::mapping(open.descriptor, fileFor(path, choices));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (mapping->count() != open.bytes) return std::nullopt;
        offsets = readSavedOffsets(*base, mapping->bytes(), mapping);
        if (mapping->readFailed()) return std::nullopt;
    } else {
        offsets = readSavedOffsets(*base, open.descriptor, open.bytes, readAt, growth ? &*growth : nullptr, capacity);
    }
    if (!offsets) return std::nullopt;
    // Used now: the last to go when the store is over its capacity.
    (void)::futimens(open.descriptor, nullptr);
    if (growth) (void)::futimens(openGrowth.descriptor, nullptr);
    return Found{*fit, SavedIndex{std::move(whole), std::move(*offsets)}, std::move(mapping), {base->count, baseSum}};
}

bool IndexStore::save(const SavedIndexHeader& header, const RowOffsets& offsets) const {
    // The offsets, the header's texts and a few hundred bytes of numbers.
    const auto texts = static_cast<std::int64_t>(header.path.size() + header.choices.size() + header.verdicts.size());
    const std::int64_t estimate = offsets.storedCount() * (offsets.isWide() ? 8 : 4) + texts + 512;
    if (!settings_.enabled || estimate > settings_.capacity) return false;
    const auto made = folder();
    if (!made) return false;
    const fs::path base = fileFor(header.path, header.choices);
    const fs::path growth = growthFileFor(header.path, header.choices);
    const fs::path file = header.isGrowth() ? growth : base;
    try {
        // Not synced: a store file cut short by a crash fails its checks and is saved again.
        platform::AtomicWriteOptions options;
        options.synced = false;
        platform::AtomicFileWriter writer(file, options);
        writeSavedIndex(header, offsets, [&](std::span<const std::uint8_t> bytes) { writer.write(bytes); });
        writer.commit();
    } catch (const std::exception&) {
        return false;
    }
    // A growth of an older base is of no use once the base is replaced (nor taken: it names the
    // offsets of the base it follows).
    if (!header.isGrowth()) ::unlink(growth.c_str());
    evict(base, growth);
    return true;
}

void IndexStore::evict(const fs::path& keep, const fs::path& alsoKeep) const {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& file : filesIn(settings_.folder, isUnfinishedSave)) {
        if (now - file.modified > abandonedSaveSeconds * 1'000'000'000) ::unlink(file.path.c_str());
    }
    auto files = filesIn(settings_.folder, isStoreFile);
    std::int64_t total = 0;
    for (const auto& file : files) total += file.bytes;
    // Least recently used first; the file just saved stays whatever its size.
    std::ranges::sort(files, [](const auto& a, const auto& b) { return a.modified < b.modified; });
    for (const auto& file : files) {
        if (total <= settings_.capacity) break;
        if (file.path == keep || file.path == alsoKeep) continue;
        if (::unlink(file.path.c_str()) == 0 || errno == ENOENT) total -= file.bytes;
    }
}

}  // namespace detail
}  // namespace ruvel
