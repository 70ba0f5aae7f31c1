#pragma once
// Turning the command's option texts into the library's load options.

#include <optional>
#include <string>

#include "ruvel/table.hpp"

namespace ruvel::cli {

// Fills `options` from the texts of --encoding, --fallback-encoding and --delimiter. On a text
// that names nothing, says so on standard error and returns false (bad usage).
bool parseLoadOptions(const std::optional<std::string>& encoding, const std::string& fallbackEncoding,
                      const std::optional<std::string>& delimiter, LoadOptions& options);

}  // namespace ruvel::cli
