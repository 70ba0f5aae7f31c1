#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/values.hpp"

namespace {

using namespace ruvel;
using ValueParser::number;

constexpr std::optional<double> none = std::nullopt;

struct NumberCase {
    std::string text;
    std::optional<double> expected;
};

void expectNumbers(const std::vector<NumberCase>& cases) {
    for (const auto& c : cases) {
        const auto got = number(c.text);
        // Both sides must agree on having a value before either is dereferenced. A failed ASSERT
        // leaves this helper only, so the rest of the table is skipped while the calling test goes
        // on.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
        if (!got) continue;
        // Equality is exact, with no tolerance: a result one rounding step away fails.
        EXPECT_EQ(*got, *c.expected) << "'" << c.text << "'";
        // -0.0 == 0.0 holds, so the sign bit needs its own check to tell "-0" from "0".
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << "'" << c.text << "'";
    }
}

TEST(Number, PlainSignsAndFractions) {
    // A point needs a digit on at least one side, and a sign may only lead. The long integer is
    // 2^53 + 1, halfway between two doubles, so it shows whether rounding is right.
    expectNumbers({
        {" 42\t", 42}, {"-3.5", -3.5}, {"+7", 7}, {".5", 0.5}, {"5.", 5}, {"-.5", -0.5},
        {"-0", -0.0}, {"0", 0}, {"0.07", 0.07}, {"0.1", 0.1}, {"1234567", 1234567},
        {"9007199254740993", 9007199254740992.0},  // rounds to even, as a correct conversion must
        {".", none}, {"", none}, {" \t ", none}, {"-", none}, {"+", none}, {"--5", none},
        {"+-", none}, {"5-", none}, {"1.2.3", none}, {"1..2", none},
    });
}

TEST(Number, GroupingAndLeadingZeros) {
    // Once a comma appears, the first group has one to three digits and the later ones exactly
    // three, and no comma may follow the point. So "12,345" passes while "1234,567" and "1,23"
    // fail. A leading zero is allowed only as the whole integer part: "0.5" passes, "007" and
    // "0,123" do not.
    expectNumbers({
        {"1,234,567.89", 1234567.89}, {"12,345", 12345}, {"123,456", 123456}, {"1,000.", 1000},
        {"1234,567", none}, {"1,23", none}, {"1,,234", none}, {",123", none}, {"1,234,", none},
        {"1,2345", none}, {"1,234,56", none}, {"1,234.567,8", none}, {"1.234,56", none},
        {"007", none}, {"00", none}, {"0,123", none}, {"01.5", none}, {"0.5", 0.5},
    });
}

// Results too large for a double become infinity and those too small become zero, both keeping
// their sign; neither counts as a refusal.
TEST(Number, MoneyPercentAndExponents) {
    // A sign may stand before or after the currency symbol but not on both sides. Parentheses
    // negate and so exclude a sign of their own, and a percent sign goes inside them. The percent
    // sign is dropped without dividing: "50%" is 50, and "-1.5e2%" is -150. An exponent needs
    // digits, must be whole and may follow a grouped number, so "1,000e3" is 1e6. The last symbol
    // case is a euro sign cut short by one byte.
    expectNumbers({
        {"$1,000", 1000}, {"-$5", -5}, {"$-5", -5}, {"+$5", 5}, {"(1,234.50)", -1234.5},
        {"($5)", -5}, {"(5%)", -5}, {"\u20AC12", 12}, {"\u00A32.50", 2.5}, {"\u00A51,000", 1000},
        {"$.5", 0.5}, {"-$-5", none}, {"(-5)", none}, {"(+5)", none}, {"(5", none}, {"5)", none},
        {"()", none}, {"(5)%", none}, {"$", none}, {"$$5", none}, {"5$", none}, {"USD 5", none},
        {"\u00A2 5", none}, {"\u20AC", none}, {"\xE2\x82", none},
        {"50%", 50}, {"-2.5%", -2.5}, {"%", none}, {"50%%", none}, {"%50", none},
        {"1e3", 1000}, {"2.5E-3", 0.0025}, {"1e+2", 100}, {"-1.5e2%", -150}, {"5.e1", 50},
        {"1e", none}, {"e3", none}, {".e3", none}, {"1e+", none}, {"1e3.5", none}, {"1,000e3", 1e6},
        {"1e999", std::numeric_limits<double>::infinity()},
        {"-1e999", -std::numeric_limits<double>::infinity()},
        {"1e-999", 0.0}, {"-1e-999", -0.0}, {"0e999", 0.0},
    });
}

TEST(Number, RejectsOtherNotationsAndOverlongTexts) {
    // number itself trims spaces and tabs but not a no-break space; the wider trimming seen in
    // type inference happens before the text gets here. Words that strtod would take, such as
    // "inf" and "nan", are refused.
    expectNumbers({
        {"1 000", none}, {"0x1A", none}, {"inf", none}, {"-inf", none}, {"nan", none},
        {"NaN", none}, {"Infinity", none}, {"1_000", none}, {"\u00A042", none}, {"42\n", none},
        {"\xFF", none}, {"\u0661\u0662", none},  // Arabic-Indic digits
    });
    // 64 bytes, the most that number accepts. Outer spaces and tabs do not count towards it, since
    // the padded text of 67 bytes still passes, while a 65th digit fails.
    const std::string longest = "1" + std::string(63, '0');
    expectNumbers({{longest, 1e63},
                   {"  " + longest + "\t", 1e63},
                   {longest + "0", none},
                   {"0." + std::string(63, '1'), none}});
}

// Numbers written with random grouping, signs, symbols and exponents convert exactly as the C
// library converts their plain form.
TEST(Number, AgreesWithStrtodOnGeneratedNumbers) {
    std::mt19937 random(3);
    const auto digits = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
        return out;
    };
    for (int round = 0; round < 5000; ++round) {
        std::string integer = digits(1 + static_cast<int>(random() % 18));
        // number refuses a leading zero in a longer integer, so "07" would break the expectation
        // that each generated text parses. A lone "0" stays.
        if (integer.size() > 1 && integer[0] == '0') integer[0] = '7';
        const std::string fraction = random() % 2 ? digits(static_cast<int>(random() % 20)) : "";
        // The point can stand without a fraction, so forms such as "5." and "5.e3" come up too.
        const bool hasPoint = !fraction.empty() || random() % 4 == 0;
        const std::string exponent =
            random() % 3 == 0 ? std::string(random() % 2 ? "e-" : "e") + std::to_string(random() % 40)
                              : "";
        const bool negative = random() % 2;

        std::string grouped = integer;
        if (random() % 2) {
            grouped.clear();
            for (std::size_t i = 0; i < integer.size(); ++i) {
                // A comma goes where the digits left are a multiple of three: in 1234567 before
                // index 1 (six left) and index 4 (three left). The test on i keeps 123456 from
                // starting with one.
                if (i > 0 && (integer.size() - i) % 3 == 0) grouped += ',';
                grouped += integer[i];
            }
        }
        // At most 18 digits with 5 commas, a point, 19 fraction digits and "e-39" make 47 bytes,
        // so even with symbols the text stays below the 64-byte limit.
        const std::string body = grouped + (hasPoint ? "." + fraction : "") + exponent;
        std::string text;
        // Each form writes the sign in another way: plain, in parentheses, after the symbol or
        // before it. The third adds a percent sign, which must leave the value unchanged.
        switch (random() % 4) {
            case 0: text = (negative ? "-" : "") + body; break;
            case 1: text = (negative ? "($" + body + ")" : "$" + body); break;
            case 2: text = (negative ? "\u20AC-" : "\u20AC") + body + "%"; break;
            default: text = (negative ? "-\u00A3" : "+\u00A3") + body; break;
        }
        // Commas, symbols and the percent sign are left out, as strtod would stop at them. The
        // point is always written, since strtod reads "12." as 12.
        const std::string plain = (negative ? "-" : "") + integer + "." + fraction + exponent;
        const double expected = std::strtod(plain.c_str(), nullptr);
        const auto got = number(text);
        ASSERT_TRUE(got.has_value()) << text;
        ASSERT_EQ(*got, expected) << text;
    }
}

