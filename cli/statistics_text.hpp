#pragma once
// One column's statistics as the lines `ruvel stats` prints for it on a terminal, also shown by
// the viewer's `i`.

#include <cstdint>
#include <string>
#include <vector>

#include "ruvel/operations.hpp"
#include "ruvel/values.hpp"

namespace ruvel::cli {

// A title line (the name, the kind and the 1-based position), then one line per figure; bold
// title when `styled`.
std::vector<std::string> statisticsLines(const std::string& name, std::int64_t index, const ColumnKind& kind,
                                         const ColumnStatistics& statistics, bool styled);

}  // namespace ruvel::cli
