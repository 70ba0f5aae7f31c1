#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_bytes.hpp"
#include "ruvel/operations.hpp"

namespace {

using ruvel::ColumnKind;
using ruvel::ColumnStatistics;
using ruvel::ColumnType;
using ruvel::DataRows;
using ruvel::DateOrder;
using ruvel::ValueCount;
namespace StatisticsCalculator = ruvel::StatisticsCalculator;
using ruvel::StatisticsPass;

using Order = std::optional<std::vector<std::int32_t>>;

constexpr ColumnKind numberKind{ColumnType::number, DateOrder::monthFirst};
constexpr ColumnKind dateKind{ColumnType::date, DateOrder::monthFirst};

// The data rows of a comma-separated text without a header.
DataRows rowsOf(std::string_view text) {
    // Fixing the delimiter keeps the sniffer's guess out of these tests, so a comma is what splits
    // fields whatever the text holds.
    const auto source = ruvel::CSVSource::make(ruvel::test::bytesOf(text),
                                               "csv", {.delimiter = ruvel::Delimiter::comma});
    auto table = ruvel::CSVTable::make(source);
    // The index has to be built before the rows are read. This is EXPECT and not ASSERT because a
    // failing ASSERT returns without a value, which does not compile in a function that returns
    // one.
    EXPECT_TRUE(table->buildIndex());
    return DataRows(table, false);
}

// One quoted field per line, so that blanks and spaces survive as written.
DataRows columnOf(const std::vector<std::string>& values) {
    std::string text;
    // Values are not escaped, so they must not contain a double quote. An empty value becomes a
    // line of two quotes, which is still a record, while a bare empty line would not be one.
    for (const auto& v : values) text += "\"" + v + "\"\n";
    return rowsOf(text);
}

// Computes column 0 without ever cancelling and drops the progress reports. If there is no result,
// the check fails and zeros are returned, so callers never dereference an empty optional.
ColumnStatistics statisticsOf(const DataRows& rows, ColumnKind kind,
                              const std::optional<std::vector<std::int32_t>>& order = std::nullopt) {
    const auto result = StatisticsCalculator::compute(rows, 0, kind, order, [] { return false; }, [](double) {});
    EXPECT_TRUE(result.has_value());
    return result.value_or(ColumnStatistics{});
}

TEST(StatisticsCalculator, EmptyTableAndEmptyOrderGiveZerosAfterOneProgressReport) {
    const auto table = rowsOf("");
    const auto filled = columnOf({"a", "b"});
    const std::vector<std::int32_t> none;
    // An order that is present but empty selects no rows, while an absent order takes the whole
    // table, so only the second pair has rows it could have read.
    for (const auto& [rows, order] : {std::pair{table, Order{}},
                                      std::pair{filled, Order{none}}}) {
        int polls = 0;
        std::vector<double> reports;
        // The cancellation callback counts its call and answers false through the comma operator;
        // with no entries to visit it must not be called at all.
        const auto result = StatisticsCalculator::compute(
            rows, 0, numberKind, order, [&] { return ++polls, false; }, [&](double f) { reports.push_back(f); });
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, ColumnStatistics{});
        EXPECT_EQ(polls, 0);
        EXPECT_EQ(reports, std::vector<double>{1.0});
    }
}

// Trimming decides only whether a field is empty; it does not change the value that is counted. So
// x and space-x stay two values with a count of 1 each, and the tie puts the one starting with a
// space first because U+0020 comes before x.
TEST(StatisticsCalculator, BlanksAndNullTokensAreEmptyButUntrimmedTextsAreDistinct) {
    const auto s = statisticsOf(columnOf({" ", "NULL", "n/a", "x", " x"}), ColumnKind::text);
    EXPECT_EQ(s.rows, 5);
    EXPECT_EQ(s.empty, 3);
    EXPECT_EQ(s.nonEmpty(), 2);
    EXPECT_EQ(s.distinct, 2);
    EXPECT_FALSE(s.distinctIsEstimate);
    EXPECT_EQ(s.topValues, (std::vector<ValueCount>{{" x", 1}, {"x", 1}}));
    EXPECT_FALSE(s.numeric);
    EXPECT_FALSE(s.dates);
}

