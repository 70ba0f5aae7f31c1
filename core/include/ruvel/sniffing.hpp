#pragma once
// Sniffing: guesses of a file's delimiter, line ending and header from a sample of its beginning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <string_view>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/scanning.hpp"
#include "ruvel/values.hpp"

namespace ruvel {

// Pure functions, safe on any thread; they look at the sample only, whatever the file's size.
namespace Sniffer {
// How many leading bytes of the text are sampled (64 KiB).
inline constexpr std::int64_t sampleLength = 65536;

// The candidate (comma, tab, semicolon, pipe) whose modal field count is shared by the largest
// part of the first 100 records, `hint` earning a small bonus. Without an eligible candidate, the
// hint or comma. `truncated` says the text goes on beyond the sample.
Delimiter delimiter(ByteView in, bool truncated, std::optional<Delimiter> hint);
// The kind of the sample's first line break, quotes not considered; `none` without one.
LineEnding lineEnding(ByteView in);
// The byte ranges of at most `maxRecords` first records of the sample, without their trailing line
// breaks. A last record that may be cut off by the sample's end is left out, unless it is the only one.
std::vector<ByteRange> recordRanges(ByteView in, std::uint8_t delimiter, std::int64_t maxRecords,
                                    bool truncated);
// Whether the first of `records` (field texts) is a header: a vote of the typed columns, and the
// distinctness of the header's fields when the vote is even. Numbers are read by `numberStyle`.
bool hasHeader(const std::vector<std::vector<std::string>>& records,
               NumberStyle numberStyle = NumberStyle::standard);

// How many records a thorough opening reads to choose the delimiter, the header and the number
// style, and the most bytes it reads for them (4 MiB).
inline constexpr std::int64_t thoroughRecords = 5000;
inline constexpr std::int64_t thoroughSampleLength = 4194304;

// What the delimiter vote found for one delimiter: its modal field count, how many of the scored
// records have it, and how many records were scored.
struct DelimiterEvidence {
    std::int64_t fields = 0;
    std::int64_t matchingRecords = 0;
    std::int64_t records = 0;
    bool operator==(const DelimiterEvidence&) const = default;
};
// The vote's figures for `delimiter` over the sample's first `maxRecords` records.
DelimiterEvidence delimiterEvidence(ByteView in, bool truncated, Delimiter delimiter, std::int64_t maxRecords);
// The thorough vote, over the first `maxRecords` records: the candidate whose modal field count
// (2 or more) the largest share of records has wins; of equally consistent ones, the one more of
// whose fields read as numbers (in either style) or dates, then the larger modal count; the hint
// only settles a complete tie, so a name's bonus never outweighs a more consistent delimiter.
// Without an eligible candidate, the hint or comma.
Delimiter consistentDelimiter(ByteView in, bool truncated, std::optional<Delimiter> hint, std::int64_t maxRecords);

// The lines above a table that are not its records.
struct Preamble {
    std::int64_t length = 0;                // bytes, line breaks included
    std::int64_t lines = 0;                 // lines
    std::optional<Delimiter> separator;     // what a "sep=X" first line named
    std::int64_t commentLines = 0;          // of `lines`, those skipped as comments
    bool operator==(const Preamble&) const = default;
};
// A first line that is exactly "sep=X" (X a comma, tab, semicolon or pipe, then a line break or
// the end), as spreadsheets write it to name the delimiter: the delimiter it names.
std::optional<Delimiter> separatorLine(ByteView in);
// The preamble of the text `in`: a "sep=X" first line; then the first `skipLines` lines (counted
// from the start, a "sep=X" line among them); then, when `commentPrefix` is not empty, every line
// that begins with it and the blank lines among them. Lines end at LF, CR LF or CR; quotes play no
// part. A line cut off by the end of `in` counts as a line.
Preamble preamble(ByteView in, std::int64_t skipLines, std::string_view commentPrefix);

// How `records` (field texts; the first may be a header) write their numbers: `decimalComma` when
// fields that only the decimal-comma rule reads ("424,46", "1.234,50") are found and outnumber
// those that only the standard rule reads ("3.5", "1,234.50") at least nine to one; `standard`
// otherwise. Fields both rules read ("1,234", "42") prove nothing.
NumberStyle numberStyle(const std::vector<std::vector<std::string>>& records);
}  // namespace Sniffer

}  // namespace ruvel
