// The table's row model: rows read over the column window the table shows, through a cache
// bounded in rows and bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "row_model.hpp"

namespace ruvel {
namespace {

using Read = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// Rows whose field c of row r reads "rR cC" (`width` bytes of padding after it), `fields` a row;
// every reading is noted.
RowReader notingReader(std::vector<Read>& reads, std::int64_t fields, std::size_t width = 0) {
    RowReader reader;
    reader.fields = [&reads, fields, width](std::int64_t row, std::int64_t first, std::int64_t count) {
        reads.emplace_back(row, first, count);
        std::vector<std::string> texts;
        for (std::int64_t c = first; c < std::min(fields, first + count); ++c)
            texts.push_back("r" + std::to_string(row) + "c" + std::to_string(c) + std::string(width, ' '));
        return texts;
    };
    return reader;
}

struct Item {
    explicit Item(RuvelRowModel* model, guint position)
        : row(static_cast<RuvelRow*>(g_list_model_get_item(G_LIST_MODEL(model), position))) {}
    ~Item() { g_object_unref(row); }
    RuvelRow* row;
};

TEST(RowModel, ReadsRowsOverTheColumnsShownOnceForAllTheirCells) {
    RuvelRowModel* model = RowModel::make();
    std::vector<Read> reads;
    RowModel::reset(model, 10, notingReader(reads, 103));
    RowModel::setColumnWindow(model, 95, 10);
    {
        const Item item(model, 4);
        struct Case {
            std::int64_t column;
            std::string text;
            std::vector<Read> reads;  // all readings so far
        };
        const std::vector<Case> cases = {
            {96, "r4c96", {{4, 95, 10}}},
            {102, "r4c102", {{4, 95, 10}}},                // the same reading
            {104, "", {{4, 95, 10}}},                      // past the row's end, within the reading
            {40, "r4c40", {{4, 95, 10}, {4, 35, 10}}},     // outside the window: around the column
            {97, "r4c97", {{4, 95, 10}, {4, 35, 10}, {4, 95, 10}}},
            {-1, "", {{4, 95, 10}, {4, 35, 10}, {4, 95, 10}}},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(RowModel::field(item.row, c.column), c.text) << c.column;
            EXPECT_EQ(reads, c.reads) << c.column;
        }
        // The table scrolled sideways: the next column in view reads the row over the new window.
        RowModel::setColumnWindow(model, 0, 20);
        EXPECT_EQ(RowModel::field(item.row, 19), "r4c19");
        EXPECT_EQ(reads.back(), (Read{4, 0, 20}));
        // Another item for the same row (the list asks again) shares the reading.
        const Item again(model, 4);
        EXPECT_EQ(RowModel::field(again.row, 0), "r4c0");
        EXPECT_EQ(reads.size(), 4u);

        // Replaced rows: an item made before reads the rows it was made for.
        std::vector<Read> others;
        RowModel::reset(model, 2, notingReader(others, 3));
        EXPECT_EQ(RowModel::field(item.row, 1), "r4c1");
        EXPECT_TRUE(others.empty());
        const Item fresh(model, 1);
        EXPECT_EQ(RowModel::field(fresh.row, 2), "r1c2");
        EXPECT_EQ(others, (std::vector<Read>{{1, 0, 20}}));
    }
    g_object_unref(model);
}

TEST(RowModel, TheCacheStaysWithinItsRowsAndBytes) {
    struct Case {
        std::size_t width;  // padding of each field
        std::size_t rows;   // the rows read
    };
    // Small rows fill the rows the cache holds; rows of ten 1 MiB fields its bytes.
    for (const Case c : {Case{0, 3 * RowModel::cachedRows}, Case{1U << 20, 200}}) {
        RuvelRowModel* model = RowModel::make();
        std::vector<Read> reads;
        RowModel::reset(model, static_cast<std::int64_t>(c.rows), notingReader(reads, 10, c.width));
        RowModel::setColumnWindow(model, 0, 10);
        for (guint r = 0; r < c.rows; ++r) {
            const Item item(model, r);
            const std::string text = "r" + std::to_string(r) + "c3";
            ASSERT_EQ(RowModel::field(item.row, 3).substr(0, text.size()), text);
            const auto size = RowModel::cacheSize(model);
            ASSERT_LE(size.rows, RowModel::cachedRows);
            ASSERT_LE(size.bytes, RowModel::cachedBytes);
            ASSERT_GE(size.rows, 1u);
        }
        // The rows read last are kept, the first ones were let go.
        const auto before = reads.size();
        const Item last(model, static_cast<guint>(c.rows - 1));
        EXPECT_FALSE(RowModel::field(last.row, 0).empty());
        EXPECT_EQ(reads.size(), before);
        const Item first(model, 0);
        EXPECT_FALSE(RowModel::field(first.row, 0).empty());
        EXPECT_EQ(reads.size(), before + 1);
        g_object_unref(model);
    }
}

}  // namespace
}  // namespace ruvel
