// The table is a GtkColumnView over a multiple-selection model with one item per shown row; each
// column has its own factory whose bind step asks viewFor for the cell of that column and row,
// so cells are reused by the list's recycling under the one identifier "cell". Row stripes come
// from the row's position, not from the widget order, which the list recycles while scrolling.
//
// The list keeps a row widget for each of up to 200 items whatever the height of the window, and
// each row a cell for each shown column: which columns are shown follows the horizontal scroll
// position (updateShownColumns), with spacer columns standing in for the hidden ones. The spacers
// sit right after the row-number column and at the end; the column widths, the spacers' widths
// and the shown range must change together so that no shown column ever moves.

#include "preview_table_view.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruvel/export.hpp"

namespace ruvel {
namespace {

constexpr int rowHeight = 20;
constexpr int footerHeight = 28;
constexpr int footerMargin = 12;
constexpr double cellFontSize = 12;
constexpr double smallFontSize = 11;
constexpr int semiboldWeight = 600;
constexpr int mediumWeight = 500;
constexpr int widthCap = 300;
constexpr int widthFloor = 44;
constexpr std::size_t measuredRows = 200;
constexpr const char* identifierKey = "ruvel-column-identifier";
constexpr const char* stripeClass = "ruvel-stripe";
// The width assumed for the visible part of the table before the window is laid out: the
// preview's preferred width. A wider window gets its further columns right after its first frame.
constexpr double assumedViewWidth = 800;
// Left and Right scroll by this part of the visible width (at least two rows' height).
constexpr double sidewaysStep = 0.1;
// Columns this far outside the visible part, in widths of it, are still shown.
constexpr double shownMargin = 0.25;

// Rows exactly 20 high, cells without padding, stripes on odd rows, dimmed texts.
constexpr const char* styleSheet = R"css(
.ruvel-preview columnview > listview > row { min-height: 20px; padding: 0; margin: 0; border: none; }
.ruvel-preview columnview > listview > row > cell { min-height: 20px; padding: 0; margin: 0; }
.ruvel-preview columnview > listview > row.ruvel-stripe:not(:selected) { background-color: alpha(currentColor, 0.05); }
.ruvel-preview scrolledwindow > undershoot, .ruvel-preview scrolledwindow > overshoot { background: none; box-shadow: none; }
.ruvel-preview .ruvel-secondary { opacity: 0.55; }
)css";

void installStyleSheet(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (display == nullptr || g_object_get_data(G_OBJECT(display), "ruvel-preview-style") != nullptr) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, styleSheet, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), "ruvel-preview-style", provider, g_object_unref);
}

// The family of the desktop's interface font ("Cantarell 11" gives Cantarell).
std::string interfaceFamily() {
    std::string family = "Sans";
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return family;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-font-name", &name, nullptr);
    if (name != nullptr) {
        PangoFontDescription* description = pango_font_description_from_string(name);
        if (const char* f = pango_font_description_get_family(description); f != nullptr && *f != '\0') family = f;
        pango_font_description_free(description);
        g_free(name);
    }
    return family;
}

int decimalDigits(std::size_t count) {
    int digits = 1;
    while (count >= 10) {
        count /= 10;
        ++digits;
    }
    return digits;
}

void setAlignment(GtkLabel* label, bool trailing) { gtk_label_set_xalign(label, trailing ? 1.0F : 0.0F); }

// The footer band: `footer` keeps its natural width unless `detail` would be cut below its
// minimum, so the detail line is the one that gives way; both fill the band's height.
void measureBand(GtkWidget* band, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
    *minimum = *natural = 0;
    *minimumBaseline = *naturalBaseline = -1;
    bool first = true;
    for (GtkWidget* child = gtk_widget_get_first_child(band); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        int childMinimum = 0;
        int childNatural = 0;
        gtk_widget_measure(child, orientation, orientation == GTK_ORIENTATION_VERTICAL ? -1 : forSize, &childMinimum,
                           &childNatural, nullptr, nullptr);
        if (orientation == GTK_ORIENTATION_HORIZONTAL) {
            const int gap = first ? 0 : footerMargin;
            *minimum += childMinimum + gap;
            *natural += childNatural + gap;
        } else {
            *minimum = std::max(*minimum, childMinimum);
            *natural = std::max(*natural, childNatural);
        }
        first = false;
    }
}

