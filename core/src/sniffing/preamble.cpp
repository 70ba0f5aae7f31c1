// The preamble phase: lines above a table that are not its records. A spreadsheet's "sep=X" line
// names the delimiter and cannot be a table's first row, so it is always taken; lines to skip and
// comment lines are the host's choice. Lines here are physical lines: a preamble is not a table,
// and a quote in a title must not swallow the table below it.

#include <cstring>

#include "ruvel/sniffing.hpp"

namespace ruvel::Sniffer {

namespace {

// Where the line starting at `from` ends, its line break included.
std::size_t lineEnd(ByteView in, std::size_t from) {
    std::size_t i = from;
    while (i < in.size() && in[i] != '\n' && in[i] != '\r') ++i;
    if (i < in.size() && in[i] == '\r') {
        ++i;
        if (i < in.size() && in[i] == '\n') ++i;
    } else if (i < in.size()) {
        ++i;
    }
    return i;
}

bool isBlankLine(ByteView in, std::size_t from) {
    return from < in.size() && (in[from] == '\n' || in[from] == '\r');
}

bool startsWith(ByteView in, std::size_t from, std::string_view prefix) {
    return in.size() - from >= prefix.size() && std::memcmp(in.data() + from, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<Delimiter> separatorLine(ByteView in) {
    constexpr std::string_view sep = "sep=";
    if (in.data() == nullptr || !startsWith(in, 0, sep) || in.size() < sep.size() + 1) return std::nullopt;
    const auto delimiter = fromRawValue<Delimiter>(in[sep.size()]);
    const std::size_t after = sep.size() + 1;
    if (!delimiter || (after < in.size() && in[after] != '\n' && in[after] != '\r')) return std::nullopt;
    return delimiter;
}

Preamble preamble(ByteView in, std::int64_t skipLines, std::string_view commentPrefix) {
    Preamble found;
    if (in.empty() || in.data() == nullptr) return found;
    std::size_t at = 0;
    const auto takeLine = [&] {
        at = lineEnd(in, at);
        ++found.lines;
    };
    found.separator = separatorLine(in);
    if (found.separator) takeLine();
    while (found.lines < skipLines && at < in.size()) takeLine();
    if (!commentPrefix.empty()) {
        const std::int64_t before = found.lines;
        std::size_t blankFrom = at;
        std::int64_t blankLines = 0;
        // Blank lines between comments go with them; blank lines after the last one stay where
        // they are (the records begin after them anyway).
        while (at < in.size()) {
            if (isBlankLine(in, at)) {
                at = lineEnd(in, at);
                ++blankLines;
            } else if (startsWith(in, at, commentPrefix)) {
                found.lines += blankLines;
                blankLines = 0;
                takeLine();
                blankFrom = at;
            } else {
                break;
            }
        }
        at = blankFrom;
        found.commentLines = found.lines - before;
    }
    found.length = static_cast<std::int64_t>(at);
    return found;
}

}  // namespace ruvel::Sniffer
