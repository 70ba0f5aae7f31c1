/*
 * Draws rectangles and single lines of text through Cairo and Pango into whichever GraphicsContext
 * is current on the calling thread. A CurrentScope sets that thread-local pointer and puts the
 * previous one back, so scopes must end in reverse order. Fills, strokes and text undo their own
 * changes to the Cairo state, whereas a clip stays until the caller restores a state saved
 * earlier. Drawing calls skip rectangles with an infinite or NaN component.
 */
#include "ruvel/quicklook/drawing.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "font_map.hpp"

namespace ruvel::quicklook {
namespace {

thread_local GraphicsContext* currentContext = nullptr;

bool isFinite(const Rect& rect) {
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height);
}

PangoWeight pangoWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
        case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
        case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::bold: return PANGO_WEIGHT_BOLD;
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new weight is not handled.
    return PANGO_WEIGHT_NORMAL;
}

void setColor(cairo_t* cairo, const Color& color) {
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

}  // namespace

// The size loses twice the inset: 10 by 10 at (0, 0) inset by 2 and 3 becomes 6 by 4 at (2, 3).
// Nothing is clamped, so an inset over half the size gives a negative one.
Rect Rect::insetBy(double dx, double dy) const {
    return makeRect(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
}

Font Font::systemFont(double size, FontWeight weight) {
    Font font;
    // Zero, negative and non-finite sizes become 1, which pointSize() then reports too.
    if (!std::isfinite(size) || size <= 0) size = 1;
    font.size_ = size;
    font.weight_ = weight;
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, "sans-serif");
    pango_font_description_set_weight(description, pangoWeight(weight));
    // Pango counts in 1/PANGO_SCALE units, so 12 pixels are passed as 12288; an absolute size does
    // not vary with the resolution.
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    // Copies of a Font share this description, and the last one frees it.
    font.description_ = std::shared_ptr<PangoFontDescription>(description, pango_font_description_free);

    PangoContext* context = makePangoContext();
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
    if (metrics != nullptr) {
        const double ascent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
        const double descent = static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
        const double height = static_cast<double>(pango_font_metrics_get_height(metrics)) / PANGO_SCALE;
        font.ascender_ = ascent;
        font.descender_ = -descent;
        // An ascent of 11, a descent of 3 and a height of 16 leave 2; a height below their sum
        // gives 0.
        font.leading_ = std::max(0.0, height - (ascent + descent));
        pango_font_metrics_unref(metrics);
    }
    g_object_unref(context);
    return font;
}

GraphicsContext::GraphicsContext(cairo_t* cairo, bool flipped)
    : cairo_(cairo), flipped_(flipped), pango_(makePangoContext()) {}

GraphicsContext::~GraphicsContext() {
    // Keeps the thread's pointer from dangling if the context dies while current.
    if (currentContext == this) currentContext = nullptr;
    g_object_unref(pango_);
}

GraphicsContext* GraphicsContext::current() { return currentContext; }

// Both this context and the previous one must outlive the scope, which holds plain pointers.
GraphicsContext::CurrentScope::CurrentScope(GraphicsContext& context) : previous_(currentContext) {
    currentContext = &context;
}

GraphicsContext::CurrentScope::~CurrentScope() { currentContext = previous_; }

void GraphicsContext::saveGraphicsState() {
    cairo_save(cairo_);
    // Counts only saves made through this method, not those made directly on cairo().
    ++depth_;
}

void GraphicsContext::restoreGraphicsState() {
    // A restore without a save is ignored: Cairo would put the whole context in an error state.
    if (depth_ == 0) return;
    cairo_restore(cairo_);
    --depth_;
}

void fillRect(const Rect& rect, const Color& color) {
    GraphicsContext* context = GraphicsContext::current();
    if (context == nullptr || !isFinite(rect)) return;
    cairo_t* cairo = context->cairo();
    cairo_save(cairo);
    cairo_rectangle(cairo, rect.minX(), rect.minY(), rect.width(), rect.height());
    setColor(cairo, color);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

void strokeRect(const Rect& rect, double lineWidth, const Color& color) {
    GraphicsContext* context = GraphicsContext::current();
    if (context == nullptr || !isFinite(rect) || !std::isfinite(lineWidth) || lineWidth <= 0) return;
    cairo_t* cairo = context->cairo();
    cairo_save(cairo);
    cairo_rectangle(cairo, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_set_line_width(cairo, lineWidth);
    cairo_set_line_join(cairo, CAIRO_LINE_JOIN_MITER);
    setColor(cairo, color);
    cairo_stroke(cairo);
    cairo_restore(cairo);
}

void clipRect(const Rect& rect) {
    GraphicsContext* context = GraphicsContext::current();
    if (context == nullptr || !isFinite(rect)) return;
    cairo_rectangle(context->cairo(), rect.minX(), rect.minY(), rect.width(), rect.height());
    // No save and restore around this, as a restore would drop the clip at once.
    cairo_clip(context->cairo());
}

void drawText(std::string_view text, const Rect& rect, const TextAttributes& attributes) {
    GraphicsContext* context = GraphicsContext::current();
    // Pango reads a negative width as no width set, which would turn off truncation, so such a
    // rectangle is left out here.
    if (context == nullptr || !isFinite(rect) || !(rect.width() > 0) || text.empty()) return;
    cairo_t* cairo = context->cairo();
    cairo_save(cairo);
    // Pango lays text out downwards from its origin; in a y-up context the top of the rectangle
    // is its maximum y, and the axis is turned back so that glyphs stay upright.
    if (context->isFlipped()) {
        cairo_translate(cairo, rect.minX(), rect.minY());
    } else {
        // For a rectangle at y 10 with height 20 the origin moves to y 30, and a point 5 down in
        // the layout lands at y 25.
        cairo_translate(cairo, rect.minX(), rect.maxY());
        cairo_scale(cairo, 1, -1);
    }
    PangoContext* pango = context->pangoContext();
    // Has to follow the translation and scaling, as it copies the current transform into the Pango
    // context the layout is made from.
    pango_cairo_update_context(cairo, pango);
    PangoLayout* layout = pango_layout_new(pango);
    // The base direction then comes from the context and not from the text, so a right-to-left
    // first letter does not swap left and right alignment.
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_font_description(layout, attributes.font.description());
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_width(layout, static_cast<int>(std::lround(rect.width() * PANGO_SCALE)));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    switch (attributes.alignment) {
        case TextAlignment::left: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
        case TextAlignment::center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
        case TextAlignment::right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    }
    const std::string drawable = drawableText(text);
    pango_layout_set_text(layout, drawable.data(), static_cast<int>(drawable.size()));
    setColor(cairo, attributes.color);
    // The layout's top left corner is drawn at the current point, which earlier path calls may
    // have left elsewhere.
    cairo_move_to(cairo, 0, 0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_restore(cairo);
}

}  // namespace ruvel::quicklook
