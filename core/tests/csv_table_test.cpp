#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bytes/pass_reading.hpp"
#include "test_bytes.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/table.hpp"
#include "table/record_cache.hpp"
#include "table/record_counting.hpp"
#include "scratch_folder.hpp"

namespace {

using ruvel::ByteRange;
using ruvel::CSVEncoding;
using ruvel::CSVSource;
using ruvel::CSVTable;
using ruvel::IndexProgress;
using ruvel::LoadOptions;

using ruvel::test::bytesOf;

using ruvel::test::textOf;

// Returns a table that is not indexed yet. The fixed comma keeps field counts independent of what
// the text looks like. Options passed by a caller replace the whole default, so a caller that sets
// just an encoding loses the comma and has to name a delimiter too.
std::shared_ptr<CSVTable> tableOf(std::string_view text, LoadOptions options = {.delimiter = ruvel::Delimiter::comma}) {
    return CSVTable::make(CSVSource::make(bytesOf(text), "csv", options));
}

using Strings = std::vector<std::string>;

TEST(CSVTableIndex, EmptyTextCompletesAtOnceWithoutPolling) {
    // The second text is nothing but a UTF-8 byte order mark, which leaves no data after it, so it
    // has to behave like the empty one.
    for (std::string_view text : {std::string_view(""), std::string_view("\xEF\xBB\xBF")}) {
        const auto table = tableOf(text);
        std::vector<IndexProgress> reports;
        int polls = 0;
        // The cancel callback would say yes on its first call, so success together with zero polls
        // proves it was not asked.
        EXPECT_TRUE(table->buildIndex(std::nullopt, 4, [&] { return ++polls > 0; },
                                      [&](const IndexProgress& p) { reports.push_back(p); }));
        EXPECT_EQ(polls, 0);
        // With no bytes to divide by, progress is given as 1.0, and the single report is already
        // the completed one.
        EXPECT_EQ(reports, (std::vector<IndexProgress>{{1.0, 0, true}}));
        EXPECT_EQ(table->recordCount(), 0);
        EXPECT_TRUE(table->index()->isComplete());
        EXPECT_EQ(table->columnCount(), 0);
    }
}

TEST(CSVTableIndex, LastRecordWithoutLineBreakAndLimits) {
    // Records start at bytes 0, 4 and 8 and the text ends at 13. A range includes the record's own
    // line break, so the second record is 4 to 8 although its visible text ends at 7.
    const std::string text = "a,b\nc,d\ne,f,g";
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t records;
        std::optional<ByteRange> lastRange;
        // Widest among the records inside the limit: with a limit of 2 the three-field record
        // stays out and the answer is 2.
        std::int64_t widest;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 3, ByteRange{8, 13}, 3},  // the unterminated last record's 3 fields count
        {5, 3, ByteRange{8, 13}, 3},
        {std::numeric_limits<std::int64_t>::max(), 3, ByteRange{8, 13}, 3},  // "no limit" said as a number
        {3, 3, ByteRange{8, 13}, 3},
        {2, 2, ByteRange{4, 8}, 2},  // the second ends where the third begins
        {0, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Chunks of 1 and 3 bytes end in the middle of records, so the scan has to carry its state
        // from one chunk to the next to reach the same ranges.
        for (std::int64_t chunk : {std::int64_t{1}, std::int64_t{3}, ruvel::defaultChunkSize}) {
            SCOPED_TRACE("limit " + (c.limit ? std::to_string(*c.limit) : "none") + ", chunk " + std::to_string(chunk));
            const auto table = tableOf(text);
            std::optional<IndexProgress> last;
            EXPECT_TRUE(table->buildIndex(c.limit, chunk, {}, [&](const IndexProgress& p) { last = p; }));
            EXPECT_EQ(last, (IndexProgress{1.0, c.records, true}));
            EXPECT_EQ(table->recordCount(), c.records);
            EXPECT_TRUE(table->index()->isComplete());
            EXPECT_EQ(table->index()->maxFieldCount(), c.widest);
            // A limit of 0 leaves no last record, and c.records - 1 would ask for index -1.
            if (c.lastRange) {
                EXPECT_EQ(table->index()->range(c.records - 1), c.lastRange);
            }
            // One past the last indexed record gives no range, even under a limit of 2, where the
            // text does have a third record.
            EXPECT_EQ(table->index()->range(c.records), std::nullopt);
        }
    }
}

