#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pixels.hpp"
#include "thumbnail_renderer.hpp"

namespace ruvel {
namespace {

using quicklook::makeRect;
using quicklook::testing::Canvas;
using quicklook::testing::countPixels;
using quicklook::testing::Pixel;
using quicklook::testing::pixelAt;

const ColumnKind number{ColumnType::number, DateOrder::monthFirst};
const ColumnKind text = ColumnKind::text;

PreviewSnapshot snapshot(std::vector<std::string> names, std::vector<ColumnKind> kinds,
                         std::vector<std::vector<std::string>> rows) {
    PreviewSnapshot result;
    result.columnNames = std::move(names);
    result.kinds = std::move(kinds);
    result.rows = std::move(rows);
    result.hasHeader = true;
    return result;
}

int level(Canvas& canvas, int x, int y) { return pixelAt(canvas.surface(), x, y).level(); }

// Greys of the picture as 8-bit levels.
constexpr int white = 255, band = 240, stripe = 249, grid = 219, rule = 199, border = 204;

// At 512 by 384 every line is 32 pixels high and every rule 1 pixel wide, so each element
// covers whole pixels. "id" is 3 characters: round(3 × 0.64 × 16.64 + 2 × 0.35 × 16.64) = 44 wide.
TEST(ThumbnailRenderer, DrawsBandStripesGridRuleAndBorderInTheirGreys) {
    Canvas canvas(512, 384);
    ThumbnailRenderer::draw(snapshot({"id", "city"}, {number, text}, {{"1", "Paris"}, {"2", "Rome"}, {"3", "Oslo"}}),
                            makeRect(0, 0, 512, 384));
    struct Probe {
        const char* what;
        int x, y, level;
    };
    const Probe probes[] = {
        {"header band", 300, 10, band},     {"rule under the header", 300, 32, rule},
        {"first data row", 300, 48, white}, {"stripe of the second data row", 300, 80, stripe},
        {"third data row", 300, 112, white}, {"stripe of a missing row", 300, 336, stripe},
        {"grid line", 44, 170, grid},       {"grid line over the band", 44, 10, grid},
        {"left of the grid line", 43, 170, white}, {"right of the grid line", 45, 170, white},
        {"top border", 300, 0, border},     {"left border", 0, 170, border},
        {"right border", 511, 170, border}, {"bottom border", 300, 383, border},
    };
    for (const Probe& probe : probes) EXPECT_NEAR(level(canvas, probe.x, probe.y), probe.level, 1) << probe.what;
    // One grid line only: the last column is widened to the right edge.
    EXPECT_EQ(countPixels(canvas.surface(), 1, 170, 511, 171, [](const Pixel& p) { return p.level() < 250; }), 1);
    // Lines 5 to 12 stay empty.
    EXPECT_EQ(canvas.inkBounds(1, 128, 511, 383)[0], -1);
}

TEST(ThumbnailRenderer, NamesAreDarkerThanValuesAndNumbersAlignRight) {
    Canvas canvas(512, 384);
    ThumbnailRenderer::draw(snapshot({"id", "city"}, {number, text}, {{"1", "Paris"}, {"2", "Rome"}}),
                            makeRect(0, 0, 512, 384));
    // Cells are 32 rows high; the text inset is 0.35 × 16.64 ≈ 5.8 pixels on each side.
    const auto idHeader = canvas.inkBounds(1, 1, 44, 32);
    const auto idValue = canvas.inkBounds(1, 33, 44, 64);
    const auto cityValue = canvas.inkBounds(45, 33, 511, 64);
    EXPECT_GE(idHeader[2], 35);
    EXPECT_LE(idHeader[2], 39);
    EXPECT_GE(idValue[2], 35);
    EXPECT_LE(idValue[2], 39);
    EXPECT_GT(idValue[0], 20);
    EXPECT_GE(cityValue[0], 49);
    EXPECT_LE(cityValue[0], 53);
    auto darkest = [&](int x0, int y0, int x1, int y1) {
        int least = 255;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) least = std::min(least, level(canvas, x, y));
        return least;
    };
    EXPECT_NEAR(darkest(45, 1, 511, 31), 51, 8);  // header text grey 0.2, semibold
    EXPECT_NEAR(darkest(45, 33, 511, 63), 71, 8); // data text grey 0.28
}

TEST(ThumbnailRenderer, AFileWithoutRecordsIsPlainWhite) {
    Canvas canvas(256, 192);
    ThumbnailRenderer::draw(PreviewSnapshot{}, makeRect(0, 0, 256, 192));
    EXPECT_EQ(countPixels(canvas.surface(), 0, 0, 256, 192, [](const Pixel& p) { return p.level() != 255; }), 0);
}

TEST(ThumbnailRenderer, ASingleShortColumnSpansTheWholeWidth) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 9; ++i) rows.push_back({std::to_string(i)});
    const PreviewSnapshot single = snapshot({"id"}, {number}, rows);
    EXPECT_EQ(ThumbnailRenderer::columnWidths(single, 512, 0.64 * 16.64, 0.35 * 16.64), std::vector<double>{512});
    Canvas canvas(512, 384);
    ThumbnailRenderer::draw(single, makeRect(0, 0, 512, 384));
    // No grid line (the digits of line 5 are further right).
    EXPECT_EQ(countPixels(canvas.surface(), 1, 170, 480, 171, [](const Pixel& p) { return p.level() < 250; }), 0);
    // Right-aligned in a column as wide as the picture: the digits sit at the right edge.
    const auto digit = canvas.inkBounds(1, 33, 511, 64);
    EXPECT_GE(digit[0], 490);
    EXPECT_LE(digit[2], 507);
}