constexpr double day = 86400;

// Expected seconds since the start of 1970 in UTC for the same text under each order, so a text
// valid in one order only is shown as such.
struct DateCase {
    std::string text;
    std::optional<double> monthFirst;
    std::optional<double> dayFirst;
};

void expectDates(const std::vector<DateCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(ValueParser::date(c.text, DateOrder::monthFirst), c.monthFirst)
            << "'" << c.text << "' month first";
        EXPECT_EQ(ValueParser::date(c.text, DateOrder::dayFirst), c.dayFirst)
            << "'" << c.text << "' day first";
    }
}

TEST(Date, FormsOrdersAndTwoDigitYears) {
    const double march15 = 1710460800;
    // A four-digit first part means year, month, day whatever the order. Otherwise the year comes
    // last and the order decides the rest: "24-03-15" is 24 March 2015 with the day first, and
    // nothing with the month first, as there is no month 24. Two-digit years turn at 70: "69" is
    // 2069 and "70" is 1970. So "1/2/70" is one day after the epoch or, as 1 February, 31 days.
    expectDates({
        {"2024-03-15", march15, march15},
        {"2024/03/15", march15, march15},
        {"2024.3.15", march15, march15},
        {"  2024-03-15  ", march15, march15},
        {"03/15/2024", march15, none},
        {"15.03.2024", none, march15},
        {"3-15-24", march15, none},
        {"24-03-15", none, 1427155200},
        {"03/04/2024", 1709510400, 1712102400},  // 4 March or 3 April
        {"1/2/70", day, 31 * day},
        {"1/2/69", 3124310400, 3126902400},
        {"1/1/00", 946684800, 946684800},
        {"12/31/99", 946598400, none},
        {"1/2/1900", -2208902400, -2206310400},
        {"0001-01-01", -62135596800, -62135596800},
    });
}

