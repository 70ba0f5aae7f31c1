#pragma once
// The phases of sniffing in the order opening a source runs them: dialect (delimiter, then line
// ending), then header, all on one sample of the text's beginning.

#include <optional>
#include <string_view>

#include "ruvel/sniffing.hpp"
#include "ruvel/text_encoding.hpp"

namespace ruvel::sniffing {

struct SniffedText {
    Dialect dialect;
    bool delimiterWasDetected = true;
    bool looksLikeHeader = false;
};

// Sniffs `text` (from where its data begins to its end; only the first Sniffer::sampleLength bytes
// are read). A forced delimiter leaves only that candidate; otherwise `fileExtension` (no dot)
// gives the vote its hint. The header vote reads the sample's first records decoded with
// `encoding`.
SniffedText sniffText(ByteView text, std::optional<Delimiter> forcedDelimiter, std::string_view fileExtension,
                      CSVEncoding encoding);

}  // namespace ruvel::sniffing
