#pragma once
// Draws a preview snapshot as a miniature spreadsheet: a grey header band with semibold column
// names, up to eleven data rows with alternating stripes, vertical grid lines and a thin border.

#include <vector>

#include "ruvel/preview.hpp"
#include "ruvel/quicklook/drawing.hpp"

namespace ruvel::ThumbnailRenderer {

// Draws `snapshot` into `rect` of the current graphics context (y axis up). A snapshot without
// columns gives a plain white rectangle.
void draw(const PreviewSnapshot& snapshot, const quicklook::Rect& rect);

// The widths of the columns drawn into a rectangle `width` wide: at most 8, added while the
// widths so far stay narrower than the rectangle, the last one widened to fill it. Each comes
// from the longest of the column's name and first 12 texts, in characters (3 to 18).
std::vector<double> columnWidths(const PreviewSnapshot& snapshot, double width, double characterWidth,
                                 double padding);

}  // namespace ruvel::ThumbnailRenderer
