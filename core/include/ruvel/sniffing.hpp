#pragma once
// Sniffing: guesses of a file's delimiter, line ending and header from a sample of its beginning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/scanning.hpp"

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
// distinctness of the header's fields when the vote is even.
bool hasHeader(const std::vector<std::vector<std::string>>& records);
}  // namespace Sniffer

}  // namespace ruvel
