#include "ruvel/platform/file_error.hpp"

#include <cerrno>
#include <cstring>

namespace ruvel {
namespace {

// The name people know the file by: its last component, or the whole path when it has none.
std::string shownName(const std::filesystem::path& path) {
    auto name = path.filename().string();
    return name.empty() ? path.string() : name;
}

std::string describe(FileError::Kind kind, const std::filesystem::path& path,
                     const std::optional<std::string>& failureReason, const std::optional<int>& underlyingErrno,
                     FileError::Operation operation) {
    const bool writing = operation == FileError::Operation::writing;
    const std::string opening =
        "The file \u201c" + shownName(path) + "\u201d couldn\u2019t be " + (writing ? "saved" : "opened");
    switch (kind) {
        case FileError::Kind::noPermission:
            return opening + (writing ? " because you don\u2019t have permission."
                                      : " because you don\u2019t have permission to view it.");
        case FileError::Kind::noSuchFile:
            return opening + (writing ? " because the folder doesn\u2019t exist." : " because there is no such file.");
        case FileError::Kind::unknown:
            break;
    }
    if (failureReason) return opening + ". " + *failureReason;
    if (underlyingErrno) return opening + " (" + std::strerror(*underlyingErrno) + ").";
    return opening + ".";
}

const char* const folderReason = "It\u2019s a folder, not a file.";

bool isKnownErrno(int error) {
    return error > 0 && strerrorname_np(error) != nullptr;
}

}  // namespace

FileError::FileError(Kind kind, std::filesystem::path path, std::optional<std::string> failureReason,
                     std::optional<int> underlyingErrno, Operation operation)
    : std::runtime_error(describe(kind, path, failureReason, underlyingErrno, operation)),
      kind_(kind),
      path_(std::move(path)),
      failureReason_(std::move(failureReason)),
      underlyingErrno_(underlyingErrno),
      operation_(operation) {}

FileError FileError::fromErrno(int error, const std::filesystem::path& path) {
    switch (error) {
        case EPERM:
        case EACCES:
            return FileError(Kind::noPermission, path);
        case ENOENT:
            return FileError(Kind::noSuchFile, path);
        default:
            return FileError(Kind::unknown, path, std::nullopt, isKnownErrno(error) ? error : EIO);
    }
}

FileError FileError::folder(const std::filesystem::path& path) {
    return FileError(Kind::unknown, path, std::string(folderReason));
}

FileError FileError::writing(int error, const std::filesystem::path& path) {
    const int kept = isKnownErrno(error) ? error : EIO;
    switch (kept) {
        case EPERM:
        case EACCES:
            return FileError(Kind::noPermission, path, std::nullopt, kept, Operation::writing);
        case ENOENT:
        case ENOTDIR:
            return FileError(Kind::noSuchFile, path, std::nullopt, kept, Operation::writing);
        case EISDIR:
            return FileError(Kind::unknown, path, std::string(folderReason), kept, Operation::writing);
        default:
            return FileError(Kind::unknown, path, std::nullopt, kept, Operation::writing);
    }
}

std::string FileError::description() const { return what(); }

std::string FileError::recoverySuggestion() const {
    const bool writing = operation_ == Operation::writing;
    switch (kind_) {
        case Kind::noPermission:
            return writing ? "Choose a folder you can write to, or ask its owner for permission."
                           : "Ask the owner of the file for permission to read it, or open a copy you can read.";
        case Kind::noSuchFile:
            return writing ? "Check that the folder exists, or choose another one."
                           : "Check that the file still exists and has not been moved or renamed.";
        case Kind::unknown:
            break;
    }
    if (failureReason_ == folderReason) {
        return writing ? "Choose another name, or remove the folder first." : "Choose a file instead of a folder.";
    }
    if (writing && (underlyingErrno_ == ENOSPC || underlyingErrno_ == EDQUOT)) {
        return "Make room on the disk, or choose a location on another one, then try again.";
    }
    return "Check that the disk holding the file is available, then try again.";
}

}  // namespace ruvel
