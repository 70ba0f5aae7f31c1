#pragma once
// Temporary folders and files: where they live, how they are named, a file that is created
// exclusively and removed when its owner lets go of it, and a file that never has a name at all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "ruvel/platform/pending_removal.hpp"

namespace ruvel::platform {

// The system's temporary folder: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temporaryDirectory();

// A fresh random (version 4) UUID in its canonical upper-case text form,
// such as "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
std::string uuidString();

// A fresh name in the temporary folder: `prefix` + uuidString() + `suffix`.
std::filesystem::path temporaryPath(std::string_view prefix, std::string_view suffix);

// Writes all `size` bytes to `descriptor`, continuing short writes and retrying interrupted ones.
// False with `error` set when a write fails (or the descriptor is -1).
bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size, std::error_code& error);

// A new, empty file opened for writing, removed from the file system when this object goes away,
// and by the signal handler when a stop signal ends the process meanwhile.
class TemporaryFile {
public:
    // Creates the file at `path` with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so that no existing
    // file or link is ever followed or reused. On failure returns null and sets `error`.
    static std::unique_ptr<TemporaryFile> create(std::filesystem::path path, std::error_code& error);

    // Closes the descriptor if it is still open and removes the file; errors are ignored.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Appends all `size` bytes (short writes continued, interrupted ones retried).
    // False with `error` set on failure or after close().
    bool write(const std::uint8_t* data, std::size_t size, std::error_code& error);
    // Closes the descriptor; false with `error` set when closing reports a failure.
    bool close(std::error_code& error);

private:
    TemporaryFile(std::filesystem::path path, int folder, int descriptor)
        : path_(std::move(path)), folder_(folder), descriptor_(descriptor) {}

    std::filesystem::path path_;
    int folder_;  // the folder holding the file, for the signal handler's removal
    int descriptor_;
    PendingRemoval pendingRemoval_;
};

// A new, empty file with no name in a folder, open for reading and writing, closed when this
// object goes away. Having no name, it leaves nothing behind however the process ends, a kill or
// a crash included; what it holds can still be mapped through its descriptor.
class UnnamedFile {
public:
    // An O_TMPFILE in `folder`, or where its file system has none, a file made in a private folder
    // and removed with it at once (see makeUnnamedFile). On failure returns null and sets `error`.
    static std::unique_ptr<UnnamedFile> create(const std::filesystem::path& folder, std::error_code& error);

    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    int descriptor() const { return descriptor_; }
    // Appends all `size` bytes as TemporaryFile::write does.
    bool write(const std::uint8_t* data, std::size_t size, std::error_code& error);

private:
    explicit UnnamedFile(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace ruvel::platform