TEST(Date, CalendarLimitsAndRejectedShapes) {
    // Days are checked against the real month length, with 2000 a leap year and 1900 not. Both
    // separators must be the same character, a year has two or four digits, and month and day have
    // at most two. Outer spaces are trimmed by date but tabs are not, unlike in number.
    expectDates({
        {"2024-02-29", 1709164800, 1709164800},
        {"2000-02-29", 951782400, 951782400},
        {"2024-3-5", 1709596800, 1709596800},
        {"2023-02-29", none, none},
        {"1900-02-29", none, none},
        {"2024-04-31", none, none},
        {"2024-13-01", none, none},
        {"2024-00-10", none, none},
        {"2024-01-00", none, none},
        {"2024-01-32", none, none},
        {"2024/03-15", none, none},
        {"1/2/3", none, none},
        {"20240315", none, none},
        {"202-03-15", none, none},
        {"20245-03-15", none, none},
        {"2024-003-15", none, none},
        {"2024-03-015", none, none},
        {"3/15/202", none, none},
        {"3/15/20245", none, none},
        {"/03/15/24", none, none},
        {"2024-03-", none, none},
        {"\t2024-03-15", none, none},
        {"2024-03-15\t", none, none},
        {"2024\u201303\u201315", none, none},  // en dashes
    });
}

// A zone offset is subtracted to reach UTC: 10:30 at +02:00 is 08:30, and at -05 it is 15:30.
// Without a zone the time counts as UTC. Offset digits are not range-checked, so +99:99 simply
// takes off 99 hours and 99 minutes.
TEST(Date, TimesMeridiemsZonesAndFractions) {
    // Midnight UTC at the start of 15 March 2024; the sums below add seconds of the day, such as
    // 45000 for 12:30.
    const double march15 = 1710460800;
    // With AM or PM, in either case of letters, the hour runs from 1 to 12 and 12 AM is midnight;
    // without it, from 0 to 23. Second 60 is accepted and rolls over, so 23:59:60 is the next
    // midnight. A fraction needs seconds before it and a digit after its point or comma. The zone
    // letter must be a capital Z. Fractions like .25 and .0625 are exact in binary, so plain
    // equality works.
    expectDates({
        {"2024-03-15T10:30:00Z", 1710498600, 1710498600},
        {"2024-03-15 10:30", 1710498600, 1710498600},
        {"2024-03-15T  10:30", 1710498600, 1710498600},
        {"2024-03-15T10:30:00+02:00", 1710491400, 1710491400},
        {"2024-03-15T10:30:00+0200", 1710491400, 1710491400},
        {"2024-03-15T10:30-05", 1710516600, 1710516600},
        {"2024-03-15T10:30-05:", 1710516600, 1710516600},
        {"2024-03-15T10:30+05:30", 1710478800, 1710478800},
        {"2024-03-15 10:30 Z", 1710498600, 1710498600},
        {"2024-03-15 10:30+99:99", march15 + 37800 - 99 * 3600 - 99 * 60, march15 + 37800 - 99 * 3600 - 99 * 60},
        {"2024-03-15 1:05 PM", 1710507900, 1710507900},
        {"2024-03-15 1:05pm", 1710507900, 1710507900},
        {"3/15/24 1:05 pM", 1710507900, none},
        {"2024-03-15 12:00 am", march15, march15},
        {"2024-03-15 12:30 PM", march15 + 45000, march15 + 45000},
        {"2024-03-15 11:59:59 Pm", march15 + 86399, march15 + 86399},
        {"2024-03-15 1:05 PM +01:00", 1710504300, 1710504300},
        {"2024-03-15 23:59:60", march15 + 86400, march15 + 86400},
        {"2024-03-15 10:30:00.25", 1710498600.25, 1710498600.25},
        {"2024-03-15 10:30:00,5Z", 1710498600.5, 1710498600.5},
        {"2024-03-15 00:00:00.0625", march15 + 0.0625, march15 + 0.0625},
        {"2024-03-15 13:00 PM", none, none},
        {"2024-03-15 0:30 AM", none, none},
        {"2024-03-15 24:00", none, none},
        {"2024-03-15 10:60", none, none},
        {"2024-03-15 10:5", none, none},
        {"2024-03-15 100:00", none, none},
        {"2024-03-15 10:30:61", none, none},
        {"2024-03-15 10:30:5", none, none},
        {"2024-03-15 10:30:00.", none, none},
        {"2024-03-15 10:30.5", none, none},
        {"2024-03-15 10", none, none},
        {"2024-03-15T", none, none},
        {"2024-03-15X10:30", none, none},
        {"2024-03-15 10:30 P", none, none},
        {"2024-03-15 10:30 UTC", none, none},
        {"2024-03-15 10:30z", none, none},
        {"2024-03-15 10:30+5:00", none, none},
        {"2024-03-15 10:30+05:3", none, none},  // a lone minute digit is not ignored
        {"2024-03-15 10:30+05:300", none, none},
        {"2024-03-15 10:30Z ", 1710498600, 1710498600},
        {"2024-03-15 10:30ZZ", none, none},
    });
}

