/*
 * Builds previews of CSV data and checks their names, kinds, rows, row total and summary line.
 * Most tests turn a generated text into a source with sourceOf and hand it to
 * PreviewSnapshot::make; the load tests go through files on disk instead. The generators produce
 * records of known byte length, because an estimated total is the file size divided by the average
 * length of the records read, less the header, and the expected totals are worked out from that.
 * The last tests fill in or call the summary and rounding code directly, without a source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "test_bytes.hpp"
#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"

namespace {

using ruvel::ColumnKind;
using ruvel::ColumnType;
using ruvel::CSVEncoding;
using ruvel::CSVSource;
using ruvel::DateOrder;
using ruvel::PreviewSnapshot;

// Counts in the summaries below are grouped as in English.
class EnglishLocale : public ::testing::Environment {
public:
    // The last argument makes setenv replace a value that is already set, so the expected "1,234"
    // does not depend on the locale of the machine running the tests.
    void SetUp() override { setenv("LC_ALL", "en_US.UTF-8", 1); }
};
// Initializing this variable registers the environment before main runs, and googletest then calls
// SetUp ahead of the first test. Googletest takes ownership of the object, so it must not be
// deleted here.
[[maybe_unused]] const auto* const englishLocale = ::testing::AddGlobalTestEnvironment(new EnglishLocale);

constexpr ColumnKind emptyKind{ColumnType::empty, DateOrder::monthFirst};
constexpr ColumnKind numberKind{ColumnType::number, DateOrder::monthFirst};

using ruvel::test::bytesOf;

std::shared_ptr<CSVSource> sourceOf(std::string_view text) {
    return CSVSource::make(bytesOf(text), "csv", ruvel::LoadOptions{});
}

// A header and `rows` data rows "i,name i,i.5".
std::string numberedRows(int rows) {
    // The three columns are a number, a text and a number, and the first data row is "1,name
    // 1,1.5". Row lengths grow with the digits of i, so texts that need an exactly predictable
    // estimate use uniformRows instead.
    std::string text = "id,name,amount\n";
    for (int i = 1; i <= rows; ++i) {
        text += std::to_string(i) + ",name " + std::to_string(i) + "," + std::to_string(i) + ".5\n";
    }
    return text;
}

// A header and `rows` data rows of two six-digit numbers, 14 bytes with the line break like the header.
std::string uniformRows(int rows) {
    std::string text = "number,square\n";
    char line[32];
    for (long long i = 1; i <= rows; ++i) {
        // The remainder is at most 899,999, so both values stay between 100,000 and 999,999 and a
        // row is always 6 + 1 + 6 + 1 = 14 bytes. The counter is a long long because i * i reaches
        // 22,500,000,000 for the 150,000 rows used below, too much for a 32-bit int.
        std::snprintf(line, sizeof line, "%lld,%lld\n", 100000 + i % 900000LL, 100000 + (i * i) % 900000LL);
        text += line;
    }
    return text;
}

std::vector<std::uint8_t> utf16LittleEndianWithMark(std::string_view ascii) {
    // The bytes FF FE are the little-endian byte order mark. Each character then becomes its own
    // byte followed by a zero high byte, which is correct UTF-16 for ASCII input only.
    std::vector<std::uint8_t> bytes{0xFF, 0xFE};
    for (char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

TEST(PreviewSnapshotMake, SourceWithoutRecordsIsEmpty) {
    for (bool countRows : {true, false}) {
        const auto snapshot =
            PreviewSnapshot::make(sourceOf(""), 500, 200, countRows, PreviewSnapshot::exactCountLimit);
        EXPECT_TRUE(snapshot.columnNames.empty());
        EXPECT_TRUE(snapshot.kinds.empty());
        EXPECT_TRUE(snapshot.rows.empty());
        EXPECT_FALSE(snapshot.hasHeader);
        EXPECT_EQ(snapshot.totalRows, 0);
        // With nothing to read, the total of zero is exact even when no count was asked for.
        EXPECT_FALSE(snapshot.totalIsEstimate);
        EXPECT_EQ(snapshot.fileSize, 0);
        EXPECT_EQ(snapshot.summary(), "No rows");
    }
}

TEST(PreviewSnapshotMake, HeaderOnlyHasNamesButNoRows) {
    for (bool countRows : {true, false}) {
        const auto snapshot =
            PreviewSnapshot::make(sourceOf("id,name\n"), 500, 200, countRows, PreviewSnapshot::exactCountLimit);
        EXPECT_TRUE(snapshot.hasHeader);
        EXPECT_EQ(snapshot.columnNames, (std::vector<std::string>{"id", "name"}));
        // Each named column still gets a kind, the empty one, as there is no value to judge it by.
        EXPECT_EQ(snapshot.kinds, (std::vector<ColumnKind>{emptyKind, emptyKind}));
        EXPECT_TRUE(snapshot.rows.empty());
        EXPECT_EQ(snapshot.totalRows, 0);
        EXPECT_FALSE(snapshot.totalIsEstimate);
        EXPECT_EQ(snapshot.summary(), "Header only, no rows");
    }
}

TEST(PreviewSnapshotMake, CountsExactlyWithinTheCountLimit) {
    struct Case {
        int dataRows;
        std::size_t shown;
        const char* summary;
    };
    for (const Case& c : {Case{1, 1, "1 row"}, Case{42, 42, "42 rows"}, Case{1234, 500, "Showing 500 of 1,234 rows"}}) {
        const auto snapshot =
            PreviewSnapshot::make(sourceOf(numberedRows(c.dataRows)), 500, 200, true, PreviewSnapshot::exactCountLimit);
        EXPECT_TRUE(snapshot.hasHeader) << c.dataRows;
        EXPECT_EQ(snapshot.columnNames, (std::vector<std::string>{"id", "name", "amount"}));
        ASSERT_EQ(snapshot.rows.size(), c.shown) << c.dataRows;
        EXPECT_EQ(snapshot.rows.front(), (std::vector<std::string>{"1", "name 1", "1.5"}));
        // The ids count from 1, so the last row shown carries the number of rows shown: 500 for
        // the file of 1,234 rows. This checks that the preview takes the first rows, in order and
        // without a gap.
        const std::string last = std::to_string(c.shown);
        EXPECT_EQ(snapshot.rows.back(), (std::vector<std::string>{last, "name " + last, last + ".5"}));
        EXPECT_EQ(snapshot.kinds, (std::vector<ColumnKind>{numberKind, ColumnKind::text, numberKind}));
        EXPECT_EQ(snapshot.totalRows, c.dataRows);
        EXPECT_FALSE(snapshot.totalIsEstimate);
        EXPECT_EQ(snapshot.summary(), c.summary);
    }
}

TEST(PreviewSnapshotMake, NonExactRequestOnSmallFileIsFlaggedAsEstimate) {
    const auto snapshot =
        PreviewSnapshot::make(sourceOf(numberedRows(10)), 500, 200, false, PreviewSnapshot::exactCountLimit);
    EXPECT_EQ(snapshot.rows.size(), 10u);
    EXPECT_EQ(snapshot.totalRows, 10);
    // All ten rows are shown and the total is right, yet it stays flagged: without countRows a
    // nonzero total is reported as an estimate, however small the file. The summary therefore says
    // "about" instead of "10 rows".
    EXPECT_TRUE(snapshot.totalIsEstimate);
    EXPECT_EQ(snapshot.summary(), "Showing 10 of about 10 rows");
}

TEST(PreviewSnapshotMake, LargeUniformFileIsEstimated) {
    const std::string text = uniformRows(12000);
    // Not counting at all, and counting with a limit below the text's length.
    for (auto [countRows, countLimit] :
         {std::pair{false, PreviewSnapshot::exactCountLimit}, std::pair{true, std::int64_t{100000}}}) {
        // The text is 12,001 records of 14 bytes, 168,014 in all, which is over the limit of
        // 100,000 in the second case, so asking for a count does not bring one. Equal record
        // lengths make the estimate come out exactly: 168,014 / 14 = 12,001, less the header.
        const auto snapshot = PreviewSnapshot::make(sourceOf(text), 500, 200, countRows, countLimit);
        EXPECT_EQ(snapshot.rows.size(), 500u);
        EXPECT_EQ(snapshot.totalRows, 12000);
        EXPECT_TRUE(snapshot.totalIsEstimate);
        EXPECT_EQ(snapshot.summary(), "Showing 500 of about 12,000 rows");
    }
}

// The header and the first 500 data records are 14 bytes long, the rest 29. A bounded request
// indexes the header, the 500 shown rows and one record more, and estimates from their average
// length; an exact one counts every record. Kinds come from the shown rows in both cases, though
// unshown rows hold text.
TEST(PreviewSnapshotMake, BoundedRequestIndexesOnlyTheShownRowsAndOneMore) {
    std::string text = uniformRows(500);
    const int longRows = 3000;
    for (int i = 0; i < longRows; ++i) text += "100000,text-" + std::string(16, 'x') + "\n";
    const std::int64_t dataRecords = 500 + longRows;

    const auto bounded = PreviewSnapshot::make(sourceOf(text), 500, 200, false, PreviewSnapshot::exactCountLimit);
    EXPECT_TRUE(bounded.totalIsEstimate);
    const double averageLength = (501.0 * 14 + 29) / 502;
    // The text has 501 * 14 + 3,000 * 29 = 94,014 bytes and the average is 7,043 / 502, about
    // 14.03, so the estimate is 6,701 - 1 = 6,700 rows where there are really 3,500. The large
    // error is intended: it could not arise if more of the long records had been read.
    EXPECT_EQ(bounded.totalRows, std::llround(static_cast<double>(text.size()) / averageLength) - 1);

    const auto exact = PreviewSnapshot::make(sourceOf(text), 500, 200, true, PreviewSnapshot::exactCountLimit);
    EXPECT_FALSE(exact.totalIsEstimate);
    EXPECT_EQ(exact.totalRows, dataRecords);

    for (const auto& snapshot : {bounded, exact}) {
        EXPECT_EQ(snapshot.rows.size(), 500u);
        EXPECT_EQ(snapshot.kinds, (std::vector<ColumnKind>{numberKind, numberKind}));
    }
}

TEST(PreviewSnapshotMake, RecordsOfUnevenWidthArePaddedAndCut) {
    const std::string text = "a,b,c\n1,2\n3, 4 ,5,6\n";
    const auto wide = PreviewSnapshot::make(sourceOf(text), 500, 200, true, PreviewSnapshot::exactCountLimit);
    EXPECT_TRUE(wide.hasHeader);
    // The widest record has four fields, so the header is padded too, with a name made from the
    // column's position counted from 1.
    EXPECT_EQ(wide.columnNames, (std::vector<std::string>{"a", "b", "c", "Column 4"}));
    // Field texts are kept exactly as parsed, surrounding spaces included.
    EXPECT_EQ(wide.rows, (std::vector<std::vector<std::string>>{{"1", "2", "", ""}, {"3", " 4 ", "5", "6"}}));
    // The text " 4 " still counts as a number although its spaces are kept in the row, and the
    // empty cells that pad the first row do not change the kind of their columns.
    EXPECT_EQ(wide.kinds, (std::vector<ColumnKind>{numberKind, numberKind, numberKind, numberKind}));

    const auto cut = PreviewSnapshot::make(sourceOf(text), 500, 3, true, PreviewSnapshot::exactCountLimit);
    EXPECT_EQ(cut.columnNames, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(cut.rows, (std::vector<std::vector<std::string>>{{"1", "2", ""}, {"3", " 4 ", "5"}}));
    EXPECT_EQ(cut.kinds.size(), 3u);
}

TEST(PreviewSnapshotMake, ColumnCountIsCappedByMaxColumnsAndTheTable) {
    struct Case {
        int fields;
        std::int64_t maxColumns;
        std::size_t columns;
    };
    // The three cases are bounded in turn by maxColumns, by the fields that exist, and by the
    // table's own cap of 2,048 columns, which holds even when the caller allows 5,000.
    for (const Case& c : {Case{300, 200, 200}, Case{300, 500, 300}, Case{3000, 5000, 2048}}) {
        std::string text;
        for (int row = 0; row < 4; ++row) {
            for (int j = 0; j < c.fields; ++j) {
                if (j > 0) text += ',';
                text += row == 0 ? "h" + std::to_string(j) : std::to_string(row * j);
            }
            text += '\n';
        }
        const auto snapshot =
            PreviewSnapshot::make(sourceOf(text), 500, c.maxColumns, true, PreviewSnapshot::exactCountLimit);
        EXPECT_EQ(snapshot.columnNames.size(), c.columns) << c.fields;
        // Header names carry their index from 0, so a last name of "h199" for 200 columns shows
        // that the surplus was cut from the right.
        EXPECT_EQ(snapshot.columnNames.back(), "h" + std::to_string(c.columns - 1));
        EXPECT_EQ(snapshot.kinds.size(), c.columns);
        ASSERT_EQ(snapshot.rows.size(), 3u);
        for (const auto& row : snapshot.rows) EXPECT_EQ(row.size(), c.columns);
    }
}

// Only the first 50,000 bytes of a UTF-16 file of about 280,000 bytes are converted; the records found there
// are scaled up to the whole file.
TEST(PreviewSnapshotMake, PartialUTF16FileIsEstimatedFromItsConvertedPrefix) {
    const auto file = utf16LittleEndianWithMark(uniformRows(10000));
    for (bool countRows : {true, false}) {
        // At 28 bytes a record in UTF-16, the 50,000 bytes hold about 1,785 of the 10,001 records.
        // A count of those would not be the file's count, so the total has to stay an estimate
        // even with countRows.
        const auto source = CSVSource::prepare(ruvel::ByteBuffer::make(file), "csv", ruvel::LoadOptions{}, 50000);
        ASSERT_TRUE(source->isPartial());
        const auto snapshot = PreviewSnapshot::make(source, 500, 200, countRows, PreviewSnapshot::exactCountLimit);
        EXPECT_TRUE(snapshot.totalIsEstimate) << countRows;
        EXPECT_NEAR(static_cast<double>(snapshot.totalRows), 10000.0, 10.0) << countRows;
        // The total may be off by ten, but the text is fixed: everything from 9,990 to 10,010
        // rounds to 10,000 at two significant digits.
        EXPECT_EQ(snapshot.summary(), "Showing 500 of about 10,000 rows");
        EXPECT_EQ(snapshot.encoding, CSVEncoding::utf16LittleEndian);
        EXPECT_EQ(snapshot.fileSize, static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(snapshot.columnNames, (std::vector<std::string>{"number", "square"}));
        EXPECT_EQ(snapshot.rows.front(), (std::vector<std::string>{"100001", "100001"}));
    }
}

TEST(PreviewSnapshotMake, CarriesTheFilesEncodingDelimiterAndSize) {
    // "name;city / André; Paris / Zoë;Köln" in Windows-1252, which is not UTF-8.
    const std::string text = "name;city\nAndr\xE9; Paris \nZo\xEB;K\xF6ln\n";
    const auto snapshot = PreviewSnapshot::make(sourceOf(text), 500, 200, true, PreviewSnapshot::exactCountLimit);
    EXPECT_EQ(snapshot.encoding, CSVEncoding::windows1252);
    EXPECT_EQ(snapshot.delimiter, ruvel::Delimiter::semicolon);
    EXPECT_EQ(snapshot.fileSize, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(snapshot.columnNames, (std::vector<std::string>{"name", "city"}));
    EXPECT_EQ(snapshot.rows,
              (std::vector<std::vector<std::string>>{{"Andr\u00E9", " Paris "}, {"Zo\u00EB", "K\u00F6ln"}}));
    EXPECT_EQ(snapshot.kinds, (std::vector<ColumnKind>{ColumnKind::text, ColumnKind::text}));
}

// "All rows" spelled as the largest count must not overflow the record limit; negative limits,
// which callers must not pass, give an empty preview rather than a failure.
TEST(PreviewSnapshotMake, LimitsAtTheirExtremes) {
    const auto source = sourceOf(uniformRows(42));
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // The header needs a record on top of the rows asked for, so a plain largest + 1 would
    // overflow.
    const auto all = PreviewSnapshot::make(source, largest, largest, false, PreviewSnapshot::exactCountLimit);
    EXPECT_EQ(all.rows.size(), 42u);
    EXPECT_EQ(all.columnNames.size(), 2u);
    EXPECT_EQ(all.totalRows, 42);

    const auto none = PreviewSnapshot::make(source, -1, -1, false, PreviewSnapshot::exactCountLimit);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_TRUE(none.columnNames.empty());
    // The total does not depend on how many rows may be shown. It stays at 42, and so the summary
    // speaks of 0 rows shown and not of "No rows".
    EXPECT_EQ(none.totalRows, 42);
    EXPECT_EQ(none.summary(), "Showing 0 of about 42 rows");
}

// Whatever the text, the snapshot is well formed; an exact request counts what a full index counts,
// and a bounded request shows the same rows as an exact one.
TEST(PreviewSnapshotMake, SnapshotsOfGeneratedTextsAreConsistent) {
    // The C++ standard fixes the sequence of mt19937 for a given seed, and taking remainders
    // avoids the library distributions, whose results may differ between implementations. A
    // failing round can therefore be repeated anywhere.
    std::mt19937 random(20240611);
    // The pieces include quoted fields holding a delimiter or a line break, and an opening quote
    // that is never closed and can swallow the records after it. The number of records in a text
    // is therefore not the loop count, which is why the test compares with a full index below.
    const std::vector<std::string> pieces{"a",      "1",        "2.5",  "",    " x ",
                                          "\"q,\"", "\"l\nb\"", "\"un", "yes", "03/04/2024"};
    const std::vector<std::string> breaks{"\n", "\r\n", "\r", "\n\n"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int records = static_cast<int>(random() % 30);
        for (int r = 0; r < records; ++r) {
            const int fields = 1 + static_cast<int>(random() % 6);
            for (int f = 0; f < fields; ++f) {
                if (f > 0) text += ',';
                text += pieces[random() % pieces.size()];
            }
            // About half of the texts end without a line break after their last record, as many
            // real files do.
            if (r + 1 < records || random() % 2 == 0) text += breaks[random() % breaks.size()];
        }
        // The limits run from 0 to 11 rows and 0 to 7 columns, so they fall below, at and above
        // what the text holds, and include previews with no rows or no columns.
        const std::int64_t maxRows = random() % 12;
        const std::int64_t maxColumns = random() % 8;
        const auto source = sourceOf(text);

        const auto exact = PreviewSnapshot::make(source, maxRows, maxColumns, true, PreviewSnapshot::exactCountLimit);
        const auto bounded =
            PreviewSnapshot::make(source, maxRows, maxColumns, false, PreviewSnapshot::exactCountLimit);
        const auto table = ruvel::CSVTable::make(source);
        table->buildIndex();
        const std::int64_t header = source->looksLikeHeader() ? 1 : 0;
        // Record counts include the header but row totals do not. The maximum with 0 keeps the
        // expected value from going negative.
        EXPECT_EQ(exact.totalRows, std::max<std::int64_t>(table->recordCount() - header, 0)) << text;
        EXPECT_FALSE(exact.totalIsEstimate);

        for (const auto& snapshot : {exact, bounded}) {
            SCOPED_TRACE(text);
            const std::size_t columns = snapshot.columnNames.size();
            EXPECT_LE(columns, static_cast<std::size_t>(maxColumns));
            EXPECT_EQ(snapshot.kinds.size(), columns);
            EXPECT_LE(static_cast<std::int64_t>(snapshot.rows.size()), maxRows);
            EXPECT_GE(snapshot.totalRows, static_cast<std::int64_t>(snapshot.rows.size()));
            for (const auto& row : snapshot.rows) EXPECT_EQ(row.size(), columns);
            if (snapshot.totalRows == 0) {
                EXPECT_FALSE(snapshot.totalIsEstimate);
            }
        }
        ASSERT_EQ(bounded.rows.size(), exact.rows.size()) << text;
        // The two snapshots may differ in width, since a wide record further down may have been
        // seen by the exact one alone. Only the columns both have can be compared.
        const std::size_t common = std::min(bounded.columnNames.size(), exact.columnNames.size());
        for (std::size_t k = 0; k < exact.rows.size(); ++k) {
            for (std::size_t j = 0; j < common; ++j) EXPECT_EQ(bounded.rows[k][j], exact.rows[k][j]) << text;
        }
    }
}

// A bounded snapshot reads no more than its scan limit: where the first records never end, it
// shows the records found by then and the one being read, as far as it was read, and estimates the
// total from the bytes read.
TEST(PreviewSnapshotMake, StopsScanningAtTheScanLimit) {
    const std::int64_t scanLimit = 4096;
    const std::string longLine = "start," + std::string(100000, 'x') + ",end\n1,2\n";
    const std::string openQuote = "a,b\n1,2\n3,4\n\"open," + std::string(100000, 'q') + "\n5,6\n";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> firstFields;  // of the last row shown
        std::size_t rows;
        std::int64_t totalRows;
        const char* summary;
    };
    const Case cases[] = {
        // 100,018 bytes read 4,096 at a time: one record of 4,096 bytes in the average.
        {"one long line", longLine, {"start", std::string(4090, 'x')}, 1, 24, "Showing 1 of about 24 rows"},
        // Three records and the open one in 4,096 bytes: 1,024 bytes each, the header included.
        {"an unclosed quote", openQuote, {"open," + std::string(4096 - 18, 'q')}, 3, 97, "Showing 3 of about 97 rows"},
        {"blank lines only", std::string(100000, '\n'), {}, 0, 0, "No rows"},
    };
    for (const Case& c : cases) {
        for (const bool countRows : {false, true}) {
            // The count limit of 1,000 is below the size of every text here, so the scan limit
            // applies with countRows as well and both passes expect the same result.
            const auto snapshot = PreviewSnapshot::make(sourceOf(c.text), 500, 200, countRows, 1000, scanLimit);
            ASSERT_EQ(snapshot.rows.size(), c.rows) << c.name << " header " << snapshot.hasHeader << " total " << snapshot.totalRows << " estimate " << snapshot.totalIsEstimate << " columns " << snapshot.columnNames.size();
            // Even the blank text with its total of 0 is flagged, because the scan stopped before
            // the end and rows could still follow.
            EXPECT_TRUE(snapshot.totalIsEstimate) << c.name;
            EXPECT_EQ(snapshot.totalRows, c.totalRows) << c.name;
            EXPECT_EQ(snapshot.summary(), c.summary) << c.name;
            // Without rows there is no last row, and calling back() on an empty vector is
            // undefined.
            if (c.rows == 0) continue;
            const auto& last = snapshot.rows.back();
            for (std::size_t j = 0; j < c.firstFields.size(); ++j) EXPECT_EQ(last[j], c.firstFields[j]) << c.name;
        }
    }
    // Records that end well within the limit are read as before.
    const std::string text = numberedRows(100000);
    // The header and the first 51 rows take less than 1,000 bytes, so a limit of 4,096 must leave
    // the whole snapshot equal to one made with the default limit.
    EXPECT_EQ(PreviewSnapshot::make(sourceOf(text), 50, 200, false, 1000, scanLimit),
              PreviewSnapshot::make(sourceOf(text), 50, 200, false, 1000));
}

// A file on disk, removed when the test leaves.
std::unique_ptr<ruvel::platform::TemporaryFile> temporaryFileWith(const std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    auto file =
        ruvel::platform::TemporaryFile::create(ruvel::platform::temporaryPath("ruvel-preview-test-", ".csv"), error);
    // The file is closed before it is returned, so a reader that opens it by path finds all the
    // bytes. Any failure gives null, which callers check before using the path. The caller must
    // hold the pointer while it reads, as the file goes away with it.
    if (!file || !file->write(bytes.data(), bytes.size(), error) || !file->close(error)) return nullptr;
    return file;
}

TEST(PreviewSnapshotLoad, OpensTheFileAndBuildsTheSnapshot) {
    const std::string text = numberedRows(1234);
    const auto file = temporaryFileWith({text.begin(), text.end()});
    ASSERT_TRUE(file);
    const auto loaded = PreviewSnapshot::load(file->path(), 500, 200, true, CSVEncoding::windows1252);
    EXPECT_EQ(loaded, PreviewSnapshot::make(sourceOf(text), 500, 200, true, PreviewSnapshot::exactCountLimit));
    EXPECT_EQ(loaded.summary(), "Showing 500 of 1,234 rows");
}

// Counting converts up to 16 MiB of a UTF-16 file, a bounded preview only 1 MiB: a file of about
// 4 MB is counted exactly in the first case and estimated in the second.
TEST(PreviewSnapshotLoad, TranscodeLimitFollowsCountRows) {
    // The file has 150,001 records of 28 bytes plus the mark, 4,200,030 bytes, which lies between
    // the two conversion limits. A change to either limit that moves it past this size breaks the
    // test.
    const auto file = temporaryFileWith(utf16LittleEndianWithMark(uniformRows(150000)));
    ASSERT_TRUE(file);
    const auto counted = PreviewSnapshot::load(file->path(), 500, 200, true, CSVEncoding::windows1252);
    EXPECT_FALSE(counted.totalIsEstimate);
    EXPECT_EQ(counted.totalRows, 150000);
    const auto bounded = PreviewSnapshot::load(file->path(), 500, 200, false, CSVEncoding::windows1252);
    EXPECT_TRUE(bounded.totalIsEstimate);
    EXPECT_NEAR(static_cast<double>(bounded.totalRows), 150000.0, 150.0);
    // The mark in the file decides the encoding, not the Windows-1252 passed to load.
    EXPECT_EQ(bounded.encoding, CSVEncoding::utf16LittleEndian);
}

// A file of 200 MiB on one line, sparse but for its first megabyte and its end, where the line
// ends and two short records follow. The thumbnail's and the preview's limits stop the scan long
// before that end: one row, cut, and a total estimated from the bytes read.
TEST(PreviewSnapshotLoad, AHugeFirstLineIsReadOnlyUpToTheScanLimit) {
    const std::int64_t size = 200 * 1048576LL;
    const auto path = ruvel::platform::temporaryPath("ruvel-preview-test-", ".csv");
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string head(1048576, 'x');
        const std::string tail = "\n1,2\n3,4\n";
        std::fwrite(head.data(), 1, head.size(), out);
        // Seeking past the end and writing there leaves a gap that reads as zero bytes, so only a
        // little over a megabyte is written. Starting the tail at size less its own length makes
        // the file exactly 200 MiB, the figure the totals below rest on.
        std::fseek(out, static_cast<long>(size - static_cast<std::int64_t>(tail.size())), SEEK_SET);
        std::fwrite(tail.data(), 1, tail.size(), out);
        std::fclose(out);
    }
    struct Limit {
        std::int64_t bytes;
        std::int64_t totalRows;
    };
    // The only record found is as long as the scan limit, so the total is the file size divided by
    // that limit, rounded. The smaller limit thus gives the larger total, and changing either
    // constant changes the number expected here.
    for (const Limit limit : {Limit{PreviewSnapshot::thumbnailScanLimit, 13}, Limit{PreviewSnapshot::previewScanLimit, 3}}) {
        const auto source = CSVSource::open(path, ruvel::LoadOptions{}, PreviewSnapshot::plainTranscodeLimit);
        const auto snapshot = PreviewSnapshot::make(source, 11, 8, false, PreviewSnapshot::exactCountLimit, limit.bytes);
        ASSERT_EQ(snapshot.rows.size(), 1u);
        EXPECT_EQ(snapshot.columnNames.size(), 1u) << "the two-column records at the end were never read";
        EXPECT_EQ(snapshot.rows[0][0].substr(0, 8), "xxxxxxxx");
        EXPECT_TRUE(snapshot.totalIsEstimate);
        EXPECT_EQ(snapshot.totalRows, limit.totalRows);
    }
    // The path is a plain name that owns nothing, unlike a TemporaryFile, so the file is removed
    // by hand.
    std::remove(path.c_str());
}

TEST(PreviewSnapshotLoad, PassesOpeningErrorsThrough) {
    const auto missing = ruvel::platform::temporaryPath("ruvel-missing-", ".csv");
    EXPECT_THROW(PreviewSnapshot::load(missing, 500, 200, true, CSVEncoding::windows1252), ruvel::FileError);

    // The bytes start like a ZIP archive and contain zeros. The try block is used in place of
    // EXPECT_THROW because the test also needs the kind carried by the error.
    const auto binary = temporaryFileWith({'P', 'K', 3, 4, 0, 0, 0, 0, 'x'});
    ASSERT_TRUE(binary);
    try {
        PreviewSnapshot::load(binary->path(), 500, 200, true, CSVEncoding::windows1252);
        ADD_FAILURE() << "a file with zero bytes was opened";
    } catch (const ruvel::CSVError& error) {
        EXPECT_EQ(error.kind(), ruvel::CSVError::Kind::notText);
    }
}

TEST(PreviewSnapshotSummary, DescribesTheRowCount) {
    struct Case {
        std::int64_t totalRows;
        std::size_t shown;
        bool isEstimate;
        bool hasHeader;
        const char* text;
    };
    // An exact total is printed in full, as in 1,234,567, while an estimate is rounded first, so
    // 12,345 becomes 12,000. An estimate also names the rows shown even when that is all of them,
    // and "row" is singular for a total of 1.
    const Case cases[] = {
        {0, 0, false, false, "No rows"},
        {0, 0, false, true, "Header only, no rows"},
        {1, 1, false, true, "1 row"},
        {42, 42, false, true, "42 rows"},
        {1234, 500, false, true, "Showing 500 of 1,234 rows"},
        {1234567, 500, false, false, "Showing 500 of 1,234,567 rows"},
        {1, 1, true, false, "Showing 1 of about 1 row"},
        {12345, 500, true, true, "Showing 500 of about 12,000 rows"},
        {2000, 1000, true, true, "Showing 1,000 of about 2,000 rows"},
    };
    for (const Case& c : cases) {
        PreviewSnapshot snapshot;
        snapshot.totalRows = c.totalRows;
        // The rows can be empty vectors, as the summary needs their number and not their contents.
        snapshot.rows.assign(c.shown, std::vector<std::string>{});
        snapshot.totalIsEstimate = c.isEstimate;
        snapshot.hasHeader = c.hasHeader;
        EXPECT_EQ(snapshot.summary(), c.text);
    }
}

TEST(PreviewSnapshotRoundForDisplay, KeepsTwoSignificantDigits) {
    // Halves round up: 155 is 15.5 tens and gives 160. A carry may add a digit, as 99,500 becomes
    // 100,000. For the largest value the step is 10^17, and adding half a step before dividing
    // would overflow, so the last case guards the order of the arithmetic.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0},
        {99, 99},
        {100, 100},
        {155, 160},
        {12345, 12000},
        {12500, 13000},
        {99500, 100000},
        {99499, 99000},
        {1234567, 1200000},
        {std::numeric_limits<std::int64_t>::max(), 9200000000000000000},
    };
    for (auto [count, rounded] : cases) EXPECT_EQ(PreviewSnapshot::roundForDisplay(count), rounded) << count;
}

}  // namespace
