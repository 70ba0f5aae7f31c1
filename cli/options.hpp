#pragma once
// Turning the command's option texts into the library's load options and document choices.

#include <optional>
#include <string_view>
#include <string>

#include "ruvel/document.hpp"
#include "ruvel/table.hpp"

namespace ruvel::cli {

// The choices that go beyond detection: --thorough, --skip N, --comment TEXT, --decimal-comma,
// and --header auto|yes|no.
struct OpeningChoices {
    bool thorough = false;
    long long skip = 0;
    std::optional<std::string> comment;
    bool decimalComma = false;
    std::string header = "auto";
};

// The header choice --header names: auto (the file's verdict), yes (always), no (never).
HeaderMode headerMode(const OpeningChoices& choices);

// The encoding `text` names: a raw value (utf8, isoLatin1, ...) in any letter case, or a name
// people type (utf-8, utf-16le, utf-16be, latin1, iso-8859-1, cp1252, windows-1252, mac,
// macintosh). Absent for any other text.
std::optional<CSVEncoding> encodingCalled(std::string_view text);

// Copies `choices` into `options` (an empty comment prefix is none).
void applyOpeningChoices(const OpeningChoices& choices, LoadOptions& options);

// Fills `options` from the texts of --encoding, --fallback-encoding and --delimiter. On a text
// that names nothing, says so on standard error and returns false (bad usage).
bool parseLoadOptions(const std::optional<std::string>& encoding, const std::string& fallbackEncoding,
                      const std::optional<std::string>& delimiter, LoadOptions& options);

// The document choices the command's options name: the texts of --encoding, --fallback-encoding and
// --delimiter, and the opening choices. Absent, after saying why on standard error, when a text
// names nothing (bad usage).
std::optional<DocumentChoices> documentChoices(const std::optional<std::string>& encoding,
                                               const std::string& fallbackEncoding,
                                               const std::optional<std::string>& delimiter,
                                               const OpeningChoices& opening);

}  // namespace ruvel::cli
