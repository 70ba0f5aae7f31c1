#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_bytes.hpp"
#include "ruvel/sniffing.hpp"
#include "ruvel/table.hpp"

namespace {

using ruvel::ByteRange;
using ruvel::Delimiter;
using ruvel::LineEnding;
namespace Sniffer = ruvel::Sniffer;

using ruvel::test::bytesOf;

std::string repeated(std::string_view line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// The truncated flag says that the sample may stop inside a record; hint is the delimiter to
// prefer when the sample does not settle the matter.
struct DelimiterCase {
    const char* name;
    std::string sample;
    bool truncated;
    std::optional<Delimiter> hint;
    Delimiter expected;
};

// A candidate whose modal field count is 1 is not eligible. In the "larger modal count" case comma
// gives 2 fields and tab 3, both in all four records, so the larger count decides for tab. For
// a;b, a;b, c, d the semicolon counts are 2,2,1,1, and the tie goes to 2, which keeps semicolon
// eligible.
TEST(SnifferDelimiter, ScoresTiesHintsAndBounds) {
    const std::vector<DelimiterCase> cases = {
        {"empty sample gives comma", "", false, std::nullopt, Delimiter::comma},
        {"empty sample gives the hint", "", false, Delimiter::tab, Delimiter::tab},
        {"one column gives the hint", "a\nb\nc\n", false, Delimiter::semicolon, Delimiter::semicolon},
        {"one column without hint gives comma", "a\nb\nc\n", false, std::nullopt, Delimiter::comma},
        {"complete tie keeps the earlier candidate", repeated("a;b,c\n", 5), false, std::nullopt, Delimiter::comma},
        {"the hint bonus breaks the tie", repeated("a;b,c\n", 5), false, Delimiter::semicolon,
         Delimiter::semicolon},
        {"larger modal count wins equal scores", repeated("a,x\tb\tc\n", 4), false, std::nullopt, Delimiter::tab},
        {"delimiters inside quotes do not count", repeated("\"x,y,z\";b\n", 3), false, std::nullopt,
         Delimiter::semicolon},
        {"a modal count of two among ones is eligible", "a;b\na;b\nc\nd\n", false, std::nullopt,
         Delimiter::semicolon},
        {"pipe is found", repeated("a|b|c\n", 3), false, std::nullopt, Delimiter::pipe},
        // Comma: 2,1,1 fields (modal 1, not eligible); semicolon: 1,2,2.
        {"untruncated sample scores its last record", "a,b\nc;d\ne;f", false, std::nullopt,
         Delimiter::semicolon},
        // Without the possibly cut last record: comma 2,1 and semicolon 1,2 tie; comma is earlier.
        {"truncated sample ignores its last record", "a,b\nc;d\ne;f", true, std::nullopt, Delimiter::comma},
        {"a truncated sample's only record counts", "a;b;c", true, std::nullopt, Delimiter::semicolon},
        // Only the first 100 records are scored: all of them comma-separated.
        {"only the first 100 records are scored", repeated("a,b\n", 100) + repeated("a;b\n", 150), false,
         std::nullopt, Delimiter::comma},
        {"quoted line breaks keep records whole", repeated("\"x\ny\"\tb\tc\n", 3), false, std::nullopt,
         Delimiter::tab},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sniffer::delimiter(bytesOf(c.sample), c.truncated, c.hint), c.expected) << c.name;
    }
}

// A default-made view has no string behind it, yet it must end in the same fallback as an empty
// sample: the hint if there is one, otherwise comma.
TEST(SnifferDelimiter, NullViewIsEmpty) {
    EXPECT_EQ(Sniffer::delimiter(ruvel::ByteView{}, true, Delimiter::pipe), Delimiter::pipe);
    EXPECT_EQ(Sniffer::delimiter(ruvel::ByteView{}, false, std::nullopt), Delimiter::comma);
}

struct RangesCase {
    const char* name;
    std::string sample;
    std::int64_t maxRecords;
    bool truncated;
    std::vector<ByteRange> expected;
};

// Ranges are byte offsets with the end exclusive and the line break left out. With a limit of 2, a
// CR LF b LF LF c LF has record starts at 0, 3 and 6; the third only shows where the second must
// stop, and trimming the breaks at 5 and 4 leaves {3, 4}.
TEST(SnifferRecordRanges, BoundariesTrimmingAndLimits) {
    const std::vector<RangesCase> cases = {
        {"empty", "", 50, false, {}},
        {"blank lines start no record", "\n\na\r\n\r\nb", 50, false, {{2, 3}, {7, 8}}},
        {"truncated drops the last record", "\n\na\r\n\r\nb", 50, true, {{2, 3}}},
        {"a lone record survives truncation", "abc", 50, true, {{0, 3}}},
        {"line breaks inside quotes", "\"x\ny\",z\nw", 50, false, {{0, 7}, {8, 9}}},
        {"the extra start ends the last wanted record", "a\r\nb\n\nc\n", 2, false, {{0, 1}, {3, 4}}},
        {"maxRecords equal to the records", "a\nb\nc\n", 3, false, {{0, 1}, {2, 3}, {4, 5}}},
        {"maxRecords 0", "a\nb\n", 0, false, {}},
        {"maxRecords 1 of one record", "abc\n", 1, false, {{0, 3}}},
        {"only line breaks", "\r\n\n\r", 5, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sniffer::recordRanges(bytesOf(c.sample), ',', c.maxRecords, c.truncated), c.expected) << c.name;
    }
}

// Records take 5 bytes, so the hundredth starts at 495 and the next one at 500. Trimming CR LF
// from there gives the end, 498.
TEST(SnifferRecordRanges, HundredthRecordEndsWhereTheNextBegins) {
    const std::string sample = repeated("abc\r\n", 150);
    const auto ranges = Sniffer::recordRanges(bytesOf(sample), ',', 100, false);
    ASSERT_EQ(ranges.size(), 100u);
    EXPECT_EQ(ranges.back(), (ByteRange{99 * 5, 99 * 5 + 3}));
}

// Quotes make no difference here: a line feed inside a quoted field settles the answer as lf even
// if the record ends in CR LF. A CR at the very end of the sample is cr.
TEST(SnifferLineEnding, FirstBreakDecides) {
    const std::vector<std::pair<std::string, LineEnding>> cases = {
        {"", LineEnding::none},          {"abc", LineEnding::none},         {"a\r\nb", LineEnding::crlf},
        {"a\rb\nc", LineEnding::cr},     {"a\r", LineEnding::cr},           {"a\nb\r\n", LineEnding::lf},
        {"\"a\nb\"\r\n", LineEnding::lf}, {"\r\n", LineEnding::crlf},
    };
    for (const auto& [sample, expected] : cases) {
        EXPECT_EQ(Sniffer::lineEnding(bytesOf(sample)), expected) << sample;
    }
}

using Records = std::vector<std::vector<std::string>>;

// A name over a typed column votes for a header, as age does over 42 and 7. With an even vote, the
// names must differ from one another and from the fields below them: a,b over c,d passes, a,b over
// a,x does not.
TEST(SnifferHasHeader, TypeVoteAndDistinctness) {
    const std::vector<std::pair<Records, bool>> cases = {
        {{}, false},
        {{{"name", "age"}, {"bob", "42"}, {"amy", "7"}}, true},
        {{{"1", "2"}, {"3", "4"}}, false},
        {{{"a", "b"}, {"c", "d"}}, true},
        {{{"a", "b"}, {"a", "x"}}, false},
        {{{" a ", "b"}, {"a", "x"}}, false},  // trimmed before comparing
        {{{"x", "x"}, {"c", "d"}}, false},
        {{{"id", "name"}}, true},
        {{{"id", "42"}}, false},
        {{{"id", ""}}, false},
        {{{"when"}, {"2024-01-02"}, {"2024-03-04"}}, true},
        {{{"2024-01-01"}, {"2024-01-02"}, {"2024-03-04"}}, false},
        {{{"flag"}, {"yes"}, {"no"}}, true},
        {{{"true"}, {"yes"}, {"no"}}, false},
        // An empty header field votes against a header even over a typed column.
        {{{"", "name"}, {"1", "bob"}, {"2", "amy"}}, false},
        // Blank header over a number column (-1) and a named number column (+1): even vote,
        // then distinctness fails on the blank name.
        {{{" ", "n"}, {"1", "2"}, {"3", "4"}}, false},
        // Short later records only supply the columns they have.
        {{{"name", "age"}, {"bob"}, {"amy", "7"}}, true},
        // Canonically equivalent names (composed and decomposed e acute) are duplicates.
        {{{"caf\u00e9", "cafe\u0301"}, {"x", "y"}}, false},
        // A decomposed field in the data matches the composed header name.
        {{{"caf\u00e9", "b"}, {"cafe\u0301", "y"}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Sniffer::hasHeader(cases[i].first), cases[i].second) << "case " << i;
    }
}

TEST(SnifferConsistentDelimiter, ConsistencyBeforeTheNameAndMoreRecords) {
    // Decimal commas in every data record: the usual vote gives the .csv name's comma its bonus.
    const std::string amounts = "name;amount;note\n" + repeated("Dupont;424,46;ok\n", 30);
    EXPECT_EQ(Sniffer::delimiter(bytesOf(amounts), false, Delimiter::comma), Delimiter::comma);
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf(amounts), false, Delimiter::comma, 5000), Delimiter::semicolon);
    // Equal shares: the larger field count, then the hint, then the earlier candidate.
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf(repeated("a;b,c\n", 5)), false, std::nullopt, 5000),
              Delimiter::comma);
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf(repeated("a;b,c\n", 5)), false, Delimiter::semicolon, 5000),
              Delimiter::semicolon);
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf(repeated("a,x\tb\tc\n", 4)), false, Delimiter::comma, 5000),
              Delimiter::tab);
    // Past the usual 100 records: 100 comma records, then 150 semicolon ones.
    const std::string shifting = repeated("a,b\n", 100) + repeated("a;b\n", 150);
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf(shifting), false, std::nullopt, 5000), Delimiter::semicolon);
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf("a\nb\n"), false, Delimiter::pipe, 5000), Delimiter::pipe);
    // Decimal commas in every field, no header: both are consistent, but the comma cuts values
    // into pieces such as "34;5" (four fields to three).
    const std::string measures = repeated("12,34;5,67;1.234,56\n", 20);
    EXPECT_EQ(Sniffer::consistentDelimiter(bytesOf(measures), false, Delimiter::comma, 5000), Delimiter::semicolon);
    EXPECT_EQ(Sniffer::consistentDelimiter({}, false, std::nullopt, 5000), Delimiter::comma);

    const auto evidence = Sniffer::delimiterEvidence(bytesOf(amounts), false, Delimiter::semicolon, 5000);
    EXPECT_EQ(evidence, (Sniffer::DelimiterEvidence{3, 31, 31}));
    EXPECT_EQ(Sniffer::delimiterEvidence(bytesOf(amounts), false, Delimiter::comma, 10),
              (Sniffer::DelimiterEvidence{2, 9, 10}));
}

