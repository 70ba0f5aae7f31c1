// The preview table checked through GTK's widget tree, in a window drawn on a virtual display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "preview_table_view.hpp"
#include "virtual_display.hpp"

namespace ruvel {
namespace {

using testing::pumpUntil;

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new testing::GtkDisplayEnvironment);

// GTK's recording accessibility layer in place of none, so that what the table tells assistive
// technologies can be read back; set once the display is, before the first widget is made.
struct RecordedAccessibility : ::testing::Environment {
    void SetUp() override { ::setenv("GTK_A11Y", "test", 1); }
};
::testing::Environment* const recorded = ::testing::AddGlobalTestEnvironment(new RecordedAccessibility);

// The date order is the same for every kind, so tests differ only in the column type.
ColumnKind kind(ColumnType type) { return {type, DateOrder::dayFirst}; }

// Builds a snapshot whose total equals its row count, so that nothing reads as left out or
// estimated unless a test changes the fields afterwards. The footer test relies on the fixed
// values: 1234 bytes, for instance, appears there as "1.2 kB".
PreviewSnapshot snapshotOf(std::vector<std::string> names, std::vector<ColumnKind> kinds,
                           std::vector<std::vector<std::string>> rows) {
    PreviewSnapshot s;
    s.columnNames = std::move(names);
    s.kinds = std::move(kinds);
    s.hasHeader = true;
    s.rows = std::move(rows);
    // Counts s.rows, because the parameter has already been moved from.
    s.totalRows = static_cast<std::int64_t>(s.rows.size());
    s.encoding = CSVEncoding::windows1252;
    s.delimiter = Delimiter::semicolon;
    s.fileSize = 1234;
    return s;
}

// Collects direct children in sibling order. The pointers are borrowed from the widget tree, so
// call this again after anything that may rebuild the tree, such as scrolling or another show.
std::vector<GtkWidget*> children(GtkWidget* widget) {
    std::vector<GtkWidget*> result;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr; c = gtk_widget_get_next_sibling(c)) {
        result.push_back(c);
    }
    return result;
}

// Looks at direct children only and returns the first match, or null when there is none.
GtkWidget* childNamed(GtkWidget* widget, std::string_view cssName) {
    for (GtkWidget* c : children(widget)) {
        if (cssName == gtk_widget_get_css_name(c)) return c;
    }
    return nullptr;
}

// Searches depth first and may return the widget itself. The header test uses this to reach the
// title without depending on how deeply the toolkit nests it.
GtkLabel* firstLabel(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
    for (GtkWidget* c : children(widget)) {
        if (GtkLabel* label = firstLabel(c)) return label;
    }
    return nullptr;
}

// What a text's attributes set: the font's pixel size and weight, and whether digits are tabular.
struct LabelFont {
    double pixelSize = 0;
    int weight = 0;
    bool tabularDigits = false;
};

// Reads the attributes of the first range only, which is enough where one font covers the whole
// text. A null list, or an attribute that is absent, leaves the zero and false defaults, so a
// missing font shows up as a size of 0 in the expectations.
LabelFont fontOf(PangoAttrList* attributes) {
    LabelFont font;
    if (attributes == nullptr) return font;
    GSList* all = pango_attr_iterator_get_attrs(pango_attr_list_get_iterator(attributes));
    for (GSList* item = all; item != nullptr; item = item->next) {
        auto* attribute = static_cast<PangoAttribute*>(item->data);
        if (attribute->klass->type == PANGO_ATTR_FONT_DESC) {
            const PangoFontDescription* d = reinterpret_cast<PangoAttrFontDesc*>(attribute)->desc;
            // Pango stores sizes in units of 1/1024: a 12 pixel font is held as 12288, and
            // dividing by PANGO_SCALE gives 12 again.
            font.pixelSize = static_cast<double>(pango_font_description_get_size(d)) / PANGO_SCALE;
            font.weight = pango_font_description_get_weight(d);
        } else if (attribute->klass->type == PANGO_ATTR_FONT_FEATURES) {
            // The match is exact, so a feature string that names further features would count as
            // not tabular.
            font.tabularDigits = std::string(reinterpret_cast<PangoAttrFontFeatures*>(attribute)->features) == "tnum=1";
        }
    }
    // The iterator hands out copies of the attributes, so both the list and its elements are freed
    // here. The values needed have been copied into the result by now.
    g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return font;
}

LabelFont fontOf(GtkLabel* label) { return fontOf(gtk_label_get_attributes(label)); }

// A view shown in an 800 by 560 window, drawn at least once.
class ShownView : public ::testing::Test {
protected:
    // The window goes first and so lets go of the widget before the fixture drops its reference to
    // the view. Clearing the pointer makes a second call harmless, which the footer test needs: it
    // calls this after each case, and the framework calls it once more at the end.
    void TearDown() override {
        if (window_ != nullptr) gtk_window_destroy(window_);
        window_ = nullptr;
        view.reset();
    }

