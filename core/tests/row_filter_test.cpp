// Row matching and filtering: the matcher's cases, rows whose raw bytes hide a match, the entries
// of an order, limits and polls, and the whole-text search on every kernel held to the plain
// record-by-record filter over generated tables and queries.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bytes/pass_reading.hpp"
#include "operations/operations_internal.hpp"
#include "test_bytes.hpp"
#include "ruvel/operations.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace ruvel;
using Positions = std::vector<std::int32_t>;

DataRows rowsOf(std::string_view text, Delimiter delimiter = Delimiter::comma,
                CSVEncoding encoding = CSVEncoding::utf8) {
    const auto source = CSVSource::make(ruvel::test::bytesOf(text), "csv",
                                        {.encoding = encoding, .delimiter = delimiter});
    auto table = CSVTable::make(source);
    EXPECT_TRUE(table->buildIndex());
    return DataRows(table, false);
}

// Every row search implementation of the kernel registry that this processor runs.
std::vector<const kernels::SearchImplementation*> availableKernels() {
    std::vector<const kernels::SearchImplementation*> runnable;
    for (const auto& implementation : kernels::searchImplementations()) {
        if (implementation.runsOn(kernels::cpu())) runnable.push_back(&implementation);
    }
    return runnable;
}

// The matching positions by the plain filter, after checking that every kernel agrees.
std::optional<Positions> matching(const DataRows& rows, const RowMatcher& matcher,
                                  const std::optional<Positions>& order = std::nullopt) {
    const auto never = [] { return false; };
    const auto ignore = [](double) {};
    const auto plain = operations::plainMatchingPositions(rows, order, matcher, RowOrder::maxRows, never, ignore);
    for (const auto kernel : availableKernels()) {
        EXPECT_EQ(operations::matchingPositionsWith(*kernel, rows, order, matcher, RowOrder::maxRows, never, ignore),
                  plain)
            << "kernel " << kernel->name << ", query \"" << matcher.query() << '"';
    }
    return plain;
}

TEST(RowMatcher, FieldsAndColumns) {
    const RowMatcher empty("");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.canPrefilter());
    EXPECT_FALSE(empty.matches(""));
    EXPECT_FALSE(empty.matches("x"));
    EXPECT_EQ(empty.firstMatchingColumn({"a", "b"}, std::vector<std::int64_t>{0, 1}), std::nullopt);

    struct Case {
        const char* query;
        const char* field;
        bool matches;
        bool canPrefilter;
    };
    const Case cases[] = {
        {"ID", "valid", true, true},          {" ", "a b", true, true},
        {"say \"hi\"", "Say \"HI\" now", true, false},
        {"café", "CAFÉ AU LAIT", true, false}, {"ss", "Straße", true, true},
        {"STRASSE", "straße", true, true},    {"k", "\u212A", true, true},
        {"é", "e\u0301", false, false},  // canonically equivalent spellings are not matched
        {"x", "", false, true},
    };
    for (const auto& c : cases) {
        const RowMatcher matcher(c.query);
        EXPECT_EQ(matcher.matches(c.field), c.matches) << c.query << " in " << c.field;
        EXPECT_EQ(matcher.canPrefilter(), c.canPrefilter) << c.query;
        EXPECT_FALSE(matcher.isEmpty());
    }
    EXPECT_EQ(RowMatcher("AbC").needle(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));

    const RowMatcher inColumn2("needle", 2);
    const auto rows = rowsOf("needle,x,y,z\nx,y,NEEDLE,z\n");
    EXPECT_FALSE(inColumn2.matches(rows, 0));
    EXPECT_TRUE(inColumn2.matches(rows, 1));
    const std::vector<std::string> fields{"needle", "x", "y", "z"};
    EXPECT_EQ(inColumn2.firstMatchingColumn(fields, std::vector<std::int64_t>{0, 1}), std::nullopt);
    EXPECT_EQ(inColumn2.firstMatchingColumn(fields, std::vector<std::int64_t>{3, 2}), 2);
    const RowMatcher anywhere("Z");
    EXPECT_EQ(anywhere.firstMatchingColumn(fields, std::vector<std::int64_t>{9, -1, 0, 3}), 3);
}