void allocateBand(GtkWidget* band, int width, int height, int baseline) {
    GtkWidget* footer = gtk_widget_get_first_child(band);
    GtkWidget* detail = footer != nullptr ? gtk_widget_get_next_sibling(footer) : nullptr;
    if (footer == nullptr || detail == nullptr) return;
    int footerMinimum = 0;
    int footerNatural = 0;
    int detailMinimum = 0;
    int detailNatural = 0;
    gtk_widget_measure(footer, GTK_ORIENTATION_HORIZONTAL, -1, &footerMinimum, &footerNatural, nullptr, nullptr);
    gtk_widget_measure(detail, GTK_ORIENTATION_HORIZONTAL, -1, &detailMinimum, &detailNatural, nullptr, nullptr);
    const int footerWidth = std::max(footerMinimum, std::min(footerNatural, width - footerMargin - detailMinimum));
    const int detailWidth = std::max(detailMinimum, width - footerWidth - footerMargin);
    gtk_widget_allocate(footer, footerWidth, height, baseline, nullptr);
    graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(width - detailWidth), 0.0F);
    gtk_widget_allocate(detail, detailWidth, height, baseline, gsk_transform_translate(nullptr, &origin));
}

GtkLabel* makeFooterLabel(const PreviewFont& font, bool trailing) {
    GtkLabel* label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_attributes(label, font.attributes());
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(label, TRUE);
    setAlignment(label, trailing);
    gtk_widget_add_css_class(GTK_WIDGET(label), "ruvel-secondary");
    return label;
}

// Gives the table `rows` items (their content is unused: cells read the snapshot by position).
void setModel(GtkColumnView* table, std::size_t rows) {
    GtkStringList* items = gtk_string_list_new(nullptr);
    std::vector<const char*> texts(rows, "");
    texts.push_back(nullptr);
    gtk_string_list_splice(items, 0, 0, texts.data());
    GtkSelectionModel* selection = GTK_SELECTION_MODEL(gtk_multi_selection_new(G_LIST_MODEL(items)));
    gtk_column_view_set_model(table, selection);
    g_object_unref(selection);
}

struct ColumnBinding {
    PreviewTableView* view;
    std::string identifier;
};

void setUpCell(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    gtk_list_item_set_child(item, TextCell::make(PreviewTableView::cellID)->widget());
}

void bindCell(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
    const auto* binding = static_cast<const ColumnBinding*>(data);
    const auto position = gtk_list_item_get_position(item);
    GtkWidget* child = gtk_list_item_get_child(item);
    TextCell* reusable = TextCell::from(child);
    TextCell* cell = position <= static_cast<guint>(G_MAXINT)
                         ? binding->view->viewFor(binding->identifier, static_cast<int>(position), reusable)
                         : nullptr;
    if (cell != nullptr && cell != reusable) gtk_list_item_set_child(item, cell->widget());
    if (cell == nullptr && child != nullptr) gtk_widget_set_visible(child, FALSE);
    if (cell == nullptr) return;
    gtk_widget_set_visible(cell->widget(), TRUE);
    // The row widget holds the column cell that holds this one.
    GtkWidget* columnCell = gtk_widget_get_parent(cell->widget());
    GtkWidget* row = columnCell != nullptr ? gtk_widget_get_parent(columnCell) : nullptr;
    if (row != nullptr) {
        if (position % 2 == 1) {
            gtk_widget_add_css_class(row, stripeClass);
        } else {
            gtk_widget_remove_css_class(row, stripeClass);
        }
    }
}

// Widths of texts in one font as a label draws them on one line, with one layout for all texts and
// each short text measured once (the first rows of a column often repeat their values).
class TextWidths {
public:
    TextWidths(GtkWidget* widget, const PreviewFont& font) : layout_(gtk_widget_create_pango_layout(widget, nullptr)) {
        pango_layout_set_attributes(layout_, font.attributes());
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
    }
    ~TextWidths() { g_object_unref(layout_); }
    TextWidths(const TextWidths&) = delete;
    TextWidths& operator=(const TextWidths&) = delete;

    int operator()(const std::string& text) {
        if (text.size() > rememberedLength) return measure(text);
        const auto [found, inserted] = widths_.try_emplace(text, 0);
        if (inserted) found->second = measure(text);
        return found->second;
    }

private:
    static constexpr std::size_t rememberedLength = 64;

    int measure(const std::string& text) {
        pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        return static_cast<int>(std::ceil(static_cast<double>(logical.width) / PANGO_SCALE));
    }

    PangoLayout* layout_;
    std::unordered_map<std::string, int> widths_;
};