// Random texts of quotes, delimiters and line breaks: every chunk size gives the index that one
// scan of the whole text gives, with and without a limit.
TEST(CSVTableIndex, ChunkSizeNeverChangesTheIndex) {
    // The standard fixes the output of mt19937 for a given seed, so a failing text comes back on
    // each run.
    std::mt19937 random(20240315);
    const std::string alphabet = "ab,\"\r\n";
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 119, so the empty text is among the possible ones.
        std::string text(random() % 120, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];

        // The yardstick bypasses the table: one scan over the whole text with no effective limit
        // collects the start of each record.
        ruvel::RecordScanner scanner;
        std::vector<std::int64_t> expected;
        scanner.scan(bytesOf(text).data(), 0, static_cast<std::int64_t>(text.size()),
                     expected, std::numeric_limits<std::int64_t>::max());

        for (std::optional<std::int64_t> limit : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{2}}) {
            const auto reference = tableOf(text);
            // 1 << 20 is far more than the longest text of 119 bytes, so the reference is indexed
            // in one chunk.
            ASSERT_TRUE(reference->buildIndex(limit, 1 << 20));
            const auto offsets = reference->index()->snapshot();
            // With a limit of 2 and five starts, two are kept; with a single start, one is. The
            // index then ends where the first record left out begins, expected[2] in the first
            // case, or at the end of the text when nothing was left out.
            const std::size_t kept = limit ? std::min<std::size_t>(*limit, expected.size()) : expected.size();
            ASSERT_EQ(offsets.storedCount(), static_cast<std::int64_t>(kept)) << text;
            for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(offsets.offset(static_cast<std::int64_t>(i)), expected[i]);
            ASSERT_EQ(offsets.end(), kept < expected.size() ? expected[kept] : static_cast<std::int64_t>(text.size()));

            // Such small chunks separate CR from LF and the two halves of a doubled quote, the
            // places where a scanner that forgets its state would go wrong.
            for (std::int64_t chunk : {1, 2, 3, 7}) {
                const auto table = tableOf(text);
                ASSERT_TRUE(table->buildIndex(limit, chunk));
                ASSERT_EQ(table->index()->snapshot(), offsets) << "chunk " << chunk << " of " << text;
                ASSERT_EQ(table->index()->maxFieldCount(), reference->index()->maxFieldCount()) << text;
            }
        }
    }
}

