#pragma once
// The one error type for reading and writing files, shared by the platform layers and the core.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ruvel {

// A failure to read or write a file: what kind, which file, and why where known.
class FileError : public std::runtime_error {
public:
    enum class Kind { noPermission, noSuchFile, unknown };
    // Whether the file was being read (opened), written (saved) or converted to UTF-8 through the
    // temporary folder; it chooses the wording.
    enum class Operation { reading, writing, converting };

    FileError(Kind kind, std::filesystem::path path, std::optional<std::string> failureReason = std::nullopt,
              std::optional<int> underlyingErrno = std::nullopt, Operation operation = Operation::reading);

    // The error for an errno from open, fstat, mmap or pread on `path`: EPERM/EACCES give
    // noPermission, ENOENT noSuchFile, anything else unknown with the errno kept (EIO when the
    // errno is not a known POSIX code).
    static FileError fromErrno(int error, const std::filesystem::path& path);
    // The error for a folder given where a file is expected.
    static FileError folder(const std::filesystem::path& path);
    // The same for an errno from creating, writing, syncing or renaming a file written to `path`.
    // The errno is kept in every case; EISDIR gives the folder reason, EFBIG the file-size limit's.
    static FileError writing(int error, const std::filesystem::path& path);
    // The error for writing to `path` through a symbolic link that is not followed: it lies in a
    // folder anyone may write to (with the sticky bit, as /tmp) and belongs neither to this user
    // nor to the folder's owner. EACCES is kept.
    static FileError untrustedLink(const std::filesystem::path& path);
    // The error for the file at `path` (empty where the name is not known: the description then
    // names no file) whose converted text could not be kept in `temporaryFolder`: `error` from
    // creating or writing it there. The reason names the folder and TMPDIR, never the temporary
    // itself, which the user never saw. The errno is kept.
    static FileError converting(int error, const std::filesystem::path& path,
                                const std::filesystem::path& temporaryFolder);
    // The same failure told of the file at `path`.
    FileError naming(const std::filesystem::path& path) const;

    Kind kind() const { return kind_; }
    Operation operation() const { return operation_; }
    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::string>& failureReason() const { return failureReason_; }
    const std::optional<int>& underlyingErrno() const { return underlyingErrno_; }

    // A one-sentence description for people, and what they might do about it.
    std::string description() const;
    std::string recoverySuggestion() const;

private:
    Kind kind_;
    std::filesystem::path path_;
    std::optional<std::string> failureReason_;
    std::optional<int> underlyingErrno_;
    Operation operation_;
};

}  // namespace ruvel
