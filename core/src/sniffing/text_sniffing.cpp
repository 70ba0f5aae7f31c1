/*
 * Fixes the delimiter first, because the record boundaries and fields that the header vote reads
 * depend on it; the line ending is found independently of it.
 */
#include "sniffing/text_sniffing.hpp"

#include <algorithm>

namespace ruvel::sniffing {

namespace {
// The header vote reads this many records of the sample.
constexpr std::int64_t headerSampleRecords = 50;
}  // namespace

SniffedText sniffText(ByteView text, std::optional<Delimiter> forcedDelimiter, std::string_view fileExtension,
                      CSVEncoding encoding) {
    // A text of exactly `sampleLength` bytes is whole, so its last record counts; one byte more
    // and `recordRanges` drops the last start unless it is the only one.
    const bool truncated = static_cast<std::int64_t>(text.size()) > Sniffer::sampleLength;
    const ByteView sample = truncated ? text.first(static_cast<std::size_t>(Sniffer::sampleLength)) : text;

    SniffedText sniffed;
    sniffed.delimiterWasDetected = !forcedDelimiter.has_value();
    // The hint adds 0.05 to a score: a hinted candidate agreeing on 96 of 100 records (1.01) beats
    // another's 100 (1.00).
    const Delimiter delimiter =
        forcedDelimiter ? *forcedDelimiter : Sniffer::delimiter(sample, truncated, delimiterHint(fileExtension));
    sniffed.dialect = Dialect{delimiter, Sniffer::lineEnding(sample)};

    const std::uint8_t delimiterByte = rawValue(delimiter);
    std::vector<std::vector<std::string>> records;
    for (const ByteRange& range : Sniffer::recordRanges(sample, delimiterByte, headerSampleRecords, truncated)) {
        records.push_back(RecordParser::fields(
            sample.subspan(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.count())),
            delimiterByte, encoding));
    }
    // An empty text yields no records, hence no header.
    sniffed.looksLikeHeader = Sniffer::hasHeader(records);
    return sniffed;
}

}  // namespace ruvel::sniffing
