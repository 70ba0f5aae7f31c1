#pragma once
// The thumbnail extension's principal class, registered with the runtime as
// "RuvelThumbnailProvider": opens the file, takes a small snapshot of it and answers with a
// 4:3 picture drawn by ThumbnailRenderer and the file's extension as the badge.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel {

class ThumbnailProvider : public quicklook::QLThumbnailProvider {
public:
    // How much of the file is shown; a thumbnail's document converts at most 1 MiB of a UTF-16 file.
    static constexpr std::int64_t maxRows = 16;
    static constexpr std::int64_t maxColumns = 8;

    // Answers synchronously, exactly once: a reply, or the error that opening the file threw.
    void provideThumbnail(const quicklook::QLFileThumbnailRequest& request, const Handler& handler) override;

    // The largest 4:3 landscape size, in whole pixels, that fits in `maximumSize`.
    static quicklook::Size contextSize(quicklook::Size maximumSize);
    // The file name's extension upper-cased, or "CSV" when it has none.
    static std::string badge(const std::filesystem::path& file);
};

}  // namespace ruvel
