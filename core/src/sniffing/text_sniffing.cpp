#include "sniffing/text_sniffing.hpp"

#include <algorithm>

namespace ruvel::sniffing {

namespace {
// The header vote reads this many records of the sample, the delimiter vote this many.
constexpr std::int64_t headerSampleRecords = 50;
constexpr std::int64_t delimiterSampleRecords = 100;
}  // namespace

SniffedText sniffText(ByteView text, const LoadOptions& options, std::string_view fileExtension,
                      CSVEncoding encoding) {
    SniffedText sniffed;
    sniffed.preamble = Sniffer::preamble(text, options.skipLines, options.commentPrefix);
    const ByteView body = text.subspan(static_cast<std::size_t>(sniffed.preamble.length));

    const std::int64_t sampleLength = options.thorough ? Sniffer::thoroughSampleLength : Sniffer::sampleLength;
    const std::int64_t scoredRecords = options.thorough ? Sniffer::thoroughRecords : delimiterSampleRecords;
    const bool truncated = static_cast<std::int64_t>(body.size()) > sampleLength;
    const ByteView sample = truncated ? body.first(static_cast<std::size_t>(sampleLength)) : body;

    sniffed.delimiterWasDetected = !options.delimiter.has_value();
    Delimiter delimiter = Delimiter::comma;
    if (options.delimiter) {
        delimiter = *options.delimiter;
    } else if (sniffed.preamble.separator) {
        delimiter = *sniffed.preamble.separator;
    } else if (options.thorough) {
        delimiter = Sniffer::consistentDelimiter(sample, truncated, delimiterHint(fileExtension), scoredRecords);
    } else {
        delimiter = Sniffer::delimiter(sample, truncated, delimiterHint(fileExtension));
    }
    sniffed.dialect = Dialect{delimiter, Sniffer::lineEnding(sample)};
    sniffed.delimiterEvidence = Sniffer::delimiterEvidence(sample, truncated, delimiter, scoredRecords);

    const std::uint8_t delimiterByte = rawValue(delimiter);
    const std::int64_t headerRecords = options.thorough ? Sniffer::thoroughRecords : headerSampleRecords;
    std::vector<std::vector<std::string>> records;
    for (const ByteRange& range : Sniffer::recordRanges(sample, delimiterByte, headerRecords, truncated)) {
        records.push_back(RecordParser::fields(
            sample.subspan(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.count())),
            delimiterByte, encoding));
    }
    if (options.numberStyle) {
        sniffed.numberStyle = *options.numberStyle;
    } else if (options.thorough) {
        sniffed.numberStyle = Sniffer::numberStyle(records);
        sniffed.numberStyleWasDetected = true;
    }
    sniffed.looksLikeHeader = Sniffer::hasHeader(records, sniffed.numberStyle);
    return sniffed;
}

}  // namespace ruvel::sniffing