    // Fills the view before it enters a window, so the first frame already has its columns and
    // rows. It then waits until the widget is mapped and a row widget exists, since cells can be
    // inspected only after that.
    void present(PreviewSnapshot snapshot) {
        view = PreviewTableView::make();
        view->show(std::move(snapshot));
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 800, 560);
        gtk_window_set_child(window_, view->widget());
        gtk_window_present(window_);
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(view->widget()) && rows().size() >= expectedRows(); }));
        // Let the frame that shows the rows finish.
        for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    }

    // One row is enough to wait for, as the list makes widgets only for rows around the visible
    // part: 12345 rows give 1 here. An empty snapshot gives 0, so the wait does not hang on a row
    // that will never come.
    std::size_t expectedRows() const { return std::min<std::size_t>(view->snapshot->rows.size(), 1); }

    std::vector<GtkColumnViewColumn*> columns() const {
        std::vector<GtkColumnViewColumn*> result;
        GListModel* model = gtk_column_view_get_columns(view->tableView);
        for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
            // The model returns a new reference, which is dropped again below. The pointers stay
            // valid while the model keeps the columns, so fetch them anew after show has replaced
            // them.
            auto* column = static_cast<GtkColumnViewColumn*>(g_list_model_get_item(model, i));
            result.push_back(column);
            g_object_unref(column);
        }
        return result;
    }

    // Spacer columns appear as empty strings, so comparing the whole list also proves that no
    // spacer is present.
    std::vector<std::string> identifiers() const {
        std::vector<std::string> result;
        for (auto* column : columns()) result.push_back(PreviewTableView::columnIdentifier(column));
        return result;
    }

    std::vector<GtkWidget*> rows() const {
        // "listview" is the CSS name of the list inside the column view; its children are the row
        // widgets.
        GtkWidget* list = childNamed(GTK_WIDGET(view->tableView), "listview");
        return list != nullptr ? children(list) : std::vector<GtkWidget*>{};
    }

    // The cell at a row and a shown column (0 is the row-number column) as drawn.
    TextCell* cellAt(std::size_t row, std::size_t column) const {
        const auto shown = rows();
        // Out-of-range positions give null instead of failing, so that this can be polled while
        // rows are still being built.
        if (row >= shown.size()) return nullptr;
        const auto cells = children(shown[row]);
        if (column >= cells.size()) return nullptr;
        // A row's children are the toolkit's own cell wrappers, and the text cell is the first
        // child of a wrapper. Hidden columns have no wrapper, so the index counts shown columns.
        return TextCell::from(gtk_widget_get_first_child(cells[column]));
    }

    // Unlike cellAt, this index counts every column in the model, including hidden ones and
    // spacers. An index past the end throws.
    GtkLabel* headerLabel(std::size_t column) const { return firstLabel(view->headerOf(columns().at(column))); }

    // Takes the width that was set on the column, not the allocated one, so the result does not
    // depend on layout having run.
    int width(std::size_t column) const { return gtk_column_view_column_get_fixed_width(columns().at(column)); }

    // The width of a text in a font as the view measures it, for comparing column widths.
    int measured(const std::string& text, const PreviewFont& font) const {
        // The layout comes from the view's widget, so it uses the same font settings and
        // resolution as the drawn text. The caller owns it and releases it after measuring.
        PangoLayout* layout = gtk_widget_create_pango_layout(view->widget(), text.c_str());
        pango_layout_set_attributes(layout, font.attributes());
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return logical.width;
    }

    std::shared_ptr<PreviewTableView> view;

private:
    GtkWindow* window_ = nullptr;
};

TEST_F(ShownView, ColumnsCarryIdentifiersTitlesToolTipsAndMeasuredWidths) {
    const std::string longName(80, 'W');
    present(snapshotOf({"id", longName, "x"}, {kind(ColumnType::number), kind(ColumnType::text), kind(ColumnType::text)},
                       {{"1", "a", "b"}, {"2", "c", "d"}, {"3", "e", "f"}, {"4", "g", "h"}, {"5", "i", "j"}}));
    // Four identifiers and no empty one: these columns are narrow enough together that no spacer
    // is inserted.
    EXPECT_EQ(identifiers(), (std::vector<std::string>{"row", "c0", "c1", "c2"}));
    const std::vector<std::string> titles{"", "id", longName, "x"};
    for (std::size_t c = 0; c < titles.size(); ++c) {
        EXPECT_STREQ(gtk_column_view_column_get_title(columns()[c]), titles[c].c_str()) << c;
        // The row-number column has an empty title, so there is no tooltip to compare; the check
        // after the loop covers its resizing.
        if (c == 0) continue;
        EXPECT_STREQ(gtk_widget_get_tooltip_text(view->headerOf(columns()[c])), titles[c].c_str()) << c;
        EXPECT_TRUE(gtk_column_view_column_get_resizable(columns()[c]));
    }
    EXPECT_FALSE(gtk_column_view_column_get_resizable(columns()[0]));
    // Eighty wide letters would need far more than 300 pixels, so this shows the upper limit,
    // while the next line shows the width of a column with almost no content.
    EXPECT_EQ(width(2), 300) << "a name wider than the cap";
    EXPECT_EQ(width(3), 44) << "a one-letter column of short values";
    // Five rows number with at least three digits.
    EXPECT_EQ(width(0), measured("888", view->rowNumberFont) + 18);
    EXPECT_TRUE(gtk_column_view_get_show_column_separators(view->tableView));
    EXPECT_FALSE(gtk_column_view_get_show_row_separators(view->tableView));
    EXPECT_FALSE(gtk_column_view_get_reorderable(view->tableView));
    EXPECT_TRUE(GTK_IS_MULTI_SELECTION(gtk_column_view_get_model(view->tableView)));
}