TEST(ThumbnailRenderer, ColumnsAreAddedUntilTheyReachTheRightEdge) {
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (int c = 0; c < 10; ++c) {
        names.push_back("a rather long column name " + std::to_string(c));
        values.push_back("a value longer than any cell can show " + std::to_string(c));
    }
    const PreviewSnapshot wide = snapshot(names, std::vector<ColumnKind>(10, text), {values});
    // 18 characters at most: round(18 × 10.6496 + 11.648) = 203; the third column crosses 512.
    EXPECT_EQ(ThumbnailRenderer::columnWidths(wide, 512, 0.64 * 16.64, 0.35 * 16.64),
              (std::vector<double>{203, 203, 203}));

    Canvas canvas(700, 384);  // wider than the picture: nothing may reach past its right edge
    ThumbnailRenderer::draw(wide, makeRect(0, 0, 512, 384));
    EXPECT_NEAR(level(canvas, 203, 170), grid, 1);
    EXPECT_NEAR(level(canvas, 406, 170), grid, 1);
    EXPECT_EQ(countPixels(canvas.surface(), 1, 170, 511, 171, [](const Pixel& p) { return p.level() < 250; }), 2);
    // The crossing column's texts are cut with "…" one padding (5.8 pixels) inside the edge.
    EXPECT_GE(canvas.inkBounds(406, 33, 511, 64)[2], 495);
    EXPECT_LE(canvas.inkBounds(406, 33, 511, 64)[2], 507);
    EXPECT_EQ(countPixels(canvas.surface(), 512, 0, 700, 384, [](const Pixel& p) { return p.alpha != 255 || p.level() != 255; }), 0);
    // Long texts are cut inside their own cell.
    const auto first = canvas.inkBounds(1, 33, 203, 64);
    EXPECT_LE(first[2], 198);
    EXPECT_GT(first[2], 180);
}

// The column crossing the right edge lays its texts out in the part that shows: a number ends at
// the picture's edge rather than past it, and one too long for that part is cut there with "…".
TEST(ThumbnailRenderer, NumbersOfTheColumnCrossingTheEdgeEndAtTheEdge) {
    const std::string longText = "a value longer than any cell can show";
    const PreviewSnapshot crossing = snapshot({longText, longText, "quantity in stock"}, {text, text, number},
                                              {{"x", "y", "37"}, {"x", "y", "1234567890123456"}});
    EXPECT_EQ(ThumbnailRenderer::columnWidths(crossing, 512, 0.64 * 16.64, 0.35 * 16.64),
              (std::vector<double>{203, 203, 203}));

    Canvas canvas(700, 384);
    ThumbnailRenderer::draw(crossing, makeRect(0, 0, 512, 384));
    // The column and its grid stay as they were.
    EXPECT_NEAR(level(canvas, 406, 170), grid, 1);
    EXPECT_EQ(countPixels(canvas.surface(), 1, 170, 511, 171, [](const Pixel& p) { return p.level() < 250; }), 2);
    // "37" whole, ending one padding (5.8 pixels) inside the edge, as numbers end in their cells.
    const auto shortNumber = canvas.inkBounds(407, 33, 700, 64);
    EXPECT_GE(shortNumber[0], 470);
    EXPECT_GE(shortNumber[2], 500);
    EXPECT_LE(shortNumber[2], 507);
    EXPECT_GE(shortNumber[2] - shortNumber[0], 14) << "two digits";
    // Sixteen digits do not fit the 106 pixels that show: cut, they fill that part from its start.
    const auto longNumber = canvas.inkBounds(407, 65, 700, 96);
    EXPECT_LE(longNumber[0], 415);
    EXPECT_GE(longNumber[2], 495);
    EXPECT_LE(longNumber[2], 507);
    // The header's name is laid out the same way, and nothing reaches past the picture.
    EXPECT_LE(canvas.inkBounds(407, 1, 700, 32)[2], 507);
    EXPECT_EQ(countPixels(canvas.surface(), 512, 0, 700, 384, [](const Pixel& p) { return p.alpha != 255 || p.level() != 255; }), 0);
}

