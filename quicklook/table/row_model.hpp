#pragma once
// The rows a table shows, as a GListModel: one item per shown row, made when the list asks for it.
// The model holds no list of its own: its length is a number that grows (or is replaced) with one
// items-changed signal per batch of rows, however many arrive at once.
//
// A row is read only over the columns the table shows (its column window), never whole: a record
// of millions of fields costs the fields in view. What was read is kept in a cache of the rows
// read last, bounded in rows and bytes, so that the cells of a row share one reading of its record
// and a row scrolled back into view is not read again; a cell outside what its row's reading holds
// reads the row again over the window the table shows by then.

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

// How the shown rows are read, on the main thread: the fields `firstColumn` to `firstColumn +
// count` (exclusive) of the row at a position (fewer where the row ends before), and the number
// it goes by (its place in the file, from 1).
struct RowReader {
    std::function<std::vector<std::string>(std::int64_t position, std::int64_t firstColumn, std::int64_t count)> fields;
    std::function<std::int64_t(std::int64_t position)> number;
};

namespace RowModel {

// The rows read into the cache at most, and about the bytes of their texts.
inline constexpr std::size_t cachedRows = 1024;
inline constexpr std::size_t cachedBytes = 32U << 20;

// A new model of no rows (a full reference).
RuvelRowModel* make();
// Replaces every row: `count` rows read by `reader`.
void reset(RuvelRowModel* model, std::int64_t count, RowReader reader);
// Grows or shrinks the rows to `count`, read as before: the rows already shown stay as they are.
void setCount(RuvelRowModel* model, std::int64_t count);
std::int64_t count(RuvelRowModel* model);
const RowReader& reader(RuvelRowModel* model);
// The columns rows are read over from now on, `count` of them from `firstColumn` (64 from the
// first until set).
void setColumnWindow(RuvelRowModel* model, std::int64_t firstColumn, std::int64_t count);

// The position of a row item, the text of one of its fields (empty past the row's end), and its
// number.
std::int64_t position(RuvelRow* row);
std::string field(RuvelRow* row, std::int64_t column);
std::int64_t number(RuvelRow* row);

// What the cache of `model`'s current rows holds: rows, and the bytes of their texts.
struct CacheSize {
    std::size_t rows = 0;
    std::size_t bytes = 0;
};
CacheSize cacheSize(RuvelRowModel* model);

}  // namespace RowModel
}  // namespace ruvel