TEST_F(ShownView, RowNumberColumnFitsTheLargestRowNumber) {
    present(snapshotOf({"n"}, {kind(ColumnType::number)}, std::vector<std::vector<std::string>>(12345, {"7"})));
    // 12345 has five digits, so the sample is five eights, plus the same 18 pixels of padding as
    // in the three-digit case. The row-number font has tabular digits, so which digit is measured
    // should not matter.
    EXPECT_EQ(width(0), measured("88888", view->rowNumberFont) + 18);
    EXPECT_EQ(view->numberOfRows(), 12345);
    // The model holds every row even though row widgets exist only for a part of them.
    EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(gtk_column_view_get_model(view->tableView))), 12345U);
}

TEST_F(ShownView, AlignmentAndFontFollowTheColumnKind) {
    present(snapshotOf({"amount", "day", "name"},
                       {kind(ColumnType::number), kind(ColumnType::date), kind(ColumnType::text)},
                       {{"1.5", "01/02/2026", "Ann"}, {"22", "03/04/2026", "Bob"}}));
    struct Expected {
        std::size_t column;
        float xalign;
        bool tabularDigits;
        double pixelSize;
    };
    const Expected expected[] = {{0, 1.0F, true, 11}, {1, 1.0F, true, 12}, {2, 0.0F, true, 12}, {3, 0.0F, false, 12}};
    for (std::size_t row = 0; row < 2; ++row) {
        for (const Expected& e : expected) {
            TextCell* cell = cellAt(row, e.column);
            ASSERT_NE(cell, nullptr) << row << "," << e.column;
            EXPECT_EQ(cell->xalign(), e.xalign) << row << "," << e.column;
            EXPECT_EQ(fontOf(cell->attributes()).tabularDigits, e.tabularDigits) << row << "," << e.column;
            EXPECT_EQ(fontOf(cell->attributes()).pixelSize, e.pixelSize) << row << "," << e.column;
            EXPECT_EQ(pango_layout_get_ellipsize(cell->layout()), PANGO_ELLIPSIZE_END);
            EXPECT_EQ(cell->dimmed(), e.column == 0) << "row numbers only are dimmed";
        }
    }
    EXPECT_EQ(cellAt(1, 0)->text(), "2");
    // Headers: the number column's title is right-aligned, the others left-aligned.
    EXPECT_EQ(gtk_label_get_xalign(headerLabel(1)), 1.0F);
    EXPECT_EQ(gtk_label_get_xalign(headerLabel(2)), 0.0F);
    EXPECT_EQ(gtk_label_get_xalign(headerLabel(3)), 0.0F);
    // Rows are 20 high, and every other one is striped by its cells, but not while selected.
    const auto shown = rows();
    ASSERT_GE(shown.size(), 2U);
    EXPECT_EQ(gtk_widget_get_height(shown[0]), 20);
    for (const Expected& e : expected) {
        EXPECT_FALSE(cellAt(0, e.column)->striped()) << e.column;
        EXPECT_TRUE(cellAt(1, e.column)->striped()) << e.column;
        EXPECT_FALSE(cellAt(1, e.column)->selected()) << e.column;
    }
    gtk_selection_model_select_item(gtk_column_view_get_model(view->tableView), 1, TRUE);
    EXPECT_TRUE(cellAt(1, 0)->selected());
    EXPECT_TRUE(cellAt(1, 3)->selected());
    EXPECT_FALSE(cellAt(0, 3)->selected());
}

