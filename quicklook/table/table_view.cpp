// The column view is over a multiple selection of a RowModel. Each column has its own factory
// whose binding holds the column's index; binding a cell reads its row item's fields (read once
// per row item) and configures the cell. Stripes come from the row's position, not from the
// widget order, which the list recycles while scrolling.
//
// Which columns are shown follows the horizontal scroll position (updateShownColumns), with spacer
// columns standing in for the hidden ones. The spacers sit right after the row-number column and
// at the end; the column widths, the spacers' widths and the shown range must
// change together so that no shown column ever moves.

#include "table_view.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <unordered_map>

#include "ruvel/export.hpp"
#include "ruvel/preview.hpp"

namespace ruvel {
namespace {

constexpr double cellFontSize = 12;
constexpr double smallFontSize = 11;
constexpr int semiboldWeight = 600;
constexpr const char* identifierKey = "ruvel-column-identifier";
constexpr const char* styleKey = "ruvel-table-style";
// The width assumed for the visible part of the table before the window is laid out (the quick
// preview's preferred width). A wider window gets its further columns right after its first frame.
constexpr double assumedViewWidth = 800;
// Left and Right scroll by this part of the visible width (at least two rows' height).
constexpr double sidewaysStep = 0.1;
// Columns this far outside the visible part, in widths of it, are still shown.
constexpr double shownMargin = 0.25;
// The room a header's sort arrow takes beside its title.
constexpr int sortArrowWidth = 20;

// Rows exactly 20 high and cells without padding (the cells draw the stripes).
constexpr const char* styleSheet = R"css(
.ruvel-table columnview > listview > row { min-height: 20px; padding: 0; margin: 0; border: none; }
.ruvel-table columnview > listview > row > cell { min-height: 20px; padding: 0; margin: 0; }
.ruvel-table > undershoot, .ruvel-table > overshoot { background: none; box-shadow: none; }
)css";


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

int decimalDigits(std::int64_t count) {
    int digits = 1;
    while (count >= 10) {
        count /= 10;
        ++digits;
    }
    return digits;
}

// Widths of texts in one font as a label draws them on one line, with one layout for all texts and
// each short text measured once (the first rows of a column often repeat their values).
class TextWidths {
public:
    TextWidths(GtkWidget* widget, const TableFont& font) : layout_(gtk_widget_create_pango_layout(widget, nullptr)) {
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

struct ColumnBinding {
    TableView* view;
    long column;
};

void freeBinding(gpointer data, GClosure*) { delete static_cast<ColumnBinding*>(data); }

void selectionFollowed(GtkListItem* item, GParamSpec*, gpointer) {
    if (TextCell* cell = TextCell::from(gtk_list_item_get_child(item))) {
        cell->setSelected(gtk_list_item_get_selected(item));
    }
}

void setUpCell(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    gtk_list_item_set_child(item, TextCell::make("cell")->widget());
    g_signal_connect(item, "notify::selected", G_CALLBACK(selectionFollowed), nullptr);
}

}  // namespace

// What the factories' handlers reach of the view.
struct TableViewAccess {
    static void bind(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
        const auto* binding = static_cast<const ColumnBinding*>(data);
        TextCell* cell = TextCell::from(gtk_list_item_get_child(item));
        auto* row = static_cast<RuvelRow*>(gtk_list_item_get_item(item));
        if (cell == nullptr || row == nullptr) return;
        cell->setPlace(RowModel::position(row), binding->column);
        binding->view->configure(*cell, binding->column, RowModel::field(row, binding->column), RowModel::number(row),
                                 RowModel::position(row));
        cell->setSelected(gtk_list_item_get_selected(item));
        binding->view->bound(*cell);
    }

    static void unbind(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
        const auto* binding = static_cast<const ColumnBinding*>(data);
        if (TextCell* cell = TextCell::from(gtk_list_item_get_child(item))) binding->view->unbound(*cell);
    }
};

namespace {

// Which column's sorter the column view's sorter asked first, as the probe below finds it.
thread_local long probedColumn = -1;

int probeCompare(gconstpointer, gconstpointer, gpointer data) {
    probedColumn = GPOINTER_TO_INT(data);
    return GTK_ORDERING_SMALLER;
}

}  // namespace

void installStyleSheetOnce(GtkWidget* widget, const char* key, const char* css) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (display == nullptr || g_object_get_data(G_OBJECT(display), key) != nullptr) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), key, provider, g_object_unref);
}