// The counts are b 3, é 3, c 2, z 2, a 1 and d 1. That makes six distinct values but a list of
// five, and the tie at 1 leaves out d.
TEST(StatisticsCalculator, TopValuesByCountThenCanonicalCodePointOrder) {
    // "é" written precomposed and decomposed is one value, shown as first seen; ties go by the
    // code points of the composed form, so "é" (U+00E9) comes after "z".
    const auto s = statisticsOf(
        columnOf({"b", "e\u0301", "z", "\u00e9", "b", "a", "c", "c", "z", "\u00e9", "d", "b"}), ColumnKind::text);
    EXPECT_EQ(s.distinct, 6);
    EXPECT_EQ(s.topValues,
              (std::vector<ValueCount>{{"b", 3}, {"e\u0301", 3}, {"c", 2}, {"z", 2}, {"a", 1}}));
}

TEST(StatisticsCalculator, NumberSummary) {
    const auto s = statisticsOf(columnOf({"2.5", "10", "3.14159", "abc", ""}), numberKind);
    ASSERT_TRUE(s.numeric);
    EXPECT_EQ(s.numeric->count, 3);
    EXPECT_EQ(s.numeric->min, 2.5);
    EXPECT_EQ(s.numeric->max, 10);
    EXPECT_DOUBLE_EQ(s.numeric->sum, 15.64159);
    EXPECT_NEAR(s.numeric->mean(), 5.21386333, 1e-8);
    EXPECT_EQ(s.numeric->fractionDigits, 5);
    EXPECT_EQ(s.distinct, 4);  // abc counts as a value, not as a number
    EXPECT_EQ(s.empty, 1);
    // Quartiles interpolated between the numbers, exact below the limit.
    EXPECT_DOUBLE_EQ(s.numeric->median, 3.14159);
    EXPECT_DOUBLE_EQ(s.numeric->lowerQuartile, 2.5 + (3.14159 - 2.5) / 2);
    EXPECT_DOUBLE_EQ(s.numeric->upperQuartile, 3.14159 + (10 - 3.14159) / 2);
    EXPECT_FALSE(s.numeric->quartilesAreEstimate);

    // Compensated summation: ten tenths make exactly one.
    const auto tenths = statisticsOf(columnOf(std::vector<std::string>(10, "0.1")), numberKind);
    EXPECT_EQ(tenths.numeric->sum, 1.0);

    struct Case {
        std::vector<std::string> values;
        std::int64_t fractionDigits;
    };
    const std::vector<Case> cases = {
        {{"0.12345678"}, 6}, {{"1.5e3"}, 0}, {{"1.5e3", "2.25"}, 2}, {{"1,234.5", "7"}, 1},
        {{"5.", "(1.500)"}, 3}, {{"12%", "$3"}, 0},
    };
    for (const auto& c : cases) {
        const auto summary = statisticsOf(columnOf(c.values), numberKind).numeric;
        ASSERT_TRUE(summary) << c.values.front();
        EXPECT_EQ(summary->fractionDigits, c.fractionDigits) << c.values.front();
    }
    // Decimal commas, read by the kind's own rule.
    const auto comma = statisticsOf(columnOf({"1.234,50", "424,46", "x"}),
                                    ColumnKind{ColumnType::number, DateOrder::monthFirst, ruvel::NumberStyle::decimalComma});
    ASSERT_TRUE(comma.numeric);
    EXPECT_EQ(comma.numeric->count, 2);
    EXPECT_EQ(comma.numeric->min, 424.46);
    EXPECT_EQ(comma.numeric->max, 1234.5);
    EXPECT_EQ(comma.numeric->fractionDigits, 2);
    EXPECT_EQ(statisticsOf(columnOf({"1.234,50", "424,46"}), numberKind).numeric->count, 0);

    // A text column gets no numeric summary however numeric its values.
    EXPECT_FALSE(statisticsOf(columnOf({"1", "2"}), ColumnKind::text).numeric);
}

