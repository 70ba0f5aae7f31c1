#include "ruvel/platform/temporary_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ruvel/platform/cloning.hpp"
#include "stop_signals_blocked.hpp"

namespace ruvel::platform {

namespace {

// Fills `out` from the kernel's random source; falls back to /dev/urandom where getrandom is
// unavailable. Only fails when neither works, which leaves the bytes as they were.
bool randomBytes(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == size) return true;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Continues at done, so what getrandom delivered is kept: after 10 of 16 bytes, only 6 are
    // read here.
    while (done < size) {
        ssize_t got = ::read(fd, out + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return done == size;
}

}  // namespace

// Writes all `size` bytes to `descriptor`, continuing short writes and retrying interrupted ones.
bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size, std::error_code& error) {
    // TemporaryFile::close leaves -1 behind, so a later write ends here with EBADF, even one of
    // size 0, which would skip the loop below and count as success.
    if (descriptor < 0) {
        error = std::error_code(EBADF, std::generic_category());
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(descriptor, data + done, size - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            // A return of 0 sets no errno, so it is reported as EIO instead of whatever errno held
            // before.
            error = std::error_code(wrote < 0 ? errno : EIO, std::generic_category());
            return false;
        }
    }
    error.clear();
    return true;
}

std::filesystem::path temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return std::filesystem::path(tmp);
    return std::filesystem::path("/tmp");
}

std::string uuidString() {
    std::uint8_t bytes[16] = {};
    if (!randomBytes(bytes, sizeof bytes)) {
        // No random source at all: mix the clock, the process and an address so names still differ.
        std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&seed);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(now.tv_sec);
        // Each round is one xorshift step on the 64-bit seed, and its low byte becomes one output
        // byte.
        for (auto& b : bytes) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            b = static_cast<std::uint8_t>(seed);
        }
    }
    // Only the high half of the byte is replaced: 0xAB becomes 0x4B, so the third group of the
    // text starts with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

std::filesystem::path temporaryPath(std::string_view prefix, std::string_view suffix) {
    std::string name(prefix);
    name += uuidString();
    name += suffix;
    // The / operator drops the folder when its right side is absolute, so a prefix must not start
    // with a slash.
    return temporaryDirectory() / name;
}

std::unique_ptr<TemporaryFile> TemporaryFile::create(std::filesystem::path path, std::error_code& error) {
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Copied before path is moved into the object below, because arm still needs the name
    // afterwards.
    const std::string name = path.filename().string();
    const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    StopSignalsBlocked blocked;
    int fd;
    do {
        // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST, so the destructor
        // later unlinks a file that was created here and not one found in place.
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        ::close(folder);
        return nullptr;
    }
    error.clear();
    // From here the object owns both descriptors; the failure paths above have to close the folder
    // themselves.
    std::unique_ptr<TemporaryFile> file(new TemporaryFile(std::move(path), folder, fd));
    file->pendingRemoval_.arm(folder, name);
    return file;
}

TemporaryFile::~TemporaryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    ::unlinkat(folder_, path_.filename().c_str(), 0);
    // Disarmed after the unlink, so a stop signal in between still finds the name listed, and
    // before the folder is closed, because the handler passes that descriptor to unlinkat.
    pendingRemoval_.disarm();
    ::close(folder_);
}

bool TemporaryFile::write(const std::uint8_t* data, std::size_t size, std::error_code& error) {
    return writeAll(descriptor_, data, size, error);
}

bool TemporaryFile::close(std::error_code& error) {
    if (descriptor_ < 0) {
        error.clear();
        return true;
    }
    int fd = descriptor_;
    descriptor_ = -1;  // never closed twice, even when close reports a failure
    // Linux has released the descriptor even when close reports EINTR, so that case counts as
    // closed.
    if (::close(fd) != 0 && errno != EINTR) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    error.clear();
    return true;
}

std::unique_ptr<UnnamedFile> UnnamedFile::create(const std::filesystem::path& folder, std::error_code& error) {
    const int fd = makeUnnamedFile(folder, UnnamedFileWay::temporaryFile, error);
    if (fd < 0) return nullptr;
    return std::unique_ptr<UnnamedFile>(new UnnamedFile(fd));
}

// Needs no check for -1: create builds the object only from a valid descriptor, and nothing here
// resets it.
UnnamedFile::~UnnamedFile() { ::close(descriptor_); }

bool UnnamedFile::write(const std::uint8_t* data, std::size_t size, std::error_code& error) {
    return writeAll(descriptor_, data, size, error);
}

}  // namespace ruvel::platform