TEST(CSVTableIndex, ReportsOncePerChunkThenCompletion) {
    // The literal is in two parts because a hex escape takes in as many hex digits as follow:
    // joined up, \xBF would swallow the two letters of "aa".
    const std::string text = "\xEF\xBB\xBF" "aa\nbb\ncc\ndd\nee\n";  // 15 data bytes after the mark
    const auto table = tableOf(text);
    std::vector<IndexProgress> reports;
    ASSERT_TRUE(table->buildIndex(std::nullopt, 6, {}, [&](const IndexProgress& p) { reports.push_back(p); }));
    // Each record takes 3 bytes. After 6 bytes the starts 0 and 3 are known, but the second
    // record's end is not, so one record is reported; after 12 bytes it is three of four. The last
    // chunk reaches 1.0 with four, and the completion report then closes the fifth at the end of
    // the text. Progress leaves out the mark: 6/15, not 9/18.
    const std::vector<IndexProgress> expected = {
        {6.0 / 15, 1, false}, {12.0 / 15, 3, false}, {1.0, 4, false}, {1.0, 5, true}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(textOf(table->rawRecord(0)), "aa");  // indexing starts after the mark
}

TEST(CSVTableIndex, CancellationLeavesAnIncompleteIndex) {
    const std::string text = "a\nb\nc\nd\ne\n";
    {
        const auto table = tableOf(text);
        int reports = 0;
        // The poll comes before the first chunk is scanned, so an immediate yes leaves nothing
        // stored and nothing reported.
        EXPECT_FALSE(table->buildIndex(std::nullopt, 4, [] { return true; }, [&](const IndexProgress&) { ++reports; }));
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(table->index()->snapshot().storedCount(), 0);
        EXPECT_FALSE(table->index()->isComplete());
    }
    {
        const auto table = tableOf(text);
        int polls = 0;
        std::vector<IndexProgress> reports;
        // The second poll falls between the first chunk's report and the second chunk's scan. Four
        // of ten bytes are done by then, hence 0.4.
        EXPECT_FALSE(table->buildIndex(std::nullopt, 4, [&] { return ++polls == 2; },
                                       [&](const IndexProgress& p) { reports.push_back(p); }));
        // The first chunk (a, b) is indexed; b's end is not known yet.
        EXPECT_EQ(reports, (std::vector<IndexProgress>{{0.4, 1, false}}));
        EXPECT_EQ(table->index()->snapshot().storedCount(), 2);
        EXPECT_EQ(table->recordCount(), 1);
        EXPECT_FALSE(table->index()->isComplete());
        // What was indexed before the cancellation stays readable.
        EXPECT_EQ(table->record(0), Strings{"a"});
    }
}

// Counting keeps no offsets but must find what a complete index holds: the records, the columns
// (the widest record, an unterminated last one and the header's parse included) and, from the
// one record it indexes, the column names.
TEST(CSVTableCount, FindsWhatACompleteIndexHolds) {
    std::mt19937 random(20261216);
    const std::string alphabet = "ab,,\"\r\n";
    std::vector<std::string> texts = {"", "\xEF\xBB\xBF", "\n\n", "a,b\nc,d\ne,f,g", "x,\"y\nz\"\r\n1,2,3,4\r\n"};
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 120, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        const auto reference = tableOf(text);
        ASSERT_TRUE(reference->buildIndex());
        const ruvel::RecordTally expected{reference->recordCount(), reference->columnCount(), reference->fieldCount()};
        for (std::int64_t chunk : {std::int64_t{1}, std::int64_t{2}, std::int64_t{7}, ruvel::defaultChunkSize}) {
            const auto table = tableOf(text);
            std::optional<IndexProgress> last;
            const auto tally = table->countRecords(chunk, {}, [&](const IndexProgress& p) { last = p; });
            ASSERT_EQ(tally, expected) << testing::PrintToString(text) << " chunk " << chunk;
            ASSERT_EQ(last, (IndexProgress{1.0, expected.records, true})) << testing::PrintToString(text);
            ASSERT_EQ(table->columnNames(true, tally->columns), reference->columnNames(true, expected.columns));
            ASSERT_LE(table->index()->snapshot().storedCount(), 2);  // the first record and the next start
            // The same read through blocks so small that records, quoted line breaks and CR LF
            // pairs cross their edges.
            for (std::int64_t block : {1, 2, 3, 7, 64}) {
                ASSERT_EQ(ruvel::detail::countRecordsWith(*tableOf(text), chunk, {}, {}, block), expected)
                    << testing::PrintToString(text) << " chunk " << chunk << " block " << block;
            }
        }
    }
}

// A file's text is counted through a block filled by positioned reads; a file truncated during the
// count ends where its reads stop, and the change is counted as for a mapping's lost pages.
TEST(CSVTableCount, ReadsAFileThroughABlock) {
    namespace fs = std::filesystem;
    const ruvel::test::ScratchFolder scratch("count");
    const fs::path path = scratch / "data.csv";
    const std::int64_t block = ruvel::detail::passBlockBytes;
    std::string text = "id,note\r\n";
    for (int i = 0; text.size() < static_cast<std::size_t>(3 * block); ++i) {
        text += std::to_string(i) + (i % 7 == 0 ? ",\"two\nlines, \"\"quoted\"\"\"\r\n" : ",plain\r\n");
    }
    for (const std::int64_t truncateTo : {std::int64_t{0}, 2 * block + block / 2}) {
        SCOPED_TRACE(truncateTo);
        std::ofstream(path, std::ios::binary) << text;
        const auto table = CSVTable::make(CSVSource::open(path, {.delimiter = ruvel::Delimiter::comma}));
        ASSERT_TRUE(table->source()->buffer()->reads());
        const auto reference = tableOf(truncateTo > 0 ? text.substr(0, static_cast<std::size_t>(truncateTo)) : text);
        ASSERT_TRUE(reference->buildIndex());
        const auto failures = ruvel::platform::mappedFileChanges();
        bool truncated = false;
        const auto tally = ruvel::detail::countRecordsWith(*table, block, {}, [&](const IndexProgress&) {
            if (truncateTo > 0 && !truncated) fs::resize_file(path, static_cast<std::uintmax_t>(truncateTo));
            truncated = true;
        }, 0);
        EXPECT_EQ(tally, (ruvel::RecordTally{reference->recordCount(), 2, 2}));
        EXPECT_EQ(ruvel::platform::mappedFileChanges() > failures, truncateTo > 0);
    }
}

