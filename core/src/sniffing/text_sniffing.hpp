#pragma once
// The phases of sniffing in the order opening a source runs them: dialect (delimiter, then line
// ending), then header, all on one sample of the text's beginning.

#include <optional>
#include <string_view>

#include "ruvel/sniffing.hpp"
#include "ruvel/table.hpp"
#include "ruvel/text_encoding.hpp"

namespace ruvel::sniffing {

struct SniffedText {
    Dialect dialect;
    bool delimiterWasDetected = true;
    bool looksLikeHeader = false;
    Sniffer::Preamble preamble;
    NumberStyle numberStyle = NumberStyle::standard;
    bool numberStyleWasDetected = false;
    Sniffer::DelimiterEvidence delimiterEvidence;
};

// Sniffs `text` (from after its mark to its end; only the first Sniffer::sampleLength bytes after
// the preamble are read, Sniffer::thoroughSampleLength for a thorough opening). A forced
// delimiter leaves only that candidate, a "sep=X" line names it otherwise; else `fileExtension`
// (no dot) gives the vote its hint. The header vote reads the sample's first records decoded
// with `encoding`.
SniffedText sniffText(ByteView text, const LoadOptions& options, std::string_view fileExtension, CSVEncoding encoding);

}  // namespace ruvel::sniffing
