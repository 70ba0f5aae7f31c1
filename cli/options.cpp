#include "options.hpp"

#include <cctype>
#include <iostream>

namespace ruvel::cli {
namespace {

std::optional<CSVEncoding> encodingNamed(const std::string& text, const char* option) {
    if (auto encoding = encodingCalled(text)) return encoding;
    std::cerr << "ruvel: " << option << " takes one of:";
    for (auto encoding : allCases<CSVEncoding>()) std::cerr << ' ' << rawValue(encoding);
    std::cerr << " (not \"" << text << "\"); utf-8, utf-16le, utf-16be, latin1, iso-8859-1, cp1252, "
                 "windows-1252, mac and macintosh name them too\n";
    return std::nullopt;
}

std::optional<Delimiter> delimiterNamed(const std::string& text) {
    if (text.size() == 1) {
        // A single character is tried as the delimiter itself; one that matches none still goes on
        // to the names below.
        if (auto delimiter = fromRawValue<Delimiter>(std::uint8_t(text[0]))) return delimiter;
    }
    for (auto delimiter : allCases<Delimiter>()) {
        std::string name(displayName(delimiter));
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The second test accepts a backslash and a t typed as two characters, which a shell
        // passes on unexpanded.
        if (name == text || (text == "\\t" && delimiter == Delimiter::tab)) return delimiter;
    }
    std::cerr << "ruvel: --delimiter takes , ; | or tab (or comma, semicolon, pipe), not \"" << text << "\"\n";
    return std::nullopt;
}

}  // namespace

std::optional<CSVEncoding> encodingCalled(std::string_view text) {
    // Letter case, dashes and underscores aside.
    std::string key;
    for (const char c : text) {
        if (c != '-' && c != '_') key += char(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto encoding : allCases<CSVEncoding>()) {
        std::string raw(rawValue(encoding));
        for (auto& c : raw) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (raw == key) return encoding;
    }
    struct Alias {
        std::string_view name;
        CSVEncoding encoding;
    };
    static constexpr Alias aliases[] = {
        {"utf16le", CSVEncoding::utf16LittleEndian}, {"utf16be", CSVEncoding::utf16BigEndian},
        {"latin1", CSVEncoding::isoLatin1},          {"iso88591", CSVEncoding::isoLatin1},
        {"cp1252", CSVEncoding::windows1252},        {"mac", CSVEncoding::macRoman},
        {"macintosh", CSVEncoding::macRoman},
    };
    for (const auto& alias : aliases) {
        if (alias.name == key) return alias.encoding;
    }
    return std::nullopt;
}

HeaderMode headerMode(const OpeningChoices& choices) {
    if (choices.header == "yes") return HeaderMode::always;
    if (choices.header == "no") return HeaderMode::never;
    return HeaderMode::automatic;
}

bool parseLoadOptions(const std::optional<std::string>& encoding, const std::string& fallbackEncoding,
                      const std::optional<std::string>& delimiter, LoadOptions& options) {
    if (encoding) {
        options.encoding = encodingNamed(*encoding, "--encoding");
        if (!options.encoding) return false;
    }
    // Checked even when --encoding was given. A failure here leaves the encoding already set, so
    // `options` is complete only after true.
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

std::optional<DocumentChoices> documentChoices(const std::optional<std::string>& encoding,
                                               const std::string& fallbackEncoding,
                                               const std::optional<std::string>& delimiter,
                                               const OpeningChoices& opening) {
    DocumentChoices choices;
    if (!parseLoadOptions(encoding, fallbackEncoding, delimiter, choices.load)) return std::nullopt;
    applyOpeningChoices(opening, choices.load);
    choices.header = headerMode(opening);
    return choices;
}

}  // namespace ruvel::cli
