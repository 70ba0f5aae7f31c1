#pragma once
// Turning the command's option texts into the library's load options.

#include <optional>
#include <string>

#include "ruvel/table.hpp"

namespace ruvel::cli {

// The choices that go beyond detection: --thorough, --skip N, --comment TEXT, --decimal-comma.
struct OpeningChoices {
    bool thorough = false;
    long long skip = 0;
    std::optional<std::string> comment;
    bool decimalComma = false;
};

// Copies `choices` into `options` (an empty comment prefix is none).
void applyOpeningChoices(const OpeningChoices& choices, LoadOptions& options);

// Fills `options` from the texts of --encoding, --fallback-encoding and --delimiter. On a text
// that names nothing, says so on standard error and returns false (bad usage).
bool parseLoadOptions(const std::optional<std::string>& encoding, const std::string& fallbackEncoding,
                      const std::optional<std::string>& delimiter, LoadOptions& options);

}  // namespace ruvel::cli