TEST(RowMatcher, RawPretestNeverRejectsAMatchingRow) {
    struct Case {
        const char* text;
        const char* query;
        CSVEncoding encoding;
    };
    const Case cases[] = {
        {"\"ab\"cd,x\n", "bc", CSVEncoding::utf8},           // a closing quote between two letters
        {"\"a\"\"\"b\n", "ab", CSVEncoding::utf8},           // not a match: the doubled quote stays
        {"x,\u212A\n", "k", CSVEncoding::utf8},               // KELVIN SIGN folds to k
        {"x,\u017Fun\n", "sun", CSVEncoding::utf8},           // LONG S folds to s
        {"Stra\u00DFe\n", "strasse", CSVEncoding::utf8},      // SHARP S folds to ss
        {"\uFB01le\n", "file", CSVEncoding::utf8},            // the fi ligature
        {"Stra\xDF" "e\n", "ss", CSVEncoding::windows1252},   // SHARP S as one Western byte
        {"\xDEle\n", "fi", CSVEncoding::macRoman},           // the fi ligature as one Mac Roman byte
    };
    for (const auto& c : cases) {
        const auto rows = rowsOf(c.text, Delimiter::comma, c.encoding);
        const RowMatcher matcher(c.query);
        bool anyField = false;
        for (const auto& field : rows.fields(0)) anyField = anyField || matcher.matches(field);
        EXPECT_EQ(matcher.matches(rows, 0), anyField) << c.text;
        EXPECT_EQ(matching(rows, matcher), anyField ? Positions{0} : Positions{}) << c.text;
    }
    // The stated pre-test itself does reject the first case: that is the fault mended here.
    EXPECT_FALSE(RowMatcher::containsIgnoringASCIICase(rowsOf("\"ab\"cd\n").raw(0), RowMatcher("bc").needle()));
    // A query never spans two fields.
    EXPECT_EQ(matching(rowsOf("a,b\n"), RowMatcher("a,b")), Positions{});
    EXPECT_EQ(matching(rowsOf("\"a,b\"\n"), RowMatcher("a,b")), Positions{0});
}

