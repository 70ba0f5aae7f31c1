#include "thumbnail_provider.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"
#include "thumbnail_renderer.hpp"

namespace ruvel {
namespace {

using quicklook::ExtensionError;

const quicklook::ClassRegistration<ThumbnailProvider> registration("RuvelThumbnailProvider");

std::string upperCased(const std::string& text) {
    std::string result;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

}  // namespace

quicklook::Size ThumbnailProvider::contextSize(quicklook::Size maximumSize) {
    const double width = std::min(maximumSize.height * 4 / 3, maximumSize.width);
    return {std::floor(width), std::floor(width * 3 * 0.25)};
}

std::string ThumbnailProvider::badge(const std::filesystem::path& file) {
    std::string extension = file.filename().extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension.empty() ? "CSV" : upperCased(extension);
}

void ThumbnailProvider::provideThumbnail(const quicklook::QLFileThumbnailRequest& request, const Handler& handler) {
    std::shared_ptr<CSVSource> source;
    try {
        const LoadOptions options{std::nullopt, CSVEncoding::windows1252, std::nullopt};
        source = CSVSource::open(request.fileURL, options, transcodeLimit);
    } catch (const CSVError& error) {
        handler(std::nullopt, ExtensionError{error.errorDescription(), error.recoverySuggestion()});
        return;
    } catch (const FileError& error) {
        handler(std::nullopt, ExtensionError{error.description(), error.recoverySuggestion()});
        return;
    } catch (const std::exception& error) {
        handler(std::nullopt, ExtensionError{error.what(), std::nullopt});
        return;
    }
    PreviewSnapshot snapshot =
        PreviewSnapshot::make(source, maxRows, maxColumns, false, PreviewSnapshot::exactCountLimit,
                              PreviewSnapshot::thumbnailScanLimit);
    source.reset();

    const quicklook::Size size = contextSize(request.maximumSize);
    quicklook::QLThumbnailReply reply(size, [snapshot = std::move(snapshot), size] {
        ThumbnailRenderer::draw(snapshot, quicklook::makeRect(0, 0, size.width, size.height));
        return true;
    });
    reply.extensionBadge = badge(request.fileURL);
    handler(std::move(reply), std::nullopt);
}

}  // namespace ruvel
