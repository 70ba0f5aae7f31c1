// Clone, copy or map: the first that the volume and the caller's limits allow.

#include <unistd.h>

#include "file_safety/file_opening.hpp"
#include "ruvel/platform/cloning.hpp"

namespace ruvel {

namespace detail {

OpenedFile openFile(const std::filesystem::path& url, bool allowClone, std::int64_t copyLimit,
                    const OpeningPlatform& platform) {
    const std::optional<platform::VolumeFacts> facts = platform.volumeFacts(url);
    if (facts && facts->isLocal.value_or(false) && !facts->isRemovable.value_or(false) &&
        !facts->isEjectable.value_or(false) && allowClone) {
        if (auto buffer = platform.cloneAndMap(url)) return {std::move(buffer), FileIsolation::clone};
    }
    const std::optional<std::int64_t> size = facts ? facts->fileSize : std::nullopt;
    const bool copy = size ? *size <= copyLimit : copyLimit == FileOpener::noCopyLimit;
    if (copy) return {ByteBuffer::reading(url), FileIsolation::copy};
    return {ByteBuffer::mapping(url), FileIsolation::mapped};
}

std::shared_ptr<ByteBuffer> cloneAndMap(const std::filesystem::path& url) {
    std::error_code error;
    const int clone = platform::cloneToUnnamedFile(url, error);
    if (clone < 0) return nullptr;
    std::shared_ptr<ByteBuffer> buffer;
    try {
        buffer = ByteBuffer::mapping(clone, url);
    } catch (...) {
        // A clone that cannot be mapped is no clone; the caller falls back.
    }
    ::close(clone);  // the mapping keeps the clone's blocks; with the descriptor gone, so is the file
    return buffer;
}

}  // namespace detail

OpenedFile FileOpener::open(const std::filesystem::path& url, bool allowClone, std::int64_t copyLimit) {
    static const detail::OpeningPlatform system{platform::volumeFacts, detail::cloneAndMap};
    return detail::openFile(url, allowClone, copyLimit, system);
}

}  // namespace ruvel