TableFont TableFont::system(double pixelSize, int weight, bool tabularDigits) {
    TableFont font;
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

std::shared_ptr<TableView> TableView::make(std::string_view accessibleLabel) {
    std::shared_ptr<TableView> view(new TableView());
    view->setUp(accessibleLabel);
    return view;
}

TableView::~TableView() {
    if (focusUpdate_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(columnView), focusUpdate_);
    if (focusRoot_ != nullptr) {
        g_signal_handlers_disconnect_by_data(focusRoot_, this);
        g_object_remove_weak_pointer(G_OBJECT(focusRoot_), reinterpret_cast<gpointer*>(&focusRoot_));
    }
    g_signal_handlers_disconnect_by_data(columnView, this);
    g_signal_handlers_disconnect_by_data(selection_, this);
    // The widgets may outlive this object inside a window: leave them without columns that call back.
    g_signal_handlers_disconnect_by_data(gtk_column_view_get_sorter(columnView), this);
    sortHandler_ = nullptr;
    removeColumns();
    g_signal_handlers_disconnect_by_data(horizontalAdjustment(), this);
    if (shownColumnsUpdate_ != 0) g_source_remove(shownColumnsUpdate_);
    g_object_unref(rows_);
    g_object_unref(scrollWidget_);
    if (outer_ != nullptr) g_object_unref(outer_);
    boundCells_.clear();
}

GtkWidget* TableView::widget() const { return outer_ != nullptr ? outer_ : scrollWidget_; }

// The row numbers' view scrolls with the table's vertical adjustment (it has no scroll bar of its
// own); both lists hold rows of one height under headers of one height, so they stay level.
void TableView::pinRowNumbers() {
    if (outer_ != nullptr) return;
    numbersView_ = GTK_COLUMN_VIEW(gtk_column_view_new(GTK_SELECTION_MODEL(g_object_ref(selection_))));
    gtk_column_view_set_show_column_separators(numbersView_, FALSE);
    gtk_column_view_set_show_row_separators(numbersView_, FALSE);
    gtk_column_view_set_reorderable(numbersView_, FALSE);
    gtk_widget_set_focusable(GTK_WIDGET(numbersView_), FALSE);
    // Nor its rows: the keys are the table's, whose rows a click on a number gives the focus.
    gtk_widget_set_can_focus(GTK_WIDGET(numbersView_), FALSE);
    addCellClicks(GTK_WIDGET(numbersView_));
    gtk_accessible_update_property(GTK_ACCESSIBLE(numbersView_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Row numbers", -1);
    GtkWidget* numbers = gtk_scrolled_window_new();
    gtk_widget_add_css_class(numbers, "ruvel-table");
    gtk_widget_add_css_class(numbers, "ruvel-row-numbers");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(numbers), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(numbers), FALSE);
    gtk_scrolled_window_set_vadjustment(GTK_SCROLLED_WINDOW(numbers), gtk_scrolled_window_get_vadjustment(scrollView));
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(numbers), GTK_WIDGET(numbersView_));
    gtk_widget_set_vexpand(numbers, TRUE);
    outer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_ref_sink(outer_);
    gtk_box_append(GTK_BOX(outer_), numbers);
    gtk_box_append(GTK_BOX(outer_), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_box_append(GTK_BOX(outer_), scrollWidget_);
}

GtkSelectionModel* TableView::selection() const { return selection_; }

void TableView::setUp(std::string_view accessibleLabel) {
    font = TableFont::system(cellFontSize);
    digitFont = TableFont::system(cellFontSize, 400, true);
    rowNumberFont = TableFont::system(smallFontSize, 400, true);
    headerFont = TableFont::system(smallFontSize, semiboldWeight);

    rows_ = RowModel::make();
    selection_ = GTK_SELECTION_MODEL(gtk_multi_selection_new(G_LIST_MODEL(g_object_ref(rows_))));
    columnView = GTK_COLUMN_VIEW(gtk_column_view_new(selection_));
    gtk_column_view_set_show_column_separators(columnView, TRUE);
    gtk_column_view_set_show_row_separators(columnView, FALSE);
    gtk_column_view_set_reorderable(columnView, FALSE);
    const std::string label(accessibleLabel);
    gtk_accessible_update_property(GTK_ACCESSIBLE(columnView), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);

    scrollView = GTK_SCROLLED_WINDOW(gtk_scrolled_window_new());
    scrollWidget_ = GTK_WIDGET(scrollView);
    g_object_ref_sink(scrollWidget_);
    gtk_widget_add_css_class(scrollWidget_, "ruvel-table");
    gtk_scrolled_window_set_policy(scrollView, GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_has_frame(scrollView, FALSE);
    gtk_scrolled_window_set_child(scrollView, GTK_WIDGET(columnView));
    gtk_widget_set_vexpand(scrollWidget_, TRUE);
    gtk_widget_set_hexpand(scrollWidget_, TRUE);
    installStyleSheetOnce(scrollWidget_, styleKey, styleSheet);

    // The scroll view hands its adjustments to the table, which scrolls its columns itself.
    // Scrolling shows columns at once; a new width (set while the table is being laid out) is
    // followed right after.
    auto follow = +[](GtkAdjustment*, TableView* view) { view->updateShownColumns(); };
    g_signal_connect(horizontalAdjustment(), "value-changed", G_CALLBACK(follow), this);
    auto resized = +[](GtkAdjustment*, TableView* view) {
        if (view->shownColumnsUpdate_ != 0) return;
        view->shownColumnsUpdate_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer data) -> gboolean {
            auto* v = static_cast<TableView*>(data);
            v->shownColumnsUpdate_ = 0;
            v->updateShownColumns();
            return G_SOURCE_REMOVE;
        }, view, nullptr);
    };
    g_signal_connect(horizontalAdjustment(), "changed", G_CALLBACK(resized), this);
    g_signal_connect_swapped(gtk_column_view_get_sorter(columnView), "changed", G_CALLBACK(+[](TableView* view) {
                                 view->sortersChanged();
                             }),
                             this);
    setUpKeys();
}

GtkAdjustment* TableView::horizontalAdjustment() const {
    return gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(columnView));
}

GtkAdjustment* TableView::verticalAdjustment() const {
    return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(columnView));
}

void TableView::scrollSideways(int steps) {
    GtkAdjustment* adjustment = horizontalAdjustment();
    if (adjustment == nullptr) return;
    const double step = std::max(gtk_adjustment_get_page_size(adjustment) * sidewaysStep, 2.0 * rowHeight);
    // set_value keeps the value within the scroll range.
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + steps * step);
}

void TableView::goToRow(std::int64_t position) {
    const std::int64_t count = rowCount();
    if (count <= 0) return;
    position = std::clamp<std::int64_t>(position, 0, count - 1);
    GtkAdjustment* adjustment = verticalAdjustment();
    if (adjustment != nullptr) {
        const double top = static_cast<double>(position) * rowHeight;
        const double value = gtk_adjustment_get_value(adjustment);
        const double page = gtk_adjustment_get_page_size(adjustment);
        // Rows are all one height, so a row's place in the scroll range is its position's multiple.
        if (top < value || top + rowHeight > value + page) {
            gtk_adjustment_set_value(adjustment, std::max(0.0, top - rowHeight * 2.0));
        }
    }
    anchor_.reset();
    selectRows(position, position);
    cursorRow_ = position;
    updateMarks();
    focusRows();
}

GtkWidget* TableView::rowList() const {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(columnView)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (std::string_view(gtk_widget_get_css_name(child)) == "listview") return child;
    }
    return nullptr;
}

void TableView::focusRows() {
    // The column view gives the focus to its first child that takes it, which is a header once
    // headers take the focus: the list of rows is asked directly.
    GtkWidget* list = rowList();
    if (cursorRow_ >= 0 && cursorRow_ < rowCount()) {
        // The keyboard's cell (or row) takes it once its row is drawn; the list holds it meanwhile,
        // on a row of its own choosing that the keyboard's place does not follow.
        focusCursor();
        if (list != nullptr && !focusInRows()) gtk_widget_grab_focus(list);
        return;
    }
    gtk_widget_grab_focus(list != nullptr ? list : GTK_WIDGET(columnView));
}

