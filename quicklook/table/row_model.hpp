#pragma once
// The rows a table shows, as a GListModel: one item per shown row, made when the list asks for it
// and holding that row's fields once read, so that the cells of a row share one reading of its
// record. The model holds no list of its own: its length is a number that grows (or is replaced)
// with one items-changed signal per batch of rows, however many arrive at once.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

G_BEGIN_DECLS

#define RUVEL_TYPE_ROW (ruvel_row_get_type())
G_DECLARE_FINAL_TYPE(RuvelRow, ruvel_row, RUVEL, ROW, GObject)

#define RUVEL_TYPE_ROW_MODEL (ruvel_row_model_get_type())
G_DECLARE_FINAL_TYPE(RuvelRowModel, ruvel_row_model, RUVEL, ROW_MODEL, GObject)

G_END_DECLS

namespace ruvel {

// The fields of the shown row at a position, and the number it goes by (its place in the file,
// from 1). Called on the main thread, once per row as it comes into view.
struct RowReader {
    std::function<std::vector<std::string>(std::int64_t position)> fields;
    std::function<std::int64_t(std::int64_t position)> number;
};

namespace RowModel {

// A new model of no rows (a full reference).
RuvelRowModel* make();
// Replaces every row: `count` rows read by `reader`.
void reset(RuvelRowModel* model, std::int64_t count, RowReader reader);
// Grows or shrinks the rows to `count`, read as before: the rows already shown stay as they are.
void setCount(RuvelRowModel* model, std::int64_t count);
std::int64_t count(RuvelRowModel* model);
const RowReader& reader(RuvelRowModel* model);

// The position of a row item, and its fields (read on first use, then kept with the item).
std::int64_t position(RuvelRow* row);
const std::vector<std::string>& fields(RuvelRow* row);
std::int64_t number(RuvelRow* row);

}  // namespace RowModel
}  // namespace ruvel
