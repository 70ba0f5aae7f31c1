/*
 * Turns the dialect enumerations into English text for display, and a file extension into a guess
 * at the delimiter. The functions share no state, and the views they return point at string
 * literals, so callers may keep them for the life of the program.
 */
#include <cstddef>

#include "ruvel/scanning.hpp"

namespace ruvel {

std::string_view displayName(Delimiter delimiter) {
    switch (delimiter) {
        case Delimiter::comma: return "Comma";
        case Delimiter::tab: return "Tab";
        case Delimiter::semicolon: return "Semicolon";
        case Delimiter::pipe: return "Pipe";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // the caller then gets an empty view.
    return {};
}

std::string_view adjective(Delimiter delimiter) {
    switch (delimiter) {
        case Delimiter::comma: return "Comma-separated";
        case Delimiter::tab: return "Tab-separated";
        case Delimiter::semicolon: return "Semicolon-separated";
        case Delimiter::pipe: return "Pipe-separated";
    }
    return {};
}

std::optional<Delimiter> delimiterHint(std::string_view forExtension) {
    // The known extensions are ASCII; no other character lower-cases to an ASCII letter of them,
    // so comparing ASCII letters without regard to case is the same as lower-casing first.
    const auto equalsIgnoringCase = [&](std::string_view lower) {
        if (forExtension.size() != lower.size()) return false;
        for (std::size_t i = 0; i < lower.size(); ++i) {
            char c = forExtension[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != lower[i]) return false;
        }
        return true;
    };
    // The whole extension is compared, so "CSV" gives comma, while ".csv" already fails on its
    // length, 4 against 3.
    if (equalsIgnoringCase("csv")) return Delimiter::comma;
    if (equalsIgnoringCase("tsv") || equalsIgnoringCase("tab")) return Delimiter::tab;
    if (equalsIgnoringCase("psv")) return Delimiter::pipe;
    // No extension stands for the semicolon, so it is never hinted here.
    return std::nullopt;
}

std::string_view displayName(LineEnding lineEnding) {
    switch (lineEnding) {
        case LineEnding::lf: return "LF (macOS, Unix)";
        case LineEnding::crlf: return "CRLF (Windows)";
        case LineEnding::cr: return "CR (classic Mac)";
        case LineEnding::none: return "None (single line)";
    }
    return {};
}

}  // namespace ruvel