std::int64_t TableView::firstVisibleRow() const {
    GtkAdjustment* adjustment = verticalAdjustment();
    if (adjustment == nullptr) return 0;
    return static_cast<std::int64_t>(gtk_adjustment_get_value(adjustment) / rowHeight);
}

std::int64_t TableView::visibleRows() const {
    GtkAdjustment* adjustment = verticalAdjustment();
    if (adjustment == nullptr) return 0;
    // The header row takes its part of the page.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(gtk_adjustment_get_page_size(adjustment) / rowHeight) - 1);
}

void TableView::removeColumns() {
    // A column that goes takes its sort with it: that is no sort the user asked for.
    showingSort_ = true;
    for (GtkColumnView* view : {columnView, numbersView_}) {
        if (view == nullptr) continue;
        GListModel* columns = gtk_column_view_get_columns(view);
        while (g_list_model_get_n_items(columns) > 0) {
            auto* column = static_cast<GtkColumnViewColumn*>(g_list_model_get_item(columns, 0));
            g_signal_handlers_disconnect_by_data(column, this);
            gtk_column_view_remove_column(view, column);
            g_object_unref(column);
        }
    }
    rowNumberColumn_ = nullptr;
    dataColumns_.clear();
    leadingSpacer_ = nullptr;
    trailingSpacer_ = nullptr;
    rowNumberDigits_ = 0;
    shownSort_.reset();
    showingSort_ = false;
}

GtkColumnViewColumn* TableView::setSpacer(GtkColumnViewColumn* spacer, int width, unsigned position) {
    if (width <= 0) {
        if (spacer != nullptr) gtk_column_view_remove_column(columnView, spacer);
        return nullptr;
    }
    if (spacer == nullptr) {
        spacer = gtk_column_view_column_new(nullptr, nullptr);
        gtk_column_view_column_set_resizable(spacer, FALSE);
        gtk_column_view_column_set_expand(spacer, FALSE);
        gtk_column_view_column_set_fixed_width(spacer, width);
        gtk_column_view_insert_column(columnView, position, spacer);
        g_object_unref(spacer);
    } else {
        gtk_column_view_column_set_fixed_width(spacer, width);
    }
    return spacer;
}

void TableView::updateShownColumns() {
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
    double x = numbersView_ != nullptr ? 0 : std::max(0, gtk_column_view_column_get_fixed_width(rowNumberColumn_));
    for (std::size_t i = 0; i < dataColumns_.size(); ++i) {
        widths[i] = std::max(0, gtk_column_view_column_get_fixed_width(dataColumns_[i]));
        if (x + widths[i] > from && x < to) {
            first = std::min(first, i);
            end = i + 1;
        }
        x += widths[i];
    }
    if (first >= end) first = end = 0;
    // Rows are read over the columns shown, so that the cells of columns coming into view find
    // their fields read with the row's next reading.
    if (end > first) RowModel::setColumnWindow(rows_, static_cast<std::int64_t>(first), static_cast<std::int64_t>(end - first));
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
    leadingSpacer_ = setSpacer(leadingSpacer_, before, numbersView_ != nullptr ? 0 : 1);
    GListModel* columns = gtk_column_view_get_columns(columnView);
    const guint count = g_list_model_get_n_items(columns);
    trailingSpacer_ = setSpacer(trailingSpacer_, after, count);
}

GtkColumnViewColumn* TableView::addColumn(long index, const std::string& title, int width, bool resizable) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(setUpCell), nullptr);
    g_signal_connect_data(factory, "bind", G_CALLBACK(TableViewAccess::bind), new ColumnBinding{this, index}, freeBinding,
                          GConnectFlags{});
    g_signal_connect_data(factory, "unbind", G_CALLBACK(TableViewAccess::unbind), new ColumnBinding{this, index},
                          freeBinding, GConnectFlags{});
    GtkColumnViewColumn* column = gtk_column_view_column_new(title.c_str(), factory);
    const std::string identifier = index == rowNumberColumn ? "row" : index >= 0 ? "c" + std::to_string(index) : "";
    g_object_set_data_full(G_OBJECT(column), identifierKey, g_strdup(identifier.c_str()), g_free);
    if (width > 0) gtk_column_view_column_set_fixed_width(column, width);
    gtk_column_view_column_set_resizable(column, resizable);
    gtk_column_view_column_set_expand(column, FALSE);
    // Data columns are shown by updateShownColumns once all columns are in.
    gtk_column_view_column_set_visible(column, index < 0);
    gtk_column_view_append_column(index == rowNumberColumn && numbersView_ != nullptr ? numbersView_ : columnView, column);
    g_object_unref(column);
    return column;
}

