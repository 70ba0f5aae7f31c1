#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_bytes.hpp"
#include "ruvel/table.hpp"

namespace {

using ruvel::CSVSource;
using ruvel::CSVTable;
using ruvel::DataRows;
using Strings = std::vector<std::string>;

using ruvel::test::bytesOf;
using ruvel::test::textOf;

// The limit here counts indexed records, header included, unlike the row limit of DataRows. EXPECT
// is used because ASSERT needs a function returning void.
std::shared_ptr<CSVTable> indexed(std::string_view text, std::optional<std::int64_t> limit = std::nullopt) {
    const auto source = CSVSource::make(bytesOf(text), "csv",
                                        {.delimiter = ruvel::Delimiter::comma});
    auto table = CSVTable::make(source);
    EXPECT_TRUE(table->buildIndex(limit));
    return table;
}

// Each record carries its own number, so a field shows which record a row came from.
std::string tenRecords() {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "r" + std::to_string(i) + ",x\n";
    return text;
}

TEST(DataRows, CountSkipsTheHeaderAndHonoursTheLimit) {
    struct Case {
        std::string text;
        bool hasHeader;
        std::optional<std::int64_t> limit;
        std::int64_t count;
    };
    // The row limit applies after the header: ten records with a header and limit 3 give records 1
    // to 3. A limit of 50 falls back to the ten there are, and an empty text with a header gives
    // 0, not -1.
    const std::vector<Case> cases = {
        {"id,name\n", true, std::nullopt, 0},  {"id,name\n", false, std::nullopt, 1},
        {"", true, std::nullopt, 0},           {"", false, std::nullopt, 0},
        {tenRecords(), true, 3, 3},            {tenRecords(), false, 50, 10},
        {tenRecords(), true, std::nullopt, 9}, {tenRecords(), false, 0, 0},
    };
    for (const auto& c : cases) {
        const DataRows rows(indexed(c.text), c.hasHeader, c.limit);
        EXPECT_EQ(rows.count(), c.count) << c.text << c.hasHeader;
        // Depends on the header flag alone, so it is 1 even for the empty text.
        EXPECT_EQ(rows.firstRecord(), c.hasHeader ? 1 : 0);
    }
    const auto rows = DataRows::make(indexed(tenRecords()), true, 3);
    EXPECT_EQ(rows.fields(0), (Strings{"r1", "x"}));
    EXPECT_EQ(rows.fields(2), (Strings{"r3", "x"}));
}

TEST(DataRows, FieldsFieldAndRaw) {
    const auto rows = DataRows(indexed("a,b,c\n1,\"two\"\"s\",3\r\n\r\n\n4,5,\r\n"), true);
    ASSERT_EQ(rows.count(), 2);
    // The raw row keeps its quotes and doubled quotes, while field() returns the decoded text.
    EXPECT_EQ(textOf(rows.raw(0)), "1,\"two\"\"s\",3");
    EXPECT_EQ(textOf(rows.raw(1)), "4,5,");
    EXPECT_EQ(rows.field(0, 1), "two\"s");
    // A column past the row's end reads as empty, so short rows need no check.
    EXPECT_EQ(rows.field(0, 7), "");
    EXPECT_EQ(rows.fields(1), (Strings{"4", "5", ""}));  // a trailing delimiter adds an empty field
    EXPECT_EQ(rows.raw(2).data(), nullptr);               // out of range: empty, never a crash
}

TEST(DataRows, ViewMadeDuringIndexingKeepsItsRows) {
    const std::string text = "h\na\nb\nc\nd\n";
    const auto source = CSVSource::make(bytesOf(text), "csv",
                                        {.delimiter = ruvel::Delimiter::comma});
    const auto growing = CSVTable::make(source);
    std::optional<DataRows> during;
    // After the first chunk ("h\na\nb") the end of b is not known yet: one data row.
    ASSERT_TRUE(growing->buildIndex(std::nullopt, 5, {}, [&](const ruvel::IndexProgress&) {
        // Later reports know more rows, so just the first one makes the view.
        if (!during) during.emplace(growing, true);
    }));
    ASSERT_TRUE(during);
    EXPECT_EQ(during->count(), 1);
    EXPECT_EQ(during->fields(0), Strings{"a"});
    // Offsets count records, not rows: the header and a.
    EXPECT_EQ(during->offsets().count(), 2);

    const DataRows after(growing, true);
    EXPECT_EQ(after.count(), 4);
    EXPECT_EQ(after.fields(3), Strings{"d"});
    // Finishing the index gave the table five records, yet the earlier view still has its one row.
    EXPECT_EQ(during->count(), 1);
}

// A window of a row's fields is the same slice of the whole row, wherever it starts and however
// far it reaches: quoted fields holding delimiters, quotes and line breaks, a trailing delimiter,
// an empty row, rows shorter than the header, and text that is converted (UTF-16) or decoded
// (Windows-1252) before it is split or shown. The header's names window the same way.
TEST(DataRows, AWindowOfFieldsIsTheSliceOfTheWholeRow) {
    const auto utf16 = [](std::string_view ascii) {
        std::string bytes = "\xFF\xFE";
        for (const char c : ascii) {
            if (c == '~') {
                bytes += "\xE9";  // é
            } else {
                bytes += c;
            }
            bytes += '\0';
        }
        return bytes;
    };
    struct Case {
        std::string text;
        std::optional<ruvel::CSVEncoding> encoding;
    };
    const std::vector<Case> cases = {
        {"a,b,c,d\n1,\"x,y\",\"say \"\"hi\"\"\",4\n\"two\nlines\",,\"\"\n\n5\n6,7,\n\"open,end\n", std::nullopt},
        {utf16("h~,i,j\n\"~,~\",q,r~\nz\n"), std::nullopt},
        {"n\xE9,m\n\xE9t\xE9,\"\xE9\"\n", ruvel::CSVEncoding::windows1252},
    };
    for (const auto& c : cases) {
        const auto source = CSVSource::make(bytesOf(c.text), "csv",
                                            {.encoding = c.encoding, .delimiter = ruvel::Delimiter::comma});
        const auto table = CSVTable::make(source);
        ASSERT_TRUE(table->buildIndex());
        const DataRows rows(table, true);
        ASSERT_GT(rows.count(), 0);
        const auto names = table->columnNames(true, 7);
        for (std::int64_t r = -1; r <= rows.count(); ++r) {
            const Strings whole = rows.fields(r);
            const auto size = static_cast<std::int64_t>(whole.size());
            for (std::int64_t first = 0; first <= size + 1; ++first) {
                for (std::int64_t count = 0; count <= size + 1; ++count) {
                    const auto from = std::min(first, size);
                    const Strings slice(whole.begin() + from, whole.begin() + std::min(size, from + count));
                    EXPECT_EQ(rows.fields(r, first, count), slice) << c.text << " row " << r << " from " << first << " count " << count;
                    if (r != 0 || first + count > 7) continue;
                    EXPECT_EQ(table->columnNames(true, first, count), Strings(names.begin() + first, names.begin() + first + count));
                }
            }
        }
        EXPECT_EQ(rows.fields(0, -1, 3), Strings{});
    }
}

}  // namespace