// A wide table makes cells only for the columns in and near view, and keeps every column in its
// place and the scroll range of the whole table as it scrolls.
TEST_F(ShownView, WideTableShowsTheColumnsInViewWhereverItScrolls) {
    constexpr std::size_t count = 200;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows(3);
    for (std::size_t c = 0; c < count; ++c) {
        names.push_back("name" + std::to_string(c));
        // Each text names its own row and column, such as "r2c199", so finding a text in the tree
        // identifies exactly one cell.
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r].push_back("r" + std::to_string(r) + "c" + std::to_string(c));
    }
    present(snapshotOf(names, std::vector<ColumnKind>(count, kind(ColumnType::text)), rows));
    std::vector<std::string> dataIdentifiers;
    int fullWidth = 0;
    for (GtkColumnViewColumn* column : columns()) {
        // Spacers (no identifier) stand in for hidden columns.
        if (const std::string identifier = PreviewTableView::columnIdentifier(column); !identifier.empty()) {
            dataIdentifiers.push_back(identifier);
            // The row-number column has the identifier "row", so its width is part of the sum. The
            // widths of hidden columns count as well, because they stay in the model.
            fullWidth += gtk_column_view_column_get_fixed_width(column);
        }
    }
    // 200 data columns and the row-number column make 201.
    ASSERT_EQ(dataIdentifiers.size(), count + 1);
    EXPECT_EQ(dataIdentifiers.back(), "c199");
    GtkAdjustment* scroll = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view->tableView));
    // This holds only if the spacers are exactly as wide as the columns they replace; a difference
    // would shift the scroll range.
    EXPECT_EQ(gtk_adjustment_get_upper(scroll), fullWidth);

    // The cell showing a text, and whether it lies under the header of its column.
    auto cellShowing = [&](const std::string& text) -> GtkWidget* {
        // Returns the toolkit's wrapper rather than the text cell, because the wrapper's bounds
        // are the ones that match the header's. The explicit this is needed since a local variable
        // named rows hides the method.
        for (GtkWidget* row : this->rows()) {
            for (GtkWidget* c : children(row)) {
                if (TextCell* cell = TextCell::from(gtk_widget_get_first_child(c)); cell != nullptr && cell->text() == text) {
                    return c;
                }
            }
        }
        return nullptr;
    };
    auto underItsHeader = [&](GtkWidget* cell, std::size_t column) {
        graphene_rect_t cellBounds;
        graphene_rect_t headerBounds;
        GtkWidget* table = GTK_WIDGET(view->tableView);
        // Both rectangles are computed relative to the table, so their x positions can be compared
        // directly. A null cell gives false, which lets callers poll until the cell has been
        // built. The column index counts all columns of the model, as in headerOf's other uses
        // here.
        return cell != nullptr && gtk_widget_compute_bounds(cell, table, &cellBounds) &&
               gtk_widget_compute_bounds(view->headerOf(columns().at(column)), table, &headerBounds) &&
               cellBounds.origin.x == headerBounds.origin.x && cellBounds.size.width == headerBounds.size.width &&
               cellBounds.size.width == gtk_column_view_column_get_fixed_width(columns().at(column));
    };
    const std::size_t shownCells = children(this->rows().at(0)).size();
    // With every column shown, a row would have 201 cells; fewer than 100 proves that most are
    // hidden.
    EXPECT_LT(shownCells, count / 2) << "cells only for the columns in view";
    ASSERT_NE(cellShowing("r0c0"), nullptr);
    // Polled, because allocations are made by later main-loop iterations and not at the moment of
    // the call.
    EXPECT_TRUE(pumpUntil([&] { return underItsHeader(cellShowing("r0c0"), 1); }));
    EXPECT_EQ(cellShowing("r0c199"), nullptr);

    const std::size_t last = columns().size() - 1 - (PreviewTableView::columnIdentifier(columns().back()).empty() ? 1 : 0);
    // The largest value an adjustment can take is its upper bound less one page: a range of 10000
    // with a page of 800 ends at 9200.
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll));
    EXPECT_TRUE(pumpUntil([&] { return underItsHeader(cellShowing("r2c199"), last); }));
    EXPECT_EQ(cellShowing("r0c0"), nullptr);
    // Hiding the first columns and showing the last must leave the total width as it was.
    EXPECT_EQ(gtk_adjustment_get_upper(scroll), fullWidth);
    EXPECT_LT(children(this->rows().at(0)).size(), count / 2);

    gtk_adjustment_set_value(scroll, 0);
    EXPECT_TRUE(pumpUntil([&] { return underItsHeader(cellShowing("r1c0"), 1); }));
    // Index 1 follows the row-number column directly, so finding "c0" there shows that the spacer
    // from the scrolled state has been removed again.
    EXPECT_EQ(identifiers().at(1), "c0") << "no spacer before the first column";
}