TEST(SnifferPreamble, SeparatorLinesSkippedLinesAndComments) {
    EXPECT_EQ(Sniffer::separatorLine(bytesOf("sep=;\r\na;b\n")), Delimiter::semicolon);
    EXPECT_EQ(Sniffer::separatorLine(bytesOf("sep=\t")), Delimiter::tab);
    EXPECT_EQ(Sniffer::separatorLine(bytesOf("sep=|\n")), Delimiter::pipe);
    for (const char* notOne : {"sep=;;\n", "sep=:\n", "sep=\n", "SEP=;\n", " sep=;\n", "sep;\n", "\"sep=;\"\n", ""}) {
        EXPECT_EQ(Sniffer::separatorLine(bytesOf(notOne)), std::nullopt) << notOne;
    }

    struct Case {
        const char* name;
        std::string text;
        std::int64_t skip;
        std::string comment;
        Sniffer::Preamble expected;  // length, lines, separator, comment lines
    };
    const std::vector<Case> cases{
        {"nothing", "a,b\n1,2\n", 0, "", {0, 0, std::nullopt, 0}},
        {"a sep line", "sep=;\na;b\n", 0, "", {6, 1, Delimiter::semicolon, 0}},
        {"a sep line with CR LF", "sep=,\r\na,b\r\n", 0, "", {7, 1, Delimiter::comma, 0}},
        {"a sep line is among the skipped", "sep=;\nTitle\na;b\n", 2, "", {12, 2, Delimiter::semicolon, 0}},
        {"two title lines", "Report\r2024\ra,b\r", 2, "", {12, 2, std::nullopt, 0}},
        {"skipping past the end", "a\nb", 5, "", {3, 2, std::nullopt, 0}},
        {"comments and blank lines among them", "# one\n\n# two\n\na,b\n# not a preamble\n", 0, "#",
         {13, 3, std::nullopt, 3}},
        {"comments after skipped lines", "Title\n// note\na,b\n", 1, "//", {14, 2, std::nullopt, 1}},
        {"no comment", "a,b\n#c\n", 0, "#", {0, 0, std::nullopt, 0}},
        {"quotes play no part", "\"Title\nsep\n# c\na,b\n", 1, "", {7, 1, std::nullopt, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sniffer::preamble(bytesOf(c.text), c.skip, c.comment), c.expected) << c.name;
    }
}

TEST(SnifferNumberStyle, UnambiguousFieldsDecide) {
    using ruvel::NumberStyle;
    using Records = std::vector<std::vector<std::string>>;
    const std::vector<std::pair<Records, NumberStyle>> cases{
        {{{"name", "amount"}, {"a", "424,46"}, {"b", "1.234,50"}}, NumberStyle::decimalComma},
        {{{"name", "amount"}, {"a", "3.5"}, {"b", "1,234.50"}}, NumberStyle::standard},
        {{{"a", "1,234"}, {"b", "42"}, {"c", "1.234"}}, NumberStyle::standard},  // nothing proves a comma
        {{{"x", "1,5"}, {"y", "2.5"}}, NumberStyle::standard},                   // one against one
        {{}, NumberStyle::standard},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Sniffer::numberStyle(cases[i].first), cases[i].second) << "case " << i;
    }
    // A headerless table of decimal-comma numbers is all text to the standard rule, so its first
    // row passes the distinctness test; read with its own rule it is a number table.
    const Records headerless{{"1,5", "2,75"}, {"3,25", "4,5"}, {"5,5", "6,25"}};
    EXPECT_TRUE(Sniffer::hasHeader(headerless));
    EXPECT_FALSE(Sniffer::hasHeader(headerless, NumberStyle::decimalComma));
    EXPECT_TRUE(Sniffer::hasHeader({{"price", "qty"}, {"1,5", "2"}, {"3,25", "4"}}, NumberStyle::decimalComma));
}

}  // namespace
