// The thumbnail's PNG, delivered the way the caller expects to find it. The whole picture is
// encoded in memory first, so nothing is written until it is complete.
//
// - OUTPUT does not exist (GNOME's thumbnail factory names a path in a fresh folder): the picture
//   goes to a file with no name beside it that is named and renamed into place, so a reader never
//   finds a partial picture there and nothing is left behind when writing fails or the process
//   is killed.
// - OUTPUT is an existing regular file (tumbler creates its own temporary file, keeps it open and
//   reads the picture back through that descriptor): the picture is written into that same file,
//   truncated first. Renaming a new file over it would leave the caller reading the old, empty
//   one. A write that fails empties the file again, so the caller finds no partial picture.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

#include "ruvel/platform/atomic_file_writer.hpp"
#include "ruvel/platform/temporary_files.hpp"
#include "thumbnail_host.hpp"

namespace ruvel::quicklook {
namespace {

namespace fs = std::filesystem;

cairo_status_t appendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    try {
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

std::vector<std::uint8_t> encodePNG(cairo_surface_t* surface) {
    std::vector<std::uint8_t> bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToBytes, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ThumbnailFailure{{std::string("The thumbnail could not be encoded as PNG: ") +
                                    cairo_status_to_string(status) + ".",
                                std::nullopt}};
    }
    return bytes;
}

// Replaces the content of the regular file open as `descriptor` with `bytes`, keeping the file.
// False with `error` set when that fails; the file is then left empty.
bool overwrite(int descriptor, const std::vector<std::uint8_t>& bytes, std::error_code& error) {
    if (::ftruncate(descriptor, 0) != 0 || ::lseek(descriptor, 0, SEEK_SET) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    if (platform::writeAll(descriptor, bytes.data(), bytes.size(), error)) return true;
    [[maybe_unused]] const int emptied = ::ftruncate(descriptor, 0);
    return false;
}

// Writes into the existing regular file at `output`. False when `output` is not one (absent, or
// replaced by something else meanwhile), so the caller takes the other road.
bool writeIntoExistingFile(const std::vector<std::uint8_t>& bytes, const fs::path& output) {
    int descriptor = -1;
    do {
        descriptor = ::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        if (errno == ENOENT) return false;
        throw FileError::writing(errno, output);
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    std::error_code error;
    const bool written = overwrite(descriptor, bytes, error);
    if (::close(descriptor) != 0 && errno != EINTR && written) {
        // The data may not have reached the file (a network file system reports it here).
        error = std::error_code(errno, std::generic_category());
        [[maybe_unused]] const int emptied = ::truncate(output.c_str(), 0);
    } else if (written) {
        return true;
    }
    throw FileError::writing(error.value(), output);
}

}  // namespace

void writePNG(cairo_surface_t* surface, const std::filesystem::path& output) {
    const std::vector<std::uint8_t> bytes = encodePNG(surface);
    try {
        struct stat status {};
        if (::stat(output.c_str(), &status) == 0 && S_ISREG(status.st_mode) && writeIntoExistingFile(bytes, output)) {
            return;
        }
        platform::AtomicFileWriter writer(output);
        writer.write(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        writer.commit();
    } catch (const FileError& error) {
        throw ThumbnailFailure{{error.description(), error.recoverySuggestion()}};
    }
}

}  // namespace ruvel::quicklook