TEST_F(ShownView, CellsShowTheirTextsInOneLine) {
    const std::string longText(3000, 'a');
    // The two long texts bracket the length limit: 3000 characters are cut, while 2000 are still
    // shown whole.
    const std::vector<std::string> fields{"two\r\nlines", "a\tb", "cr\rlf\n", longText, std::string(2000, 'b')};
    std::vector<std::string> names;
    std::vector<ColumnKind> kinds;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        names.push_back("f" + std::to_string(i));
        kinds.push_back(kind(ColumnType::text));
    }
    // The second record has one field for five columns, which sets up the short-record check at
    // the end.
    present(snapshotOf(names, kinds, {fields, {"short row"}}));
    // A carriage return with a line feed becomes a single mark, and either of them alone also
    // becomes one, so "cr\rlf\n" shows two marks. A tab becomes a space. The text that is cut
    // keeps its first 1000 characters and gains an ellipsis.
    const std::vector<std::string> shown{"two⏎lines", "a b", "cr⏎lf⏎", std::string(1000, 'a') + "…",
                                         std::string(2000, 'b')};
    for (std::size_t c = 0; c < fields.size(); ++c) {
        EXPECT_EQ(cellAt(0, c + 1)->text(), shown[c]) << c;
        EXPECT_EQ(cellAt(0, c + 1)->text(), CellText::display(fields[c])) << c;
    }
    // A short record shows empty cells past its last field.
    EXPECT_EQ(cellAt(1, 2)->text(), "");
}

TEST_F(ShownView, CellsAndHeadersSayWhatTheyAreAndWhereTheyStand) {
    present(snapshotOf({"amount", ""}, {kind(ColumnType::number), kind(ColumnType::text)}, {{"1.5", ""}, {"22", "x"}}));
    struct Expected {
        std::size_t row, column;
        std::string name, description;
        // The indices told (the header row and the row-number column are the firsts) and their texts.
        int rowIndex, columnIndex;
        const char* rowText;
        const char* columnText;
    };
    const Expected expected[] = {{0, 0, "Row 1", "", 2, 1, "1", "Row number"},
                                 {0, 1, "1.5", "amount, row 1", 2, 2, "1", "amount"},
                                 {0, 2, "blank", "Column 2, row 1", 2, 3, "1", "Column 2"},
                                 {1, 2, "x", "Column 2, row 2", 3, 3, "2", "Column 2"}};
    // What GTK's own accessible object holds, as the accessibility layer reads it: null when equal.
    const auto relation = [](GtkWidget* widget, GtkAccessibleRelation which, auto value) -> std::string {
        if (!gtk_test_accessible_has_relation(GTK_ACCESSIBLE(widget), which)) return "untold";
        char* differs = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(widget), which, value);
        const std::string said = differs != nullptr ? differs : "";
        g_free(differs);
        return said;
    };
    for (const auto& e : expected) {
        TextCell* cell = cellAt(e.row, e.column);
        ASSERT_NE(cell, nullptr) << e.name;
        EXPECT_EQ(cell->accessibleName(), e.name);
        EXPECT_EQ(cell->accessibleDescription(), e.description);
        // The cell a screen reader moves through holds it; headers are column headers.
        GtkWidget* holder = gtk_widget_get_parent(cell->widget());
        EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(holder)), GTK_ACCESSIBLE_ROLE_GRID_CELL);
        for (GtkWidget* told : {cell->widget(), holder}) {
            EXPECT_EQ(relation(told, GTK_ACCESSIBLE_RELATION_ROW_INDEX, e.rowIndex), "") << e.name;
            EXPECT_EQ(relation(told, GTK_ACCESSIBLE_RELATION_COL_INDEX, e.columnIndex), "") << e.name;
            EXPECT_EQ(relation(told, GTK_ACCESSIBLE_RELATION_ROW_INDEX_TEXT, e.rowText), "") << e.name;
            EXPECT_EQ(relation(told, GTK_ACCESSIBLE_RELATION_COL_INDEX_TEXT, e.columnText), "") << e.name;
        }
    }
    // The table's counts, the header row and the row-number column included.
    EXPECT_EQ(relation(GTK_WIDGET(view->tableView), GTK_ACCESSIBLE_RELATION_ROW_COUNT, 3), "");
    EXPECT_EQ(relation(GTK_WIDGET(view->tableView), GTK_ACCESSIBLE_RELATION_COL_COUNT, 3), "");
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(view->headerOf(columns().at(1)))),
              GTK_ACCESSIBLE_ROLE_COLUMN_HEADER);
    EXPECT_EQ(view->table()->columnTitle(1), "Column 2");
}

