#pragma once
// The preview table's cell view: a box holding one non-editable, single-line label that is cut
// with "…" at its tail, 6 pixels in from either side and centred vertically.

#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkLabel GtkLabel;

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

    GtkWidget* widget() const { return widget_; }
    GtkLabel* label() const { return label_; }
    const std::string& identifier() const { return identifier_; }

private:
    explicit TextCell(std::string_view identifier);
    static void release(void* cell);

    std::string identifier_;
    GtkWidget* widget_ = nullptr;
    GtkLabel* label_ = nullptr;
};

}  // namespace ruvel
