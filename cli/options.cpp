#include "options.hpp"

#include <iostream>

namespace ruvel::cli {
namespace {

std::optional<CSVEncoding> encodingNamed(const std::string& text, const char* option) {
    if (auto encoding = decodedEncoding(text)) return encoding;
    std::cerr << "ruvel: " << option << " takes one of:";
    for (auto encoding : allCases<CSVEncoding>()) std::cerr << ' ' << rawValue(encoding);
    std::cerr << " (not \"" << text << "\")\n";
    return std::nullopt;
}

std::optional<Delimiter> delimiterNamed(const std::string& text) {
    if (text.size() == 1) {
        if (auto delimiter = fromRawValue<Delimiter>(std::uint8_t(text[0]))) return delimiter;
    }
    for (auto delimiter : allCases<Delimiter>()) {
        std::string name(displayName(delimiter));
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name == text || (text == "\\t" && delimiter == Delimiter::tab)) return delimiter;
    }
    std::cerr << "ruvel: --delimiter takes , ; | or tab (or comma, semicolon, pipe), not \"" << text << "\"\n";
    return std::nullopt;
}

}  // namespace

bool parseLoadOptions(const std::optional<std::string>& encoding, const std::string& fallbackEncoding,
                      const std::optional<std::string>& delimiter, LoadOptions& options) {
    if (encoding) {
        options.encoding = encodingNamed(*encoding, "--encoding");
        if (!options.encoding) return false;
    }
    const auto fallback = encodingNamed(fallbackEncoding, "--fallback-encoding");
    if (!fallback) return false;
    options.fallbackEncoding = *fallback;
    if (delimiter) {
        options.delimiter = delimiterNamed(*delimiter);
        if (!options.delimiter) return false;
    }
    return true;
}

void applyOpeningChoices(const OpeningChoices& choices, LoadOptions& options) {
    options.thorough = choices.thorough;
    options.skipLines = choices.skip;
    options.commentPrefix = choices.comment.value_or("");
    if (choices.decimalComma) options.numberStyle = NumberStyle::decimalComma;
}

}  // namespace ruvel::cli