void TableView::setColumns(const std::vector<std::string>& names, const std::vector<ColumnKind>& kinds,
                           const std::vector<std::vector<std::string>>& sample) {
    // No rows while columns come and go, so that no cells are made for the old rows.
    RowModel::reset(rows_, 0, {});
    removeColumns();
    cursorRow_ = -1;
    cursorColumn_.reset();
    anchor_.reset();
    names_ = names;
    kinds_ = kinds;
    kinds_.resize(names_.size(), ColumnKind::text);
    titles_.clear();
    accessibleSort_.reset();

    rowNumberColumn_ = addColumn(rowNumberColumn, "", 0, false);
    fitRowNumbers(1);

    for (std::size_t i = 0; i < names_.size(); ++i) {
        const ColumnKind kind = kinds_[i];
        // A name is shown as a cell is: cut when very long (a name of megabytes is never measured
        // or laid out whole), line breaks and invisible controls made visible.
        const std::string title = CellText::display(names_[i]);
        titles_.push_back(title.empty() ? "Column " + std::to_string(i + 1) : title);
        const int columnWidth = measuredWidth(i, sample);
        GtkColumnViewColumn* column = addColumn(static_cast<long>(i), title, columnWidth, true);
        dataColumns_.push_back(column);
        // A column resized by hand moves those after it.
        g_signal_connect_swapped(column, "notify::fixed-width", G_CALLBACK(+[](TableView* view) {
                                     view->updateShownColumns();
                                 }),
                                 this);
        if (headerMenu_) {
            if (GMenuModel* menu = headerMenu_(i)) {
                gtk_column_view_column_set_header_menu(column, menu);
                g_object_unref(menu);
            }
        }
        if (sortHandler_) {
            GtkSorter* sorter = GTK_SORTER(gtk_custom_sorter_new(probeCompare, GINT_TO_POINTER(static_cast<int>(i)), nullptr));
            gtk_column_view_column_set_sorter(column, sorter);
            g_object_unref(sorter);
        }

        // GTK 4.8 gives a column only a title: its header's tooltip, font and alignment are set on
        // the header's label once, here.
        if (GtkWidget* header = headerOf(column)) {
            gtk_widget_set_tooltip_text(header, title.c_str());
            // Its name is the column's; its description the column's place and kind.
            const std::string about = "Column " + std::to_string(i + 1) + " of " + std::to_string(names_.size()) + ", " +
                                      std::string(displayName(kind.type));
            gtk_accessible_update_property(GTK_ACCESSIBLE(header), GTK_ACCESSIBLE_PROPERTY_LABEL, titles_.back().c_str(),
                                           GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, about.c_str(),
                                           GTK_ACCESSIBLE_PROPERTY_SORT, GTK_ACCESSIBLE_SORT_NONE, -1);
            if (sortHandler_) makeSortableByKeyboard(header, i);
            for (GtkWidget* w = header; w != nullptr; w = gtk_widget_get_first_child(w)) {
                if (!GTK_IS_LABEL(w)) continue;
                GtkLabel* title = GTK_LABEL(w);
                gtk_label_set_attributes(title, headerFont.attributes());
                gtk_label_set_ellipsize(title, PANGO_ELLIPSIZE_END);
                gtk_label_set_single_line_mode(title, TRUE);
                gtk_widget_set_hexpand(w, TRUE);
                gtk_label_set_xalign(title, kind.prefersTrailingAlignment() ? 1.0F : 0.0F);
                break;
            }
        }
    }
    if (GtkWidget* header = headerOf(rowNumberColumn_)) {
        gtk_accessible_update_property(GTK_ACCESSIBLE(header), GTK_ACCESSIBLE_PROPERTY_LABEL, "Row number", -1);
    }
    gtk_accessible_update_relation(GTK_ACCESSIBLE(columnView), GTK_ACCESSIBLE_RELATION_COL_COUNT,
                                   static_cast<int>(std::min<std::size_t>(names_.size() + 1, INT_MAX)), -1);
    shownSort_.reset();
    updateShownColumns();
}

int TableView::measuredWidth(std::size_t i, const std::vector<std::vector<std::string>>& sample) const {
    TextWidths headerWidth(scrollWidget_, headerFont);
    TextWidths cellWidth(scrollWidget_, kinds_[i].prefersTabularDigits() ? digitFont : font);
    // A sortable column's header also holds the sort arrow.
    double width = headerWidth(CellText::display(names_[i])) + 26 + (sortHandler_ ? sortArrowWidth : 0);
    for (std::size_t r = 0; r < std::min(sample.size(), measuredRows) && width < widthCap; ++r) {
        const auto& row = sample[r];
        const std::string_view text = i < row.size() ? std::string_view(row[i]) : std::string_view();
        width = std::max<double>(width, cellWidth(CellText::display(text)) + 14);
    }
    return std::clamp(static_cast<int>(std::ceil(width)), widthFloor, widthCap);
}

void TableView::widenColumns(const std::vector<std::vector<std::string>>& sample) {
    for (std::size_t i = 0; i < dataColumns_.size(); ++i) {
        const int width = measuredWidth(i, sample);
        if (width > gtk_column_view_column_get_fixed_width(dataColumns_[i])) {
            gtk_column_view_column_set_fixed_width(dataColumns_[i], width);
        }
    }
}

void TableView::fitRowNumbers(std::int64_t largest) {
    if (rowNumberColumn_ == nullptr) return;
    const int digits = std::max(decimalDigits(largest), 3);
    if (digits <= rowNumberDigits_) return;
    rowNumberDigits_ = digits;
    TextWidths widths(scrollWidget_, rowNumberFont);
    gtk_column_view_column_set_fixed_width(rowNumberColumn_,
                                           widths(std::string(static_cast<std::size_t>(digits), '8')) + 18);
}

void TableView::setRows(std::int64_t count, RowReader reader) {
    const std::int64_t last = count <= 0 ? 0 : reader.number ? reader.number(count - 1) : count;
    fitRowNumbers(last);
    // Other rows: the keyboard keeps its column and its place among the rows, within them.
    anchor_.reset();
    if (cursorRow_ >= count) cursorRow_ = count - 1;
    RowModel::reset(rows_, count, std::move(reader));
    tellRowCount(count);
}

void TableView::tellRowCount(std::int64_t count) {
    // The list makes rows only near the view: the whole table's size is told apart (the header row
    // counted as one).
    gtk_accessible_update_relation(GTK_ACCESSIBLE(columnView), GTK_ACCESSIBLE_RELATION_ROW_COUNT,
                                   static_cast<int>(std::min<std::int64_t>(count + 1, INT_MAX)), -1);
}

void TableView::setRowCount(std::int64_t count) {
    if (count > 0) {
        const RowReader& reader = RowModel::reader(rows_);
        fitRowNumbers(reader.number ? reader.number(count - 1) : count);
    }
    if (cursorRow_ >= count) cursorRow_ = count - 1;
    if (anchor_ && anchor_->row >= count) anchor_.reset();
    RowModel::setCount(rows_, count);
    tellRowCount(count);
}

std::int64_t TableView::rowCount() const { return RowModel::count(rows_); }

