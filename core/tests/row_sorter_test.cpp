// Row sorting and natural order: the stated examples, the limits and polls, and the fast sort held
// to the plain std::stable_sort over generated columns.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "operations/operations_internal.hpp"
#include "test_bytes.hpp"
#include "ruvel/operations.hpp"

namespace {

using namespace ruvel;
using Order = std::vector<std::int32_t>;

// A headerless table of one column whose fields are `values`, each written quoted.
DataRows column(const std::vector<std::string>& values, CSVEncoding encoding = CSVEncoding::utf8) {
    std::string text;
    for (const auto& value : values) {
        text += '"';
        for (const char c : value) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += "\"\n";
    }
    const auto source = CSVSource::make(ruvel::test::bytesOf(text), "csv",
                                        {.encoding = encoding, .delimiter = Delimiter::comma});
    auto table = CSVTable::make(source);
    EXPECT_TRUE(table->buildIndex());
    return DataRows(table, false);
}

std::optional<Order> sorted(const DataRows& rows, ColumnKind kind, bool ascending, std::int64_t column = 0) {
    return RowSorter::sort(rows, column, kind, ascending, RowOrder::maxRows, [] { return false; }, [](double) {});
}

constexpr ColumnKind number{ColumnType::number, DateOrder::monthFirst};
constexpr ColumnKind boolean{ColumnType::boolean, DateOrder::monthFirst};
constexpr ColumnKind commaNumber{ColumnType::number, DateOrder::monthFirst, NumberStyle::decimalComma};

TEST(RowSorter, OrdersTheStatedExamplesBothWays) {
    struct Case {
        std::vector<std::string> values;
        ColumnKind kind;
        Order ascending;
        Order descending;
    };
    const Case cases[] = {
        {{"10", "9", "abc", "", "9"}, number, {1, 4, 0, 2, 3}, {0, 1, 4, 2, 3}},
        {{"Item10", "item2", "ITEM2", ""}, ColumnKind::text, {1, 2, 0, 3}, {0, 1, 2, 3}},
        {{"yes", "No", "maybe", " TRUE"}, boolean, {1, 0, 3, 2}, {0, 3, 1, 2}},
        // Infinities are numbers, -0 equals +0, and unparsed texts are missing.
        {{"1e999", "-0", "0", "-1e999", "nan", "5"}, number, {3, 1, 2, 5, 0, 4}, {0, 5, 1, 2, 3, 4}},
        {{"03/04/2024", "2024-01-02", "x", "12/31/1999"}, ColumnKind{ColumnType::date, DateOrder::monthFirst},
         {3, 1, 0, 2}, {0, 1, 3, 2}},
        // Decimal commas: 1234.5, 424.46, missing, 9.9; the standard rule reads none of them.
        {{"1.234,50", "424,46", "x", "9,9"}, commaNumber, {3, 1, 0, 2}, {0, 1, 3, 2}},
        {{"1.234,50", "424,46", "x", "9,9"}, number, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        const auto rows = column(c.values);
        EXPECT_EQ(sorted(rows, c.kind, true), c.ascending) << c.values[0];
        EXPECT_EQ(sorted(rows, c.kind, false), c.descending) << c.values[0];
        EXPECT_EQ(operations::stableSortReference(rows, 0, c.kind, true, RowOrder::maxRows, [] { return false; },
                                                  [](double) {}),
                  c.ascending);
    }
    // A column no record has: every key is missing, so the order is the identity.
    EXPECT_EQ(sorted(column({"b", "a", "c"}), ColumnKind::text, true, 7), (Order{0, 1, 2}));
    EXPECT_EQ(sorted(column({"2", "1"}), number, false, 3), (Order{0, 1}));
}

TEST(RowSorter, LimitsAndPolls) {
    const auto rows = column({"b", "a", "c"});
    int polls = 0;
    std::vector<double> reports;
    const auto isCancelled = [&] { return ++polls, false; };
    const auto progress = [&](double f) { reports.push_back(f); };

    // Over the limit (or a negative one): no result and no callback at all.
    EXPECT_EQ(RowSorter::sort(rows, 0, ColumnKind::text, true, 2, isCancelled, progress), std::nullopt);
    EXPECT_EQ(RowSorter::sort(rows, 0, ColumnKind::text, true, -1, isCancelled, progress), std::nullopt);
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(RowSorter::sort(rows, 0, ColumnKind::text, true, 3, isCancelled, progress), (Order{1, 0, 2}));
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(reports, (std::vector<double>{0.0, 1.0}));

    // No rows: one poll and the final report.
    polls = 0, reports.clear();
    EXPECT_EQ(RowSorter::sort(column({}), 0, ColumnKind::text, true, 10, isCancelled, progress), Order{});
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(reports, std::vector<double>{1.0});

    // 70,000 rows: polls before rows 0, 32,768 and 65,536, the key phase as 85 % of the work.
    std::vector<std::string> many(70000, "1");
    const auto big = column(many);
    polls = 0, reports.clear();
    ASSERT_TRUE(RowSorter::sort(big, 0, number, true, RowOrder::maxRows, isCancelled, progress));
    EXPECT_EQ(polls, 4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_DOUBLE_EQ(reports[1], 0.85 * 32768 / 70000);
    EXPECT_DOUBLE_EQ(reports[2], 0.85 * 65536 / 70000);
    EXPECT_EQ(reports[3], 1.0);

    // Cancelled at the first poll, or only at the one after sorting: no result, no final report.
    for (const int cancelAt : {1, 4}) {
        polls = 0, reports.clear();
        const auto cancelling = [&] { return ++polls == cancelAt; };
        EXPECT_EQ(RowSorter::sort(big, 0, number, true, RowOrder::maxRows, cancelling, progress), std::nullopt);
        EXPECT_EQ(polls, cancelAt);
        EXPECT_EQ(reports.size(), static_cast<std::size_t>(cancelAt - 1));
    }
}

TEST(NaturalOrder, ComparesDigitRunsByValue) {
    struct Case {
        const char* lhs;
        const char* rhs;
        int result;
    };
    const Case cases[] = {
        {"file2", "file10", -1}, {"a01", "a1", 0},  {"abc", "abcd", -1}, {"x-", "x1", -1}, {"007", "7", 0},
        {"0", "00x", -1},        {"a", "A", 1},     {"", "", 0},         {"", "a", -1},    {"é", "z", 1},
        {"a0", "a", 1},          {"a00", "a0", 0},  {"a0b", "ab", -1},   {"9", ":", -1},   {"0", "/", 1},
        {"x100000000000000000000001", "x100000000000000000000002", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NaturalOrder::compare(c.lhs, c.rhs), c.result) << c.lhs << " vs " << c.rhs;
        EXPECT_EQ(NaturalOrder::compare(c.rhs, c.lhs), -c.result) << c.rhs << " vs " << c.lhs;
    }
}

// Random texts over an alphabet rich in digits, zeros and bytes on both sides of them.
std::string randomText(std::mt19937& random, std::size_t most) {
    static const std::vector<std::string> pieces = {"0", "00", "1", "9", "10", "007", "a", "A", "b", "/",
                                                    ":", " ", "-", "é", "É", "ß", "\xff", "item", "Item"};
    std::string text;
    const auto length = random() % (most + 1);
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    if (random() % 50 == 0) text += std::string(300, '7');  // a run longer than 255 digits
    return text;
}

TEST(NaturalOrder, KeyFormOrdersAsTheComparison) {
    std::mt19937 random(7);
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (int i = 0; i < 20000; ++i) {
        const auto a = randomText(random, 6);
        const auto b = randomText(random, 6);
        std::string ka, kb;
        operations::appendNaturalKey(test::bytesOf(a), ka);
        operations::appendNaturalKey(test::bytesOf(b), kb);
        ASSERT_EQ(sign(ka.compare(kb)), NaturalOrder::compare(a, b)) << '"' << a << "\" vs \"" << b << '"';
    }
}

// Values of every sort a column may hold: numbers with NaN, infinities and both zeros, dates in
// both orders, booleans, texts with digits, case and non-ASCII letters, blanks.
std::string randomValue(std::mt19937& random) {
    static const std::vector<std::string> fixed = {
        "", " ", "-0", "0", "+0", "0.0", "inf", "1e999", "-1e999", "nan", "NaN", "N/A", "yes", "No", " TRUE ",
        "false", "maybe", "1,234.5", "(12)", "$-5", "€3", "50%", "2024-03-15", "03/04/2024", "25/12/2024",
        "2024-03-15T10:30:00Z", "1/2/70", "1.5e-300", "-4.9e-324", "1.7976931348623157e308", "1.234,5", "-7,25 €"};
    switch (random() % 4) {
    case 0: return fixed[random() % fixed.size()];
    case 1: return std::to_string(static_cast<int>(random() % 2000) - 1000) + (random() % 2 ? ".5" : "");
    case 2: {
        // Many texts sharing a long start, so the sort must look past its first eight bytes.
        return "customer-" + std::string(random() % 3, '0') + std::to_string(random() % 40) + randomText(random, 2);
    }
    default: return randomText(random, 5);
    }
}

TEST(RowSorter, FastSortEqualsTheStableSortReference) {
    std::mt19937 random(12);
    const ColumnKind kinds[] = {number, commaNumber, boolean, ColumnKind::text, ColumnKind{ColumnType::empty, DateOrder::monthFirst},
                                ColumnKind{ColumnType::date, DateOrder::monthFirst},
                                ColumnKind{ColumnType::date, DateOrder::dayFirst}};
    for (int round = 0; round < 12; ++round) {
        const std::size_t count = round < 4 ? random() % 40 : 200 + random() % 3000;
        std::vector<std::string> values(count);
        for (auto& value : values) value = randomValue(random);
        const auto encoding = round % 3 == 2 ? CSVEncoding::windows1252 : CSVEncoding::utf8;
        const auto rows = column(values, encoding);
        for (const auto& kind : kinds) {
            for (const bool ascending : {true, false}) {
                const auto expected = operations::stableSortReference(rows, 0, kind, ascending, RowOrder::maxRows,
                                                                      [] { return false; }, [](double) {});
                ASSERT_EQ(sorted(rows, kind, ascending), expected)
                    << "round " << round << ", kind " << rawValue(kind.type) << (ascending ? " ascending" : " descending");
            }
        }
    }
}

}  // namespace
