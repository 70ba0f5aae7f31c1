#pragma once
// The table both windows show: a scrolled GtkColumnView over a RowModel, with a row-number column
// and one column per column of the file, in the look of the quick preview (rows 20 pixels high,
// stripes on odd rows, column separators, numbers right-aligned in tabular digits, widths measured
// from the first rows and kept between 44 and 300 pixels).
//
// Each column's factory carries the column's index in its binding, and a cell reads its text from
// its row item's fields, which the item reads once for all the cells of its row.
//
// Only the columns in and near the horizontally visible part of the table are shown: the toolkit
// makes a cell widget for every shown column of every row it keeps, so a wide table with every
// column shown would build tens of thousands of widgets before its first frame. Columns scrolled
// out of reach are hidden and replaced by one empty column of their total width on either side,
// so that the table keeps its full width, its scroll range and every column's place.
//
// Sizes are pixels at scale 1. Fonts are the desktop's interface face: 12 pixels in cells, with
// tabular digits where a column's kind prefers them, 11 pixels for row numbers and headers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "row_model.hpp"
#include "ruvel/values.hpp"
#include "text_cell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkScrolledWindow GtkScrolledWindow;
typedef struct _GtkColumnView GtkColumnView;
typedef struct _GtkColumnViewColumn GtkColumnViewColumn;
typedef struct _GtkSelectionModel GtkSelectionModel;
typedef struct _GtkAdjustment GtkAdjustment;
typedef struct _GMenuModel GMenuModel;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoAttrList PangoAttrList;

namespace ruvel {

// Adds `css` to the style of `widget`'s display once per `key`: the windows' fixed style sheets,
// installed when their first widget is made.
void installStyleSheetOnce(GtkWidget* widget, const char* key, const char* css);

// A face at a pixel size and weight, optionally with tabular (equal-width) digits.
class TableFont {
public:
    // The desktop's interface face at `pixelSize`; weight as Pango numbers it (400 regular).
    static TableFont system(double pixelSize, int weight = 400, bool tabularDigits = false);

    const PangoFontDescription* description() const { return description_.get(); }
    bool tabularDigits() const { return tabularDigits_; }
    // The label attributes that set this font (shared; do not modify).
    PangoAttrList* attributes() const { return attributes_.get(); }

private:
    std::shared_ptr<PangoFontDescription> description_;
    std::shared_ptr<PangoAttrList> attributes_;
    bool tabularDigits_ = false;
};

// A sort a header click asks for: a data column and its direction.
struct HeaderSort {
    std::size_t column = 0;
    bool ascending = true;
    bool operator==(const HeaderSort&) const = default;
};

class TableView {
public:
    static constexpr int rowHeight = 20;
    static constexpr int widthCap = 300;
    static constexpr int widthFloor = 44;
    static constexpr std::size_t measuredRows = 200;
    // What a binding holds in place of a data column's index.
    static constexpr long rowNumberColumn = -1;

    // Builds the table, empty, with the accessible label given.
    static std::shared_ptr<TableView> make(std::string_view accessibleLabel);
    ~TableView();
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;

    // The widget to place: the scroll view that holds the table, or with pinned row numbers a
    // box of their own column beside it.
    GtkWidget* widget() const;
    // Keeps the row numbers in view while the table scrolls sideways: they move to a column view
    // of their own left of the table, over the same rows, selection and vertical scrolling. Call
    // before setColumns.
    void pinRowNumbers();
    GtkScrolledWindow* scrollView = nullptr;
    GtkColumnView* columnView = nullptr;
    // The multiple selection over the rows.
    GtkSelectionModel* selection() const;

    TableFont font;
    TableFont digitFont;
    TableFont rowNumberFont;
    TableFont headerFont;

    // Replaces the columns: one per name, aligned and set in the font their kinds call for, as wide
    // as their names and the fields of `sample` (up to its first measuredRows rows) need. Leaves
    // the table without rows; setRows gives it its rows.
    void setColumns(const std::vector<std::string>& names, const std::vector<ColumnKind>& kinds,
                    const std::vector<std::vector<std::string>>& sample);
    // Replaces every row: `count` rows read by `reader`. The row-number column is widened to fit
    // the largest number the reader gives the last row (at least three digits).
    void setRows(std::int64_t count, RowReader reader);
    // Grows (or shrinks) the rows to `count`, read as before, in one change of the model.
    void setRowCount(std::int64_t count);
    std::int64_t rowCount() const;
    // How the rows are read, as setRows gave it.
    const RowReader& reader() const { return RowModel::reader(rows_); }
    // Widens the data columns that `sample`'s fields (rows from anywhere in the file) do not fit,
    // up to the cap; never narrows one.
    void widenColumns(const std::vector<std::vector<std::string>>& sample);
    // Widens the row-number column to fit row numbers up to `largest` (never narrows it).
    void fitRowNumbers(std::int64_t largest);

