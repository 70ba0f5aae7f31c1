/*
 * Checks the drawing functions and fonts by painting on a white Canvas and reading the surface
 * back. A Canvas makes its context current while it lives, so the free functions find it without
 * being passed one, and the test without a context needs no Canvas alive. Pixel positions count
 * rows from the top of the surface whichever way the context's y axis runs, so a y-up rectangle
 * has to be converted with the height of the canvas. Text is judged by the bounds of its ink, with
 * tolerances, not by exact pixels.
 */
#include <gtest/gtest.h>

#include <string>

#include "pixels.hpp"
#include "ruvel/quicklook/drawing.hpp"

namespace ruvel::quicklook {
namespace {

using testing::countPixels;
using testing::Pixel;
using testing::pixelAt;

using testing::Canvas;
using testing::isInk;

TextAttributes black(double size, TextAlignment alignment = TextAlignment::left) {
    return {Font::systemFont(size), Color::white(0), alignment};
}

TEST(Drawing, YUpContextPutsTheOriginAtTheBottomLeft) {
    Canvas canvas(40, 30);
    // On a surface 30 rows high, y from 0 to 5 covers rows 25 to 29, so row 28 is inside the
    // rectangle and row 2 is not.
    fillRect(makeRect(0, 0, 10, 5), Color::white(0));
    EXPECT_EQ(pixelAt(canvas.surface(), 2, 28).level(), 0);  // bottom-left of the surface
    EXPECT_EQ(pixelAt(canvas.surface(), 2, 2).level(), 255);
    EXPECT_EQ(pixelAt(canvas.surface(), 20, 28).level(), 255);
}

TEST(Drawing, FlippedContextKeepsCairosOwnAxis) {
    Canvas canvas(40, 30, true);
    fillRect(makeRect(0, 0, 10, 5), Color::white(0));
    EXPECT_EQ(pixelAt(canvas.surface(), 2, 2).level(), 0);
    EXPECT_EQ(pixelAt(canvas.surface(), 2, 28).level(), 255);
}

TEST(Drawing, GreyLevelsComeOutAsGiven) {
    Canvas canvas(10, 10);
    fillRect(makeRect(0, 0, 10, 10), Color::white(0.94));
    EXPECT_NEAR(pixelAt(canvas.surface(), 5, 5).level(), 240, 1);
}

TEST(Drawing, StrokeIsCentredOnTheRectangleEdges) {
    Canvas canvas(20, 20);
    // Half of the 2 unit line falls on either side of an edge: the edge at x = 1 paints columns 0
    // and 1, and the one at y = 1 paints rows 18 and 19. A level of 0.8 gives 0.8 * 255 = 204.
    strokeRect(makeRect(1, 1, 18, 18), 2, Color::white(0.8));
    EXPECT_NEAR(pixelAt(canvas.surface(), 0, 10).level(), 204, 1);
    EXPECT_NEAR(pixelAt(canvas.surface(), 10, 19).level(), 204, 1);
    EXPECT_EQ(pixelAt(canvas.surface(), 10, 10).level(), 255);
}

TEST(Drawing, ClipHoldsUntilTheStateIsRestored) {
    Canvas canvas(20, 20);
    canvas.context().saveGraphicsState();
    clipRect(makeRect(0, 0, 10, 20));
    fillRect(makeRect(0, 0, 20, 20), Color::white(0));
    canvas.context().restoreGraphicsState();
    EXPECT_EQ(pixelAt(canvas.surface(), 5, 5).level(), 0);
    EXPECT_EQ(pixelAt(canvas.surface(), 15, 5).level(), 255);
    fillRect(makeRect(0, 0, 20, 20), Color::white(0.5));
    EXPECT_NEAR(pixelAt(canvas.surface(), 15, 5).level(), 128, 1);
}

TEST(Drawing, ARestoreWithoutASaveLeavesTheContextUsable) {
    Canvas canvas(10, 10);
    // Cairo puts a context into a lasting error state on a restore without a save and then ignores
    // drawing, so both the status and a painted pixel are checked.
    canvas.context().restoreGraphicsState();
    fillRect(makeRect(0, 0, 10, 10), Color::white(0));
    EXPECT_EQ(cairo_status(canvas.cairo()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(pixelAt(canvas.surface(), 5, 5).level(), 0);
}

TEST(Drawing, WithoutACurrentContextNothingHappens) {
    ASSERT_EQ(GraphicsContext::current(), nullptr);
    fillRect(makeRect(0, 0, 10, 10), Color::white(0));
    strokeRect(makeRect(0, 0, 10, 10), 1, Color::white(0));
    clipRect(makeRect(0, 0, 1, 1));
    drawText("x", makeRect(0, 0, 10, 10), black(10));
}

TEST(Fonts, MetricsScaleWithTheSize) {
    const Font small = Font::systemFont(10);
    const Font large = Font::systemFont(20, FontWeight::semibold);
    EXPECT_EQ(small.pointSize(), 10);
    EXPECT_EQ(large.weight(), FontWeight::semibold);
    EXPECT_GT(small.ascender(), 5);
    EXPECT_LT(small.descender(), 0);
    EXPECT_GE(small.leading(), 0);
    EXPECT_NEAR(large.ascender(), 2 * small.ascender(), 1.0);
    EXPECT_NEAR(large.descender(), 2 * small.descender(), 1.0);
}

TEST(Text, GlyphsStayUprightInAYUpContext) {
    for (bool flipped : {false, true}) {
        Canvas canvas(80, 80, flipped);
        drawText("T", makeRect(10, 5, 60, 70), black(60));
        const auto bounds = canvas.inkBounds();
        ASSERT_GE(bounds[0], 0) << "no text drawn, flipped " << flipped;
        // The bar of an upright T is at the top of its ink: the top row is much wider than the bottom one.
        auto rowInk = [&](int y) { return countPixels(canvas.surface(), 0, y, 80, y + 1, isInk); };
        // Both rows are taken one in from the edge of the ink, where antialiasing can leave an
        // edge row sparse.
        EXPECT_GT(rowInk(bounds[1] + 1), 2 * rowInk(bounds[3] - 1)) << "flipped " << flipped;
    }
}

TEST(Text, StartsAtTheTopOfItsRectangle) {
    Canvas canvas(100, 100);
    // y-up: the rectangle spans surface rows 20 to 50 from the top.
    drawText("Hg", makeRect(0, 50, 100, 30), black(20));
    const auto bounds = canvas.inkBounds();
    EXPECT_GE(bounds[1], 20);
    EXPECT_LE(bounds[3], 50);
}

TEST(Text, IsAlignedWithinItsRectangle) {
    struct Case {
        TextAlignment alignment;
        int minLeft, maxLeft, minRight, maxRight;
    };
    // The rectangle runs from x = 20 to 180, so left-aligned ink starts within 4 pixels of 20 and
    // right-aligned ink ends within 10 of 180.
    for (const Case& c : {Case{TextAlignment::left, 20, 24, 20, 150}, Case{TextAlignment::right, 140, 175, 170, 180}}) {
        Canvas canvas(200, 40);
        drawText("42", makeRect(20, 5, 160, 30), black(16, c.alignment));
        const auto bounds = canvas.inkBounds();
        EXPECT_GE(bounds[0], c.minLeft);
        EXPECT_LE(bounds[0], c.maxLeft);
        EXPECT_GE(bounds[2], c.minRight);
        EXPECT_LE(bounds[2], c.maxRight);
    }
}

TEST(Text, LongTextIsCutAtTheTailToFitItsRectangle) {
    const std::string longText(200, 'W');
    Canvas canvas(300, 40);
    drawText(longText, makeRect(10, 5, 100, 30), black(14));
    const auto bounds = canvas.inkBounds();
    EXPECT_GE(bounds[0], 10);
    EXPECT_LE(bounds[2], 110);
    // Cut, not dropped: the kept text and its ellipsis fill most of the width.
    EXPECT_GT(bounds[2], 90);
}

TEST(Text, LineBreaksAndBadBytesDrawOneLine) {
    Canvas canvas(300, 80);
    // The length is given because the text holds a NUL, at which a plain C string would end after
    // three characters.
    drawText(std::string("a\nb\0c\xff", 6), makeRect(0, 0, 300, 80), black(16));
    const auto bounds = canvas.inkBounds();
    ASSERT_GE(bounds[0], 0);
    // At size 16 a second line would spread the ink over more rows than this.
    EXPECT_LT(bounds[3] - bounds[1], 22);
}

TEST(Text, NothingIsDrawnIntoARectangleWithoutWidth) {
    Canvas canvas(50, 50);
    drawText("text", makeRect(10, 10, 0, 30), black(14));
    EXPECT_EQ(canvas.inkBounds()[0], -1);
}

}  // namespace
}  // namespace ruvel::quicklook
