#include "ruvel/platform/file_error.hpp"

#include <cerrno>
#include <cstring>

namespace ruvel {
namespace {

// The name people know the file by: its last component, or the whole path when it has none.
std::string shownName(const std::filesystem::path& path) {
    // A path ending in a slash, such as "/data/", has an empty last component and is shown whole.
    auto name = path.filename().string();
    return name.empty() ? path.string() : name;
}

// The two specific kinds have fixed endings, so a reason or errno shows only for `unknown`, the
// reason first. Writing "a.csv" with ENOSPC gives the "couldn’t be saved" opening followed by
// strerror's text in brackets.
std::string describe(FileError::Kind kind, const std::filesystem::path& path,
                     const std::optional<std::string>& failureReason, const std::optional<int>& underlyingErrno,
                     FileError::Operation operation) {
    const bool writing = operation == FileError::Operation::writing;
    const char* verb = writing ? "saved" : operation == FileError::Operation::converting ? "converted" : "opened";
    const std::string opening = (path.empty() ? std::string("The file") : "The file \u201c" + shownName(path) + "\u201d") +
                                " couldn\u2019t be " + verb;
    switch (kind) {
        case FileError::Kind::noPermission:
            return opening + (writing ? " because you don\u2019t have permission."
                                      : " because you don\u2019t have permission to view it.");
        case FileError::Kind::noSuchFile:
            return opening + (writing ? " because the folder doesn\u2019t exist." : " because there is no such file.");
        case FileError::Kind::unknown:
            break;
    }
    // The reason brings its own full stop, so none is added here.
    if (failureReason) return opening + ". " + *failureReason;
    if (underlyingErrno) return opening + " (" + std::strerror(*underlyingErrno) + ").";
    return opening + ".";
}

const char* const folderReason = "It\u2019s a folder, not a file.";
const char* const tooLargeReason = "It would be larger than the largest file this program may write there.";
const char* const untrustedLinkReason =
    "It\u2019s a symbolic link that another user made in a shared folder, and such a link isn\u2019t followed.";

// Zero is excluded first because strerrorname_np has a name for it too; for numbers it does not
// know it returns null.
bool isKnownErrno(int error) {
    return error > 0 && strerrorname_np(error) != nullptr;
}

// Taking an optional lets these three serve a plain errno and the stored field alike; an empty one
// matches nothing.
bool isNoRoom(std::optional<int> error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }
bool isMissing(std::optional<int> error) { return error == ENOENT || error == ENOTDIR; }
bool isRefused(std::optional<int> error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

// The base is initialised before the members, so describe() reads the path and reason before they
// are moved from.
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
            // ENOTDIR lands here and keeps its errno, whereas writing() treats it as a missing
            // folder.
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
        case EFBIG:
            return FileError(Kind::unknown, path, std::string(tooLargeReason), kept, Operation::writing);
        default:
            return FileError(Kind::unknown, path, std::nullopt, kept, Operation::writing);
    }
}

FileError FileError::untrustedLink(const std::filesystem::path& path) {
    return FileError(Kind::unknown, path, std::string(untrustedLinkReason), EACCES, Operation::writing);
}

// The kind stays `unknown` even for EACCES or ENOENT, since describe() would otherwise use its
// fixed ending and drop the reason about the folder. The kept errno lets recoverySuggestion() sort
// the failure again with the same helpers.
FileError FileError::converting(int error, const std::filesystem::path& path,
                                const std::filesystem::path& temporaryFolder) {
    const int kept = isKnownErrno(error) ? error : EIO;
    const std::string folder = "The temporary folder \u201c" + temporaryFolder.string() + "\u201d (TMPDIR)";
    std::string reason;
    if (isNoRoom(kept)) {
        reason = folder + " has no room for the converted text.";
    } else if (isMissing(kept)) {
        reason = folder + " doesn\u2019t exist.";
    } else if (isRefused(kept)) {
        reason = folder + " can\u2019t be written to.";
    } else {
        reason = folder + " couldn\u2019t take the converted text (" + std::strerror(kept) + ").";
    }
    return FileError(Kind::unknown, path, reason, kept, Operation::converting);
}

FileError FileError::naming(const std::filesystem::path& path) const {
    // Built anew rather than copied, because the sentence containing the old name is fixed at
    // construction.
    return FileError(kind_, path, failureReason_, underlyingErrno_, operation_);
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
    if (operation_ == Operation::converting) {
        if (isNoRoom(underlyingErrno_)) return "Make room there, or set TMPDIR to a folder with more room, then try again.";
        if (isMissing(underlyingErrno_)) return "Create the folder, or set TMPDIR to a folder that exists, then try again.";
        return "Set TMPDIR to a folder you can write to, then try again.";
    }
    if (failureReason_ == folderReason) {
        return writing ? "Choose another name, or remove the folder first." : "Choose a file instead of a folder.";
    }
    if (failureReason_ == tooLargeReason) {
        return "Raise the file-size limit (ulimit -f), or choose a location on another disk, then try again.";
    }
    if (failureReason_ == untrustedLinkReason) {
        return "Write to the file the link points to by its own name, or choose another name.";
    }
    if (writing && (underlyingErrno_ == ENOSPC || underlyingErrno_ == EDQUOT)) {
        return "Make room on the disk, or choose a location on another one, then try again.";
    }
    return "Check that the disk holding the file is available, then try again.";
}

}  // namespace ruvel
