// The steps of a replacement, in order: resolve the destination to the file it names, open its
// folder, create the temporary there (empty, with the mode a new file would get, then private),
// stream the bytes, then on commit copy the old file's owner and mode, sync, close, rename, and
// sync the folder. The temporary is armed for removal by the signal handler from creation to
// rename; stop signals are blocked across its creation so it never exists unarmed.

#include "ruvel/platform/atomic_file_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ruvel/platform/temporary_files.hpp"
#include "stop_signals_blocked.hpp"

namespace ruvel::platform {
namespace fs = std::filesystem;
namespace {

// Follows symbolic links at the end of `path` to the file they name, which need not exist yet.
// Sets `error` for a loop of links.
fs::path followLinks(fs::path path, int& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return path;
        link.resize(static_cast<std::size_t>(length));
        const fs::path next(link);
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

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path destination) : destination_(std::move(destination)) {
    if (destination_.empty()) fail(ENOENT);
    struct stat status {};
    if (::stat(destination_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) fail(EISDIR);
        if (!S_ISREG(status.st_mode)) {
            // A device or pipe: written in place, as there is nothing to rename over.
            target_ = destination_;
            do {
                descriptor_ = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            } while (descriptor_ < 0 && errno == EINTR);
            if (descriptor_ < 0) fail(errno);
            return;
        }
    }
    int loop = 0;
    target_ = followLinks(destination_, loop);
    if (loop != 0) fail(loop);
    const std::string name = target_.filename().string();
    if (name.empty() || name == "." || name == "..") fail(EISDIR);
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) fail(errno);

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
    struct stat created {};
    if (::fstat(descriptor_, &created) == 0) newFileMode_ = created.st_mode & 0777;
    if (::fchmod(descriptor_, S_IRUSR | S_IWUSR) != 0) fail(errno);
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
    if (temporaryName_.empty()) {
        const int fd = descriptor_;
        descriptor_ = -1;
        if (::close(fd) != 0 && errno != EINTR) fail(errno);
        return;
    }
    const std::string name = target_.filename().string();
    struct stat existing {};
    mode_t mode = newFileMode_;
    if (::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
        // Owner first: changing it may clear mode bits. Either may be refused; the file is still
        // written, with this process as its owner.
        if (::fchown(descriptor_, existing.st_uid, existing.st_gid) != 0) {
            (void)::fchown(descriptor_, static_cast<uid_t>(-1), existing.st_gid);
        }
        mode = existing.st_mode & 0777;
    }
    (void)::fchmod(descriptor_, mode);
    // Some file systems cannot sync (EINVAL): nothing more can be done there.
    if (::fsync(descriptor_) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    const int fd = descriptor_;
    descriptor_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    if (::renameat(folder_, temporaryName_.c_str(), folder_, name.c_str()) != 0) fail(errno);
    temporaryName_.clear();
    pendingRemoval_.disarm();
    // The file is in place; a folder that cannot be synced changes nothing for the caller.
    (void)::fsync(folder_);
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
