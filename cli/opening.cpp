#include "opening.hpp"

#include <iostream>

#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {

std::shared_ptr<CSVSource> openSource(const std::filesystem::path& path, const LoadOptions& options,
                                      std::int64_t copyLimit, std::optional<std::int64_t> transcodeLimit,
                                      const std::function<bool()>& isCancelled,
                                      const std::function<void(double)>& progress) {
    const OpenedFile opened = FileOpener::open(path, true, copyLimit);
    CSVSource::checkLooksLikeText(*opened.buffer);
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return CSVSource::prepare(opened.buffer, extension, options, transcodeLimit, isCancelled, progress);
}

IndexedFile openIndexed(const std::filesystem::path& path, const LoadOptions& options, std::int64_t copyLimit,
                        const std::function<bool()>& isCancelled) {
    const bool watching = isTerminal(2);
    // The size is known before opening; when it is not, no progress is shown.
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size(path, sizeError);
    const bool showConversion = watching && !sizeError && fileSize > std::uintmax_t(progressThreshold);
    IndexedFile opened;
    opened.source = openSource(path, options, copyLimit, std::nullopt, isCancelled, [&](double fraction) {
        if (showConversion) std::cerr << "\rConverting\u2026 " << int(fraction * 100) << "%" << std::flush;
    });
    opened.table = CSVTable::make(opened.source);
    const bool showIndexing = watching && opened.source->buffer()->count() > progressThreshold;
    opened.complete = opened.table->buildIndex(std::nullopt, 4194304, isCancelled, [&](const IndexProgress& p) {
        if (showIndexing)
            std::cerr << "\rIndexing\u2026 " << int(p.fraction * 100) << "%, "
                      << unicode::formattedWithGrouping(p.records) << " records" << std::flush;
    });
    if (showConversion || showIndexing) std::cerr << "\r\033[K" << std::flush;
    return opened;
}

}  // namespace ruvel::cli