void TableView::configure(TextCell& cell, long column, std::string_view field, std::int64_t number,
                          std::int64_t position) const {
    cell.setStriped(position % 2 == 1);
    // Indices from 1 with the header row and the row-number column counted, as the table's counts are.
    const int rowIndex = static_cast<int>(std::min<std::int64_t>(position + 2, INT_MAX));
    if (column == rowNumberColumn) {
        cell.setText(std::to_string(number));
        cell.setAccessible("Row " + cell.text(), {});
        cell.setAccessiblePlace({rowIndex, 1, cell.text(), "Row number"});
        cell.setAttributes(rowNumberFont.attributes());
        cell.setXAlign(1);
        cell.setDimmed(true);
        return;
    }
    if (column < 0 || static_cast<std::size_t>(column) >= kinds_.size()) {
        cell.setText({});
        cell.setAccessible({}, {});
        cell.setDimmed(false);
        return;
    }
    const auto index = static_cast<std::size_t>(column);
    const ColumnKind kind = kinds_[index];
    cell.setText(CellText::display(field));
    // An empty cell is said to be blank rather than left unnamed; its place is its column and the
    // row's number in the file.
    cell.setAccessible(cell.text().empty() ? std::string("blank") : cell.text(),
                       titles_[index] + ", row " + std::to_string(number));
    cell.setAccessiblePlace({rowIndex, static_cast<int>(std::min<std::size_t>(index + 2, INT_MAX)), std::to_string(number),
                             titles_[index]});
    cell.setAttributes((kind.prefersTabularDigits() ? digitFont : font).attributes());
    cell.setXAlign(kind.prefersTrailingAlignment() ? 1 : 0);
    cell.setDimmed(false);
}

std::string TableView::columnIdentifier(GtkColumnViewColumn* column) {
    const auto* identifier = static_cast<const char*>(g_object_get_data(G_OBJECT(column), identifierKey));
    return identifier != nullptr ? identifier : "";
}

GtkWidget* TableView::headerOf(GtkColumnViewColumn* column) const {
    // The column view's first child is its header row, whose children are the column titles in
    // column order; columns cannot be reordered here.
    GtkWidget* header = gtk_widget_get_first_child(GTK_WIDGET(columnView));
    while (header != nullptr && std::string_view(gtk_widget_get_css_name(header)) != "header") {
        header = gtk_widget_get_next_sibling(header);
    }
    if (header == nullptr) return nullptr;
    GListModel* columns = gtk_column_view_get_columns(columnView);
    GtkWidget* title = gtk_widget_get_first_child(header);
    for (guint i = 0; i < g_list_model_get_n_items(columns) && title != nullptr; ++i) {
        auto* candidate = static_cast<GtkColumnViewColumn*>(g_list_model_get_item(columns, i));
        g_object_unref(candidate);
        if (candidate == column) return title;
        title = gtk_widget_get_next_sibling(title);
    }
    return nullptr;
}

std::vector<std::int64_t> TableView::selectedPositions(std::int64_t limit) const {
    std::vector<std::int64_t> positions;
    GtkBitset* selected = gtk_selection_model_get_selection(selection_);
    GtkBitsetIter iterator;
    guint position = 0;
    for (bool more = gtk_bitset_iter_init_first(&iterator, selected, &position);
         more && static_cast<std::int64_t>(positions.size()) < limit; more = gtk_bitset_iter_next(&iterator, &position)) {
        if (position >= rowCount()) break;
        positions.push_back(position);
    }
    gtk_bitset_unref(selected);
    return positions;
}

std::int64_t TableView::selectedCount() const {
    const std::int64_t count = rowCount();
    if (count <= 0) return 0;
    // A bit set counts its members by their ranges, without a walk.
    GtkBitset* selected = gtk_selection_model_get_selection_in_range(selection_, 0, static_cast<guint>(std::min<std::int64_t>(count, G_MAXUINT)));
    const auto size = static_cast<std::int64_t>(gtk_bitset_get_size(selected));
    gtk_bitset_unref(selected);
    return size;
}

void TableView::setSortHandler(std::function<void(std::optional<HeaderSort>)> handler) {
    sortHandler_ = std::move(handler);
}

void TableView::setHeaderMenu(std::function<GMenuModel*(std::size_t column)> menu) { headerMenu_ = std::move(menu); }

void TableView::showSort(std::optional<HeaderSort> sort) {
    showingSort_ = true;
    GtkColumnViewColumn* column = sort ? dataColumn(sort->column) : nullptr;
    gtk_column_view_sort_by_column(columnView, column,
                                   sort && !sort->ascending ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
    shownSort_ = column != nullptr ? sort : std::nullopt;
    showingSort_ = false;
    tellSort(shownSort_);
}

// A sortable header takes the focus (Tab reaches it) and Enter or Space does what a click does.
void TableView::makeSortableByKeyboard(GtkWidget* header, std::size_t column) {
    gtk_widget_set_focusable(header, TRUE);
    // The row of headers keeps the focus from its titles until told otherwise; it then passes it
    // on to them, never taking it itself.
    if (GtkWidget* row = gtk_widget_get_parent(header)) gtk_widget_set_can_focus(row, TRUE);
    GtkEventController* keys = gtk_event_controller_key_new();
    auto* binding = new ColumnBinding{this, static_cast<long>(column)};
    g_signal_connect_data(keys, "key-pressed",
                          G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) -> gboolean {
                              const auto modifiers = state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK);
                              const auto* b = static_cast<const ColumnBinding*>(data);
                              const auto column = static_cast<std::size_t>(b->column);
                              if ((key == GDK_KEY_Menu && modifiers == 0) || (key == GDK_KEY_F10 && modifiers == GDK_SHIFT_MASK)) {
                                  return b->view->showHeaderMenu(column);
                              }
                              if (modifiers != 0) return FALSE;
                              if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_space) return FALSE;
                              b->view->sortFromKeyboard(column);
                              return TRUE;
                          }),
                          binding, freeBinding, GConnectFlags{});
    gtk_widget_add_controller(header, keys);
}

// What a secondary click on a header shows, for the Menu key: the column's menu, under the header.
bool TableView::showHeaderMenu(std::size_t column) {
    GtkColumnViewColumn* target = dataColumn(column);
    GMenuModel* menu = target != nullptr ? gtk_column_view_column_get_header_menu(target) : nullptr;
    GtkWidget* header = target != nullptr ? headerOf(target) : nullptr;
    if (menu == nullptr || header == nullptr) return FALSE;
    GtkWidget* popover = gtk_popover_menu_new_from_model(menu);
    gtk_widget_set_parent(popover, header);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    // The popover goes once closed (after its item's action has run), or with its header.
    const auto unparent = +[](GtkWidget* widget) {
        if (gtk_widget_get_parent(widget) != nullptr) gtk_widget_unparent(widget);
    };
    g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* closed) {
                         g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
                             GtkWidget* widget = GTK_WIDGET(data);
                             if (gtk_widget_get_parent(widget) != nullptr) gtk_widget_unparent(widget);
                             g_object_unref(widget);
                             return G_SOURCE_REMOVE;
                         }, g_object_ref(closed), nullptr);
                     }),
                     nullptr);
    g_signal_connect_object(header, "unmap", G_CALLBACK(unparent), popover, G_CONNECT_SWAPPED);
    gtk_popover_popup(GTK_POPOVER(popover));
    return TRUE;
}