void freeBinding(gpointer data, GClosure*) { delete static_cast<ColumnBinding*>(data); }

// Puts the selected rows on the clipboard: the "clipboard.copy" action of the view's widget.
void copySelection(GtkWidget* widget) {
    auto* view = static_cast<PreviewTableView*>(g_object_get_data(G_OBJECT(widget), "ruvel-preview-view"));
    if (view == nullptr) return;
    const std::string text = view->selectedRowsText();
    if (text.empty()) return;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), text.c_str());
}

}  // namespace

PreviewFont PreviewFont::system(double pixelSize, int weight, bool tabularDigits) {
    PreviewFont font;
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, interfaceFamily().c_str());
    pango_font_description_set_absolute_size(description, pixelSize * PANGO_SCALE);
    pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
    font.description_ = std::shared_ptr<PangoFontDescription>(description, pango_font_description_free);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_font_desc_new(description));
    if (tabularDigits) pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
    font.attributes_ = std::shared_ptr<PangoAttrList>(attributes, pango_attr_list_unref);
    font.tabularDigits_ = tabularDigits;
    return font;
}

std::shared_ptr<PreviewTableView> PreviewTableView::make() {
    std::shared_ptr<PreviewTableView> view(new PreviewTableView());
    view->setUp();
    return view;
}

PreviewTableView::~PreviewTableView() {
    // The widget may outlive this object inside a window: leave it without columns that call back.
    removeColumns();
    g_signal_handlers_disconnect_by_data(horizontalAdjustment(), this);
    if (shownColumnsUpdate_ != 0) g_source_remove(shownColumnsUpdate_);
    g_object_set_data(G_OBJECT(widget_), "ruvel-preview-view", nullptr);
    g_object_unref(widget_);
}

void PreviewTableView::setUp() {
    font = PreviewFont::system(cellFontSize);
    digitFont = PreviewFont::system(cellFontSize, 400, true);
    rowNumberFont = PreviewFont::system(smallFontSize, 400, true);

    widget_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(widget_);
    gtk_widget_add_css_class(widget_, "ruvel-preview");
    gtk_widget_set_hexpand(widget_, TRUE);
    gtk_widget_set_vexpand(widget_, TRUE);
    installStyleSheet(widget_);

    tableView = GTK_COLUMN_VIEW(gtk_column_view_new(nullptr));
    gtk_column_view_set_show_column_separators(tableView, TRUE);
    gtk_column_view_set_show_row_separators(tableView, FALSE);
    gtk_column_view_set_reorderable(tableView, FALSE);
    setModel(tableView, 0);
    gtk_accessible_update_property(GTK_ACCESSIBLE(tableView), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "Preview of the first rows", -1);

    scrollView = GTK_SCROLLED_WINDOW(gtk_scrolled_window_new());
    gtk_scrolled_window_set_policy(scrollView, GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_has_frame(scrollView, FALSE);
    gtk_scrolled_window_set_child(scrollView, GTK_WIDGET(tableView));
    gtk_widget_set_vexpand(GTK_WIDGET(scrollView), TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(scrollView), TRUE);
    gtk_box_append(GTK_BOX(widget_), GTK_WIDGET(scrollView));
    // The scroll view hands its adjustments to the table, which scrolls its columns itself.
    // Scrolling shows columns at once; a new width (set while the table is being laid out) is
    // followed right after.
    auto follow = +[](GtkAdjustment*, PreviewTableView* view) { view->updateShownColumns(); };
    g_signal_connect(horizontalAdjustment(), "value-changed", G_CALLBACK(follow), this);
    auto resized = +[](GtkAdjustment*, PreviewTableView* view) {
        if (view->shownColumnsUpdate_ != 0) return;
        view->shownColumnsUpdate_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer data) -> gboolean {
            auto* v = static_cast<PreviewTableView*>(data);
            v->shownColumnsUpdate_ = 0;
            v->updateShownColumns();
            return G_SOURCE_REMOVE;
        }, view, nullptr);
    };
    g_signal_connect(horizontalAdjustment(), "changed", G_CALLBACK(resized), this);

    gtk_box_append(GTK_BOX(widget_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    GtkWidget* band = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(band, gtk_custom_layout_new(nullptr, measureBand, allocateBand));
    gtk_widget_set_size_request(band, -1, footerHeight);
    gtk_widget_set_margin_start(band, footerMargin);
    gtk_widget_set_margin_end(band, footerMargin);
    gtk_widget_add_css_class(band, "ruvel-footer");
    footer = makeFooterLabel(PreviewFont::system(smallFontSize, mediumWeight), false);
    detail = makeFooterLabel(PreviewFont::system(smallFontSize), true);
    gtk_widget_set_parent(GTK_WIDGET(footer), band);
    gtk_widget_set_parent(GTK_WIDGET(detail), band);
    gtk_box_append(GTK_BOX(widget_), band);

    // Left and Right scroll the table sideways. They are taken before the list sees them: it would
    // take them as moves across its rows, which do nothing in a list of rows.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) -> gboolean {
                         const auto modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
                         const bool left = key == GDK_KEY_Left || key == GDK_KEY_KP_Left;
                         const bool right = key == GDK_KEY_Right || key == GDK_KEY_KP_Right;
                         if (modifiers != 0 || (!left && !right)) return FALSE;
                         static_cast<PreviewTableView*>(data)->scrollSideways(left ? -1 : 1);
                         return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(widget_, keys);

    // Ctrl+C in the host reaches the view as the usual clipboard action.
    g_object_set_data(G_OBJECT(widget_), "ruvel-preview-view", this);
    auto* actions = g_simple_action_group_new();
    GSimpleAction* copy = g_simple_action_new("copy", nullptr);
    g_signal_connect_swapped(copy, "activate", G_CALLBACK(copySelection), widget_);
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(copy));
    g_object_unref(copy);
    gtk_widget_insert_action_group(widget_, "clipboard", G_ACTION_GROUP(actions));
    g_object_unref(actions);
}

