#pragma once
// The subcommands of `ruvel`. Each returns the process exit status: 0 done, 1 the file could
// not be opened or the work was cancelled, 2 bad usage.

#include <optional>
#include <string>

namespace ruvel::cli {

struct InfoOptions {
    std::string file;
    bool json = false;
    std::optional<std::string> encoding;
    std::string fallbackEncoding = "windows1252";
    std::optional<std::string> delimiter;
};

struct PreviewOptions {
    std::string file;
    std::optional<long long> rows;
    std::optional<long long> columns;
    std::string fallbackEncoding = "windows1252";
    bool watch = false;  // draw again whenever the file changes, until Ctrl-C
    std::optional<std::string> delimiter;
};

int runInfo(const InfoOptions& options);
int runPreview(const PreviewOptions& options);

}  // namespace ruvel::cli