void TableView::sortFromKeyboard(std::size_t column) {
    GtkColumnViewColumn* target = dataColumn(column);
    if (target == nullptr) return;
    // As clicks go: ascending, then descending, then (the header turning ascending again) file order.
    const bool descending = shownSort_ && shownSort_->column == column && shownSort_->ascending;
    gtk_column_view_sort_by_column(columnView, target, descending ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
}

void TableView::tellSort(std::optional<HeaderSort> sort) {
    // Only the header that sorted and the one that sorts now change.
    const auto told = [&](std::optional<HeaderSort> s, GtkAccessibleSort value) {
        if (!s) return;
        if (GtkWidget* header = headerOf(dataColumn(s->column))) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(header), GTK_ACCESSIBLE_PROPERTY_SORT, value, -1);
        }
    };
    told(accessibleSort_, GTK_ACCESSIBLE_SORT_NONE);
    told(sort, sort && sort->ascending ? GTK_ACCESSIBLE_SORT_ASCENDING : GTK_ACCESSIBLE_SORT_DESCENDING);
    accessibleSort_ = sort;
}

// The column view keeps which column sorts and in which direction, and says only that it changed:
// comparing two rows through it asks the sorting column's sorter first, whose probe names it, and
// the answer's sign gives the direction.
void TableView::sortersChanged() {
    if (showingSort_ || !sortHandler_) return;
    GtkSorter* sorter = gtk_column_view_get_sorter(columnView);
    std::optional<HeaderSort> asked;
    if (gtk_sorter_get_order(sorter) != GTK_SORTER_ORDER_NONE) {
        GObject* a = G_OBJECT(g_object_new(RUVEL_TYPE_ROW, nullptr));
        GObject* b = G_OBJECT(g_object_new(RUVEL_TYPE_ROW, nullptr));
        probedColumn = -1;
        const GtkOrdering order = gtk_sorter_compare(sorter, a, b);
        g_object_unref(a);
        g_object_unref(b);
        if (probedColumn >= 0) asked = HeaderSort{static_cast<std::size_t>(probedColumn), order == GTK_ORDERING_SMALLER};
    }
    // The header turns a descending column ascending again; that third click asks for file order.
    if (asked && shownSort_ && asked->column == shownSort_->column && asked->ascending && !shownSort_->ascending) {
        asked.reset();
        showSort(std::nullopt);
    }
    shownSort_ = asked;
    tellSort(asked);
    sortHandler_(asked);
}

// The keyboard's place and the range of cells. The list would take the arrows as moves across its
// rows and its own focus row; here the keys are taken before it (in the capture phase of the
// scroll view holding the list) and the place kept as two numbers, so that moving is the same on
// ten rows or ten million. The cells bound at any time (those near the view) are the only ones
// marked: updateMarks visits them, never the rows.
void TableView::setUpKeys() {
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) -> gboolean {
                         auto* view = static_cast<TableView*>(data);
                         return view->focusInRows() && view->pressKey(key, state);
                     }),
                     this);
    gtk_widget_add_controller(scrollWidget_, keys);

    addCellClicks(GTK_WIDGET(columnView));

    // The window the table is in tells where the focus goes.
    g_signal_connect_swapped(columnView, "realize", G_CALLBACK(+[](TableView* view) {
                                 GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(view->columnView)));
                                 if (root == nullptr || root == view->focusRoot_) return;
                                 if (view->focusRoot_ != nullptr) {
                                     g_signal_handlers_disconnect_by_data(view->focusRoot_, view);
                                     g_object_remove_weak_pointer(G_OBJECT(view->focusRoot_), reinterpret_cast<gpointer*>(&view->focusRoot_));
                                 }
                                 view->focusRoot_ = root;
                                 g_object_add_weak_pointer(G_OBJECT(root), reinterpret_cast<gpointer*>(&view->focusRoot_));
                                 g_signal_connect_swapped(root, "notify::focus-widget", G_CALLBACK(+[](TableView* v) { v->focusMoved(); }), view);
                             }),
                             this);

    // A selection the list makes itself (a click, Ctrl+A) is of rows: the range of cells goes.
    g_signal_connect_swapped(selection_, "selection-changed", G_CALLBACK(+[](TableView* view) {
                                 if (view->selecting_ || !view->anchor_) return;
                                 view->anchor_.reset();
                                 view->updateMarks();
                             }),
                             this);
}

void TableView::focusMoved() {
    // While the view is moving the focus itself, or the focus is elsewhere, there is nothing to follow.
    if (focusUpdate_ != 0 || !focusInRows()) return;
    GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(GTK_WIDGET(columnView)));
    std::int64_t row = -1;
    std::optional<std::size_t> column;
    for (TextCell* cell : boundCells_) {
        if (cell->column() < 0 || cell->position() < 0) continue;
        if (cell->widget() == focus) {
            row = cell->position();
            column = static_cast<std::size_t>(cell->column());
            break;
        }
        GtkWidget* holder = gtk_widget_get_parent(cell->widget());
        if (holder != nullptr && gtk_widget_get_parent(holder) == focus) {
            row = cell->position();
            break;
        }
    }
    if (row < 0 || (row == cursorRow_ && column == cursorColumn_)) return;
    cursorRow_ = row;
    cursorColumn_ = column;
    anchor_.reset();
    updateMarks();
}