// With the month first, 01/05/2024 is the same day as 2024-01-05, and the earlier row supplies the
// text, trimmed of its spaces. The 4 equals the number of non-empty fields, garbage among them.
TEST(StatisticsCalculator, DateSummaryKeepsTheTextsAndTheFirstOfEqualDates) {
    const auto s = statisticsOf(columnOf({"2024-03-01", "garbage", "", " 2024-01-05 ", "01/05/2024"}), dateKind);
    ASSERT_TRUE(s.dates);
    EXPECT_EQ(*s.dates, (ruvel::DateSummary{4, "2024-01-05", "2024-03-01"}));

    // The day-first kind turns the same kind of text round: 05/01/2024 is now 5 January and ties
    // with 2024-01-05, so its own text is kept as the minimum, and 01/02/2024 is 1 February.
    const auto dayFirst = statisticsOf(columnOf({"05/01/2024", "2024-01-05", "01/02/2024"}),
                                       ColumnKind{ColumnType::date, DateOrder::dayFirst});
    EXPECT_EQ(*dayFirst.dates, (ruvel::DateSummary{3, "05/01/2024", "01/02/2024"}));

    EXPECT_FALSE(statisticsOf(columnOf({"garbage"}), dateKind).dates);
}

// Each column holds v0 up to the requested number and then v7 twice more, so v7 occurs three times
// and there are two more rows than distinct values. At exactly 100,000 distinct values the result
// must still be exact.
TEST(StatisticsCalculator, DistinctValuesAreExactUpToTheLimitAndEstimatedBeyond) {
    const auto column = [](int distinct) {
        std::string text;
        for (int i = 0; i < distinct; ++i) text += "v" + std::to_string(i) + "\n";
        text += "v7\nv7\n";
        return rowsOf(text);
    };
    const auto exact = statisticsOf(column(100'000), ColumnKind::text);
    EXPECT_EQ(exact.distinct, 100'000);
    EXPECT_FALSE(exact.distinctIsEstimate);
    EXPECT_FALSE(exact.topValuesAreEstimate);
    EXPECT_EQ(exact.topValues.front(), (ValueCount{"v7", 3}));

    const auto estimated = statisticsOf(column(150'000), ColumnKind::text);
    EXPECT_TRUE(estimated.distinctIsEstimate);
    EXPECT_TRUE(estimated.topValuesAreEstimate);
    EXPECT_GE(estimated.distinct, 100'000);
    // The estimate may be off by 2 percent: 3,000 of 150,000.
    EXPECT_NEAR(double(estimated.distinct), 150'000, 3'000);
    EXPECT_EQ(estimated.rows, 150'002);
    // Keys held before the map filled go on being counted.
    EXPECT_EQ(estimated.topValues.front(), (ValueCount{"v7", 3}));
}

// Past the limit the quartiles are estimated, and said to be; a summary lists as many frequent
// values as asked, or every one counted.
TEST(StatisticsCalculator, QuartilesPastTheLimitAndEveryCountedValue) {
    std::string text;
    for (int i = 0; i < 150'000; ++i) text += std::to_string(i % 1000) + "\n";
    const auto rows = rowsOf(text);
    const auto s = statisticsOf(rows, numberKind);
    ASSERT_TRUE(s.numeric);
    EXPECT_TRUE(s.numeric->quartilesAreEstimate);
    EXPECT_NEAR(s.numeric->median, 500, 20);
    EXPECT_NEAR(s.numeric->lowerQuartile, 250, 20);
    EXPECT_NEAR(s.numeric->upperQuartile, 750, 20);
    const std::int64_t column = 0;
    const ColumnKind kind = numberKind;
    const Order everyRow;  // read during the pass, so it outlives it
    auto pass = StatisticsPass::make(rows, std::span(&column, 1), std::span(&kind, 1), everyRow);
    ASSERT_TRUE(pass->work({}, {}));
    EXPECT_EQ(pass->result()->front().topValues.size(), StatisticsCalculator::topValueCount);
    EXPECT_EQ(pass->result(2)->front().topValues.size(), 2u);
    EXPECT_EQ(pass->result(StatisticsCalculator::everyCountedValue)->front().topValues.size(), 1000u);
}

// Positions outside 0 to 2 are skipped without being counted as rows. What remains is 2, 2, 0,
// which reads 3, 3, 1: three rows, two distinct values and a sum of 7.
TEST(StatisticsCalculator, OrderRepeatsAndSkipsPositions) {
    const auto rows = columnOf({"1", "2", "3"});
    const std::vector<std::int32_t> order{2, 2, -1, 3, 0, 2147483647};
    const auto s = statisticsOf(rows, numberKind, order);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.distinct, 2);
    EXPECT_EQ(s.topValues, (std::vector<ValueCount>{{"3", 2}, {"1", 1}}));
    EXPECT_EQ(s.numeric->sum, 7);
}

// Each poll comes before the progress report of its block, so cancelling at poll 2 leaves one
// report. With 70,000 rows there are three polls, so a cancelAt of 4 is never reached and that run
// completes, adding a final report of 1.0.
TEST(StatisticsCalculator, CancellationIsPolledEvery32768EntriesAndLeavesNoResult) {
    std::string text;
    for (int i = 0; i < 70'000; ++i) text += std::to_string(i % 10) + "\n";
    const auto rows = rowsOf(text);
    for (const int cancelAt : {1, 2, 3, 4}) {
        int polls = 0;
        std::vector<double> reports;
        const auto result = StatisticsCalculator::compute(
            rows, 0, numberKind, std::nullopt, [&] { return ++polls == cancelAt; },
            [&](double f) { reports.push_back(f); });
        if (cancelAt <= 3) {
            EXPECT_FALSE(result) << cancelAt;
            EXPECT_EQ(polls, cancelAt);
            EXPECT_EQ(reports.size(), std::size_t(cancelAt - 1));
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->rows, 70'000);
            EXPECT_EQ(polls, 3);  // entries 0, 32768 and 65536; none after the last row
            EXPECT_EQ(reports, (std::vector<double>{0.0, 32768.0 / 70'000, 65536.0 / 70'000, 1.0}));
        }
    }
}

// Several columns from one pass give what one pass per column gives, over rows with quotes,
// missing fields, blanks, null tokens and non-ASCII text, in any order of columns.
TEST(StatisticsCalculator, ComputeColumnsAgreesWithComputeForEachColumn) {
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"1",  "2.50", "-3", "x",          "\"a,b\"", "NULL", " ",
                                             "",   "2024-01-0", "03/04/2024", "caf\u00e9", "cafe\u0301",
                                             "\"q\"\"\"", "yes"};
    std::string text;
    for (int r = 0; r < 3000; ++r) {
        const int fields = 1 + int(random() % 6);
        for (int f = 0; f < fields; ++f) {
            if (f > 0) text += ',';
            text += pieces[random() % pieces.size()];
            // One field in four gets a number from 0 to 49 appended. This makes more distinct
            // values, and with a single digit it turns 2024-01-0 into a date such as 2024-01-05.
            if (random() % 4 == 0) text += std::to_string(random() % 50);
        }
        text += '\n';
    }
    const auto rows = rowsOf(text);
    // Column 0 is asked for twice with different kinds, and -1 and 9 lie outside the table, whose
    // rows have at most six fields. Results must come back in this order, one per entry, with
    // nothing shared between the two requests for column 0.
    const std::vector<std::int64_t> columns = {4, 0, -1, 2, 0, 9, 1, 3};
    const std::vector<ColumnKind> kinds = {numberKind, ColumnKind::text, numberKind, dateKind, numberKind,
                                           ColumnKind::text, {ColumnType::boolean, DateOrder::monthFirst},
                                           {ColumnType::date, DateOrder::dayFirst}};
    std::vector<std::int32_t> order;
    // Positions run from -50 to 3049, so the order repeats rows, leaves some out and points past
    // both ends of the table.
    for (int i = 0; i < 4000; ++i) order.push_back(std::int32_t(random() % 3100) - 50);
    for (const auto& o : {Order{}, Order{order}}) {
        const auto together = StatisticsCalculator::computeColumns(rows, columns, kinds, o, {}, {});
        ASSERT_TRUE(together);
        ASSERT_EQ(together->size(), columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const auto alone = StatisticsCalculator::compute(rows, columns[k], kinds[k], o, {}, {});
            EXPECT_EQ((*together)[k], alone) << "column " << columns[k];
        }
    }
    // Eight columns with no kinds do not match up, which gives no result.
    EXPECT_FALSE(StatisticsCalculator::computeColumns(rows, columns, {}, std::nullopt, {}, {}));
}



// Values held in the count table's slots (up to 15 bytes) and beyond it, long values that share
// their first 15 bytes, and values that differ only in length: counted as a plain map counts them.
TEST(StatisticsCalculator, CountsAgreeWithAPlainRecountAroundTheInlineKeyLength) {
    std::mt19937 random(3);
    std::vector<std::string> pool;
    for (int length = 1; length <= 40; ++length) {
        for (int variant = 0; variant < 40; ++variant) {
            std::string value(std::size_t(length), 'a');
            value.back() = char('a' + variant % 26);
            // At length 1 the first and last characters are the same, so variants 26 to 39 all
            // become b. Such repeats in the pool do no harm, because the plain count below is
            // keyed by the text.
            if (variant >= 26) value.front() = 'b';
            pool.push_back(value);
        }
    }
    std::vector<std::string> values;
    std::map<std::string, std::int64_t> counts;
    for (int i = 0; i < 40'000; ++i) {
        // Skewed, so that the top values have distinct counts as well as ties.
        const auto& value = pool[std::min(random() % pool.size(), random() % pool.size())];
        values.push_back(value);
        ++counts[value];
    }
    const auto s = statisticsOf(columnOf(values), ColumnKind::text);
    EXPECT_EQ(s.distinct, std::int64_t(counts.size()));
    std::vector<std::pair<std::string, std::int64_t>> expected(counts.begin(), counts.end());
    // The map hands over its keys in byte order, and the stable sort keeps that order among equal
    // counts. For these ASCII values this is the code point order the calculator uses for ties.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    expected.resize(5);
    std::vector<ValueCount> top;
    for (const auto& [value, count] : expected) top.push_back({value, count});
    EXPECT_EQ(s.topValues, top);
}

// A pass shared by several threads gives exactly what one thread gives, whatever the number of
// threads; a cancellation seen by any of them ends every thread's work with no result.
TEST(StatisticsPass, ThreadsSharingAPassGiveTheStatisticsOfOneThread) {
    std::mt19937 random(11);
    std::string text;
    for (int r = 0; r < 20'000; ++r) {
        text += std::to_string(random() % 5000) + ",k" + std::to_string(random() % 300) + "," +
                std::to_string(random() % 1000) + "." + std::to_string(random() % 100) + ",2024-0" +
                std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10) + "\n";
    }
    const auto rows = rowsOf(text);
    const std::vector<std::int64_t> columns = {0, 1, 2, 3, 1};
    const std::vector<ColumnKind> kinds = {numberKind, ColumnKind::text, numberKind, dateKind, ColumnKind::text};
    std::vector<std::int32_t> order;
    for (int i = 0; i < 70'000; ++i) order.push_back(std::int32_t(random() % 20'100) - 50);

    for (const auto& o : {Order{}, Order{order}}) {
        const auto alone = StatisticsCalculator::computeColumns(rows, columns, kinds, o, {}, {});
        ASSERT_TRUE(alone);
        for (const int threads : {2, 3, 5}) {
            const auto pass = ruvel::StatisticsPass::make(rows, columns, kinds, o);
            // Helpers add to this from their own threads, so it has to be atomic. Each work call
            // that runs to the end adds 1.
            std::atomic<int> finished = 0;
            {
                // Leaving this block joins the helpers, so the count and the result are read only
                // after all work has ended. The test's own thread takes part too, hence one helper
                // fewer than threads.
                std::vector<std::jthread> helpers;
                for (int t = 1; t < threads; ++t)
                    helpers.emplace_back([&] { finished += pass->work([] { return false; }, {}); });
                finished += pass->work([] { return false; }, {});
            }
            EXPECT_EQ(finished, threads);
            EXPECT_EQ(pass->result(), alone) << threads << " threads";
        }
    }

    // The second poll (entry 32,768 of the order) cancels, on whichever thread reaches it. The
    // pass reads its order while it runs, so the order is a variable that outlives it, never the
    // temporary a plain vector would become.
    const Order ordered{order};
    const auto pass = ruvel::StatisticsPass::make(rows, columns, kinds, ordered);
    std::atomic<int> polls = 0;
    std::atomic<int> finished = 0;
    {
        // Several threads may call this at once, but the atomic increment lets just one of them
        // see the value 2.
        const auto isCancelled = [&] { return ++polls == 2; };
        std::vector<std::jthread> helpers;
        for (int t = 1; t < 3; ++t) helpers.emplace_back([&] { finished += pass->work(isCancelled, {}); });
        finished += pass->work(isCancelled, {});
    }
    // No thread polls again after the cancellation, and the thread whose own poll answered false
    // must still report that it did not finish.
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(pass->result());
}


// A pass that finds the rows by scanning the text gives what a pass over the indexed rows gives,
// header or not, over quoted line breaks, CR LF, ragged rows and a last line with or without its
// line break; and it learns the table's column count on the way.
TEST(StatisticsPass, ScanningTheTextGivesTheStatisticsOfTheIndexedRows) {
    std::mt19937 random(5);
    const std::vector<std::string> pieces = {"1", "2.5", "x", "\"a\nb\"", "\"q\"\"\"", "", " ", "NULL", "caf\u00e9",
                                             "2024-01-02", "\"1,5\""};
    for (const int rows : {0, 1, 2500, 5000}) {
        for (const bool header : {false, true}) {
            for (const std::string_view lineBreak : {"\n", "\r\n"}) {
                std::string text = header ? std::string("a,b,c") + std::string(lineBreak) : std::string();
                for (int r = 0; r < rows; ++r) {
                    // Rows have up to four fields, except that row 1234 may have nine. The column
                    // count can therefore grow in the middle of the scan, and column 8 may exist
                    // in that row alone.
                    const int fields = 1 + int(random() % (r == 1234 ? 9 : 4));
                    for (int f = 0; f < fields; ++f) {
                        if (f > 0) text += ',';
                        text += pieces[random() % pieces.size()];
                    }
                    if (r + 1 < rows || random() % 2 == 0) text += lineBreak;
                }
                const auto source =
                    ruvel::CSVSource::make(ruvel::test::bytesOf(text), "csv", {.delimiter = ruvel::Delimiter::comma});
                auto table = ruvel::CSVTable::make(source);
                ASSERT_TRUE(table->buildIndex());
                const std::vector<std::int64_t> columns = {0, 1, 2, 3, 8, -1};
                const std::vector<ColumnKind> kinds = {numberKind, ColumnKind::text, numberKind, dateKind,
                                                       ColumnKind::text, ColumnKind::text};
                const auto indexed =
                    StatisticsCalculator::computeColumns(DataRows(table, header), columns, kinds, std::nullopt, {}, {});
                // This pass gets the source and the header choice instead of indexed rows, so it
                // has to find the record boundaries itself.
                const auto pass = ruvel::StatisticsPass::make(source, header, columns, kinds);
                std::vector<double> reports;
                {
                    std::jthread helper([&] { pass->work({}, {}); });
                    // Only this thread's call gets a progress callback, so the plain vector needs
                    // no lock. Its reports must never go backwards and must end at 1.0, even for
                    // an empty table.
                    EXPECT_TRUE(pass->work({}, [&](double f) { reports.push_back(f); }));
                }
                const std::string label = std::to_string(rows) + (header ? " rows, header, " : " rows, ") +
                                          (lineBreak.size() == 2 ? "CR LF" : "LF");
                EXPECT_EQ(pass->result(), indexed) << label;
                EXPECT_EQ(pass->columnCount(), table->columnCount()) << label;
                ASSERT_FALSE(reports.empty()) << label;
                EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << label;
                EXPECT_EQ(reports.back(), 1.0) << label;
            }
        }
    }
}

}  // namespace