TEST(RowFilter, OrdersLimitsAndPolls) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += (i == 2 || i == 9 ? "hit" : "miss") + std::to_string(i) + "\n";
    const auto rows = rowsOf(text);
    const RowMatcher hit("HIT");
    const auto never = [] { return false; };
    const auto ignore = [](double) {};
    EXPECT_EQ(matching(rows, hit, Positions{5, 2, 9}), (Positions{1, 2}));
    EXPECT_EQ(RowFilter::filter(rows, Positions{5, 2, 9}, hit, 100, never, ignore), (Positions{2, 9}));
    EXPECT_EQ(RowFilter::filter(rows, Positions{9, 12, -1, 2}, hit, 100, never, ignore), (Positions{9, 2}));
    EXPECT_EQ(RowFilter::filter(rows, std::nullopt, hit, 100, never, ignore), (Positions{2, 9}));
    EXPECT_EQ(matching(rows, RowMatcher(""), Positions{3, 12, 0}), (Positions{0, 2}));

    int polls = 0;
    std::vector<double> reports;
    const auto isCancelled = [&] { return ++polls, false; };
    const auto progress = [&](double f) { reports.push_back(f); };
    const Positions eleven(11, 0);
    EXPECT_EQ(RowFilter::filter(rows, eleven, hit, 10, isCancelled, progress), std::nullopt);
    EXPECT_EQ(RowFilter::filter(rows, std::nullopt, hit, -1, isCancelled, progress), std::nullopt);
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(RowFilter::filter(rows, Positions(10, 2), hit, 10, isCancelled, progress), Positions(10, 2));
    EXPECT_EQ(reports.back(), 1.0);

    polls = 0, reports.clear();
    EXPECT_EQ(RowFilter::filter(rowsOf(""), std::nullopt, hit, 10, isCancelled, progress), Positions{});
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(reports, std::vector<double>{1.0});

    // Cancelled at a later poll: no partial result.
    std::string many;
    for (int i = 0; i < 70000; ++i) many += "hit\n";
    const auto big = rowsOf(many);
    polls = 0;
    EXPECT_EQ(RowFilter::filter(big, std::nullopt, hit, RowOrder::maxRows, [&] { return ++polls == 2; }, ignore),
              std::nullopt);
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(RowFilter::filter(big, std::nullopt, hit, RowOrder::maxRows, never, ignore)->size(), 70000u);

    // Without an index: the row limit is learnt during the pass, progress is the text passed.
    const auto& source = *rows.table()->source();
    EXPECT_EQ(RowFilter::scanMatchingPositions(source, false, hit, 12, never, ignore), (Positions{2, 9}));
    EXPECT_EQ(RowFilter::scanMatchingPositions(source, true, hit, 11, never, ignore), (Positions{1, 8}));
    EXPECT_EQ(RowFilter::scanMatchingPositions(source, false, hit, 11, never, ignore), std::nullopt);
    EXPECT_EQ(RowFilter::scanMatchingPositions(*rowsOf("").table()->source(), true, hit, 0, never, ignore), Positions{});
    reports.clear();
    EXPECT_EQ(RowFilter::scanMatchingPositions(*big.table()->source(), false, RowMatcher("none"), RowOrder::maxRows,
                                               never, progress),
              Positions{});
    EXPECT_GT(reports.size(), 2u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    polls = 0;
    EXPECT_EQ(RowFilter::scanMatchingPositions(*big.table()->source(), false, hit, RowOrder::maxRows,
                                               [&] { return ++polls == 3; }, ignore),
              std::nullopt);
}

// Whole fields, inverted rows and several columns, on cases where the common search would answer
// differently, on every kernel against the plain filter.
TEST(RowMatcher, WholeFieldsInvertedRowsAndSeveralColumns) {
    const auto rows = rowsOf("Paris,France\nparis,Texas\nParis Hilton,\"\"\nLyon,Paris\nx\n");
    struct Case {
        const char* query;
        std::vector<std::int64_t> columns;
        MatchRule rule;
        bool inverted;
        Positions expected;
    };
    const Case cases[] = {
        {"PARIS", {}, MatchRule::contains, false, {0, 1, 2, 3}},
        {"PARIS", {}, MatchRule::equals, false, {0, 1, 3}},
        {"PARIS", {0}, MatchRule::equals, false, {0, 1}},
        {"PARIS", {0}, MatchRule::equals, true, {2, 3, 4}},
        {"paris", {}, MatchRule::contains, true, {4}},
        {"paris", {1, 0}, MatchRule::equals, false, {0, 1, 3}},
        {"texas", {1, 1, -1}, MatchRule::equals, false, {1}},
        {"", {1}, MatchRule::equals, false, {2, 4}},  // an empty second field, or none
        {"", {}, MatchRule::contains, true, {}},
        {"paris hilton", {0}, MatchRule::equals, false, {2}},
        {"pari", {}, MatchRule::equals, false, {}},
    };
    for (const auto& c : cases) {
        const RowMatcher matcher(c.query, c.columns, c.rule, c.inverted);
        EXPECT_EQ(matching(rows, matcher), c.expected) << '"' << c.query << "\" rule " << int(c.rule) << " inverted " << c.inverted;
    }
    EXPECT_TRUE(RowMatcher("STRASSE", {}, MatchRule::equals, false).matches("straße"));
    EXPECT_FALSE(RowMatcher("strasse", {}, MatchRule::equals, false).matches("straßen"));
    EXPECT_FALSE(RowMatcher("e", {}, MatchRule::equals, false).matches("é"));  // accents still matter
}

