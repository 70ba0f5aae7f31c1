#include "opening.hpp"

#include "input.hpp"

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
    return CSVSource::prepare(std::move(bytes), extension, options, transcodeLimit, isCancelled, progress);
}

}  // namespace ruvel::cli
