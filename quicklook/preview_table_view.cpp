// The preview's view: the shared table over the snapshot's rows, then a separator and the footer
// band. The snapshot's rows are the table's rows; the footer's two labels share one band whose
// layout lets the detail line give way first.

#include "preview_table_view.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "ruvel/export.hpp"

namespace ruvel {
namespace {

constexpr int footerHeight = 28;
constexpr int footerMargin = 12;
constexpr double smallFontSize = 11;
constexpr int mediumWeight = 500;
constexpr const char* styleKey = "ruvel-preview-style";

// The footer's dimmed texts, and its button kept within the band's height.
constexpr const char* styleSheet = R"css(
.ruvel-preview .ruvel-secondary { opacity: 0.55; }
.ruvel-preview button.ruvel-open { min-height: 0; padding: 1px 8px; margin-top: 2px; margin-bottom: 2px; }
)css";


void setAlignment(GtkLabel* label, bool trailing) { gtk_label_set_xalign(label, trailing ? 1.0F : 0.0F); }

// The footer band: `footer` keeps its natural width unless `detail` would be cut below its
// minimum, so the detail line is the one that gives way; both fill the band's height.
void measureBand(GtkWidget* band, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
    *minimum = *natural = 0;
    *minimumBaseline = *naturalBaseline = -1;
    // The margin goes between children, not before the first: minimum widths of 40 and 60 give 40
    // + 12 + 60 = 112. Heights are not summed; the tallest child decides.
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
    // allocateBand knows the labels only by their order in the band, and places nothing unless
    // both are there.
    if (footer == nullptr || detail == nullptr) return;
    int footerMinimum = 0;
    int footerNatural = 0;
    int detailMinimum = 0;
    int detailNatural = 0;
    gtk_widget_measure(footer, GTK_ORIENTATION_HORIZONTAL, -1, &footerMinimum, &footerNatural, nullptr, nullptr);
    gtk_widget_measure(detail, GTK_ORIENTATION_HORIZONTAL, -1, &detailMinimum, &detailNatural, nullptr, nullptr);
    // With a natural footer of 200 and a detail minimum of 20, a band 300 wide gives the footer
    // 200 and the detail 88. At 200 wide the footer is held to 200 - 12 - 20 = 168 and the detail
    // gets its 20. Both are still kept at their minimum if the band is narrower than that.
    const int footerWidth = std::max(footerMinimum, std::min(footerNatural, width - footerMargin - detailMinimum));
    const int detailWidth = std::max(detailMinimum, width - footerWidth - footerMargin);
    gtk_widget_allocate(footer, footerWidth, height, baseline, nullptr);
    // Places the detail label against the right edge, which is the footer's width plus the margin
    // whenever both labels fit. The allocation takes over the transform, so it is not released
    // here.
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

// Puts the selected rows on the clipboard: the "clipboard.copy" action of the view's widget.
void copySelection(GtkWidget* widget) {
    auto* view = static_cast<PreviewTableView*>(g_object_get_data(G_OBJECT(widget), "ruvel-preview-view"));
    // The entry is cleared when the view is destroyed, so an action activated on a widget that
    // outlived its view ends here.
    if (view == nullptr) return;
    const std::string text = view->selectedRowsText();
    // With no rows selected the clipboard keeps what it had.
    if (text.empty()) return;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), text.c_str());
}

}  // namespace

std::shared_ptr<PreviewTableView> PreviewTableView::make() {
    std::shared_ptr<PreviewTableView> view(new PreviewTableView());
    // setUp hands the object's plain address to signal handlers and to the widget's data, so the
    // destructor has to withdraw each of them.
    view->setUp();
    return view;
}

PreviewTableView::~PreviewTableView() {
    if (openButton_ != nullptr) g_signal_handlers_disconnect_by_data(openButton_, this);
    g_object_set_data(G_OBJECT(widget_), "ruvel-preview-view", nullptr);
    g_object_unref(widget_);
}

void PreviewTableView::setUp() {
    table_ = TableView::make("Preview of the first rows");
    font = table_->font;
    digitFont = table_->digitFont;
    rowNumberFont = table_->rowNumberFont;
    scrollView = table_->scrollView;
    tableView = table_->columnView;

    widget_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(widget_);
    gtk_widget_add_css_class(widget_, "ruvel-preview");
    gtk_widget_set_hexpand(widget_, TRUE);
    gtk_widget_set_vexpand(widget_, TRUE);
    installStyleSheetOnce(widget_, styleKey, styleSheet);
    gtk_box_append(GTK_BOX(widget_), table_->widget());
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
    gtk_widget_set_hexpand(band, TRUE);
    // The band, and after it the button that opens the file in the viewer when there is one.
    footerRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(footerRow_), band);
    gtk_box_append(GTK_BOX(widget_), footerRow_);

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

