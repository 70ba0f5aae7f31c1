#include "row_model.hpp"

#include <algorithm>
#include <list>
#include <memory>
#include <unordered_map>

namespace {

// The columns rows are read over: the model's, shared with every set of rows it had, so that
// items made before a reset read the columns the table shows now.
struct ColumnWindow {
    std::int64_t first = 0;
    std::int64_t count = 64;
};

// One set of rows (a reset makes the next): their reader and the cache of what it read. A row item
// keeps the set it was made from, so that an item still held by a list widget after the model was
// reset reads the rows it was made for and never a position past their end.
class Rows {
public:
    Rows(ruvel::RowReader reader, std::shared_ptr<const ColumnWindow> window)
        : reader_(std::move(reader)), window_(std::move(window)) {}

    const ruvel::RowReader& reader() const { return reader_; }

    std::string field(std::int64_t position, std::int64_t column) {
        if (column < 0) return {};
        auto found = entries_.find(position);
        if (found == entries_.end() || column < found->second.first || column >= found->second.first + found->second.asked) {
            if (found != entries_.end()) forget(found);
            found = read(position, column);
        } else {
            order_.splice(order_.begin(), order_, found->second.place);
        }
        const Entry& entry = found->second;
        const auto at = static_cast<std::size_t>(column - entry.first);
        return at < entry.fields.size() ? entry.fields[at] : std::string();
    }

    ruvel::RowModel::CacheSize size() const { return {entries_.size(), bytes_}; }

private:
    struct Entry {
        std::int64_t first = 0;
        std::int64_t asked = 0;  // the columns read: those past the fields are past the row's end
        std::vector<std::string> fields;
        std::size_t bytes = 0;
        std::list<std::int64_t>::iterator place;
    };
    using Entries = std::unordered_map<std::int64_t, Entry>;

    // Reads the row over the table's columns, or, for a column outside them (a cell bound before
    // the window followed the scroll), over as many columns from a little before it.
    Entries::iterator read(std::int64_t position, std::int64_t column) {
        Entry entry;
        const std::int64_t count = std::max<std::int64_t>(window_->count, 1);
        entry.first = window_->first;
        if (column < entry.first || column >= entry.first + count) entry.first = std::max<std::int64_t>(column - count / 2, 0);
        entry.asked = count;
        if (reader_.fields) entry.fields = reader_.fields(position, entry.first, count);
        entry.bytes = sizeof(Entry);
        for (const auto& text : entry.fields) entry.bytes += sizeof(std::string) + text.capacity();
        // The rows read longest ago go first; the row just read stays, however large.
        while (!order_.empty() &&
               (entries_.size() >= ruvel::RowModel::cachedRows || bytes_ + entry.bytes > ruvel::RowModel::cachedBytes)) {
            forget(entries_.find(order_.back()));
        }
        order_.push_front(position);
        entry.place = order_.begin();
        bytes_ += entry.bytes;
        return entries_.emplace(position, std::move(entry)).first;
    }

    void forget(Entries::iterator found) {
        bytes_ -= found->second.bytes;
        order_.erase(found->second.place);
        entries_.erase(found);
    }

    ruvel::RowReader reader_;
    std::shared_ptr<const ColumnWindow> window_;
    Entries entries_;
    std::list<std::int64_t> order_;  // positions, the one read or used last first
    std::size_t bytes_ = 0;
};

}  // namespace

struct _RuvelRow {
    GObject parent;
    std::int64_t position;
    std::shared_ptr<Rows>* rows;
};

struct _RuvelRowModel {
    GObject parent;
    std::int64_t count;
    std::shared_ptr<ColumnWindow>* window;
    std::shared_ptr<Rows>* rows;
};

