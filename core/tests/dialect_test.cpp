/*
 * Checks the fixed values behind the delimiter and line ending enums, the hint taken from a file
 * extension, and equality of dialects. The enum tests walk a table of expected rows in step with
 * allCases, so they pin the order of the cases as well as their values. Each row goes from case to
 * raw value and back, and raw values outside the table must give nullopt.
 */
#include <gtest/gtest.h>

#include <string>

#include "ruvel/scanning.hpp"

namespace ruvel {
namespace {

TEST(Dialect, DelimiterCasesCarryTheirBytesAndTexts) {
    struct Row {
        Delimiter delimiter;
        std::uint8_t byte;
        std::string_view name;
        std::string_view adjective;
    };
    const Row rows[] = {
        {Delimiter::comma, 0x2C, "Comma", "Comma-separated"},
        {Delimiter::tab, 0x09, "Tab", "Tab-separated"},
        {Delimiter::semicolon, 0x3B, "Semicolon", "Semicolon-separated"},
        {Delimiter::pipe, 0x7C, "Pipe", "Pipe-separated"},
    };
    // An ASSERT, because the loop indexes allCases by row number: with fewer cases than rows it
    // would read past the end.
    ASSERT_EQ(allCases<Delimiter>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(allCases<Delimiter>()[i], row.delimiter);
        EXPECT_EQ(rawValue(row.delimiter), row.byte);
        EXPECT_EQ(fromRawValue<Delimiter>(row.byte), row.delimiter);
        EXPECT_EQ(displayName(row.delimiter), row.name);
        EXPECT_EQ(adjective(row.delimiter), row.adjective);
    }
    // Space, NUL and the double quote are not delimiters, so the lookup must give no value and not
    // fall back to some case.
    EXPECT_EQ(fromRawValue<Delimiter>(std::uint8_t{0x20}), std::nullopt);
    EXPECT_EQ(fromRawValue<Delimiter>(std::uint8_t{0x00}), std::nullopt);
    EXPECT_EQ(fromRawValue<Delimiter>(std::uint8_t{0x22}), std::nullopt);
}

TEST(Dialect, LineEndingCasesCarryTheirTextsAndMatchCaseSensitively) {
    struct Row {
        LineEnding lineEnding;
        std::string_view raw;
        std::string_view name;
    };
    const Row rows[] = {
        {LineEnding::lf, "lf", "LF (macOS, Unix)"},
        {LineEnding::crlf, "crlf", "CRLF (Windows)"},
        {LineEnding::cr, "cr", "CR (classic Mac)"},
        {LineEnding::none, "none", "None (single line)"},
    };
    ASSERT_EQ(allCases<LineEnding>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allCases<LineEnding>()[i], rows[i].lineEnding);
        EXPECT_EQ(rawValue(rows[i].lineEnding), rows[i].raw);
        EXPECT_EQ(fromRawValue<LineEnding>(rows[i].raw), rows[i].lineEnding);
        EXPECT_EQ(displayName(rows[i].lineEnding), rows[i].name);
    }
    // The match is exact: "LF" differs in case, "lf " has a trailing space, and "\n" is the line
    // ending itself, not its raw text.
    for (std::string_view other : {"LF", "CRLF", "Cr", "", "lf ", "\n"}) {
        EXPECT_EQ(fromRawValue<LineEnding>(other), std::nullopt) << other;
    }
}

TEST(Dialect, ExtensionHintsIgnoreLetterCase) {
    // The whole extension must match, without its dot, so "csvx", "cs" and ".csv" give no hint.
    // The bytes C5 BF are U+017F, which Unicode upper-casing turns into a plain S, so letter case
    // may only be folded within ASCII.
    const std::pair<std::string_view, std::optional<Delimiter>> cases[] = {
        {"csv", Delimiter::comma}, {"CSV", Delimiter::comma}, {"cSv", Delimiter::comma},
        {"tsv", Delimiter::tab},   {"Tsv", Delimiter::tab},   {"tab", Delimiter::tab},
        {"TAB", Delimiter::tab},   {"psv", Delimiter::pipe},  {"PSV", Delimiter::pipe},
        {"txt", std::nullopt},     {"ssv", std::nullopt},     {"scsv", std::nullopt},
        {"", std::nullopt},        {".csv", std::nullopt},    {"csvx", std::nullopt},
        {"cs", std::nullopt},      {"c\xC5\xBFv", std::nullopt},  // long s is not an s
    };
    for (const auto& [extension, expected] : cases) {
        EXPECT_EQ(delimiterHint(extension), expected) << extension;
    }
}

TEST(Dialect, DialectsAreEqualWhenBothFieldsAre) {
    const Dialect a{Delimiter::semicolon, LineEnding::crlf};
    // The inner parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(a, (Dialect{Delimiter::semicolon, LineEnding::crlf}));
    EXPECT_NE(a, (Dialect{Delimiter::semicolon, LineEnding::lf}));
    EXPECT_NE(a, (Dialect{Delimiter::comma, LineEnding::crlf}));
}

}  // namespace
}  // namespace ruvel
