// The badge a thumbnail host draws over the extension's picture: the file's extension in a
// rounded label at the bottom, in the picture's own y-down coordinates.

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "font_map.hpp"
#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel::quicklook {

void drawExtensionBadge(cairo_t* cairo, Size contextSize, std::string_view badge) {
    if (badge.empty() || cairo == nullptr) return;
    const double width = contextSize.width;
    const double height = contextSize.height;
    // Scales with the picture; 9 pixels at the least keeps three capitals readable at 128 wide.
    const double fontSize = std::clamp(width * 0.065, 9.0, 32.0);
    const double paddingX = fontSize * 0.45;
    const double paddingY = fontSize * 0.2;
    const double margin = std::max(2.0, height * 0.04);

    PangoContext* pango = makePangoContext();
    pango_cairo_update_context(cairo, pango);
    PangoLayout* layout = pango_layout_new(pango);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "sans-serif");
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    const std::string text = drawableText(badge);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

    const double maxTextWidth = width - 2 * margin - 2 * paddingX;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    const double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    const double labelHeight = textHeight + 2 * paddingY;
    // A picture too small for a legible label gets none. At 20 by 20 the font is 9, the side
    // padding 4.05 and the margin 2, so 7.9 pixels remain for text, less than one font size.
    if (maxTextWidth >= fontSize && labelHeight <= height * 0.5) {
        if (textWidth > maxTextWidth) {
            // Pango ellipsizes against the layout's width, which it takes in units of
            // 1/PANGO_SCALE pixel. The label then spans the picture less both margins.
            pango_layout_set_width(layout, static_cast<int>(maxTextWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            textWidth = maxTextWidth;
        }
        const double labelWidth = textWidth + 2 * paddingX;
        const double x = std::round((width - labelWidth) / 2);
        const double y = std::round(height - margin - labelHeight);
        const double radius = labelHeight * 0.3;

        cairo_save(cairo);
        // Without a new sub-path, the first arc would be joined by a line to a current point the
        // caller left. The arcs run clockwise from the top right corner, and cairo adds the
        // straight edges between them.
        cairo_new_sub_path(cairo);
        cairo_arc(cairo, x + labelWidth - radius, y + radius, radius, -M_PI / 2, 0);
        cairo_arc(cairo, x + labelWidth - radius, y + labelHeight - radius, radius, 0, M_PI / 2);
        cairo_arc(cairo, x + radius, y + labelHeight - radius, radius, M_PI / 2, M_PI);
        cairo_arc(cairo, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(cairo);
        cairo_set_source_rgba(cairo, 0.33, 0.33, 0.33, 0.92);
        cairo_fill(cairo);
        cairo_set_source_rgb(cairo, 1, 1, 1);
        cairo_move_to(cairo, x + paddingX, y + paddingY);
        pango_cairo_show_layout(cairo, layout);
        cairo_restore(cairo);
    }
    // Outside the size test, so that a badge left undrawn releases its layout and context too.
    g_object_unref(layout);
    g_object_unref(pango);
}

}  // namespace ruvel::quicklook
