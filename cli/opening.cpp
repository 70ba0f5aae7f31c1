#include "opening.hpp"

#include <iostream>
#include <string>

#include "errors.hpp"
#include "input.hpp"
#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {

std::shared_ptr<CSVSource> openSource(const std::filesystem::path& path, const LoadOptions& options,
                                      std::int64_t copyLimit, std::optional<std::int64_t> transcodeLimit,
                                      const std::function<bool()>& isCancelled,
                                      const std::function<void(double)>& progress) {
    // Standard input has no name whose extension could hint at the delimiter.
    const bool standardInput = path == standardInputName;
    auto bytes = standardInput ? readStandardInput(copyLimit, isCancelled)
                               : FileOpener::open(path, true, copyLimit).buffer;
    CSVSource::checkLooksLikeText(*bytes);
    std::string extension = standardInput ? "" : path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    try {
        return CSVSource::prepare(std::move(bytes), extension, options, transcodeLimit, isCancelled, progress);
    } catch (const FileError& error) {
        // A failed conversion is told of the file being opened, which preparing does not know.
        if (error.path().empty()) throw error.naming(standardInput ? std::filesystem::path("standard input") : path);
        throw;
    }
}

std::shared_ptr<CSVSource> openWholeSource(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled) {
    // The size is known before opening; when it is not, no progress is shown.
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size(path, sizeError);
    ProgressLine conversion(sizeError ? 0 : std::int64_t(fileSize));
    return openSource(path, options, copyLimit, std::nullopt, isCancelled, [&](double fraction) {
        conversion.update("Converting\u2026 " + std::to_string(int(fraction * 100)) + "%");
    });
}

std::shared_ptr<CSVTable> openIndexedTable(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled) {
    const auto source = openWholeSource(path, options, copyLimit, isCancelled);
    auto table = CSVTable::make(source);
    const auto& text = *source->buffer();
    ProgressLine indexing(text.count());
    const bool complete = table->buildIndex(std::nullopt, 4194304, isCancelled, [&](const IndexProgress& p) {
        // The bytes scanned so far are not needed again soon: a large file is not kept resident
        // as a whole just for its index.
        const auto scanned = text.count() - source->dataStart();
        text.releaseResidentPages(0, source->dataStart() + std::int64_t(p.fraction * double(scanned)));
        indexing.update("Indexing\u2026 " + std::to_string(int(p.fraction * 100)) + "%, " +
                        unicode::formattedWithGrouping(p.records) + " records");
    });
    return complete ? table : nullptr;
}

int withReading(const std::function<int(const std::function<bool()>&, const ChangeCheck&)>& work) {
    return reportingFailures([&]() -> int {
        auto token = CancellationToken::make();
        InterruptCancels interrupts(token);
        const ChangeCheck reading;
        // Ctrl-C stops the work, and so does the file shrinking underneath it.
        const auto isCancelled = [&] { return token->isCancelled() || reading.changed(); };
        return work(isCancelled, reading);
    });
}

int withIndexedFile(const std::filesystem::path& path, const LoadOptions& options, std::int64_t copyLimit,
                    const std::function<int(const IndexedFile&)>& work) {
    return withReading([&](const std::function<bool()>& isCancelled, const ChangeCheck& reading) -> int {
        const auto table = openIndexedTable(path, options, copyLimit, isCancelled);
        reading.check();
        if (!table) {
            std::cerr << "ruvel: Indexing was cancelled.\n";
            return 130;
        }
        return work(IndexedFile{table, isCancelled, reading});
    });
}

}  // namespace ruvel::cli
