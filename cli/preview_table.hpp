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
// Blank columns between two columns, and after the row numbers.
inline constexpr std::size_t columnGap = 2;

// The first of `forms` (terminal-safe texts, longest first) that fits in `width` terminal columns,
// else the last one cut to them with "…"; the first as it is without a width.
std::string fittedLine(const std::vector<std::string>& forms, std::optional<std::int64_t> width);

// `text` (already terminal-safe) fitted to exactly `width` terminal columns: cut to whole
// user-perceived characters with "…" in the last column when longer, padded with blanks before it
// when `trailing` (numbers) and after it otherwise.
std::string tableCell(const std::string& text, std::size_t width, bool trailing);

// The lines to print, without line ends. `hiddenColumns`, when given, is set to how many of the
// snapshot's columns are left out (by layout.columns or for want of width).
std::vector<std::string> previewLines(const PreviewSnapshot& snapshot, const PreviewLayout& layout,
                                      std::size_t* hiddenColumns = nullptr);

}  // namespace ruvel::cli
