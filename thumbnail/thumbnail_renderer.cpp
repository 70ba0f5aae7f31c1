// The thumbnail's picture. Every size derives from the target rectangle: twelve lines of height
// H / 12 (the names and eleven data rows), a font about half a line high, and column widths
// estimated from character counts rather than measured, so drawing stays cheap and bounded.

#include "thumbnail_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ruvel/platform/unicode.hpp"

namespace ruvel::ThumbnailRenderer {
namespace {

using quicklook::Color;
using quicklook::Font;
using quicklook::FontWeight;
using quicklook::makeRect;
using quicklook::Rect;
using quicklook::TextAlignment;

constexpr std::size_t maxDrawnColumns = 8;
constexpr std::size_t measuredRows = 12;
constexpr std::size_t drawnRows = 11;
constexpr double linesPerPicture = 12;
constexpr std::size_t minCharacters = 3;
constexpr std::size_t maxCharacters = 18;

const Color background = Color::white(1);
const Color headerBand = Color::white(0.94);
const Color stripe = Color::white(0.975);
const Color gridLine = Color::white(0.86);
const Color headerRule = Color::white(0.78);
const Color headerText = Color::white(0.2);
const Color dataText = Color::white(0.28);
const Color border = Color::white(0.8);

// Characters of a text as shown, plus one, at most maxCharacters; only that many are counted.
std::size_t shownCharacters(std::string_view text) {
    const std::string shown = CellText::display(text);
    const std::size_t count = unicode::characterCount(unicode::firstCharacters(shown, maxCharacters - 1));
    return std::min(count + 1, maxCharacters);
}

std::string_view field(const std::vector<std::string>& line, std::size_t column) {
    return column < line.size() ? std::string_view(line[column]) : std::string_view();
}

bool isNumberColumn(const PreviewSnapshot& snapshot, std::size_t column) {
    return column < snapshot.kinds.size() && snapshot.kinds[column].prefersTrailingAlignment();
}

void saveState() {
    if (auto* context = quicklook::GraphicsContext::current()) context->saveGraphicsState();
}

void restoreState() {
    if (auto* context = quicklook::GraphicsContext::current()) context->restoreGraphicsState();
}

}  // namespace

std::vector<double> columnWidths(const PreviewSnapshot& snapshot, double width, double characterWidth,
                                 double padding) {
    std::vector<double> widths;
    double sum = 0;
    const std::size_t columns = std::min(maxDrawnColumns, snapshot.columnNames.size());
    const std::size_t rows = std::min(measuredRows, snapshot.rows.size());
    for (std::size_t c = 0; c < columns; ++c) {
        if (sum >= width) break;
        std::size_t characters = std::max(minCharacters, shownCharacters(snapshot.columnNames[c]));
        for (std::size_t r = 0; r < rows; ++r) {
            characters = std::max(characters, shownCharacters(field(snapshot.rows[r], c)));
        }
        const double columnWidth = std::round(static_cast<double>(characters) * characterWidth + 2 * padding);
        widths.push_back(columnWidth);
        sum += columnWidth;
    }
    if (sum < width && !widths.empty()) widths.back() += width - sum;
    return widths;
}

void draw(const PreviewSnapshot& snapshot, const Rect& rect) {
    quicklook::fillRect(rect, background);
    if (snapshot.columnNames.empty()) return;

    const double width = rect.width();
    const double height = rect.height();
    const double rowHeight = height / linesPerPicture;
    const double fontSize = std::max(0.52 * rowHeight, 4.0);
    const Font bodyFont = Font::systemFont(fontSize);
    const Font headerFont = Font::systemFont(fontSize, FontWeight::semibold);
    const double lineWidth = std::max(width / 512, 0.5);
    const double characterWidth = 0.64 * fontSize;
    const double padding = std::max(0.35 * fontSize, 1.5);

    const std::vector<double> widths = columnWidths(snapshot, width, characterWidth, padding);

    saveState();
    quicklook::clipRect(rect);

    quicklook::fillRect(makeRect(rect.minX(), rect.maxY() - rowHeight, width, rowHeight), headerBand);
    // The bands of the 2nd, 4th, ... 10th data rows, whether or not those rows exist.
    for (int k = 0; k <= 8; k += 2) {
        quicklook::fillRect(makeRect(rect.minX(), rect.maxY() - (k + 3) * rowHeight, width, rowHeight), stripe);
    }
    double x = rect.minX();
    for (std::size_t c = 0; c + 1 < widths.size(); ++c) {
        x += widths[c];
        quicklook::fillRect(makeRect(x, rect.minY(), lineWidth, height), gridLine);
    }
    quicklook::fillRect(makeRect(rect.minX(), rect.maxY() - rowHeight - lineWidth, width, lineWidth), headerRule);

    const double lineHeight = std::ceil(bodyFont.ascender() - bodyFont.descender() + bodyFont.leading()) + 1;
    const double inset = (rowHeight - lineHeight) * 0.5;
    const std::size_t lines = 1 + std::min(drawnRows, snapshot.rows.size());
    for (std::size_t i = 0; i < lines; ++i) {
        const std::vector<std::string>& line = i == 0 ? snapshot.columnNames : snapshot.rows[i - 1];
        const double y = rect.maxY() - static_cast<double>(i + 1) * rowHeight + inset;
        const Font& font = i == 0 ? headerFont : bodyFont;
        const Color& color = i == 0 ? headerText : dataText;
        x = rect.minX();
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const TextAlignment alignment = isNumberColumn(snapshot, c) ? TextAlignment::right : TextAlignment::left;
            // The column crossing the right edge keeps its width for the grid, but its texts are
            // laid out in the part that shows: right-aligned numbers then end at the edge, cut
            // with "…" where they are too long, instead of losing their last digits to the clip.
            const double shown = std::min(widths[c], rect.maxX() - x);
            quicklook::drawText(CellText::display(field(line, c)),
                                makeRect(x + padding, y, std::max(shown - 2 * padding, 0.0), lineHeight),
                                {font, color, alignment});
            x += widths[c];
        }
    }

    restoreState();
    quicklook::strokeRect(rect.insetBy(lineWidth / 2, lineWidth / 2), lineWidth, border);
}

}  // namespace ruvel::ThumbnailRenderer