TEST(Date, LengthLimits) {
    const std::string base = "2024-03-15 10:30:00.";  // 20 bytes
    // Twenty fraction digits bring the text to 40 bytes, the longest accepted; one more digit is
    // refused, though its form is still right.
    const std::string longest = base + std::string(20, '5');
    ASSERT_EQ(longest.size(), 40u);
    EXPECT_TRUE(ValueParser::date(longest, DateOrder::monthFirst).has_value());
    EXPECT_FALSE(ValueParser::date(longest + "5", DateOrder::monthFirst).has_value());
    EXPECT_EQ(ValueParser::date("1/2/70", DateOrder::monthFirst), day);  // 6 bytes
    // Seven bytes with its spaces, but only five once trimmed, and its year has a single digit.
    EXPECT_FALSE(ValueParser::date(" 1/2/7 ", DateOrder::monthFirst).has_value());
    EXPECT_FALSE(ValueParser::date("", DateOrder::monthFirst).has_value());
}

TEST(DaysFromCivil, CountsEveryDayOnceAcrossCenturies) {
    EXPECT_EQ(ValueParser::daysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(ValueParser::daysFromCivil(1969, 12, 31), -1);
    EXPECT_EQ(ValueParser::daysFromCivil(2000, 3, 1), 11017);
    // Years are counted with a year 0, and the result goes negative before 1970.
    EXPECT_EQ(ValueParser::daysFromCivil(0, 3, 1), -719468);
    // Walking day by day with plain month lengths, each date is exactly one day after the last.
    std::int64_t expected = ValueParser::daysFromCivil(-401, 1, 1);
    // Starting below zero and passing 2400 takes in negative years, year 0 and several full
    // 400-year cycles, where rounding in a day formula would most likely slip.
    for (std::int64_t year = -401; year <= 2401; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // C++ remainders of negative years may be negative but are still 0 for exact
            // multiples, so the leap rule holds for -400 as well.
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            for (int d = 1; d <= lengths[month - 1]; ++d) {
                // Stops at the first wrong date, as a lasting shift would otherwise report about a
                // million failures.
                ASSERT_EQ(ValueParser::daysFromCivil(year, month, d), expected)
                    << year << "-" << month << "-" << d;
                ++expected;
            }
        }
    }
}