TEST(CSVTableCount, CancellationGivesNoTally) {
    const std::string text = "a\nb\nc\nd\ne\n";
    for (int stopAtPoll : {1, 2, 3}) {
        const auto table = tableOf(text);
        int polls = 0;
        EXPECT_EQ(table->countRecords(4, [&] { return ++polls == stopAtPoll; }), std::nullopt) << stopAtPoll;
    }
    EXPECT_EQ(tableOf(text)->countRecords(4, [] { return false; }), (ruvel::RecordTally{5, 1, 1}));
}

TEST(CSVTableIndex, OutOfContractArgumentsStillFinish) {
    const auto table = tableOf("a\nb\nc\n");
    // A limit of -3 works like 0: the index is complete and holds no records. The chunk size of 0
    // must not keep the call from returning.
    EXPECT_TRUE(table->buildIndex(-3, 0));
    EXPECT_EQ(table->recordCount(), 0);
    EXPECT_TRUE(table->index()->isComplete());
}

TEST(CSVTableRecords, FieldsRangesAndColumnNames) {
    // The blank lines after the second record make no records of their own, so there are three.
    // They fall within the second record's range, which is why rawRecord(1) has to cut them off.
    const auto table = tableOf(" name ,,x\r\n1,\"two, 2\",3\r\n\r\n\n4,5\n");
    ASSERT_TRUE(table->buildIndex());
    EXPECT_EQ(table->recordCount(), 3);
    EXPECT_EQ(table->record(1), (Strings{"1", "two, 2", "3"}));
    EXPECT_EQ(textOf(table->rawRecord(1)), "1,\"two, 2\",3");  // blank lines and CR LF cut off
    // Outside the table a record reads as one empty field, not as no fields, so the first field
    // can be used without a check. The raw form gives a null view instead.
    EXPECT_EQ(table->record(3), Strings{""});
    EXPECT_EQ(table->record(-1), Strings{""});
    EXPECT_EQ(table->rawRecord(3).data(), nullptr);
    EXPECT_EQ(table->columnCount(), 3);

    // The name is trimmed, and an empty header field gets its position counted from 1.
    EXPECT_EQ(table->columnNames(true, 3), (Strings{"name", "Column 2", "x"}));
    // The requested count decides how many names come back: a fourth is made up although the
    // header has three fields.
    EXPECT_EQ(table->columnNames(true, 4), (Strings{"name", "Column 2", "x", "Column 4"}));
    EXPECT_EQ(table->columnNames(false, 4), (Strings{"Column 1", "Column 2", "Column 3", "Column 4"}));
    EXPECT_TRUE(table->columnNames(true, 0).empty());
}

TEST(CSVTableRecords, ColumnNamesTrimLineBreaksAndUnicodeSpaces) {
    // The line break inside the quotes belongs to the first name and does not end the header. The
    // second name is whitespace throughout, so trimming empties it and the numbered name takes its
    // place.
    const auto table = tableOf("\"\u00a0id\r\n\",\"\u2003\t\"\n1,2\n");
    ASSERT_TRUE(table->buildIndex());
    EXPECT_EQ(table->columnNames(true, 2), (Strings{"id", "Column 2"}));
}

TEST(CSVTableRecords, TrimmedCutsEveryTrailingLineBreak) {
    // Seven bytes: "ab" at 0 and 1, line breaks from 2 to 6. trimmed() takes a byte range, so no
    // index is needed.
    const std::string text = "ab\r\n\n\r\n";
    const auto table = tableOf(text);
    const auto* base = table->source()->buffer()->base();
    EXPECT_EQ(textOf(table->trimmed({0, 5})), "ab");
    // A range of nothing but breaks shrinks to its own start and stays non-null, which tells it
    // apart from the range below that reaches past the seventh byte and gives null.
    const auto onlyBreaks = table->trimmed({2, 7});
    EXPECT_EQ(onlyBreaks.size(), 0u);
    EXPECT_EQ(onlyBreaks.data(), base + 2);
    EXPECT_EQ(table->trimmed({0, 8}).data(), nullptr);
    EXPECT_EQ(tableOf("")->trimmed({0, 0}).data(), nullptr);
}

