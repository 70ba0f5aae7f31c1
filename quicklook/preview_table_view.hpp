#pragma once
// The preview's view: a scrolled table of a snapshot's first rows, with a row-number column and
// one column per shown column of the file, over a footer band that carries the summary line on
// the left and the description of the file (columns, delimiter, encoding, size) on the right.
//
// Sizes are pixels at scale 1. Fonts are the desktop's interface face: 12 pixels in cells, with
// tabular digits where a column's kind prefers them, 11 pixels for row numbers, headers and the
// footer band.
//
// The table itself is the TableView both windows share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/preview.hpp"
#include "table_view.hpp"
#include "text_cell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkScrolledWindow GtkScrolledWindow;
typedef struct _GtkColumnView GtkColumnView;
typedef struct _GtkColumnViewColumn GtkColumnViewColumn;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoAttrList PangoAttrList;
typedef struct _GtkAdjustment GtkAdjustment;

namespace ruvel {

using PreviewFont = TableFont;

class PreviewTableView {
public:
    static constexpr std::string_view cellID = "cell";
    static constexpr std::string_view rowNumberID = "row";

    // Builds the view and lays it out. Its size is its container's.
    static std::shared_ptr<PreviewTableView> make();
    ~PreviewTableView();
    PreviewTableView(const PreviewTableView&) = delete;
    PreviewTableView& operator=(const PreviewTableView&) = delete;

    // The view's own widget, holding the scroll view and the footer band.
    GtkWidget* widget() const { return widget_; }

    GtkScrolledWindow* scrollView = nullptr;
    GtkColumnView* tableView = nullptr;
    GtkLabel* footer = nullptr;
    GtkLabel* detail = nullptr;
    std::optional<PreviewSnapshot> snapshot;
    PreviewFont font;
    PreviewFont digitFont;
    PreviewFont rowNumberFont;

    // Stores the snapshot and rebuilds the columns, their widths, and the footer and detail texts.
    // Main thread only.
    void show(PreviewSnapshot snapshot);

    // The table's rows: those of the stored snapshot, 0 before show.
    int numberOfRows() const;
    // The cell for a column (by identifier: "row", "c0", "c1", ...) and row, configured for it:
    // `reusable` when given, else a new cell. Null where there is no such column or row. The
    // table's own cells are bound by column index; this is for callers that name columns.
    TextCell* viewFor(std::string_view columnIdentifier, int row, TextCell* reusable = nullptr);

    // The identifier of a column of tableView ("row", "c0", "c1", ...), empty for others.
    static std::string columnIdentifier(GtkColumnViewColumn* column);
    // The header (title) widget of a column of tableView, or null where the toolkit has none.
    GtkWidget* headerOf(GtkColumnViewColumn* column) const;
    // Scrolls the table sideways by `steps` steps (a tenth of the visible width each; negative to
    // the left), within the scroll range.
    void scrollSideways(int steps);
    // The selected range of cells, else the selected rows, as tab-separated text, one line a row:
    // the fields as the file holds them (not as shown), quoted where they hold a tab, a line break
    // or a double quote.
    std::string selectedRowsText() const;

    // Shows a button "Open in Ruvel Viewer" at the end of the footer band that calls `open`
    // (absent: no button, as before).
    void setOpenAction(std::function<void()> open);

    // The shared table this view shows its rows in.
    const std::shared_ptr<TableView>& table() const { return table_; }

private:
    PreviewTableView() = default;
    void setUp();

    GtkWidget* widget_ = nullptr;
    GtkWidget* footerRow_ = nullptr;
    GtkWidget* openButton_ = nullptr;
    std::function<void()> open_;
    std::shared_ptr<TableView> table_;
};

}  // namespace ruvel
