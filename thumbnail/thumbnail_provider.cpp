/*
 * Turns a file into a single answer for the handler. A bounded snapshot is loaded first; if that
 * throws, the exception becomes an ExtensionError and the call ends there. Otherwise the snapshot
 * moves into a drawing closure, and the reply carries that closure, the 4:3 size and the badge.
 */
#include "thumbnail_provider.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/platform/path_extension.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"
#include "thumbnail_renderer.hpp"

namespace ruvel {
namespace {

using quicklook::ExtensionError;

const quicklook::ClassRegistration<ThumbnailProvider> registration("RuvelThumbnailProvider");

}  // namespace

quicklook::Size ThumbnailProvider::contextSize(quicklook::Size maximumSize) {
    const double width = std::min(maximumSize.height * 4 / 3, maximumSize.width);
    // The height comes from the unrounded width: for 200 by 100, 133.33 × 0.75 gives 100, where
    // the floored 133 would give 99.
    return {std::floor(width), std::floor(width * 3 * 0.25)};
}

std::string ThumbnailProvider::badge(const std::filesystem::path& file) {
    const std::string extension = platform::pathExtension(file);
    return extension.empty() ? "CSV" : unicode::uppercased(extension);
}

void ThumbnailProvider::provideThumbnail(const quicklook::QLFileThumbnailRequest& request, const Handler& handler) {
    PreviewSnapshot snapshot;
    try {
        snapshot = PreviewSnapshot::load(request.fileURL, maxRows, maxColumns, false, CSVEncoding::windows1252,
                                        PreviewSnapshot::thumbnailScanLimit);
    } catch (const CSVError& error) {
        handler(std::nullopt, ExtensionError{error.errorDescription(), error.recoverySuggestion()});
        return;
    } catch (const FileError& error) {
        handler(std::nullopt, ExtensionError{error.description(), error.recoverySuggestion()});
        return;
    } catch (const std::exception& error) {
        // This general case stands last so that the two types above keep their recovery
        // suggestions.
        handler(std::nullopt, ExtensionError{error.what(), std::nullopt});
        return;
    }

    const quicklook::Size size = contextSize(request.maximumSize);
    // The closure owns the snapshot and a copy of the size, so it can still run after this call
    // has returned.
    quicklook::QLThumbnailReply reply(size, [snapshot = std::move(snapshot), size] {
        ThumbnailRenderer::draw(snapshot, quicklook::makeRect(0, 0, size.width, size.height));
        return true;
    });
    reply.extensionBadge = badge(request.fileURL);
    handler(std::move(reply), std::nullopt);
}

}  // namespace ruvel
