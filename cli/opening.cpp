#include "opening.hpp"

#include <string>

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

std::shared_ptr<CSVTable> openIndexedTable(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled) {
    std::shared_ptr<CSVSource> source;
    {
        // The size is known before opening; when it is not, no progress is shown.
        std::error_code sizeError;
        const auto fileSize = std::filesystem::file_size(path, sizeError);
        ProgressLine conversion(sizeError ? 0 : std::int64_t(fileSize));
        source = openSource(path, options, copyLimit, std::nullopt, isCancelled, [&](double fraction) {
            conversion.update("Converting\u2026 " + std::to_string(int(fraction * 100)) + "%");
        });
    }
    auto table = CSVTable::make(source);
    const auto& text = *source->buffer();
    ProgressLine indexing(text.count());
    const bool complete = table->buildIndex(std::nullopt, 4194304, isCancelled, [&](const IndexProgress& p) {
        indexing.update("Indexing\u2026 " + std::to_string(int(p.fraction * 100)) + "%, " +
                        unicode::formattedWithGrouping(p.records) + " records");
    });
    return complete ? table : nullptr;
}

}  // namespace ruvel::cli
