#pragma once
// A small drawing layer over Cairo and Pango for extensions that draw into a graphics context the
// host hands them: grey fills and strokes, clipping, saved states, system fonts by size and
// weight, and one-line text drawn into a rectangle with alignment and tail truncation.
//
// Coordinates are in device pixels. A context is y-up unless it says it is flipped: the origin is
// the bottom-left corner and a rectangle's maximum y is its top edge. Text always comes out
// upright, whichever way the context's y axis points.

#include <memory>
#include <string_view>

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace ruvel::quicklook {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // The rectangle shrunk by dx on the left and right and by dy at the bottom and top.
    Rect insetBy(double dx, double dy) const;

    bool operator==(const Rect&) const = default;
};

inline Rect makeRect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

// An RGBA colour with components from 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // A grey of the given white level (0 black, 1 white).
    static Color white(double level, double alpha = 1) { return {level, level, level, alpha}; }

    bool operator==(const Color&) const = default;
};

enum class FontWeight { regular, medium, semibold, bold };

// The desktop's sans-serif face at an absolute pixel size and a weight, with its line metrics.
class Font {
public:
    static Font systemFont(double size, FontWeight weight = FontWeight::regular);

    double pointSize() const { return size_; }
    FontWeight weight() const { return weight_; }
    // Distance from the baseline to the top of the tallest glyphs (positive).
    double ascender() const { return ascender_; }
    // Distance from the baseline to the bottom of the lowest glyphs (negative, as below the baseline).
    double descender() const { return descender_; }
    // Extra space the face puts between lines (0 or more).
    double leading() const { return leading_; }

    const PangoFontDescription* description() const { return description_.get(); }

private:
    Font() = default;
    std::shared_ptr<PangoFontDescription> description_;
    double size_ = 0;
    FontWeight weight_ = FontWeight::regular;
    double ascender_ = 0;
    double descender_ = 0;
    double leading_ = 0;
};

enum class TextAlignment { left, center, right };

struct TextAttributes {
    Font font;
    Color color;
    TextAlignment alignment = TextAlignment::left;
};

// A Cairo drawing context made current on one thread while an extension draws. Does not own
// the cairo_t. Drawing is meant for one thread at a time, as Pango's font map is shared.
class GraphicsContext {
public:
    // `flipped` false: y axis up (the context's transform already maps y-up coordinates onto the
    // surface); true: y axis down as Cairo's own.
    GraphicsContext(cairo_t* cairo, bool flipped);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // The context current on this thread, or null.
    static GraphicsContext* current();

    // Makes a context current on this thread for its lifetime, restoring the previous one after.
    class CurrentScope {
    public:
        explicit CurrentScope(GraphicsContext& context);
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        GraphicsContext* previous_;
    };

    cairo_t* cairo() const { return cairo_; }
    bool isFlipped() const { return flipped_; }
    PangoContext* pangoContext() const { return pango_; }

    // Saves and restores the clip, transform and drawing settings; a restore without a save is ignored.
    void saveGraphicsState();
    void restoreGraphicsState();

private:
    cairo_t* cairo_;
    bool flipped_;
    PangoContext* pango_;
    int depth_ = 0;
};

// These draw into the current context and do nothing when there is none.

// Fills a rectangle with the context's current compositing operation (source-over unless set).
void fillRect(const Rect& rect, const Color& color);
// Strokes the outline of a rectangle centred on its edges.
void strokeRect(const Rect& rect, double lineWidth, const Color& color);
// Intersects the clip region with a rectangle (until the state is restored).
void clipRect(const Rect& rect);
// Draws one line of text from the top of `rect`, aligned within its width and cut with "…" at
// the tail where it is wider. Line breaks in the text are shown, not followed. Nothing is drawn
// into a rectangle without width.
void drawText(std::string_view text, const Rect& rect, const TextAttributes& attributes);

}  // namespace ruvel::quicklook