TEST(Boolean, WordsInAnyCaseAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<bool> expected;
    };
    // boolean does not trim, so " true" fails here, and callers such as TypeInference::matches
    // have to trim first. Digits and single letters are not words, and a combining mark after
    // "YES" makes it a different text.
    const std::vector<Case> cases{
        {"TRUE", true},    {"Yes", true},    {"yes", true},     {"tRuE", true},
        {"No", false},     {"false", false}, {"FALSE", false},  {"nO", false},
        {" true", std::nullopt}, {"true ", std::nullopt}, {"1", std::nullopt},
        {"0", std::nullopt},     {"y", std::nullopt},     {"n", std::nullopt},
        {"", std::nullopt},      {"t", std::nullopt},     {"truee", std::nullopt},
        {"on", std::nullopt},    {"N\u00D6", std::nullopt},
        {"\uFF59\uFF45\uFF53", std::nullopt},  // full-width letters stay full-width
        {"YES\u0301", std::nullopt},
        {std::string(30, 'x'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueParser::boolean(c.text), c.expected) << c.text;
}

TEST(NullToken, NineTokensInAnyCaseOfAtMostFourCharacters) {
    struct Case {
        std::string text;
        bool expected;
    };
    // No trimming here either, and an empty text is not a token, so callers test for blanks
    // separately. Being short is not enough: "n/a/" has four characters but is not listed. A mark
    // on a letter keeps the count at four yet changes the text, so it no longer equals the token.
    const std::vector<Case> cases{
        {"N/A", true},   {"n/a", true},   {"NULL", true}, {"Nil", true},  {"none", true},
        {"NaN", true},   {"NA", true},    {"-", true},    {"\u2014", true}, {"#N/A", true},
        {"", false},     {"missing", false}, {" na", false}, {"na ", false}, {"--", false},
        {"\u2013", false},                  // en dash
        {"n/a/", false}, {"#N/A!", false},  {"nulls", false}, {"null\r\n", false},
        {"nul\u0301l", false},              // four characters, one of them with a mark
        {"n\u0303one\u0301", false},        // four characters
        {"n\u0303o\u0301n\u0300e\u0302x", false},  // five characters
        {"\u2014\u0301", false},
        {"NONE\u200B", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueParser::isNullToken(c.text), c.expected) << c.text;
}

// The byte-level shortcuts of the word tests agree with their plain definitions: lower-case,
// then compare (after counting characters and composing, for null tokens).
TEST(Words, ShortcutsAgreeWithPlainDefinitionsOnGeneratedTexts) {
    // Besides the letters of the words, the pieces hold what could mislead a byte-level test: a
    // line break pair, a combining mark, and two non-ASCII letters that Unicode lower-cases to a
    // plain k and to an i with a dot mark.
    const std::vector<std::string> pieces{"n", "N", "a", "A", "/", "u", "L", "l", "#", "-",
                                          "\u2014", "\r", "\n", "\u0301", " ", "i", "O", "e",
                                          "Y", "s", "t", "R", "f", "\u212A", "\u0130"};
    std::mt19937 random(9);
    int tokens = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        // Up to six pieces, enough to spell "false" and to run past the four-character limit of
        // null tokens.
        const int length = static_cast<int>(random() % 7);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        const std::string lower = unicode::lowercased(text);
        // Composing after lower-casing joins a letter and its mark where a single character exists
        // for them, before the comparison with the list.
        const std::string key = unicode::normalizedNFC(lower);
        bool listed = false;
        for (const auto token : ValueParser::nullTokens) listed = listed || token == key;
        // Characters are counted in the text as given, not in its lower-cased or composed form.
        const bool expectedToken = unicode::characterCount(text) <= 4 && listed;
        ASSERT_EQ(ValueParser::isNullToken(text), expectedToken) << text;
        tokens += expectedToken;

        std::optional<bool> expectedBoolean;
        // The boolean words are compared with the lower-cased text alone, without composing.
        if (lower == "true" || lower == "yes") expectedBoolean = true;
        if (lower == "false" || lower == "no") expectedBoolean = false;
        ASSERT_EQ(ValueParser::boolean(text), expectedBoolean) << text;
    }
    // If no generated text were a token, a function that always said no would pass.
    EXPECT_GT(tokens, 20);  // the generator does reach the tokens
}

TEST(FirstComponentExceeds12, ReadsOnlyTheFirstTwoComponents) {
    struct Case {
        std::string text;
        std::optional<bool> expected;
    };
    // True for a first part of 13 to 31, which can only be a day; false for 0 to 12; no answer
    // above 31, as for a leading year. The second part must be a short run of digits closed by a
    // separator, so "1/2" gives nothing, but its value is not judged and the two separators may
    // differ. What follows is not read: "13.1.x" is true.
    const std::vector<Case> cases{
        {"25/12/2024", true},   {"12/25/2024", false}, {"3/4/", false},   {"13.1.x", true},
        {"31-1-", true},        {"0/1/1", false},      {"13-1/2024", true}, {"12/13/", false},
        {"2024-12-25", std::nullopt}, {"32/1/2024", std::nullopt}, {"1/2", std::nullopt},
        {"a/2/3", std::nullopt},      {"/1/2", std::nullopt},      {"1//2", std::nullopt},
        {"12345/1/1", std::nullopt},  {"1/12345/", std::nullopt},  {"", std::nullopt},
        {"1/2a/3", std::nullopt},     {" 1/2/3", std::nullopt},    {"13", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValueParser::firstComponentExceeds12(c.text), c.expected) << c.text;
    }
}

TEST(ValueParser, ArbitraryBytesGiveNoValueWithoutFailing) {
    std::mt19937 random(5);
    // The characters that numbers and dates are made of, plus the separate bytes of the pound and
    // euro signs and a byte that UTF-8 never uses, so many texts are broken UTF-8.
    const std::string alphabet = "0123456789-+.,/:$%()eETZ APMapm\t\xC2\xA3\xE2\x82\xAC\xFF";
    for (int round = 0; round < 20000; ++round) {
        // Lengths from 0 to 44 cross the 40-byte limit of dates.
        std::string text(random() % 45, ' ');
        for (auto& c : text) c = alphabet[random() % alphabet.size()];
        const auto value = number(text);
        if (value) {
            // Infinity is allowed, since a huge exponent gives it; only NaN is ruled out.
            ASSERT_FALSE(std::isnan(*value)) << text;
        }
        for (const auto order : allCases<DateOrder>()) {
            const auto seconds = ValueParser::date(text, order);
            if (seconds) {
                // Dates are held to more than numbers: a parsed one must be finite.
                ASSERT_TRUE(std::isfinite(*seconds)) << text;
            }
        }
        (void)ValueParser::firstComponentExceeds12(text);
        (void)ValueParser::isNullToken(text);
        (void)ValueParser::boolean(text);
    }
}

TEST(DecimalCommaNumber, ExchangesTheRolesOfCommaAndFullStop) {
    const std::vector<NumberCase> cases{
        {"1.234,50", 1234.5},       {"424,46", 424.46},         {"1.234", 1234},          {"1 234,5", 1234.5},
        {"1\u00A0234,5", 1234.5},   {"1\u202F234,5", 1234.5},    {"-12,5", -12.5},         {"(1.234,50)", -1234.5},
        {"12,50 \u20AC", 12.5},     {"12,50\u20AC", 12.5},       {"\u20AC12,50", 12.5},     {"-\u20AC5", -5},
        {"12,5 %", 12.5},           {"12,5%", 12.5},             {",5", 0.5},              {"5,", 5},
        {"1,5e3", 1500},            {" 42 ", 42},                {"0,07", 0.07},           {"1.234.567,89", 1234567.89},
        // What only the standard rule reads, and what neither reads.
        {"1.5", none},              {"1,234.5", none},           {"1.23", none},           {"1..234", none},
        {"007", none},              {"\u20AC5 \u20AC", none},    {"%", none},              {"12,5 % %", none},
        {"2024.03.15", none},       {"1 000 000,5 x", none},     {"", none},               {",", none},
    };
    for (const auto& c : cases) {
        const auto got = ValueParser::decimalCommaNumber(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected) << "'" << c.text << "'";
        }
        // The style-taking form picks the rule; the standard one is untouched.
        EXPECT_EQ(number(c.text, NumberStyle::decimalComma), got) << "'" << c.text << "'";
        EXPECT_EQ(number(c.text, NumberStyle::standard), number(c.text)) << "'" << c.text << "'";
    }
    EXPECT_EQ(number("1.234,50"), none);
    EXPECT_EQ(displayName(NumberStyle::decimalComma), "Decimal comma");
    EXPECT_EQ(fromRawValue<NumberStyle>(std::string_view("decimalComma")), NumberStyle::decimalComma);
}

TEST(DecimalCommaNumber, ArbitraryBytesGiveNoValueWithoutFailing) {
    std::mt19937 random(29);
    const std::string alphabet = "0123456789,. -+()%$e\xC2\xA0\xE2\x82\xAC\x80\xAF";
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 24, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const auto value = ValueParser::decimalCommaNumber(text);
        if (value) {
            EXPECT_FALSE(std::isnan(*value)) << text;
        }
    }
}

}  // namespace