TEST_F(ShownView, FooterCarriesTheSummaryAndDetailLines) {
    struct Case {
        PreviewSnapshot snapshot;
        const char* footer;
        const char* detail;
    };
    // With no columns and no rows, present does not wait for a row widget, so the empty table can
    // be tested in the same way as the others.
    PreviewSnapshot none = snapshotOf({}, {}, {});
    none.hasHeader = false;
    none.encoding = CSVEncoding::utf8;
    none.delimiter = Delimiter::comma;
    none.fileSize = 0;
    PreviewSnapshot one = snapshotOf({"a"}, {kind(ColumnType::text)}, {{"x"}});
    PreviewSnapshot estimated = snapshotOf({"a", "b"}, {kind(ColumnType::text), kind(ColumnType::text)}, {{"x", "y"}});
    estimated.totalRows = 12345;
    estimated.totalIsEstimate = true;
    estimated.encoding = CSVEncoding::utf16LittleEndian;
    estimated.delimiter = Delimiter::tab;
    estimated.fileSize = 104857600;
    // Worked values: 12345 estimated rows are rounded to "about 12,000", and 104857600 bytes
    // divided by 1,000,000 give 104.9 MB, so the units are decimal. An exact total that equals the
    // rows shown reads simply "1 row".
    const Case cases[] = {
        {none, "No rows", "0 columns · Comma-separated · UTF-8 · 0 bytes"},
        {one, "1 row", "1 column · Semicolon-separated · Western (Windows 1252) · 1.2 kB"},
        {estimated, "Showing 1 of about 12,000 rows", "2 columns · Tab-separated · UTF-16 (Little Endian) · 104.9 MB"},
    };
    for (const Case& c : cases) {
        present(c.snapshot);
        EXPECT_STREQ(gtk_label_get_text(view->footer), c.footer);
        EXPECT_STREQ(gtk_label_get_text(view->detail), c.detail);
        EXPECT_EQ(fontOf(view->footer).pixelSize, 11);
        EXPECT_EQ(fontOf(view->footer).weight, PANGO_WEIGHT_MEDIUM);
        EXPECT_EQ(fontOf(view->detail).weight, PANGO_WEIGHT_NORMAL);
        EXPECT_EQ(gtk_label_get_xalign(view->detail), 1.0F);
        // The band under the separator is 28 high; the detail line ends 12 from the right edge.
        GtkWidget* band = gtk_widget_get_parent(GTK_WIDGET(view->footer));
        EXPECT_EQ(gtk_widget_get_height(band), 28);
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(view->detail), view->widget(), &bounds));
        EXPECT_EQ(bounds.origin.x + bounds.size.width, gtk_widget_get_width(view->widget()) - 12);
        // Closes this case's window before the next present makes a new view and overwrites the
        // window pointer.
        TearDown();
    }
}

TEST_F(ShownView, DetailGivesWayBeforeTheSummary) {
    PreviewSnapshot s = snapshotOf({"a"}, {kind(ColumnType::text)}, {{"x"}});
    // A large estimated total gives a long summary, so that both labels cannot fit once the window
    // is narrowed.
    s.totalRows = 123456789;
    s.totalIsEstimate = true;
    present(s);
    gtk_window_set_default_size(GTK_WINDOW(gtk_widget_get_root(view->widget())), 260, 300);
    // The limit lies above the requested 260, so the wait also ends if the window settles slightly
    // wider.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_width(view->widget()) <= 300; }));
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    int minimum = 0;
    int natural = 0;
    // Passing -1 asks for the width without any height limit. The second measurement reuses the
    // same variables, so the summary has to be compared before it.
    gtk_widget_measure(GTK_WIDGET(view->footer), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(view->footer)), natural) << "the summary keeps its whole width";
    gtk_widget_measure(GTK_WIDGET(view->detail), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    EXPECT_LT(gtk_widget_get_width(GTK_WIDGET(view->detail)), natural) << "the detail line is cut";
}

TEST_F(ShownView, OnlyWellFormedIdentifiersOfShownColumnsGiveCells) {
    // This local view hides the fixture's member and never enters a window, so the test also shows
    // that cells can be made without one. The fixture's own pointers stay null, which TearDown
    // tolerates.
    auto view = PreviewTableView::make();
    EXPECT_EQ(view->viewFor("c0", 0), nullptr) << "before show";
    view->show(snapshotOf({"a", "b", "c"}, std::vector<ColumnKind>(3, kind(ColumnType::text)), {{"1", "2", "3"}}));
    // Valid data identifiers here are c0 to c2, so "c3" is one past the end. The signs, spaces and
    // trailing letters are forms that a lenient number parser would accept, and the long number
    // fits no integer type.
    for (const char* identifier : {"", "c", "cx", "c-1", "c+1", "c 1", "c1 ", "c3", "c99999999999999999999999", "c0x"}) {
        EXPECT_EQ(view->viewFor(identifier, 0), nullptr) << '"' << identifier << '"';
    }
    EXPECT_EQ(view->viewFor("c0", 1), nullptr) << "past the last row";
    EXPECT_EQ(view->viewFor("c0", -1), nullptr);
    for (const auto& [identifier, text] : {std::pair{"c2", "3"}, std::pair{"row", "1"}}) {
        TextCell* cell = view->viewFor(identifier, 0);
        ASSERT_NE(cell, nullptr) << identifier;
        // A new widget has a floating reference. Sinking it makes the test the owner, so the cell
        // survives being reconfigured and is released by the unref at the end of the loop.
        g_object_ref_sink(cell->widget());
        EXPECT_EQ(cell->identifier(), PreviewTableView::cellID);
        EXPECT_EQ(cell->text(), text);
        // A reusable cell is configured in place.
        EXPECT_EQ(view->viewFor("c1", 0, cell), cell);
        EXPECT_EQ(cell->text(), "2");
        // In the second round the cell first served as a dimmed row number, so this shows that
        // reuse resets the dimming and does not merely change the text.
        EXPECT_FALSE(cell->dimmed());
        g_object_unref(cell->widget());
    }
}

