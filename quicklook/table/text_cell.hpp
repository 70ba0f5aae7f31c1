#pragma once
// The preview table's cell view: one non-editable line of text, cut with "…" at its tail, 6 pixels
// in from either side and centred vertically.
//
// A table shows thousands of cells, so a cell is one light widget that draws its text itself
// (a Pango layout made when the cell is first drawn and kept until its text, font or width
// changes) rather than a box holding a label: no child widgets, no style classes of its own.
//
// A cell also draws its row's stripe: the list recycles row widgets and offers no way to style one
// by its position, so every cell of an odd row (the row-number cell included) lays the stripe under its text, unless the row is selected.
// For the same reason it draws the marks of the table's keyboard place: the accent-coloured frame
// of the focused cell and the tint of a selected range of cells (which the range's row numbers
// share).

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _PangoAttrList PangoAttrList;
typedef struct _PangoLayout PangoLayout;

namespace ruvel {

class TextCell {
public:
    // A new cell with the given identifier. Its widget is floating until a parent takes it; the
    // cell lives as long as its widget.
    static TextCell* make(std::string_view identifier);
    // The cell whose widget this is, or null for any other widget.
    static TextCell* from(GtkWidget* widget);

    TextCell(const TextCell&) = delete;
    TextCell& operator=(const TextCell&) = delete;
    ~TextCell();

    GtkWidget* widget() const { return widget_; }
    const std::string& identifier() const { return identifier_; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // The attributes that set the font (shared with other cells; not modified).
    PangoAttrList* attributes() const { return attributes_; }
    void setAttributes(PangoAttrList* attributes);
    // 0 puts the text against the leading inset, 1 against the trailing one.
    float xalign() const { return xalign_; }
    void setXAlign(float xalign);
    // Dimmed text is drawn at a fraction of the foreground's opacity (row numbers).
    bool dimmed() const { return dimmed_; }
    void setDimmed(bool dimmed);
    // A striped cell lays a faint band of the foreground colour under its text; not while its row
    // is selected, whose highlight stands alone.
    bool striped() const { return striped_; }
    void setStriped(bool striped);
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    // The focus mark: a frame in the accent colour round the cell the keyboard is on.
    bool focusMarked() const { return focusMarked_; }
    void setFocusMarked(bool marked);
    // A cell of a selected range of cells is laid on the accent colour, as a selected row is.
    bool inRange() const { return inRange_; }
    void setInRange(bool inRange);

    // Where the cell stands as bound: the position of its row among the rows shown, and its
    // column (a data column's index, or negative for the row number). -1 while not bound.
    std::int64_t position() const { return position_; }
    long column() const { return column_; }
    void setPlace(std::int64_t position, long column);

    // What assistive technologies are told of the cell: its name (what it shows, said in words
    // where the text alone would not do) and a description giving its place ("amount, row 12").
    // Given to the cell and to the grid cell holding it once the cell is on screen (most cells of
    // a table never are), with the cell's place in the table: its row and column indices (from 1,
    // the header row and the row-number column counted) and their texts (the row's number in the
    // file, the column's name). `rowIndex` 0 leaves the indices untold.
    const std::string& accessibleName() const { return accessibleName_; }
    const std::string& accessibleDescription() const { return accessibleDescription_; }
    void setAccessible(std::string name, std::string description);
    struct AccessiblePlace {
        int rowIndex = 0;
        int columnIndex = 0;
        std::string rowText;
        std::string columnText;
        bool operator==(const AccessiblePlace&) const = default;
    };
    const AccessiblePlace& accessiblePlace() const { return accessiblePlace_; }
    void setAccessiblePlace(AccessiblePlace place);

    // The layout as drawn, made on demand for the cell's current width.
    PangoLayout* layout();

private:
    // Sets a state the drawing reads, drawing again only when it changed.
    template <class T>
    void redrawnWith(T& state, T value) {
        if (state == value) return;
        state = value;
        redraw();
    }
    void redraw();
    explicit TextCell(std::string_view identifier);
    void invalidate();
    void updateAccessibleLabel();
    void tellPlace(GtkWidget* widget) const;
    friend struct TextCellAccess;

    std::string identifier_;
    std::string text_;
    std::string accessibleName_;
    std::string accessibleDescription_;
    AccessiblePlace accessiblePlace_;
    GtkWidget* widget_ = nullptr;
    PangoAttrList* attributes_ = nullptr;
    PangoLayout* layout_ = nullptr;
    int layoutWidth_ = -1;
    float xalign_ = 0;
    bool dimmed_ = false;
    bool striped_ = false;
    bool selected_ = false;
    bool focusMarked_ = false;
    bool inRange_ = false;
    std::int64_t position_ = -1;
    long column_ = -1;
    bool accessibleLabelStale_ = false;
};

}  // namespace ruvel