void PreviewTableView::setOpenAction(std::function<void()> open) {
    open_ = std::move(open);
    if (open_ && openButton_ == nullptr) {
        openButton_ = gtk_button_new_with_label("Open in Ruvel Viewer");
        gtk_widget_add_css_class(openButton_, "flat");
        gtk_widget_add_css_class(openButton_, "ruvel-open");
        gtk_widget_set_valign(openButton_, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_end(openButton_, 6);
        gtk_widget_set_tooltip_text(openButton_, "Show the whole file in Ruvel Viewer");
        if (GtkWidget* label = gtk_button_get_child(GTK_BUTTON(openButton_)); GTK_IS_LABEL(label)) {
            gtk_label_set_attributes(GTK_LABEL(label), PreviewFont::system(smallFontSize, mediumWeight).attributes());
        }
        g_signal_connect_swapped(openButton_, "clicked", G_CALLBACK(+[](PreviewTableView* view) {
                                     if (view->open_) view->open_();
                                 }),
                                 this);
        gtk_box_append(GTK_BOX(footerRow_), openButton_);
    }
    if (openButton_ != nullptr) gtk_widget_set_visible(openButton_, static_cast<bool>(open_));
}

void PreviewTableView::scrollSideways(int steps) { table_->scrollSideways(steps); }

void PreviewTableView::show(PreviewSnapshot shown) {
    snapshot = std::move(shown);
    const PreviewSnapshot& s = *snapshot;
    table_->setColumns(s.columnNames, s.kinds, s.rows);
    // The reader holds its own copy of the rows: row items may outlive this view in a window.
    RowReader reader;
    reader.fields = [rows = std::make_shared<const std::vector<std::vector<std::string>>>(s.rows)](
                        std::int64_t row, std::int64_t first, std::int64_t count) {
        if (row < 0 || static_cast<std::size_t>(row) >= rows->size()) return std::vector<std::string>();
        const auto& fields = (*rows)[static_cast<std::size_t>(row)];
        const auto from = std::min(static_cast<std::size_t>(std::max<std::int64_t>(first, 0)), fields.size());
        const auto to = std::min(fields.size(), from + static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        return std::vector<std::string>(fields.begin() + static_cast<std::ptrdiff_t>(from),
                                        fields.begin() + static_cast<std::ptrdiff_t>(to));
    };
    reader.number = [](std::int64_t row) { return row + 1; };
    table_->setRows(static_cast<std::int64_t>(s.rows.size()), std::move(reader));

    const std::string summary = s.summary();
    gtk_label_set_text(footer, summary.c_str());
    gtk_label_set_text(detail, s.detail().c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL, summary.c_str(), -1);
}

// Capped because rows are passed as int; viewFor accepts only rows below this number.
int PreviewTableView::numberOfRows() const {
    if (!snapshot) return 0;
    return static_cast<int>(std::min<std::size_t>(snapshot->rows.size(), G_MAXINT));
}

TextCell* PreviewTableView::viewFor(std::string_view columnIdentifier, int row, TextCell* reusable) {
    if (columnIdentifier.empty() || !snapshot || row < 0 || row >= numberOfRows()) return nullptr;
    const PreviewSnapshot& s = *snapshot;
    long column = TableView::rowNumberColumn;
    if (columnIdentifier != rowNumberID) {
        const std::string_view digits = columnIdentifier.substr(1);
        std::size_t index = 0;
        if (digits.empty()) return nullptr;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (error != std::errc() || end != digits.data() + digits.size() || index >= s.columnNames.size()) {
            return nullptr;
        }
        column = static_cast<long>(index);
    }
    TextCell* cell = reusable != nullptr && reusable->identifier() == cellID ? reusable : TextCell::make(cellID);
    const auto& fields = s.rows[static_cast<std::size_t>(row)];
    const auto at = static_cast<std::size_t>(column);
    table_->configure(*cell, column, column >= 0 && at < fields.size() ? std::string_view(fields[at]) : std::string_view(),
                      row + 1, row);
    return cell;
}

std::string PreviewTableView::columnIdentifier(GtkColumnViewColumn* column) { return TableView::columnIdentifier(column); }

GtkWidget* PreviewTableView::headerOf(GtkColumnViewColumn* column) const { return table_->headerOf(column); }

std::string PreviewTableView::selectedRowsText() const {
    if (!snapshot) return {};
    // The fields as they are, cut or padded to the columns; those holding a tab, a line break or a
    // quote are quoted, so a spreadsheet pastes them back into one cell each.
    return table_->copiedText(snapshot->columnNames.size()).text;
}

}  // namespace ruvel