TEST_F(ShownView, ShowingAgainReplacesColumnsRowsAndTexts) {
    present(snapshotOf({"a", "b", "c"}, std::vector<ColumnKind>(3, kind(ColumnType::text)), {{"1", "2", "3"}, {"4", "5", "6"}}));
    view->show(snapshotOf({"z"}, {kind(ColumnType::number)}, {{"9"}}));
    // The new cells are built by later main-loop iterations, and in between there may be no cell
    // at all, hence the null check before the text is read.
    ASSERT_TRUE(pumpUntil([&] { return cellAt(0, 1) != nullptr && cellAt(0, 1)->text() == "9"; }));
    EXPECT_EQ(identifiers(), (std::vector<std::string>{"row", "c0"}));
    EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(gtk_column_view_get_model(view->tableView))), 1U);
    EXPECT_STREQ(gtk_label_get_text(view->footer), "1 row");
    // The first column was text and is now a number, so right alignment shows that the new kind is
    // applied too.
    EXPECT_EQ(cellAt(0, 1)->xalign(), 1.0F);
}

// The arrows move a focused cell, taken before the list's own keys (which move between rows only):
// the first Right focuses the row's first cell in view, later ones move it and scroll the table
// sideways to keep it in view; End and Home go to the row's last and first columns; Down and Page
// Down move the row and scroll down. With Ctrl, Left and Right are left to others.
TEST_F(ShownView, ArrowsMoveTheFocusedCellAndScrollToIt) {
    constexpr std::size_t count = 40;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows(100);
    for (std::size_t c = 0; c < count; ++c) {
        names.push_back("a long column name " + std::to_string(c));
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r].push_back(std::to_string(r) + ":" + std::to_string(c));
    }
    present(snapshotOf(names, std::vector<ColumnKind>(count, kind(ColumnType::text)), rows));
    TableView& table = *view->table();
    table.focusRows();
    GtkAdjustment* sideways = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view->tableView));
    GtkAdjustment* down = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view->tableView));
    ASSERT_GT(gtk_adjustment_get_upper(sideways) - gtk_adjustment_get_page_size(sideways), 2000);
    EXPECT_FALSE(table.focusedCell()) << "no cell is focused before a key asks for one";

    // The cell with the keyboard focus, once the frame that shows it is drawn.
    const auto focusedText = [&]() -> std::string {
        EXPECT_TRUE(pumpUntil([&] { return !table.focusPending(); }));
        GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(view->widget()));
        TextCell* cell = TextCell::from(focus);
        if (cell == nullptr || !cell->focusMarked()) return "";
        // The focused cell is wholly in view, sideways and down.
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(focus, GTK_WIDGET(view->scrollView), &bounds));
        EXPECT_GE(bounds.origin.x, 0) << cell->text();
        EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(GTK_WIDGET(view->scrollView)) + 1) << cell->text();
        EXPECT_GE(bounds.origin.y, 0) << cell->text();
        EXPECT_LE(bounds.origin.y + bounds.size.height, gtk_widget_get_height(GTK_WIDGET(view->scrollView)) + 1) << cell->text();
        return cell->text();
    };
    struct Step {
        guint key;
        GdkModifierType state;
        const char* focused;
    };
    const Step steps[] = {
        {GDK_KEY_Right, GdkModifierType(0), "0:0"},
        {GDK_KEY_Right, GdkModifierType(0), "0:1"},
        {GDK_KEY_Down, GdkModifierType(0), "1:1"},
        {GDK_KEY_End, GdkModifierType(0), "1:39"},
        {GDK_KEY_Left, GdkModifierType(0), "1:38"},
        {GDK_KEY_Page_Down, GdkModifierType(0), nullptr},
        {GDK_KEY_Home, GdkModifierType(0), nullptr},
        {GDK_KEY_End, GDK_CONTROL_MASK, "99:0"},
        {GDK_KEY_Home, GDK_CONTROL_MASK, "0:0"},
        {GDK_KEY_Left, GdkModifierType(0), "0:0"},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(table.pressKey(step.key, step.state)) << gdk_keyval_name(step.key);
        const std::string focused = focusedText();
        if (step.focused != nullptr) {
            EXPECT_EQ(focused, step.focused) << gdk_keyval_name(step.key);
        }
        // The row with the keyboard is the one selected.
        EXPECT_EQ(table.selectedPositions(), std::vector<std::int64_t>{table.cursorRow()});
    }
    EXPECT_EQ(gtk_adjustment_get_value(sideways), 0);
    EXPECT_EQ(gtk_adjustment_get_value(down), 0);
    // Past End the table was scrolled to its right end; a page down moves by the rows in view, and
    // two scroll the table down.
    table.pressKey(GDK_KEY_End, 0);
    focusedText();
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(sideways), gtk_adjustment_get_upper(sideways) - gtk_adjustment_get_page_size(sideways));
    table.pressKey(GDK_KEY_Page_Down, 0);
    EXPECT_EQ(focusedText(), std::to_string(table.visibleRows()) + ":39");
    table.pressKey(GDK_KEY_Page_Down, 0);
    EXPECT_EQ(focusedText(), std::to_string(2 * table.visibleRows()) + ":39");
    EXPECT_GT(gtk_adjustment_get_value(down), 0);
    EXPECT_FALSE(table.pressKey(GDK_KEY_Left, GDK_CONTROL_MASK));
    EXPECT_FALSE(table.pressKey(GDK_KEY_Right, GDK_ALT_MASK));
}

