// The steps of a replacement, in order: resolve the destination to the file it names (refusing a
// link planted in a shared folder), open its folder, create the temporary there (a file with no
// name where the file system makes one, else a hidden named one; empty, with the mode a new file
// would get, then private), stream the bytes, then on commit copy the old file's owner, mode and
// extended attributes, sync, give a file with no name its hidden name, close, rename, and sync
// the folder. A named temporary is armed for removal by the signal handler from creation (or
// naming) to rename; stop signals are blocked across its creation so it never exists unarmed.

#include "ruvel/platform/atomic_file_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link_following.hpp"
#include "ruvel/platform/temporary_files.hpp"
#include "stop_signals_blocked.hpp"

namespace ruvel::platform {
namespace fs = std::filesystem;
namespace {

// How often a named pipe without a reader is looked at again.
constexpr int readerPollMilliseconds = 50;

// Follows symbolic links at the end of `path` to the file they name, which need not exist yet.
// Sets `error` for a loop of links (ELOOP) and for a link the protected-symlinks rule refuses
// (EACCES, with `refused`).
fs::path followLinks(fs::path path, int& error, bool& refused) {
    const uid_t follower = ::geteuid();
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        struct stat holder {};
        if (::stat(folder.c_str(), &holder) == 0 &&
            !detail::mayFollowLink({link.st_uid, holder.st_uid, holder.st_mode}, follower)) {
            error = EACCES;
            refused = true;
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return path;
        target.resize(static_cast<std::size_t>(length));
        const fs::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    error = ELOOP;
    return path;
}

// "." + name + "." + 8 random hex digits, the name shortened so the whole fits a file name.
std::string hiddenNameFor(const std::string& name) {
    constexpr std::size_t randomLength = 8;
    std::string hidden = "." + name.substr(0, NAME_MAX - 2 - randomLength) + ".";
    const std::string random = uuidString();  // begins with 8 hex digits
    for (std::size_t i = 0; i < randomLength; ++i) {
        const char c = random[i];
        hidden.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return hidden;
}

std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Copies the extended attributes of the file at `from` to the file open as `to`, each where the
// process may set it: user attributes, the access list (system.posix_acl_access, whose setting
// also sets the group bits to its mask, as the kernel keeps them) and security labels. File
// capabilities are left behind, as the set-user-ID bits are: they belong to a program, not to the
// data that replaces it.
void copyExtendedAttributes(const fs::path& from, int to) {
    ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::llistxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (std::strcmp(name, "security.capability") == 0) continue;
        const ssize_t length = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0) continue;
        (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path destination, AtomicWriteOptions options)
    : destination_(std::move(destination)), synced_(options.synced) {
    if (destination_.empty()) fail(ENOENT);
    int error = 0;
    bool refused = false;
    target_ = followLinks(destination_, error, refused);
    if (refused) throw FileError::untrustedLink(destination_);
    if (error != 0) fail(error);
    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) fail(EISDIR);
        if (!S_ISREG(status.st_mode)) {
            // A device or pipe: written in place, as there is nothing to rename over.
            openInPlace(S_ISFIFO(status.st_mode), options.isCancelled);
            return;
        }
    }
    const std::string name = target_.filename().string();
    if (name.empty() || name == "." || name == "..") fail(EISDIR);
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) fail(errno);
    if (options.unnamedTemporary) openUnnamed();
    if (descriptor_ < 0) openNamed(name);
    struct stat created {};
    if (::fstat(descriptor_, &created) == 0) newFileMode_ = created.st_mode & 0777;
    if (::fchmod(descriptor_, S_IRUSR | S_IWUSR) != 0) fail(errno);
}

void AtomicFileWriter::openInPlace(bool pipe, const std::function<bool()>& isCancelled) {
    while (true) {
        // Not waiting in open(): a pipe's reader is waited for here, where cancellation is seen.
        descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (descriptor_ >= 0) break;
        if (errno == EINTR) continue;
        if (errno != ENXIO || !pipe) fail(errno);
        if (isCancelled && isCancelled()) {
            cancelled_ = true;
            return;
        }
        ::poll(nullptr, 0, readerPollMilliseconds);
    }
    // Writes wait for a slow reader as usual.
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0) (void)::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
}

