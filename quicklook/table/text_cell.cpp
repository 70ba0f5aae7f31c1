#include "text_cell.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace ruvel {

// The cell's widget: a plain widget that measures nothing (the column's width and the row's height
// decide its size) and draws its cell's layout.
struct RuvelTextCell {
    GtkWidget parent;
    TextCell* cell;
};

struct RuvelTextCellClass {
    GtkWidgetClass parent;
};

namespace {

constexpr int inset = 6;
constexpr float dimmedOpacity = 0.4F;
// The stripe: the foreground at this opacity over the row's background.
constexpr float stripeOpacity = 0.05F;
// A range of cells: the accent colour at this opacity under the text.
constexpr float rangeOpacity = 0.3F;
// The focus mark's frame, inside the cell's bounds.
constexpr float focusWidth = 2;

}  // namespace

struct TextCellAccess {
    static void drop(TextCell* cell) { delete cell; }
    static void invalidate(TextCell* cell) { cell->invalidate(); }
    static void mapped(TextCell* cell) {
        if (cell->accessibleLabelStale_) cell->updateAccessibleLabel();
    }
};

G_DEFINE_TYPE(RuvelTextCell, ruvel_text_cell, GTK_TYPE_WIDGET)

namespace {

void measureNothing(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int*, int*) {
    *minimum = 0;
    *natural = 0;
}

// A colour the theme names (Adwaita's accent colours), or `fallback` where it names none.
GdkRGBA themeColor(GtkWidget* widget, const char* name, GdkRGBA fallback) {
    GdkRGBA color = fallback;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), name, &color)) color = fallback;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return color;
}

void drawMarks(GtkWidget* widget, GtkSnapshot* snapshot, TextCell& cell, const GdkRGBA& foreground) {
    const float width = static_cast<float>(gtk_widget_get_width(widget));
    const float height = static_cast<float>(gtk_widget_get_height(widget));
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
    constexpr GdkRGBA blue{0.21F, 0.52F, 0.89F, 1};
    if (cell.inRange() && !cell.selected()) {
        GdkRGBA range = themeColor(widget, "accent_bg_color", blue);
        range.alpha *= rangeOpacity;
        gtk_snapshot_append_color(snapshot, &range, &bounds);
    } else if (cell.striped() && !cell.selected()) {
        GdkRGBA stripe = foreground;
        stripe.alpha *= stripeOpacity;
        gtk_snapshot_append_color(snapshot, &stripe, &bounds);
    }
    if (cell.focusMarked() && width > 2 * focusWidth && height > 2 * focusWidth) {
        // On a selected row's highlight the frame takes the highlight's text colour.
        const GdkRGBA frame = cell.selected() ? foreground : themeColor(widget, "accent_color", blue);
        const GdkRGBA colors[4] = {frame, frame, frame, frame};
        const float widths[4] = {focusWidth, focusWidth, focusWidth, focusWidth};
        GskRoundedRect outline;
        gsk_rounded_rect_init_from_rect(&outline, &bounds, 0);
        gtk_snapshot_append_border(snapshot, &outline, widths, colors);
    }
}

void drawCell(GtkWidget* widget, GtkSnapshot* snapshot) {
    TextCell* cell = reinterpret_cast<RuvelTextCell*>(widget)->cell;
    if (cell == nullptr) return;
    GdkRGBA color;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    drawMarks(widget, snapshot, *cell, color);
    if (cell->text().empty()) return;
    PangoLayout* layout = cell->layout();
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    const int available = std::max(0, gtk_widget_get_width(widget) - 2 * inset);
    const int x = inset + static_cast<int>(cell->xalign() * static_cast<float>(std::max(0, available - logical.width)));
    const int y = (gtk_widget_get_height(widget) - logical.height) / 2;
    if (cell->dimmed()) color.alpha *= dimmedOpacity;
    gtk_snapshot_save(snapshot);
    graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(x - logical.x), static_cast<float>(y - logical.y));
    gtk_snapshot_translate(snapshot, &origin);
    gtk_snapshot_append_layout(snapshot, layout, &color);
    gtk_snapshot_restore(snapshot);
}

// A change of style may change the font the widget's Pango context carries.
void styleChanged(GtkWidget* widget, GtkCssStyleChange* change) {
    GTK_WIDGET_CLASS(ruvel_text_cell_parent_class)->css_changed(widget, change);
    if (TextCell* cell = reinterpret_cast<RuvelTextCell*>(widget)->cell) TextCellAccess::invalidate(cell);
}

void mapCell(GtkWidget* widget) {
    GTK_WIDGET_CLASS(ruvel_text_cell_parent_class)->map(widget);
    if (TextCell* cell = reinterpret_cast<RuvelTextCell*>(widget)->cell) TextCellAccess::mapped(cell);
}

void finalizeCell(GObject* object) {
    auto* widget = reinterpret_cast<RuvelTextCell*>(object);
    TextCellAccess::drop(widget->cell);
    widget->cell = nullptr;
    G_OBJECT_CLASS(ruvel_text_cell_parent_class)->finalize(object);
}

}  // namespace

