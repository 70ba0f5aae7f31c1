#include "opening.hpp"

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

}  // namespace ruvel::cli
