#include "row_model.hpp"

#include <algorithm>
#include <memory>
#include <optional>

// A row item keeps the reader it was made with, so that an item still held by a list widget after
// the model was reset reads the rows it was made for and never a position past their end.
struct _RuvelRow {
    GObject parent;
    std::int64_t position;
    std::shared_ptr<const ruvel::RowReader>* reader;
    std::optional<std::vector<std::string>>* fields;
};

struct _RuvelRowModel {
    GObject parent;
    std::int64_t count;
    std::shared_ptr<const ruvel::RowReader>* reader;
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
    *row->reader = *model->reader;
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
    auto* row = RUVEL_ROW(object);
    delete row->reader;
    delete row->fields;
    G_OBJECT_CLASS(ruvel_row_parent_class)->finalize(object);
}

static void ruvel_row_class_init(RuvelRowClass* type) { G_OBJECT_CLASS(type)->finalize = ruvel_row_finalize; }

static void ruvel_row_init(RuvelRow* row) {
    row->position = 0;
    row->reader = new std::shared_ptr<const ruvel::RowReader>();
    row->fields = new std::optional<std::vector<std::string>>();
}

static void ruvel_row_model_finalize(GObject* object) {
    delete RUVEL_ROW_MODEL(object)->reader;
    G_OBJECT_CLASS(ruvel_row_model_parent_class)->finalize(object);
}

static void ruvel_row_model_class_init(RuvelRowModelClass* type) {
    G_OBJECT_CLASS(type)->finalize = ruvel_row_model_finalize;
}

static void ruvel_row_model_init(RuvelRowModel* model) {
    model->count = 0;
    model->reader = new std::shared_ptr<const ruvel::RowReader>(std::make_shared<ruvel::RowReader>());
}

namespace ruvel::RowModel {

RuvelRowModel* make() { return RUVEL_ROW_MODEL(g_object_new(RUVEL_TYPE_ROW_MODEL, nullptr)); }

void reset(RuvelRowModel* model, std::int64_t count, RowReader reader) {
    const guint before = rowCount(G_LIST_MODEL(model));
    *model->reader = std::make_shared<const RowReader>(std::move(reader));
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

const RowReader& reader(RuvelRowModel* model) { return **model->reader; }

std::int64_t position(RuvelRow* row) { return row->position; }

const std::vector<std::string>& fields(RuvelRow* row) {
    if (!*row->fields) {
        const RowReader& reader = **row->reader;
        *row->fields = reader.fields ? reader.fields(row->position) : std::vector<std::string>();
    }
    return **row->fields;
}

std::int64_t number(RuvelRow* row) {
    const RowReader& reader = **row->reader;
    return reader.number ? reader.number(row->position) : row->position + 1;
}

}  // namespace ruvel::RowModel