void ruvel_text_cell_class_init(RuvelTextCellClass* type) {
    GObjectClass* objectClass = G_OBJECT_CLASS(type);
    objectClass->finalize = finalizeCell;
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(type);
    widgetClass->measure = measureNothing;
    widgetClass->snapshot = drawCell;
    widgetClass->css_changed = styleChanged;
    widgetClass->map = mapCell;
    // Themes style it as the label it stands for.
    gtk_widget_class_set_css_name(widgetClass, "label");
    gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_LABEL);
}

void ruvel_text_cell_init(RuvelTextCell* widget) { widget->cell = nullptr; }

TextCell::TextCell(std::string_view identifier) : identifier_(identifier) {
    auto* widget = static_cast<RuvelTextCell*>(g_object_new(ruvel_text_cell_get_type(), nullptr));
    widget->cell = this;
    widget_ = GTK_WIDGET(widget);
}

TextCell::~TextCell() {
    invalidate();
    if (attributes_ != nullptr) pango_attr_list_unref(attributes_);
}

TextCell* TextCell::make(std::string_view identifier) { return new TextCell(identifier); }

TextCell* TextCell::from(GtkWidget* widget) {
    if (widget == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(widget, ruvel_text_cell_get_type())) return nullptr;
    return reinterpret_cast<RuvelTextCell*>(widget)->cell;
}

void TextCell::invalidate() {
    if (layout_ != nullptr) g_object_unref(layout_);
    layout_ = nullptr;
    layoutWidth_ = -1;
}

void TextCell::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    invalidate();
    gtk_widget_queue_draw(widget_);
}

void TextCell::setAccessible(std::string name, std::string description) {
    if (name == accessibleName_ && description == accessibleDescription_) return;
    accessibleName_ = std::move(name);
    accessibleDescription_ = std::move(description);
    // Most cells of a table are never on screen: their accessible text waits until they are.
    if (gtk_widget_get_mapped(widget_)) {
        updateAccessibleLabel();
    } else {
        accessibleLabelStale_ = true;
    }
}

void TextCell::setAttributes(PangoAttrList* attributes) {
    if (attributes == attributes_) return;
    if (attributes != nullptr) pango_attr_list_ref(attributes);
    if (attributes_ != nullptr) pango_attr_list_unref(attributes_);
    attributes_ = attributes;
    invalidate();
    gtk_widget_queue_draw(widget_);
}

void TextCell::redraw() { gtk_widget_queue_draw(widget_); }

void TextCell::setXAlign(float xalign) { redrawnWith(xalign_, xalign); }

void TextCell::setDimmed(bool dimmed) { redrawnWith(dimmed_, dimmed); }

void TextCell::setStriped(bool striped) { redrawnWith(striped_, striped); }

void TextCell::setSelected(bool selected) { redrawnWith(selected_, selected); }

void TextCell::setFocusMarked(bool marked) { redrawnWith(focusMarked_, marked); }

void TextCell::setInRange(bool inRange) { redrawnWith(inRange_, inRange); }

void TextCell::setPlace(std::int64_t position, long column) {
    position_ = position;
    column_ = column;
}

void TextCell::setAccessiblePlace(AccessiblePlace place) {
    if (place == accessiblePlace_) return;
    accessiblePlace_ = std::move(place);
    if (gtk_widget_get_mapped(widget_)) {
        updateAccessibleLabel();
    } else {
        accessibleLabelStale_ = true;
    }
}

void TextCell::updateAccessibleLabel() {
    accessibleLabelStale_ = false;
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL, accessibleName_.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, accessibleDescription_.c_str(), -1);
    // A list's grid cell (the cell a screen reader moves through) is named after what it holds.
    if (GtkWidget* holder = gtk_widget_get_parent(widget_);
        holder != nullptr && gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(holder)) == GTK_ACCESSIBLE_ROLE_GRID_CELL) {
        gtk_accessible_update_property(GTK_ACCESSIBLE(holder), GTK_ACCESSIBLE_PROPERTY_LABEL, accessibleName_.c_str(),
                                       GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, accessibleDescription_.c_str(), -1);
        tellPlace(holder);
    }
    tellPlace(widget_);
}

// The row and column indices, on the cell and on the grid cell holding it (a screen reader may ask
// either).
void TextCell::tellPlace(GtkWidget* widget) const {
    const AccessiblePlace& place = accessiblePlace_;
    if (place.rowIndex <= 0) return;
    gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_ROW_INDEX, place.rowIndex,
                                   GTK_ACCESSIBLE_RELATION_ROW_INDEX_TEXT, place.rowText.c_str(),
                                   GTK_ACCESSIBLE_RELATION_COL_INDEX, place.columnIndex,
                                   GTK_ACCESSIBLE_RELATION_COL_INDEX_TEXT, place.columnText.c_str(), -1);
}

PangoLayout* TextCell::layout() {
    const int width = std::max(0, gtk_widget_get_width(widget_) - 2 * inset);
    if (layout_ != nullptr && width == layoutWidth_) return layout_;
    if (layout_ == nullptr) {
        layout_ = gtk_widget_create_pango_layout(widget_, nullptr);
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
        pango_layout_set_attributes(layout_, attributes_);
        pango_layout_set_text(layout_, text_.data(), static_cast<int>(text_.size()));
    }
    pango_layout_set_width(layout_, width * PANGO_SCALE);
    layoutWidth_ = width;
    return layout_;
}

}  // namespace ruvel