void PreviewTableView::scrollSideways(int steps) {
    GtkAdjustment* adjustment = horizontalAdjustment();
    if (adjustment == nullptr) return;
    const double step = std::max(gtk_adjustment_get_page_size(adjustment) * sidewaysStep, 2.0 * rowHeight);
    // set_value keeps the value within the scroll range.
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + steps * step);
}

void PreviewTableView::removeColumns() {
    GListModel* columns = gtk_column_view_get_columns(tableView);
    while (g_list_model_get_n_items(columns) > 0) {
        auto* column = static_cast<GtkColumnViewColumn*>(g_list_model_get_item(columns, 0));
        g_signal_handlers_disconnect_by_data(column, this);
        gtk_column_view_remove_column(tableView, column);
        g_object_unref(column);
    }
    rowNumberColumn_ = nullptr;
    dataColumns_.clear();
    leadingSpacer_ = nullptr;
    trailingSpacer_ = nullptr;
}

GtkAdjustment* PreviewTableView::horizontalAdjustment() const {
    return gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(tableView));
}

GtkColumnViewColumn* PreviewTableView::setSpacer(GtkColumnViewColumn* spacer, int width, unsigned position) {
    if (width <= 0) {
        if (spacer != nullptr) gtk_column_view_remove_column(tableView, spacer);
        return nullptr;
    }
    if (spacer == nullptr) {
        spacer = gtk_column_view_column_new(nullptr, nullptr);
        gtk_column_view_column_set_resizable(spacer, FALSE);
        gtk_column_view_column_set_expand(spacer, FALSE);
        gtk_column_view_column_set_fixed_width(spacer, width);
        gtk_column_view_insert_column(tableView, position, spacer);
        g_object_unref(spacer);
    } else {
        gtk_column_view_column_set_fixed_width(spacer, width);
    }
    return spacer;
}

void PreviewTableView::updateShownColumns() {
    if (rowNumberColumn_ == nullptr || dataColumns_.empty()) return;
    GtkAdjustment* adjustment = horizontalAdjustment();
    const bool laidOut = adjustment != nullptr && gtk_adjustment_get_page_size(adjustment) > 0;
    const double page = laidOut ? gtk_adjustment_get_page_size(adjustment) : 0;
    const double offset = laidOut ? gtk_adjustment_get_value(adjustment) : 0;
    const double from = offset - page * shownMargin;
    const double to = laidOut ? offset + page * (1 + shownMargin) : assumedViewWidth;

    // The shown range [first, end) and the widths of the hidden columns before and after it.
    std::size_t first = dataColumns_.size();
    std::size_t end = 0;
    std::vector<int> widths(dataColumns_.size());
    double x = std::max(0, gtk_column_view_column_get_fixed_width(rowNumberColumn_));
    for (std::size_t i = 0; i < dataColumns_.size(); ++i) {
        widths[i] = std::max(0, gtk_column_view_column_get_fixed_width(dataColumns_[i]));
        if (x + widths[i] > from && x < to) {
            first = std::min(first, i);
            end = i + 1;
        }
        x += widths[i];
    }
    if (first >= end) first = end = 0;
    int before = 0;
    int after = 0;
    for (std::size_t i = 0; i < dataColumns_.size(); ++i) {
        const bool shown = i >= first && i < end;
        if (i < first) before += widths[i];
        if (i >= end) after += widths[i];
        if (static_cast<bool>(gtk_column_view_column_get_visible(dataColumns_[i])) != shown) {
            gtk_column_view_column_set_visible(dataColumns_[i], shown);
        }
    }
    leadingSpacer_ = setSpacer(leadingSpacer_, before, 1);
    GListModel* columns = gtk_column_view_get_columns(tableView);
    trailingSpacer_ = setSpacer(trailingSpacer_, after, g_list_model_get_n_items(columns));
}