TEST(CSVTableRecords, ColumnCountIsCapped) {
    std::string wide(4999, ',');
    wide += "\nx\n";
    const auto table = tableOf(wide);
    ASSERT_TRUE(table->buildIndex());
    EXPECT_EQ(table->index()->maxFieldCount(), 5000);
    EXPECT_EQ(table->columnCount(), CSVTable::maxColumns);
    // Readers of whole rows see every field, and names come for as many columns as asked.
    EXPECT_EQ(table->fieldCount(), 5000);
    EXPECT_EQ(table->countRecords()->fields, 5000);
    EXPECT_EQ(table->columnNames(true, 5000).back(), "Column 5000");
}

// The header's fields past a name are read only as far as asked; its named width ends at its last
// name that is not blank.
TEST(CSVTableRecords, HeaderNamesAreReadOnlyAsFarAsAsked) {
    const auto table = tableOf("a,\"b,c\", ,d, ,,\n1,2,3,4,5,6,7,8\n");
    ASSERT_TRUE(table->buildIndex());
    EXPECT_EQ(table->columnNames(true, 2), (Strings{"a", "b,c"}));
    EXPECT_EQ(table->namedColumnCount(true), 4);
    EXPECT_EQ(table->namedColumnCount(false), 0);
    EXPECT_EQ(table->fieldCount(), 8);
    EXPECT_EQ(ruvel::RecordParser::fieldCount(table->rawRecord(0), ','), 7);
    EXPECT_EQ(ruvel::RecordParser::fields(table->rawRecord(0), ',', CSVEncoding::utf8, 3),
              (Strings{"a", "b,c", " "}));
}

TEST(CSVTableRecords, FieldsAreDecodedWithTheSourceEncoding) {
    // Byte E9 is é and 80 is the euro sign in Windows-1252, while neither is valid UTF-8 here. The
    // fields come out as UTF-8 whatever the source encoding.
    const auto table = tableOf("caf\xE9;\x80\n", LoadOptions{.encoding = CSVEncoding::windows1252,
                                                           .delimiter = ruvel::Delimiter::semicolon});
    ASSERT_TRUE(table->buildIndex());
    EXPECT_EQ(table->record(0), (Strings{"caf\u00e9", "\u20ac"}));
}

TEST(CSVTableRecords, RecordsStayRightAcrossCacheEvictions) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",r" + std::to_string(i) + "\n";
    const auto table = tableOf(text);
    ASSERT_TRUE(table->buildIndex());
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass reads each record in order; the second takes steps of 7 from the start,
        // going back to records read long before. Each record carries its own number, so a
        // mixed-up entry would show.
        for (int i = 0; i < 5000; i += 1 + pass * 6) {
            ASSERT_EQ(table->record(i), (Strings{std::to_string(i), "r" + std::to_string(i)}));
        }
    }
}

TEST(RecordCache, InsertionPastCapacityDropsTheLeastRecentlyUsedHalf) {
    // One shared vector serves all entries, as the test is about which keys survive.
    const auto fields = std::make_shared<const Strings>(Strings{"x"});
    for (bool touchFirst : {false, true}) {
        ruvel::RecordCache cache(2048);
        cache.insert(fields, 0);
        for (int i = 1; i < 2048; ++i) cache.insert(fields, i);
        // Replacing key 5 also makes it the most recently used, which is why it outlives its
        // neighbours below.
        cache.insert(fields, 5);  // replacing an entry does not add one
        EXPECT_EQ(cache.count(), 2048);
        if (touchFirst) {
            // Reading through value() counts as a use and moves key 0 away from the old end.
            EXPECT_NE(cache.value(0), nullptr);
        }
        cache.insert(fields, 2048);
        // 2048 entries less the 1024 oldest, plus the new one, make 1025.
        EXPECT_EQ(cache.count(), 1025);
        EXPECT_EQ(cache.contains(0), touchFirst);
        EXPECT_TRUE(cache.contains(5));
        EXPECT_TRUE(cache.contains(2048));
        // The oldest key goes first. Untouched, 0 to 4 and then 6 are the oldest, 5 having been
        // renewed; once 0 has been read, the line starts at 1.
        EXPECT_FALSE(cache.contains(touchFirst ? 1 : 6));
        EXPECT_EQ(cache.value(-1), nullptr);
    }
}

