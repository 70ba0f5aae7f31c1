#pragma once
// A preview snapshot laid out as a terminal table: row numbers, column names, one line per row,
// numbers right-aligned, then the summary line and the detail line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruvel/preview.hpp"

namespace ruvel::cli {

struct PreviewLayout {
    std::optional<std::int64_t> width;    // terminal columns to fit; absent: no limit
    std::int64_t rows = 0;                // how many rows to print at most
    std::optional<std::int64_t> columns;  // how many columns to print at most; absent: all that fit
    bool styled = false;                  // bold header, dim row numbers and notes
    std::vector<std::int64_t> rowNumbers; // the number before each row; empty: 1, 2, 3, ...
};

// Widest a column grows before its cells are cut with "…".
inline constexpr std::size_t columnWidthCap = 40;

// The lines to print, without line ends.
std::vector<std::string> previewLines(const PreviewSnapshot& snapshot, const PreviewLayout& layout);

}  // namespace ruvel::cli