GtkColumnViewColumn* PreviewTableView::addColumn(const std::string& identifier, const std::string& title, int width,
                                                 bool resizable) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(setUpCell), nullptr);
    g_signal_connect_data(factory, "bind", G_CALLBACK(bindCell), new ColumnBinding{this, identifier}, freeBinding,
                          GConnectFlags{});
    GtkColumnViewColumn* column = gtk_column_view_column_new(title.c_str(), factory);
    g_object_set_data_full(G_OBJECT(column), identifierKey, g_strdup(identifier.c_str()), g_free);
    gtk_column_view_column_set_fixed_width(column, width);
    gtk_column_view_column_set_resizable(column, resizable);
    gtk_column_view_column_set_expand(column, FALSE);
    // Shown by updateShownColumns once all columns are in.
    gtk_column_view_column_set_visible(column, FALSE);
    gtk_column_view_append_column(tableView, column);
    g_object_unref(column);
    return column;
}

void PreviewTableView::show(PreviewSnapshot shown) {
    snapshot = std::move(shown);
    const PreviewSnapshot& s = *snapshot;
    // No rows while columns come and go, so that no cells are made for the old rows.
    setModel(tableView, 0);
    removeColumns();

    const int digits = std::max(decimalDigits(s.rows.size()), 3);
    const int rowNumberWidth = TextWidths(widget_, rowNumberFont)(std::string(static_cast<std::size_t>(digits), '8')) + 18;
    rowNumberColumn_ = addColumn(std::string(rowNumberID), "", rowNumberWidth, false);
    gtk_column_view_column_set_visible(rowNumberColumn_, TRUE);

    const PreviewFont headerFont = PreviewFont::system(smallFontSize, semiboldWeight);
    TextWidths headerWidth(widget_, headerFont);
    TextWidths cellWidth(widget_, font);
    TextWidths digitCellWidth(widget_, digitFont);
    for (std::size_t i = 0; i < s.columnNames.size(); ++i) {
        const ColumnKind kind = i < s.kinds.size() ? s.kinds[i] : ColumnKind::text;
        TextWidths& measure = kind.prefersTabularDigits() ? digitCellWidth : cellWidth;
        double width = headerWidth(s.columnNames[i]) + 26;
        for (std::size_t r = 0; r < std::min(s.rows.size(), measuredRows) && width < widthCap; ++r) {
            const auto& row = s.rows[r];
            const std::string_view text = i < row.size() ? std::string_view(row[i]) : std::string_view();
            width = std::max<double>(width, measure(CellText::display(text)) + 14);
        }
        const int columnWidth = std::clamp(static_cast<int>(std::ceil(width)), widthFloor, widthCap);
        GtkColumnViewColumn* column = addColumn("c" + std::to_string(i), s.columnNames[i], columnWidth, true);
        dataColumns_.push_back(column);
        // A column resized by hand moves those after it.
        g_signal_connect_swapped(column, "notify::fixed-width", G_CALLBACK(+[](PreviewTableView* view) {
                                     view->updateShownColumns();
                                 }),
                                 this);

        if (GtkWidget* header = headerOf(column)) {
            gtk_widget_set_tooltip_text(header, s.columnNames[i].c_str());
            for (GtkWidget* w = header; w != nullptr; w = gtk_widget_get_first_child(w)) {
                if (!GTK_IS_LABEL(w)) continue;
                GtkLabel* title = GTK_LABEL(w);
                gtk_label_set_attributes(title, headerFont.attributes());
                gtk_label_set_ellipsize(title, PANGO_ELLIPSIZE_END);
                gtk_label_set_single_line_mode(title, TRUE);
                gtk_widget_set_hexpand(w, TRUE);
                setAlignment(title, kind.prefersTrailingAlignment());
                break;
            }
        }
    }

    updateShownColumns();
    setModel(tableView, s.rows.size());

    const std::string summary = s.summary();
    gtk_label_set_text(footer, summary.c_str());
    gtk_label_set_text(detail, s.detail().c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL, summary.c_str(), -1);
}

