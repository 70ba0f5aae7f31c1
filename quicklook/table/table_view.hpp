#pragma once
// The table both windows show: a scrolled GtkColumnView over a RowModel, with a row-number column
// and one column per column of the file, in the look of the quick preview (rows 20 pixels high,
// stripes on odd rows, column separators, numbers right-aligned in tabular digits, widths measured
// from the first rows and kept between 44 and 300 pixels).
//
// Each column's factory carries the column's index in its binding, and a cell reads its text from
// its row item, which the row model reads over the columns shown, once for all the cells of its
// row.
//
// Only the columns in and near the horizontally visible part of the table are shown: the toolkit
// makes a cell widget for every shown column of every row it keeps, so a wide table with every
// column shown would build tens of thousands of widgets before its first frame. Columns scrolled
// out of reach are hidden and replaced by one empty column of their total width on either side,
// so that the table keeps its full width, its scroll range and every column's place.
//
// The keyboard moves a focused cell (a row and a column, two numbers whatever the row count), the
// arrows and Home and End taken before the list's own keys; Shift stretches a range of cells that
// copies as a rectangle. The focused cell holds the keyboard focus itself, so that assistive
// technologies announce it with its name, place and indices.
//
// Sizes are pixels at scale 1. Fonts are the desktop's interface face: 12 pixels in cells, with
// tabular digits where a column's kind prefers them, 11 pixels for row numbers and headers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
    // field in that column (empty for the row numbers), number and position are given: text, font,
    // alignment, dimming and stripe.
    void configure(TextCell& cell, long column, std::string_view field, std::int64_t number,
                   std::int64_t position) const;

    // Scrolls sideways by `steps` key steps (a tenth of the visible width each; negative to the
    // left), within the scroll range.
    void scrollSideways(int steps);

    // The keyboard's place: a row (a position among the rows shown) and, once the user moved to
    // one, a data column. The cell there carries the focus mark and the keyboard focus.
    struct CellPlace {
        std::int64_t row = 0;
        std::size_t column = 0;
        bool operator==(const CellPlace&) const = default;
    };
    // A rectangle of cells, first and last rows and columns included.
    struct CellRange {
        std::int64_t firstRow = 0;
        std::int64_t lastRow = 0;
        std::size_t firstColumn = 0;
        std::size_t lastColumn = 0;
        std::int64_t rows() const { return lastRow - firstRow + 1; }
        bool operator==(const CellRange&) const = default;
    };
    std::optional<CellPlace> focusedCell() const;
    // Whether the focused cell is still to take the keyboard focus (its widget not yet drawn).
    bool focusPending() const { return focusUpdate_ != 0; }
    std::int64_t cursorRow() const { return cursorRow_; }
    // The range Shift made (with the arrows or a click) from the cell it started at; absent when
    // the selection is of whole rows.
    std::optional<CellRange> selectedRange() const;
    // What the table's keys do, taken before the list's own: Up and Down move between rows, Page
    // Up and Page Down by the rows in view; Left and Right first focus the row's first cell in
    // view, then move between columns; Home and End go to the row's first and last columns,
    // Ctrl+Home and Ctrl+End to the first and last rows. With Shift they stretch a range (of cells
    // once a cell is focused, else of rows). False for keys left to others. `key` is a GDK key
    // value, `modifiers` a GDK modifier mask.
    bool pressKey(unsigned key, unsigned modifiers);
    // What a click on a cell does: it takes the focus there (a row-number cell: the row alone);
    // with Shift, the range stretches from the focused cell to it.
    void clickCell(std::int64_t row, std::optional<std::size_t> column, bool extend);
    // Moves the keyboard's place to `row` (clamped) and `column` (kept when absent), scrolling it
    // into view; `extend` stretches the range instead of selecting the row alone.
    void moveCursor(std::int64_t row, std::optional<std::size_t> column, bool extend);

    // The text Ctrl+C copies: the selected range of cells, else the selected rows, as
    // tab-separated lines of the fields as the file holds them (fields holding a tab, a line break
    // or a quote quoted), cut to `columns` fields a row (padded where a row is short). At most
    // `copyRowLimit` rows and about `copyByteLimit` bytes are read: `rows` says how many went in,
    // `selectedRows` how many were asked for.
    static constexpr std::int64_t copyRowLimit = 100000;
    static constexpr std::size_t copyByteLimit = 32U << 20;
    struct Copied {
        std::string text;
        std::int64_t rows = 0;
        std::int64_t selectedRows = 0;
        bool cut() const { return rows < selectedRows; }
    };
    Copied copiedText(std::size_t columns) const;

    // Scrolls so that row `position` is in view (near the top when it was not), selects it alone,
    // moves the keyboard's place there and gives the table the focus.
    void goToRow(std::int64_t position);
    // Gives the rows the focus (the focused cell, else the row the list last had in focus), not
    // the headers.
    void focusRows();
    // The first row in view, and how many rows fit the visible height.
    std::int64_t firstVisibleRow() const;
    std::int64_t visibleRows() const;
    // The selected rows' positions, in order, at most `limit`.
    std::vector<std::int64_t> selectedPositions(std::int64_t limit = INT64_MAX) const;
    std::int64_t selectedCount() const;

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

    void setUpKeys();
    void addCellClicks(GtkWidget* list);
    // Selects rows first to last alone (none when first is negative), as the view's own change.
    void selectRows(std::int64_t first, std::int64_t last);
    bool selecting_ = false;
    GtkWidget* rowList() const;
    bool focusInRows() const;
    // Draws the focus mark and the range on the cells bound (the only ones there are to draw).
    void updateMarks();
    void markCell(TextCell& cell) const;
    void scrollToCell(std::int64_t row, std::optional<std::size_t> column);
    // The data column whose left edge is the first in view.
    std::size_t firstColumnInView() const;
    // Moves the keyboard focus to the focused cell (or row) once its widget is there.
    void focusCursor();
    bool grabCursorFocus();
    // Follows the keyboard focus the list moves itself (Tab walks its rows).
    void focusMoved();
    void bound(TextCell& cell);
    void unbound(TextCell& cell);
    friend struct TableViewAccess;

    std::int64_t cursorRow_ = -1;
    std::optional<std::size_t> cursorColumn_;
    std::optional<CellPlace> anchor_;
    std::unordered_set<TextCell*> boundCells_;
    unsigned focusUpdate_ = 0;
    GtkWidget* focusRoot_ = nullptr;
    int focusTries_ = 0;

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