// An order's entries are polled at the entries that are multiples of 32,768, with progress i/n,
// however the filter reads the rows behind them, on every kernel: a short order over more rows,
// and a long one, cancelled at a poll it has and left alone by one it has not.
TEST(RowFilter, AnOrderIsPolledAtItsOwnEntries) {
    struct Case {
        std::int64_t rows;
        std::int64_t entries;
        std::vector<double> progress;
    };
    const Case cases[] = {
        {5, 3, {0.0, 1.0}},
        {100000, 10, {0.0, 1.0}},
        {50000, 40000, {0.0, 32768.0 / 40000.0, 1.0}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (std::int64_t i = 0; i < c.rows; ++i) text += (i % 3 == 0 ? "hit" : "miss") + std::to_string(i) + "\n";
        const auto rows = rowsOf(text);
        Positions order;
        for (std::int64_t i = 0; i < c.entries; ++i) order.push_back(static_cast<std::int32_t>((c.rows - 1 - i * 7) % c.rows));
        const RowMatcher hit("hit");
        const auto expected = operations::plainMatchingPositions(rows, order, hit, RowOrder::maxRows, [] { return false; },
                                                                 [](double) {});
        ASSERT_TRUE(expected);
        for (const auto kernel : availableKernels()) {
            int polls = 0;
            std::vector<double> reports;
            const auto answer = operations::matchingPositionsWith(
                *kernel, rows, order, hit, RowOrder::maxRows, [&] { return ++polls, false; },
                [&](double f) { reports.push_back(f); });
            EXPECT_EQ(answer, expected) << kernel->name << ", " << c.entries << " entries";
            EXPECT_EQ(polls, static_cast<int>(c.progress.size()) - 1) << kernel->name << ", " << c.entries << " entries";
            EXPECT_EQ(reports, c.progress) << kernel->name << ", " << c.entries << " entries";
            // A host that cancels at the second poll stops the work only when there is one.
            polls = 0;
            const auto cancelledAtSecond = operations::matchingPositionsWith(
                *kernel, rows, order, hit, RowOrder::maxRows, [&] { return ++polls == 2; }, [](double) {});
            EXPECT_EQ(cancelledAtSecond.has_value(), c.progress.size() < 3) << kernel->name << ", " << c.entries;
        }
    }
}

// The characters whose folding holds ASCII are exactly those the search treats as suspects.
TEST(RowFilter, SuspectCharactersAreExactlyThoseFoldingToASCII) {
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar in[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(in, length, c);
        UChar out[16];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t folded = u_strFoldCase(out, 16, in, length, U_FOLD_CASE_DEFAULT, &status);
        bool ascii = false;
        for (int32_t i = 0; i < folded; ++i) ascii = ascii || out[i] < 0x80;
        std::uint8_t utf8[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(utf8, n, c);
        ASSERT_EQ(operations::isSpecialUTF8(utf8, 0, n), ascii) << std::hex << c;
    }
}

// Tables with quotes (doubled, closing in mid-field, unbalanced), delimiters and line breaks in
// fields, CR LF, blank lines, characters that fold to ASCII, accents and invalid bytes.
std::string randomTable(std::mt19937& random, char delimiter) {
    static const std::vector<std::string> pieces = {
        "a", "b", "B", "c", "ab", "AbC", "k", "s", "ss", "fi", "x", "1", "2", " ", "\"", "\"\"", "\r", "\n",
        "\r\n", "\u212A", "\u017F", "\u00DF", "\uFB01", "\u0130", "é", "É", "日本", "\xC3", "\xE2\x84", "\xff"};
    std::string text;
    const int records = static_cast<int>(random() % 120);
    for (int r = 0; r < records; ++r) {
        const int fields = 1 + static_cast<int>(random() % 5);
        for (int f = 0; f < fields; ++f) {
            if (f > 0) text += delimiter;
            const bool quoted = random() % 3 == 0;
            if (quoted) text += '"';
            const int length = static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i) {
                const auto roll = random() % 10;
                if (roll < 6) text += pieces[random() % 13];
                else if (roll < 7) text += delimiter;
                else text += pieces[random() % pieces.size()];
            }
            if (quoted && random() % 8 != 0) text += '"';
            if (random() % 6 == 0) text += pieces[random() % 6];  // text after a closing quote
        }
        text += random() % 4 == 0 ? "\r\n" : "\n";
        if (random() % 20 == 0) text += "\n";
    }
    // Long runs so the vector kernels see whole blocks, with events at their edges.
    if (random() % 2) text += std::string(random() % 200, 'z') + "ab\"cd" + std::string(random() % 70, 'y') + "\n";
    return text;
}

std::string randomQuery(std::mt19937& random) {
    static const std::vector<std::string> queries = {
        "a", "b", "ab", "bc", "abc", "AB", "k", "s", "ss", "fi", "zab", "cdy", "z", "y", " ", "a,b", "b\na",
        "\r", "é", "É", "ß", "\"", "a\"b", "xyz", "1", "12", "日", "", "a;b", "b|c", "b\tc"};
    return queries[random() % queries.size()];
}

TEST(RowFilter, WholeTextSearchEqualsThePlainFilter) {
    const auto never = [] { return false; };
    const auto ignore = [](double) {};
    std::mt19937 random(2024);
    std::mt19937 modes(7);
    const Delimiter delimiters[] = {Delimiter::comma, Delimiter::tab, Delimiter::semicolon, Delimiter::pipe};
    const CSVEncoding encodings[] = {CSVEncoding::utf8, CSVEncoding::windows1252, CSVEncoding::macRoman};
    for (int round = 0; round < 300; ++round) {
        const auto delimiter = delimiters[random() % 4];
        const auto text = randomTable(random, static_cast<char>(rawValue(delimiter)));
        const auto rows = rowsOf(text, delimiter, encodings[random() % 3]);
        for (int q = 0; q < 6; ++q) {
            const auto query = randomQuery(random);
            const std::optional<std::int64_t> column =
                random() % 3 == 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(random() % 4) - 1)
                                  : std::nullopt;
            // The common search, or (drawn from a generator of their own, so that the common
            // cases stay those of before) whole fields, inverted rows, several columns.
            const auto mode = modes() % 2;
            std::vector<std::int64_t> columns;
            if (column) columns.push_back(*column);
            if (modes() % 3 == 0) {
                for (auto more = 1 + modes() % 3; more > 0; --more) columns.push_back(static_cast<std::int64_t>(modes() % 5) - 1);
            }
            const auto rule = modes() % 2 == 0 ? MatchRule::equals : MatchRule::contains;
            const bool inverted = modes() % 3 == 0;
            const RowMatcher matcher = mode == 0 ? RowMatcher(query, column) : RowMatcher(query, columns, rule, inverted);
            // No order; a whole reversed order; a short order with entries outside the rows.
            std::optional<Positions> order;
            const auto shape = random() % 3;
            if (shape == 1) {
                order = Positions();
                for (std::int64_t i = rows.count() - 1; i >= 0; --i) order->push_back(static_cast<std::int32_t>(i));
            } else if (shape == 2) {
                order = Positions{static_cast<std::int32_t>(rows.count()), -1};
                if (rows.count() > 0) order->push_back(static_cast<std::int32_t>(random() % rows.count()));
            }
            const auto plain = matching(rows, matcher, order);
            if (!order) {
                // The search without an index, with and without a header, in batches of a few
                // records and of many.
                const auto& source = *rows.table()->source();
                const bool header = random() % 2;
                const auto expected =
                    header ? operations::plainMatchingPositions(DataRows(rows.table(), true), std::nullopt, matcher,
                                                                RowOrder::maxRows, never, ignore)
                           : plain;
                // The text read in place, or through blocks so small that records, quotes and
                // line breaks cross their edges and records longer than a block are common.
                const std::int64_t batch = std::array{1, 2, 3, 7, 4096}[random() % 5];
                const std::int64_t block = std::array{0, 1, 2, 3, 7, 64, 1024}[random() % 7];
                for (const auto kernel : availableKernels()) {
                    EXPECT_EQ(operations::scanMatchingPositionsWith(*kernel, source, header, matcher, RowOrder::maxRows,
                                                                    never, ignore, batch, block),
                              expected)
                        << "without an index, kernel " << kernel->name << ", batch " << batch
                        << ", block " << block << ", header " << header << ", query \"" << query << '"';
                }
            }
            if (HasFailure()) {
                ADD_FAILURE() << "round " << round << " text:\n" << text;
                return;
            }
            ASSERT_TRUE(plain);
        }
    }
}