int PreviewTableView::numberOfRows() const {
    if (!snapshot) return 0;
    return static_cast<int>(std::min<std::size_t>(snapshot->rows.size(), G_MAXINT));
}

TextCell* PreviewTableView::viewFor(std::string_view columnIdentifier, int row, TextCell* reusable) {
    if (columnIdentifier.empty() || !snapshot || row < 0 || row >= numberOfRows()) return nullptr;
    const PreviewSnapshot& s = *snapshot;
    const bool isRowNumber = columnIdentifier == rowNumberID;
    std::size_t index = 0;
    if (!isRowNumber) {
        const std::string_view digits = columnIdentifier.substr(1);
        if (digits.empty()) return nullptr;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (error != std::errc() || end != digits.data() + digits.size() || index >= s.columnNames.size()) {
            return nullptr;
        }
    }
    TextCell* cell = reusable != nullptr && reusable->identifier() == cellID ? reusable : TextCell::make(cellID);
    if (isRowNumber) {
        cell->setText(std::to_string(row + 1));
        cell->setAttributes(rowNumberFont.attributes());
        cell->setXAlign(1);
        cell->setDimmed(true);
        return cell;
    }
    const ColumnKind kind = index < s.kinds.size() ? s.kinds[index] : ColumnKind::text;
    const auto& fields = s.rows[static_cast<std::size_t>(row)];
    cell->setText(index < fields.size() ? CellText::display(fields[index]) : std::string());
    cell->setAttributes((kind.prefersTabularDigits() ? digitFont : font).attributes());
    cell->setXAlign(kind.prefersTrailingAlignment() ? 1 : 0);
    cell->setDimmed(false);
    return cell;
}

std::string PreviewTableView::columnIdentifier(GtkColumnViewColumn* column) {
    const auto* identifier = static_cast<const char*>(g_object_get_data(G_OBJECT(column), identifierKey));
    return identifier != nullptr ? identifier : "";
}

GtkWidget* PreviewTableView::headerOf(GtkColumnViewColumn* column) const {
    // The column view's first child is its header row, whose children are the column titles in
    // column order; columns cannot be reordered here, nor hidden.
    GtkWidget* header = gtk_widget_get_first_child(GTK_WIDGET(tableView));
    while (header != nullptr && std::string_view(gtk_widget_get_css_name(header)) != "header") {
        header = gtk_widget_get_next_sibling(header);
    }
    if (header == nullptr) return nullptr;
    GListModel* columns = gtk_column_view_get_columns(tableView);
    GtkWidget* title = gtk_widget_get_first_child(header);
    for (guint i = 0; i < g_list_model_get_n_items(columns) && title != nullptr; ++i) {
        auto* candidate = static_cast<GtkColumnViewColumn*>(g_list_model_get_item(columns, i));
        g_object_unref(candidate);
        if (candidate == column) return title;
        title = gtk_widget_get_next_sibling(title);
    }
    return nullptr;
}

std::string PreviewTableView::selectedRowsText() const {
    if (!snapshot) return {};
    GtkSelectionModel* model = gtk_column_view_get_model(tableView);
    GtkBitset* selected = gtk_selection_model_get_selection(model);
    std::string text;
    GtkBitsetIter iterator;
    guint position = 0;
    for (bool more = gtk_bitset_iter_init_first(&iterator, selected, &position); more;
         more = gtk_bitset_iter_next(&iterator, &position)) {
        if (position >= snapshot->rows.size()) break;
        // The fields as they are, cut or padded to the columns; those holding a tab, a line break
        // or a quote are quoted, so a spreadsheet pastes them back into one cell each.
        std::vector<std::string> fields = snapshot->rows[position];
        fields.resize(snapshot->columnNames.size());
        text += TableWriter::delimited(fields, '\t');
        text += '\n';
    }
    gtk_bitset_unref(selected);
    return text;
}

}  // namespace ruvel