// Arbitrary bytes, in any encoding, go the whole road without failing: opening, indexing, and
// reading every record and row, with consistent counts.
TEST(CSVTableRobustness, ArbitraryBytesNeverFail) {
    std::mt19937 random(7);
    // The length 17 covers nine text characters and eight bytes used in marks and multi-byte
    // characters. The zero byte is added separately; in UTF-16 it pairs with an ASCII byte to form
    // a delimiter, quote or line break.
    const std::string alphabet = std::string("a,;\t|\"\r\n \xEF\xBB\xBF\xFE\xFF\xC3\xA9\x80", 17) + std::string(1, '\0');
    const std::vector<std::optional<CSVEncoding>> encodings = {
        std::nullopt, CSVEncoding::utf8, CSVEncoding::utf16LittleEndian, CSVEncoding::utf16BigEndian,
        CSVEncoding::windows1252, CSVEncoding::macRoman};
    for (int round = 0; round < 400; ++round) {
        std::string bytes(random() % 200, ' ');
        for (char& c : bytes) c = alphabet[random() % alphabet.size()];
        const auto encoding = encodings[random() % encodings.size()];
        const auto source = CSVSource::make(bytesOf(bytes), "csv", LoadOptions{.encoding = encoding});
        const auto table = CSVTable::make(source);
        // Chunks of 1 to 16 bytes can split a character or a CR LF pair.
        ASSERT_TRUE(table->buildIndex(std::nullopt, 1 + random() % 16));
        for (std::int64_t i = 0; i < table->recordCount(); ++i) {
            // Even a record without content has to give one field.
            ASSERT_FALSE(table->record(i).empty());
            ASSERT_LE(table->rawRecord(i).size(), static_cast<std::size_t>(source->buffer()->count()));
        }
        const auto names = table->columnNames(true, table->columnCount());
        ASSERT_EQ(static_cast<std::int64_t>(names.size()), table->columnCount());
        const ruvel::DataRows rows(table, source->looksLikeHeader());
        // The clamp matters when there are no records but a header is assumed: 0 - 1 would be -1
        // rows.
        ASSERT_EQ(rows.count(), std::max<std::int64_t>(table->recordCount() - (source->looksLikeHeader() ? 1 : 0), 0));
        for (std::int64_t r = 0; r < rows.count(); ++r) ASSERT_EQ(rows.fields(r), table->record(rows.firstRecord() + r));
    }
}

// Readers on other threads use the table while it is being indexed.
TEST(CSVTableConcurrency, ReadersDuringIndexing) {
    std::string text = "id,name\n";
    for (int i = 0; i < 60000; ++i) text += std::to_string(i) + ",\"name " + std::to_string(i) + "\"\n";
    const auto table = tableOf(text);
    // Tells the readers to stop; they loop until it is set.
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> checked{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // Reads the count once and checks the newest record it admits, the one most likely
                // to expose an offset published too early. Record 0 is the header, so record i
                // holds the number i - 1.
                const std::int64_t n = table->recordCount();
                if (n > 1) {
                    const std::int64_t i = n - 1;
                    const auto fields = table->record(i);
                    if (fields != Strings{std::to_string(i - 1), "name " + std::to_string(i - 1)}) {
                        ADD_FAILURE() << "record " << i;
                        // A failed reader stops, so a broken index is reported once per reader and
                        // not on each turn of the loop.
                        return;
                    }
                    if (table->columnNames(true, 2) != Strings{"id", "name"}) {
                        ADD_FAILURE() << "column names";
                        return;
                    }
                    checked.fetch_add(1);
                }
                std::this_thread::yield();
            }
        });
    }
    int reports = 0;
    // The text has 1,117,788 bytes, or 273 chunks of 4096, well above the 100 reports expected
    // below and enough to overlap with the readers.
    const bool finished = table->buildIndex(std::nullopt, 4096, {}, [&](const IndexProgress&) {
        ++reports;
        // On a loaded machine the whole index can be built before a reader runs once: the first
        // report waits (boundedly) until a reader has checked a record mid-indexing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reports == 1 && checked.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::this_thread::yield();
    });
    // Must come before the joins, or they would wait forever. The checks on the result follow the
    // joins and use EXPECT, since leaving the test with a joinable thread would terminate the
    // program.
    done.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(table->recordCount(), 60001);
    EXPECT_GT(reports, 100);
    EXPECT_GT(checked.load(), 0);
}

}  // namespace