// Shift and the arrows stretch a range of cells from the focused one, drawn on its cells (and its
// rows' numbers), copied as the rectangle; a plain move and a selection of rows end it.
TEST_F(ShownView, ShiftStretchesARangeOfCellsThatIsCopied) {
    present(snapshotOf({"a", "b", "c"}, std::vector<ColumnKind>(3, kind(ColumnType::text)),
                       {{"1", "x", "p"}, {"2", "two\r\nlines", "q"}, {"3", "say \"hi\"", "r"}, {"4"}}));
    TableView& table = *view->table();
    table.focusRows();
    table.pressKey(GDK_KEY_Right, 0);
    table.pressKey(GDK_KEY_Right, 0);
    for (int i = 0; i < 3; ++i) table.pressKey(GDK_KEY_Down, GDK_SHIFT_MASK);
    table.pressKey(GDK_KEY_Right, GDK_SHIFT_MASK);
    ASSERT_TRUE(table.selectedRange());
    EXPECT_EQ(*table.selectedRange(), (TableView::CellRange{0, 3, 1, 2}));
    EXPECT_TRUE(table.selectedPositions().empty()) << "the range stands alone";
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(cellAt(1, 2)->inRange());
    EXPECT_FALSE(cellAt(1, 1)->inRange());
    EXPECT_TRUE(cellAt(3, 0)->inRange()) << "the row number of a row in the range";
    EXPECT_TRUE(cellAt(3, 3)->focusMarked());
    // The fields as the file holds them (the real line break, not the mark shown), quoted as the
    // rows are; a short row gets its empty cells.
    EXPECT_EQ(view->selectedRowsText(), "x\tp\n\"two\r\nlines\"\tq\n\"say \"\"hi\"\"\"\tr\n\t\n");
    // Shift+click stretches from the same start.
    table.clickCell(1, 0, true);
    EXPECT_EQ(*table.selectedRange(), (TableView::CellRange{0, 1, 0, 1}));
    EXPECT_EQ(view->selectedRowsText(), "1\tx\n2\t\"two\r\nlines\"\n");
    table.pressKey(GDK_KEY_Up, 0);
    EXPECT_FALSE(table.selectedRange());
    EXPECT_EQ(view->selectedRowsText(), "1\tx\tp\n");
    // Rows the list selects itself (Ctrl+A) end a range too.
    table.pressKey(GDK_KEY_Down, GDK_SHIFT_MASK);
    table.pressKey(GDK_KEY_Right, GDK_SHIFT_MASK);
    ASSERT_TRUE(table.selectedRange());
    gtk_selection_model_select_all(gtk_column_view_get_model(view->tableView));
    EXPECT_FALSE(table.selectedRange());
    EXPECT_EQ(table.copiedText(3).rows, 4);
}

TEST_F(ShownView, CopyPutsTheSelectedRowsOnTheClipboard) {
    present(snapshotOf({"a", "b"}, std::vector<ColumnKind>(2, kind(ColumnType::text)),
                       {{"1", "x\ty"}, {"2", "skipped"}, {"3", "line\r\nbreak"}, {"4", "say \"hi\""}, {"5"}}));
    GtkSelectionModel* selection = gtk_column_view_get_model(view->tableView);
    gtk_selection_model_select_item(selection, 0, TRUE);
    for (const guint row : {2U, 3U, 4U}) gtk_selection_model_select_item(selection, row, FALSE);
    // The fields as the file holds them, quoted where a spreadsheet would otherwise split them;
    // a short row gets its empty cells.
    const std::string expected = "1\t\"x\ty\"\n3\t\"line\r\nbreak\"\n4\t\"say \"\"hi\"\"\"\n5\t\n";
    EXPECT_EQ(view->selectedRowsText(), expected);
    ASSERT_TRUE(gtk_widget_activate_action(view->widget(), "clipboard.copy", nullptr));
    GdkContentProvider* content = gdk_clipboard_get_content(gtk_widget_get_clipboard(view->widget()));
    ASSERT_NE(content, nullptr);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    ASSERT_TRUE(gdk_content_provider_get_value(content, &value, nullptr));
    EXPECT_EQ(g_value_get_string(&value), expected);
    g_value_unset(&value);
}

}  // namespace
}  // namespace ruvel