// A press on a cell moves the keyboard there before the list selects its row; Shift+click
// stretches the range of cells instead of the list's range of rows.
void TableView::addCellClicks(GtkWidget* list) {
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer data) {
                         auto* view = static_cast<TableView*>(data);
                         GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                         TextCell* cell = nullptr;
                         for (GtkWidget* w = gtk_widget_pick(widget, x, y, GTK_PICK_DEFAULT); w != nullptr && w != widget && cell == nullptr;
                              w = gtk_widget_get_parent(w)) {
                             cell = TextCell::from(w);
                         }
                         if (cell == nullptr || cell->position() < 0) return;
                         const GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
                         if ((state & GDK_CONTROL_MASK) != 0) {
                             // The list adds or takes away the row; a range of cells gives way to rows.
                             view->anchor_.reset();
                             view->updateMarks();
                             return;
                         }
                         const bool extend = (state & GDK_SHIFT_MASK) != 0;
                         std::optional<std::size_t> column;
                         if (cell->column() >= 0) column = static_cast<std::size_t>(cell->column());
                         view->clickCell(cell->position(), column, extend);
                         if (extend) gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     this);
    gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(click));
}

bool TableView::focusInRows() const {
    GtkWidget* list = rowList();
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(columnView));
    GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
    return list != nullptr && focus != nullptr && (focus == list || gtk_widget_is_ancestor(focus, list));
}

void TableView::selectRows(std::int64_t first, std::int64_t last) {
    selecting_ = true;
    if (first < 0) {
        gtk_selection_model_unselect_all(selection_);
    } else {
        const auto from = static_cast<guint>(std::min<std::int64_t>(std::min(first, last), G_MAXUINT));
        const auto to = static_cast<guint>(std::min<std::int64_t>(std::max(first, last), G_MAXUINT - 1));
        gtk_selection_model_select_range(selection_, from, to - from + 1, TRUE);
    }
    selecting_ = false;
}

std::optional<TableView::CellPlace> TableView::focusedCell() const {
    if (!cursorColumn_ || cursorRow_ < 0) return std::nullopt;
    return CellPlace{cursorRow_, *cursorColumn_};
}

std::optional<TableView::CellRange> TableView::selectedRange() const {
    const auto cursor = focusedCell();
    if (!anchor_ || !cursor) return std::nullopt;
    return CellRange{std::min(anchor_->row, cursor->row), std::max(anchor_->row, cursor->row),
                     std::min(anchor_->column, cursor->column), std::max(anchor_->column, cursor->column)};
}

std::size_t TableView::firstColumnInView() const {
    GtkAdjustment* adjustment = horizontalAdjustment();
    const double value = adjustment != nullptr ? gtk_adjustment_get_value(adjustment) : 0;
    double x = numbersView_ != nullptr ? 0 : std::max(0, gtk_column_view_column_get_fixed_width(rowNumberColumn_));
    for (std::size_t i = 0; i < dataColumns_.size(); ++i) {
        const double width = std::max(0, gtk_column_view_column_get_fixed_width(dataColumns_[i]));
        // The first whose left edge is in view, or the one the view's left edge cuts when it is wide.
        if (x >= value || x + width > value + (adjustment != nullptr ? gtk_adjustment_get_page_size(adjustment) : 0)) return i;
        x += width;
    }
    return dataColumns_.empty() ? 0 : dataColumns_.size() - 1;
}

bool TableView::pressKey(unsigned key, unsigned state) {
    const unsigned modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
    if ((modifiers & (GDK_ALT_MASK | GDK_SUPER_MASK)) != 0) return false;
    const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
    const bool extend = (modifiers & GDK_SHIFT_MASK) != 0;
    const std::int64_t count = rowCount();
    if (count <= 0) return false;
    const std::int64_t row = cursorRow_ >= 0 ? std::min(cursorRow_, count - 1) : std::min(firstVisibleRow(), count - 1);
    const std::size_t columns = dataColumns_.size();
    const std::optional<std::size_t> column = cursorColumn_;
    const std::int64_t page = visibleRows();
    switch (key) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        if (control) return false;
        moveCursor(row + (key == GDK_KEY_Up || key == GDK_KEY_KP_Up ? -1 : 1), column, extend);
        return true;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
        if (control) return false;
        moveCursor(row + (key == GDK_KEY_Page_Up || key == GDK_KEY_KP_Page_Up ? -page : page), column, extend);
        return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: {
        if (control || columns == 0) return false;
        const bool left = key == GDK_KEY_Left || key == GDK_KEY_KP_Left;
        // The first press puts the focus on the row's first cell in view; later ones move it.
        std::size_t to = firstColumnInView();
        if (column) to = left ? (*column == 0 ? 0 : *column - 1) : std::min(*column + 1, columns - 1);
        moveCursor(row, to, extend);
        return true;
    }
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
    case GDK_KEY_End:
    case GDK_KEY_KP_End: {
        const bool home = key == GDK_KEY_Home || key == GDK_KEY_KP_Home;
        if (control) {
            moveCursor(home ? 0 : count - 1, column, extend);
        } else {
            if (columns == 0) return false;
            moveCursor(row, home ? 0 : columns - 1, extend);
        }
        return true;
    }
    default:
        return false;
    }
}

void TableView::clickCell(std::int64_t row, std::optional<std::size_t> column, bool extend) {
    if (!column) {
        // A row number: the row alone, or with Shift the rows from the keyboard's row to it.
        cursorColumn_.reset();
    }
    // The list gives its row the focus once this press is through; the cell takes it in the next
    // frame, and the row's focus meanwhile is not followed.
    moveCursor(row, column, extend);
    focusCursor();
}

void TableView::moveCursor(std::int64_t row, std::optional<std::size_t> column, bool extend) {
    const std::int64_t count = rowCount();
    if (count <= 0) return;
    row = std::clamp<std::int64_t>(row, 0, count - 1);
    if (!column) column = cursorColumn_;
    if (column && *column >= dataColumns_.size()) column = dataColumns_.empty() ? std::nullopt : std::optional(dataColumns_.size() - 1);
    const std::int64_t from = cursorRow_ >= 0 ? std::min(cursorRow_, count - 1) : row;
    if (extend) {
        // The range starts where the keyboard was; without a focused column it is one of rows.
        if (!anchor_) anchor_ = CellPlace{from, cursorColumn_.value_or(column.value_or(0))};
        if (column) {
            selectRows(-1, -1);
        } else {
            selectRows(anchor_->row, row);
        }
    } else {
        anchor_.reset();
        selectRows(row, row);
    }
    const bool hadFocus = focusInRows();
    cursorRow_ = row;
    cursorColumn_ = column;
    scrollToCell(row, column);
    updateMarks();
    if (hadFocus) focusCursor();
}

