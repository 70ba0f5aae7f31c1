#include "thumbnail_provider.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "ruvel/document.hpp"
#include "ruvel/platform/path_extension.hpp"
#include "ruvel/platform/unicode.hpp"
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
        // A bounded read: the first rows of at most 16 MiB of text, of at most 1 MiB of a UTF-16 file.
        const auto document = Document::open(request.fileURL, DocumentPurpose::thumbnail);
        snapshot = document->previewSnapshot(maxRows, maxColumns, false, PreviewSnapshot::exactCountLimit,
                                             PreviewSnapshot::thumbnailScanLimit);
    } catch (const FileChangedError&) {
        // Said in the thumbnailer's own words, however the change was noticed (a read that failed
        // or the file's identity at the end).
        handler(std::nullopt, ExtensionError{"The file changed while its thumbnail was being made.",
                                             "Try again once the program writing it has finished."});
        return;
    } catch (...) {
        auto failure = currentFailureText();
        handler(std::nullopt, ExtensionError{std::move(failure.description), std::move(failure.recoverySuggestion)});
        return;
    }

    const quicklook::Size size = contextSize(request.maximumSize);
    quicklook::QLThumbnailReply reply(size, [snapshot = std::move(snapshot), size] {
        ThumbnailRenderer::draw(snapshot, quicklook::makeRect(0, 0, size.width, size.height));
        return true;
    });
    reply.extensionBadge = badge(request.fileURL);
    handler(std::move(reply), std::nullopt);
}

}  // namespace ruvel
