/*
 * Builds the exception for a file that could not be opened, from an errno or from the finding that
 * the path is a folder. The two factories choose the kind and details, and the message is composed
 * once, at construction. The recovery advice is worked out later from the stored kind and reason.
 */
#include <cerrno>
#include <cstring>

#include "ruvel/byte_buffer.hpp"

namespace ruvel {
namespace {

// The name people know the file by: its last component, or the whole path when it has none.
std::string shownName(const std::filesystem::path& path) {
    // A path ending in a slash has an empty last component: "/data/" is shown whole, "/data/a.csv"
    // as "a.csv".
    auto name = path.filename().string();
    return name.empty() ? path.string() : name;
}

std::string describe(FileError::Kind kind, const std::filesystem::path& path,
                     const std::optional<std::string>& failureReason, const std::optional<int>& underlyingErrno) {
    const std::string opening = "The file \u201c" + shownName(path) + "\u201d couldn\u2019t be opened";
    switch (kind) {
        case FileError::Kind::noPermission:
            return opening + " because you don\u2019t have permission to view it.";
        case FileError::Kind::noSuchFile:
            return opening + " because there is no such file.";
        case FileError::Kind::unknown:
            break;
    }
    // A stated reason wins over the errno, so the message never carries both.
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
                     std::optional<int> underlyingErrno)
    : std::runtime_error(describe(kind, path, failureReason, underlyingErrno)),
      kind_(kind),
      path_(std::move(path)),
      failureReason_(std::move(failureReason)),
      underlyingErrno_(underlyingErrno) {}

FileError FileError::fromErrno(int error, const std::filesystem::path& path) {
    switch (error) {
        case EPERM:
        case EACCES:
            return FileError(Kind::noPermission, path);
        case ENOENT:
            return FileError(Kind::noSuchFile, path);
        default:
            // A number without a name, such as 0, becomes EIO, so the message still ends in a real
            // error text.
            return FileError(Kind::unknown, path, std::nullopt, isKnownErrno(error) ? error : EIO);
    }
}

FileError FileError::folder(const std::filesystem::path& path) {
    return FileError(Kind::unknown, path, std::string(folderReason));
}

std::string FileError::description() const { return what(); }

std::string FileError::recoverySuggestion() const {
    switch (kind_) {
        case Kind::noPermission:
            return "Ask the owner of the file for permission to read it, or open a copy you can read.";
        case Kind::noSuchFile:
            return "Check that the file still exists and has not been moved or renamed.";
        case Kind::unknown:
            break;
    }
    // Compares the text, not the pointer; an absent reason compares unequal and gets the general
    // advice.
    if (failureReason_ == folderReason) return "Choose a file instead of a folder.";
    return "Check that the disk holding the file is available, then try again.";
}

}  // namespace ruvel
