// Clones into files without names. The clone's descriptor is made first, in a folder on the
// file's own file system (FICLONE works only within one mount), and has no name before a single
// block is cloned into it, so no way of stopping this process leaves anything behind, save the
// instant between making and removing a hidden folder's file where O_TMPFILE is missing.

#include "ruvel/platform/cloning.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ruvel/platform/temporary_files.hpp"

namespace ruvel::platform {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int inHiddenFolder(const fs::path& folder, std::error_code& error) {
    std::string pattern = (folder / ".ruvel-clone-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {  // made with mode 0700
        error = lastError();
        return -1;
    }
    const std::string file = pattern + "/clone";
    const int fd = openRetrying(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) error = lastError();
    ::unlink(file.c_str());
    ::rmdir(pattern.c_str());
    return fd;
}

}  // namespace

int makeUnnamedFile(const fs::path& folder, UnnamedFileWay way, std::error_code& error) {
    if (way == UnnamedFileWay::temporaryFile) {
        const int fd = openRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            error.clear();
            return fd;
        }
        error = lastError();
        // Only a file system without O_TMPFILE is worth a second way; a folder that cannot be
        // written to refuses both.
        if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
    }
    const int fd = inHiddenFolder(folder, error);
    if (fd >= 0) error.clear();
    return fd;
}

int cloneToUnnamedFile(const fs::path& path, std::error_code& error) {
    const int source = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source < 0) {
        error = lastError();
        return -1;
    }
    struct stat status;
    if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISREG(status.st_mode) ? lastError() : std::make_error_code(std::errc::invalid_argument);
        ::close(source);
        return -1;
    }

    // Folders on the file's own file system, the file's folder first.
    std::vector<fs::path> folders{path.has_parent_path() ? path.parent_path() : fs::path(".")};
    std::vector<fs::path> others{temporaryDirectory()};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') others.emplace_back(home);
    for (const auto& folder : others) {
        struct stat about;
        if (::stat(folder.c_str(), &about) == 0 && S_ISDIR(about.st_mode) && about.st_dev == status.st_dev)
            folders.push_back(folder);
    }

    error = std::make_error_code(std::errc::permission_denied);
    for (const auto& folder : folders) {
        std::error_code unnamed;
        const int clone = makeUnnamedFile(folder, UnnamedFileWay::temporaryFile, unnamed);
        if (clone < 0) {
            error = unnamed;
            continue;
        }
        int result;
        do {
            result = ::ioctl(clone, FICLONE, source);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            ::close(source);
            error.clear();
            return clone;
        }
        const int failure = errno;
        error = std::error_code(failure, std::generic_category());
        ::close(clone);
        if (failure != EXDEV) break;  // the file system cannot clone: no other folder on it will do
    }
    ::close(source);
    return -1;
}

}  // namespace ruvel::platform