void AtomicFileWriter::openUnnamed() {
    int fd;
    do {
        // 0666, so the kernel applies the umask and any default access list, as for a named file.
        fd = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // No such files on this file system (EOPNOTSUPP) or kernel (EISDIR): the named temporary.
        if (errno == EOPNOTSUPP || errno == EISDIR) return;
        fail(errno);
    }
    // Naming it at the commit goes through /proc/self/fd; without /proc, the named temporary.
    if (::access(descriptorPath(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return;
    }
    descriptor_ = fd;
    unnamed_ = true;
}

void AtomicFileWriter::openNamed(const std::string& name) {
    StopSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100 && descriptor_ < 0; ++attempt) {
        const std::string candidate = hiddenNameFor(name);
        // Created with 0666 so the kernel applies the umask and any default access list: that
        // result is the mode a new destination gets. The file is made private at once, before any
        // byte is in it.
        descriptor_ = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            temporaryName_ = candidate;
        } else if (errno != EEXIST && errno != EINTR) {
            fail(errno);
        }
    }
    if (descriptor_ < 0) fail(EEXIST);
    pendingRemoval_.arm(folder_, temporaryName_);
}

void AtomicFileWriter::nameUnnamed(const std::string& name) {
    StopSignalsBlocked blocked;
    const std::string self = descriptorPath(descriptor_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = hiddenNameFor(name);
        int linked = ::linkat(AT_FDCWD, self.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = ::linkat(descriptor_, "", folder_, candidate.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            temporaryName_ = candidate;
            pendingRemoval_.arm(folder_, temporaryName_);
            return;
        }
        if (errno != EEXIST && errno != EINTR) fail(errno);
    }
    fail(EEXIST);
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

fs::path AtomicFileWriter::temporaryPath() const {
    if (temporaryName_.empty()) return {};
    return (target_.has_parent_path() ? target_.parent_path() : fs::path(".")) / temporaryName_;
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
    if (descriptor_ < 0) fail(EBADF);
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(descriptor_, data, left);
        if (wrote > 0) {
            data += wrote;
            left -= static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            fail(wrote < 0 ? errno : EIO);
        }
    }
}

void AtomicFileWriter::write(std::string_view text) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void AtomicFileWriter::commit() {
    if (descriptor_ < 0) fail(EBADF);
    if (folder_ < 0) {
        // Written in place.
        const int fd = descriptor_;
        descriptor_ = -1;
        if (::close(fd) != 0 && errno != EINTR) fail(errno);
        return;
    }
    const std::string name = target_.filename().string();
    struct stat existing {};
    mode_t mode = newFileMode_;
    const bool replacing = ::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    if (replacing) {
        // Owner first: changing it may clear mode bits. Either may be refused; the file is still
        // written, with this process as its owner.
        if (::fchown(descriptor_, existing.st_uid, existing.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly = ::fchown(descriptor_, static_cast<uid_t>(-1), existing.st_gid);
        }
        mode = existing.st_mode & 0777;
    }
    (void)::fchmod(descriptor_, mode);
    // After the mode: an access list sets the group bits to its mask, as on the old file.
    if (replacing) copyExtendedAttributes(target_, descriptor_);
    // Some file systems cannot sync (EINVAL): nothing more can be done there.
    if (synced_ && ::fsync(descriptor_) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    if (unnamed_) nameUnnamed(name);
    const int fd = descriptor_;
    descriptor_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    if (::renameat(folder_, temporaryName_.c_str(), folder_, name.c_str()) != 0) fail(errno);
    temporaryName_.clear();
    pendingRemoval_.disarm();
    unnamed_ = false;
    // The file is in place; a folder that cannot be synced changes nothing for the caller.
    if (synced_) (void)::fsync(folder_);
    ::close(folder_);
    folder_ = -1;
}

void AtomicFileWriter::discard() noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryName_.empty()) {
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
        temporaryName_.clear();
    }
    unnamed_ = false;
    pendingRemoval_.disarm();
    if (folder_ >= 0) {
        ::close(folder_);
        folder_ = -1;
    }
}

void AtomicFileWriter::fail(int error) {
    discard();
    throw FileError::writing(error, destination_);
}

}  // namespace ruvel::platform