    std::size_t columnCount() const { return dataColumns_.size(); }
    const std::vector<std::string>& columnNames() const { return names_; }
    const std::vector<ColumnKind>& columnKinds() const { return kinds_; }
    GtkColumnViewColumn* rowNumbers() const { return rowNumberColumn_; }
    GtkColumnViewColumn* dataColumn(std::size_t i) const { return i < dataColumns_.size() ? dataColumns_[i] : nullptr; }
    // The identifier of a column of the table ("row", "c0", "c1", ...), empty for spacers.
    static std::string columnIdentifier(GtkColumnViewColumn* column);
    // A data column's name as its header and its cells' descriptions give it.
    const std::string& columnTitle(std::size_t i) const { return titles_.at(i); }
    // The header (title) widget of a column, or null where the toolkit has none.
    GtkWidget* headerOf(GtkColumnViewColumn* column) const;

    // Configures `cell` for a column (a data column's index, or rowNumberColumn) of the row whose
    // fields, number and position are given: text, font, alignment, dimming and stripe.
    void configure(TextCell& cell, long column, const std::vector<std::string>& fields, std::int64_t number,
                   std::int64_t position) const;

    // Scrolls sideways by `steps` key steps (a tenth of the visible width each; negative to the
    // left), within the scroll range: what Left and Right do.
    void scrollSideways(int steps);
    // Makes Left and Right scroll sideways when they reach `widget` (an ancestor of the table),
    // taken before the list sees them: it would take them as moves across its rows, which do
    // nothing in a list of rows.
    void addSidewaysKeys(GtkWidget* widget);
    // Scrolls so that row `position` is in view (near the top when it was not), selects it alone
    // and gives the table the focus.
    void goToRow(std::int64_t position);
    // Gives the rows the focus (the row the list last had in focus), not the headers.
    void focusRows();
    // The first row in view, and how many rows fit the visible height.
    std::int64_t firstVisibleRow() const;
    std::int64_t visibleRows() const;
    // The selected rows' positions, in order.
    std::vector<std::int64_t> selectedPositions() const;

    // Header clicks ask for sorts: each data column's header toggles between ascending and
    // descending, and a third click on the same column asks for file order (absent). Off until set.
    void setSortHandler(std::function<void(std::optional<HeaderSort>)> handler);
    // What Enter on a data column's header does: the sort a click there would ask for.
    void sortFromKeyboard(std::size_t column);
    // What the Menu key (or Shift+F10) on a header does: the column's menu, where it has one.
    bool showHeaderMenu(std::size_t column);
    // Gives each data column's header the menu `menu` makes for it (a full reference, taken), shown
    // on a secondary click. Off until set; applies to the columns set from then on.
    void setHeaderMenu(std::function<GMenuModel*(std::size_t column)> menu);
    // Shows `sort` in the headers (their arrows) without calling the handler.
    void showSort(std::optional<HeaderSort> sort);

private:
    TableView() = default;
    void setUp(std::string_view accessibleLabel);
    void removeColumns();
    GtkColumnViewColumn* addColumn(long index, const std::string& title, int width, bool resizable);
    // The width column `i` needs for its name and the fields of `sample`.
    int measuredWidth(std::size_t i, const std::vector<std::vector<std::string>>& sample) const;
    void updateShownColumns();
    GtkColumnViewColumn* setSpacer(GtkColumnViewColumn* spacer, int width, unsigned position);
    GtkAdjustment* horizontalAdjustment() const;
    GtkAdjustment* verticalAdjustment() const;
    void sortersChanged();
    // What assistive technologies are told: the table's row count and the sort its headers show.
    void tellRowCount(std::int64_t count);
    void tellSort(std::optional<HeaderSort> sort);
    void makeSortableByKeyboard(GtkWidget* header, std::size_t column);

    GtkWidget* scrollWidget_ = nullptr;
    // With pinned row numbers: the box holding both, and the row numbers' own column view.
    GtkWidget* outer_ = nullptr;
    GtkColumnView* numbersView_ = nullptr;
    RuvelRowModel* rows_ = nullptr;
    GtkSelectionModel* selection_ = nullptr;
    std::vector<std::string> names_;
    std::vector<ColumnKind> kinds_;
    // The columns' names as headers show them (a column without one named by its number).
    std::vector<std::string> titles_;
    std::optional<HeaderSort> accessibleSort_;
    GtkColumnViewColumn* rowNumberColumn_ = nullptr;
    std::vector<GtkColumnViewColumn*> dataColumns_;
    GtkColumnViewColumn* leadingSpacer_ = nullptr;
    GtkColumnViewColumn* trailingSpacer_ = nullptr;
    int rowNumberDigits_ = 0;
    unsigned shownColumnsUpdate_ = 0;
    std::function<void(std::optional<HeaderSort>)> sortHandler_;
    std::function<GMenuModel*(std::size_t)> headerMenu_;
    std::optional<HeaderSort> shownSort_;
    bool showingSort_ = false;
};

}  // namespace ruvel