void TableView::scrollToCell(std::int64_t row, std::optional<std::size_t> column) {
    // The list scrolls the least that shows the row, from where it has laid its rows out (over
    // tens of millions of rows its place for a row may stray a pixel or so from the row's multiple
    // of the row height, which a place worked out here would not know).
    if (GtkWidget* list = rowList(); list != nullptr && row <= G_MAXUINT) {
        gtk_widget_activate_action(list, "list.scroll-to-item", "u", static_cast<guint>(row));
    }
    GtkAdjustment* horizontal = horizontalAdjustment();
    if (!column || horizontal == nullptr || *column >= dataColumns_.size()) return;
    double x = numbersView_ != nullptr ? 0 : std::max(0, gtk_column_view_column_get_fixed_width(rowNumberColumn_));
    for (std::size_t i = 0; i < *column; ++i) x += std::max(0, gtk_column_view_column_get_fixed_width(dataColumns_[i]));
    const double width = std::max(0, gtk_column_view_column_get_fixed_width(dataColumns_[*column]));
    const double value = gtk_adjustment_get_value(horizontal);
    const double page = gtk_adjustment_get_page_size(horizontal);
    // Row numbers that scroll with the table are kept in view with the first column.
    if (numbersView_ == nullptr && *column == 0) x = 0;
    if (x < value || width > page) {
        gtk_adjustment_set_value(horizontal, x);
    } else if (x + width > value + page) {
        gtk_adjustment_set_value(horizontal, x + width - page);
    }
}

void TableView::markCell(TextCell& cell) const {
    const auto range = selectedRange();
    const auto cursor = focusedCell();
    const std::int64_t row = cell.position();
    if (cell.column() < 0) {
        // A row number is marked with its row's part of the range.
        cell.setFocusMarked(false);
        cell.setInRange(range && row >= range->firstRow && row <= range->lastRow);
        return;
    }
    const auto column = static_cast<std::size_t>(cell.column());
    cell.setFocusMarked(cursor && cursor->row == row && cursor->column == column);
    cell.setInRange(range && row >= range->firstRow && row <= range->lastRow && column >= range->firstColumn &&
                    column <= range->lastColumn);
}

void TableView::updateMarks() {
    for (TextCell* cell : boundCells_) markCell(*cell);
}

void TableView::bound(TextCell& cell) {
    boundCells_.insert(&cell);
    markCell(cell);
    // Only the focused cell takes the keyboard focus, so that Tab leaves the table as before.
    const auto cursor = focusedCell();
    const bool focused = cursor && cell.column() >= 0 && cursor->row == cell.position() &&
                         cursor->column == static_cast<std::size_t>(cell.column());
    if (!focused && !gtk_widget_has_focus(cell.widget())) gtk_widget_set_focusable(cell.widget(), FALSE);
}

void TableView::unbound(TextCell& cell) {
    boundCells_.erase(&cell);
    cell.setPlace(-1, cell.column());
    cell.setFocusMarked(false);
    cell.setInRange(false);
}

// The focus moves in the next frame, once the list has laid out the rows the view scrolled to
// (the focused cell's widget may be made only then), and only to where the keyboard ended: the
// list scrolls to the row whose cell takes the focus, so a cell focused on the way (several keys
// in one go, or Ctrl+End then Page Up) would pull the view back to it. Each frame looks again, a
// few times.
void TableView::focusCursor() {
    focusTries_ = 10;
    if (focusUpdate_ != 0) return;
    focusUpdate_ = gtk_widget_add_tick_callback(GTK_WIDGET(columnView), +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* view = static_cast<TableView*>(data);
        if (view->grabCursorFocus() || --view->focusTries_ <= 0) {
            view->focusUpdate_ = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }, this, nullptr);
}

bool TableView::grabCursorFocus() {
    if (cursorRow_ < 0) return true;
    GtkWidget* target = nullptr;
    for (TextCell* cell : boundCells_) {
        if (cell->position() != cursorRow_ || cell->column() < 0 || !gtk_widget_get_mapped(cell->widget())) continue;
        if (cursorColumn_) {
            if (static_cast<std::size_t>(cell->column()) != *cursorColumn_) continue;
            target = cell->widget();
        } else {
            // No column: the row itself, which holds the cell's grid cell.
            GtkWidget* holder = gtk_widget_get_parent(cell->widget());
            target = holder != nullptr ? gtk_widget_get_parent(holder) : nullptr;
        }
        break;
    }
    if (target == nullptr) return false;
    if (cursorColumn_) gtk_widget_set_focusable(target, TRUE);
    if (!gtk_widget_has_focus(target)) gtk_widget_grab_focus(target);
    // The cell that had the focus before no longer takes it.
    for (TextCell* cell : boundCells_) {
        if (cell->widget() != target && !gtk_widget_has_focus(cell->widget())) gtk_widget_set_focusable(cell->widget(), FALSE);
    }
    return true;
}

TableView::Copied TableView::copiedText(std::size_t columns) const {
    Copied copied;
    const RowReader& rows = reader();
    if (!rows.fields || columns == 0) return copied;
    // Each line is made whole before it is counted against the limits.
    const auto add = [&](std::int64_t position, std::size_t first, std::size_t last) {
        // Only the columns copied are read, each row padded where it is short.
        const std::size_t count = last >= first ? last - first + 1 : 0;
        std::vector<std::string> part =
            rows.fields(position, static_cast<std::int64_t>(first), static_cast<std::int64_t>(count));
        part.resize(count);
        std::string line = TableWriter::delimited(part, '\t');
        line += '\n';
        if (copied.rows >= copyRowLimit || copied.text.size() + line.size() > copyByteLimit) return false;
        copied.text += line;
        ++copied.rows;
        return true;
    };
    if (const auto range = selectedRange()) {
        copied.selectedRows = range->rows();
        const std::size_t last = std::min(range->lastColumn, columns - 1);
        for (std::int64_t row = range->firstRow; row <= range->lastRow && row < rowCount(); ++row) {
            if (!add(row, std::min(range->firstColumn, last), last)) break;
        }
        return copied;
    }
    copied.selectedRows = selectedCount();
    for (const std::int64_t position : selectedPositions(copyRowLimit)) {
        if (!add(position, 0, columns - 1)) break;
    }
    return copied;
}

}  // namespace ruvel