namespace {

GType rowItemType(GListModel*) { return RUVEL_TYPE_ROW; }

guint rowCount(GListModel* list) {
    const std::int64_t count = RUVEL_ROW_MODEL(list)->count;
    return static_cast<guint>(std::clamp<std::int64_t>(count, 0, G_MAXUINT));
}

gpointer rowItem(GListModel* list, guint position) {
    auto* model = RUVEL_ROW_MODEL(list);
    if (position >= rowCount(list)) return nullptr;
    auto* row = static_cast<RuvelRow*>(g_object_new(RUVEL_TYPE_ROW, nullptr));
    row->position = position;
    *row->rows = *model->rows;
    return row;
}

void initListModel(GListModelInterface* iface) {
    iface->get_item_type = rowItemType;
    iface->get_n_items = rowCount;
    iface->get_item = rowItem;
}

}  // namespace

G_DEFINE_TYPE(RuvelRow, ruvel_row, G_TYPE_OBJECT)
G_DEFINE_TYPE_WITH_CODE(RuvelRowModel, ruvel_row_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, initListModel))

static void ruvel_row_finalize(GObject* object) {
    delete RUVEL_ROW(object)->rows;
    G_OBJECT_CLASS(ruvel_row_parent_class)->finalize(object);
}

static void ruvel_row_class_init(RuvelRowClass* type) { G_OBJECT_CLASS(type)->finalize = ruvel_row_finalize; }

static void ruvel_row_init(RuvelRow* row) {
    row->position = 0;
    row->rows = new std::shared_ptr<Rows>();
}

static void ruvel_row_model_finalize(GObject* object) {
    auto* model = RUVEL_ROW_MODEL(object);
    delete model->rows;
    delete model->window;
    G_OBJECT_CLASS(ruvel_row_model_parent_class)->finalize(object);
}

static void ruvel_row_model_class_init(RuvelRowModelClass* type) {
    G_OBJECT_CLASS(type)->finalize = ruvel_row_model_finalize;
}

static void ruvel_row_model_init(RuvelRowModel* model) {
    model->count = 0;
    model->window = new std::shared_ptr<ColumnWindow>(std::make_shared<ColumnWindow>());
    model->rows = new std::shared_ptr<Rows>(std::make_shared<Rows>(ruvel::RowReader(), *model->window));
}

namespace ruvel::RowModel {

RuvelRowModel* make() { return RUVEL_ROW_MODEL(g_object_new(RUVEL_TYPE_ROW_MODEL, nullptr)); }

void reset(RuvelRowModel* model, std::int64_t count, RowReader reader) {
    const guint before = rowCount(G_LIST_MODEL(model));
    *model->rows = std::make_shared<Rows>(std::move(reader), *model->window);
    model->count = std::max<std::int64_t>(count, 0);
    const guint after = rowCount(G_LIST_MODEL(model));
    if (before != 0 || after != 0) g_list_model_items_changed(G_LIST_MODEL(model), 0, before, after);
}

void setCount(RuvelRowModel* model, std::int64_t count) {
    const guint before = rowCount(G_LIST_MODEL(model));
    model->count = std::max<std::int64_t>(count, 0);
    const guint after = rowCount(G_LIST_MODEL(model));
    if (after > before) g_list_model_items_changed(G_LIST_MODEL(model), before, 0, after - before);
    if (after < before) g_list_model_items_changed(G_LIST_MODEL(model), after, before - after, 0);
}

std::int64_t count(RuvelRowModel* model) { return model->count; }

const RowReader& reader(RuvelRowModel* model) { return (*model->rows)->reader(); }

void setColumnWindow(RuvelRowModel* model, std::int64_t firstColumn, std::int64_t count) {
    auto& window = **model->window;
    window.first = std::max<std::int64_t>(firstColumn, 0);
    window.count = std::max<std::int64_t>(count, 1);
}

std::int64_t position(RuvelRow* row) { return row->position; }

std::string field(RuvelRow* row, std::int64_t column) { return (*row->rows)->field(row->position, column); }

std::int64_t number(RuvelRow* row) {
    const RowReader& reader = (*row->rows)->reader();
    return reader.number ? reader.number(row->position) : row->position + 1;
}

CacheSize cacheSize(RuvelRowModel* model) { return (*model->rows)->size(); }

}  // namespace ruvel::RowModel
