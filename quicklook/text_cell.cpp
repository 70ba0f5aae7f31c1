#include "text_cell.hpp"

#include <gtk/gtk.h>

namespace ruvel {
namespace {

constexpr const char* cellKey = "ruvel-text-cell";
constexpr int labelInset = 6;

}  // namespace

TextCell::TextCell(std::string_view identifier) : identifier_(identifier) {
    widget_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(widget_, identifier_.c_str());
    gtk_widget_add_css_class(widget_, "ruvel-cell");

    GtkWidget* label = gtk_label_new("");
    label_ = GTK_LABEL(label);
    gtk_label_set_selectable(label_, FALSE);
    gtk_label_set_ellipsize(label_, PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(label_, TRUE);
    gtk_label_set_lines(label_, 1);
    gtk_label_set_wrap(label_, FALSE);
    // Any width down to the ellipsis: the column's width decides, never the text.
    gtk_label_set_width_chars(label_, 0);
    gtk_label_set_max_width_chars(label_, 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(label, labelInset);
    gtk_widget_set_margin_end(label, labelInset);
    gtk_box_append(GTK_BOX(widget_), label);

    g_object_set_data_full(G_OBJECT(widget_), cellKey, this, &TextCell::release);
}

void TextCell::release(void* cell) { delete static_cast<TextCell*>(cell); }

// The caller must not delete the result: it goes with its widget.
TextCell* TextCell::make(std::string_view identifier) { return new TextCell(identifier); }

TextCell* TextCell::from(GtkWidget* widget) {
    if (widget == nullptr) return nullptr;
    return static_cast<TextCell*>(g_object_get_data(G_OBJECT(widget), cellKey));
}

}  // namespace ruvel