TEST(ThumbnailRenderer, NoMoreThanEightColumnsAreConsidered) {
    const std::vector<std::string> names(10, "a");
    const PreviewSnapshot narrow = snapshot(names, std::vector<ColumnKind>(10, text), {std::vector<std::string>(10, "1")});
    const auto widths = ThumbnailRenderer::columnWidths(narrow, 512, 0.64 * 16.64, 0.35 * 16.64);
    ASSERT_EQ(widths.size(), 8u);
    EXPECT_EQ(widths.front(), 44);
    EXPECT_EQ(widths.back(), 512 - 7 * 44);
    Canvas canvas(512, 384);
    ThumbnailRenderer::draw(narrow, makeRect(0, 0, 512, 384));
    EXPECT_EQ(countPixels(canvas.surface(), 1, 170, 511, 171, [](const Pixel& p) { return p.level() < 250; }), 7);
}

TEST(ThumbnailRenderer, WidthsCountShownCharactersOfNamesAndTheFirstTwelveRows) {
    const double cw = 10, p = 1;  // a column of n characters is 10n + 2 wide
    struct Case {
        std::string name;
        std::vector<std::string> values;
        double width;
    };
    const Case cases[] = {
        {"", {}, 32},                                        // at least 3
        {"abcd", {"x"}, 52},                                 // name: 4 + 1
        {"a", {"1", "12345"}, 62},                           // longest value: 5 + 1
        {"a", {"é\u0301e\u0301"}, 32},                       // characters, not bytes or code points
        {"a", {"a\r\nb"}, 42},                               // shown as "a⏎b"
        {"a", {std::string(40, 'x')}, 182},                  // at most 18
        {"a", {"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "123456789"}, 32},  // 13th row ignored
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& value : c.values) rows.push_back({value, "b"});
        const auto widths = ThumbnailRenderer::columnWidths(snapshot({c.name, "b"}, {text, text}, rows), 1000, cw, p);
        ASSERT_EQ(widths.size(), 2u);
        EXPECT_EQ(widths[0], c.width) << c.name << " " << (c.values.empty() ? "" : c.values.back());
    }
}

// Whatever the snapshot and size, the picture stays inside its rectangle and the context stays usable.
TEST(ThumbnailRenderer, NeverDrawsOutsideItsRectangle) {
    std::mt19937 random(7);
    const std::vector<std::string> texts = {"", "x", "12.5", "long text that will not fit anywhere", "a\tb\nc",
                                            "日本語テキスト", "\xff\xfe", "e\u0301", std::string(3000, 'w')};
    for (int round = 0; round < 40; ++round) {
        const int width = 8 + static_cast<int>(random() % 300);
        const int height = 6 + static_cast<int>(random() % 200);
        PreviewSnapshot s;
        const std::size_t columns = random() % 12;
        for (std::size_t c = 0; c < columns; ++c) s.columnNames.push_back(texts[random() % texts.size()]);
        for (std::size_t c = 0; c < random() % (columns + 1); ++c) s.kinds.push_back(random() % 2 ? number : text);
        for (std::size_t r = 0; r < random() % 20; ++r) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < random() % (columns + 2); ++c) row.push_back(texts[random() % texts.size()]);
            s.rows.push_back(row);
        }
        Canvas canvas(width + 20, height + 20);
        ThumbnailRenderer::draw(s, makeRect(10, 10, width, height));
        auto untouched = [](const Pixel& p) { return p.level() == 255; };
        const int outside = (width + 20) * (height + 20) - width * height;
        const int inside = countPixels(canvas.surface(), 10, 10, 10 + width, 10 + height, untouched);
        const int all = countPixels(canvas.surface(), 0, 0, width + 20, height + 20, untouched);
        EXPECT_EQ(all - inside, outside) << width << "x" << height << ", " << columns << " columns";
        EXPECT_EQ(cairo_status(canvas.cairo()), CAIRO_STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace ruvel