// A file's text is read through a block by positioned reads: records cross the block's edges, a
// record longer than the block is read through the mapping, and a file truncated during the pass
// ends the text where the reads stop (counted as a failed mapped read) instead of faulting on the
// mapping's lost pages.
TEST(RowFilter, SearchWithoutAnIndexReadsAFileThroughABlock) {
    const auto never = [] { return false; };
    const auto ignore = [](double) {};
    namespace fs = std::filesystem;
    const test::ScratchFolder scratch("row-filter");
    const fs::path path = scratch / "data.csv";
    struct Case {
        const char* name;
        bool longRecord;
        std::int64_t truncateTo;  // during the pass; 0 for never
    };
    const std::int64_t block = detail::passBlockBytes;
    for (const Case& c : {Case{"blocks", false, 0}, Case{"a record longer than the block", true, 0},
                          Case{"truncated", false, 2 * block + block / 2}}) {
        SCOPED_TRACE(c.name);
        std::string text = "id,name,city\n";
        for (int i = 0; text.size() < static_cast<std::size_t>(3 * block); ++i) {
            text += std::to_string(i) + ",\"name \"\"" + std::to_string(i % 97) + "\"\"\"," +
                    (i % 89 == 0 ? "Z\u00FCrich" : i % 61 == 0 ? "ZEBRA\r\n" : "Oslo\n");
            if (c.longRecord && i == 5000) text += "x,\"" + std::string(static_cast<std::size_t>(block + 7), 'y') + "zebra\"\n";
        }
        std::ofstream(path, std::ios::binary) << text;
        const LoadOptions options{.encoding = CSVEncoding::utf8, .delimiter = Delimiter::comma};
        const auto source = CSVSource::open(path, options);
        ASSERT_TRUE(source->buffer()->reads());
        const std::string kept = c.truncateTo > 0 ? text.substr(0, static_cast<std::size_t>(c.truncateTo)) : text;
        auto table = CSVTable::make(CSVSource::make(ruvel::test::bytesOf(kept), "csv", options));
        ASSERT_TRUE(table->buildIndex());
        const auto failures = platform::mappedFileChanges();
        for (const char* query : {"zebra", "z\u00FCrich", "name \"4"}) {
            const RowMatcher matcher(query);
            const auto expected =
                operations::plainMatchingPositions(DataRows(table, true), std::nullopt, matcher, RowOrder::maxRows,
                                                   never, ignore);
            bool truncated = false;
            const auto found = RowFilter::scanMatchingPositions(*source, true, matcher, RowOrder::maxRows, never,
                                                                [&](double) {
                                                                    if (c.truncateTo > 0 && !truncated)
                                                                        fs::resize_file(path, c.truncateTo);
                                                                    truncated = true;
                                                                });
            EXPECT_EQ(found, expected) << query;
            EXPECT_FALSE(expected->empty()) << query;
        }
        EXPECT_EQ(platform::mappedFileChanges() > failures, c.truncateTo > 0);
    }
}

}  // namespace
