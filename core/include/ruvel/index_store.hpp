#pragma once
// Saved indexes: the record offsets of a large file indexed whole, kept in the user's cache folder
// with what its opening found and the file's identity, so that the next opening of the same file
// with the same choices takes them instead of scanning, and a file that only grew is scanned only
// where it grew. The document asks the store before it indexes and saves to it after (see
// DocumentChoices::savedIndex); this header is what a host needs to show and empty the store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ruvel {

// Where the store lives and how much it keeps.
struct IndexStoreSettings {
    // The store's folder: $XDG_CACHE_HOME/ruvel, or ~/.cache/ruvel when that is unset or not an
    // absolute path. Made with mode 0700 when missing.
    std::filesystem::path folder;
    // Only files at least this large are saved (64 MiB): smaller ones index in moments.
    std::int64_t threshold = std::int64_t{64} << 20;
    // The most bytes all saved indexes take together (1 GiB); the least recently used go first.
    std::int64_t capacity = std::int64_t{1} << 30;
    // False when the store is not to be used at all.
    bool enabled = true;

    // The settings from the environment: the folder as above; RUVEL_NO_CACHE (any value but empty
    // or 0) turns the store off; RUVEL_CACHE_SIZE sets the capacity and RUVEL_CACHE_THRESHOLD the
    // threshold, each a byte count with an optional K, M or G (1024-based). A value that does not
    // read as one is ignored. No folder (no HOME either) turns the store off.
    static IndexStoreSettings fromEnvironment();
};

// One saved index, as the store lists it: the offsets saved whole with those saved since the file
// grew (a growth file beside it), as the file was when last indexed.
struct SavedIndexEntry {
    std::filesystem::path storeFile;  // the store's own file
    std::filesystem::path indexed;    // the file it indexes
    std::int64_t indexedSize = 0;     // that file's size when indexed
    std::int64_t records = 0;
    std::int64_t bytes = 0;  // the store's files' size (its growth beside it included)
    // When it was last saved or used, in seconds since 1970.
    std::int64_t lastUsed = 0;
    // Whether the file at `indexed` is still the one indexed (its identity unchanged).
    bool current = false;
};

namespace IndexStore {
// The saved indexes in `settings.folder`, most recently used first; files there that do not read
// as saved indexes are left out.
std::vector<SavedIndexEntry> list(const IndexStoreSettings& settings);
// The bytes every file of the store takes, unreadable ones and unfinished saves included.
std::int64_t size(const IndexStoreSettings& settings);
// Removes every file of the store (the folder stays); returns the bytes freed.
std::int64_t clear(const IndexStoreSettings& settings);
}  // namespace IndexStore

}  // namespace ruvel
