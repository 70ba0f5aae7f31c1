#pragma once
// The opener's decision, apart from the platform calls it decides on, so that volumes the test
// machine does not have (removable, ejectable, without facts, refusing clones) can be shown to it.

#include <functional>
#include <optional>

#include "ruvel/file_safety.hpp"
#include "ruvel/platform/volumes.hpp"

namespace ruvel::detail {

struct OpeningPlatform {
    std::function<std::optional<platform::VolumeFacts>(const std::filesystem::path&)> volumeFacts;
    // A buffer mapping a clone of the file that has no name left, or null when none can be made.
    std::function<std::shared_ptr<ByteBuffer>(const std::filesystem::path&)> cloneAndMap;
};

OpenedFile openFile(const std::filesystem::path& url, bool allowClone, std::int64_t copyLimit,
                    const OpeningPlatform& platform);

// The real clone: an unnamed clone on the file's own file system, mapped; null on any failure.
std::shared_ptr<ByteBuffer> cloneAndMap(const std::filesystem::path& url);

}  // namespace ruvel::detail
