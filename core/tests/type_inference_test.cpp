#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "ruvel/values.hpp"

namespace {

using namespace ruvel;

// Kinds other than dates carry a date order too. Month first is the value ColumnKind::text also
// holds, so whole kinds can be compared with ==.
const ColumnKind emptyKind{ColumnType::empty, DateOrder::monthFirst};
const ColumnKind booleanKind{ColumnType::boolean, DateOrder::monthFirst};
const ColumnKind numberKind{ColumnType::number, DateOrder::monthFirst};
const ColumnKind monthFirstDate{ColumnType::date, DateOrder::monthFirst};
const ColumnKind dayFirstDate{ColumnType::date, DateOrder::dayFirst};

TEST(ColumnType, RawValuesDisplayNamesAndOrder) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected{
        {"empty", "Empty"}, {"text", "Text"}, {"number", "Number"}, {"date", "Date"},
        {"boolean", "Yes/No"}};
    const auto cases = allCases<ColumnType>();
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // An enumerator's number is its position in allCases, so reordering the enum or the list
        // alone fails here.
        EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
        EXPECT_EQ(rawValue(cases[i]), expected[i].first);
        EXPECT_EQ(displayName(cases[i]), expected[i].second);
        EXPECT_EQ(fromRawValue<ColumnType>(expected[i].first), cases[i]);
    }
    // The lookup is exact: "Number" is the display name and not the raw value, and a leading space
    // is not trimmed.
    EXPECT_EQ(fromRawValue<ColumnType>(std::string_view("Number")), std::nullopt);
    EXPECT_EQ(fromRawValue<ColumnType>(std::string_view(" number")), std::nullopt);
    EXPECT_EQ(fromRawValue<ColumnType>(std::string_view("")), std::nullopt);
    const std::unordered_set<ColumnType> types(cases.begin(), cases.end());
    EXPECT_EQ(types.size(), 5u);
}

TEST(ColumnKind, DerivedPropertiesAndEquality) {
    EXPECT_EQ(ColumnKind::text, (ColumnKind{ColumnType::text, DateOrder::monthFirst}));
    EXPECT_FALSE(ColumnKind::text.prefersTabularDigits());
    EXPECT_FALSE(ColumnKind::text.isNumeric());
    // Dates get equal-width digits like numbers, yet are neither numeric nor aligned to the
    // trailing edge.
    EXPECT_TRUE(dayFirstDate.prefersTabularDigits());
    EXPECT_FALSE(dayFirstDate.prefersTrailingAlignment());
    EXPECT_FALSE(dayFirstDate.isNumeric());
    EXPECT_TRUE(numberKind.isNumeric());
    EXPECT_TRUE(numberKind.prefersTrailingAlignment());
    EXPECT_TRUE(numberKind.prefersTabularDigits());
    for (const auto kind : {emptyKind, booleanKind, ColumnKind::text}) {
        EXPECT_FALSE(kind.isNumeric() || kind.prefersTrailingAlignment() ||
                     kind.prefersTabularDigits());
    }
    EXPECT_NE(dayFirstDate, monthFirstDate);
}

TEST(Inference, KindsOfColumns) {
    struct Case {
        std::vector<std::string> texts;
        ColumnKind expected;
    };
    // Blanks and null tokens are no evidence, so a column of nothing else is empty. Ones and zeros
    // are numbers, as boolean takes words only. For dates, 25/12/2024 rules out month first and
    // 04/13/2024 rules out day first; a column with both ends as text. 2024-03-15 reads the same
    // in both orders, and if both survive to the end, month first wins. The position of the
    // deciding text does not matter.
    const std::vector<Case> cases{
        {{}, emptyKind},
        {{"", "  ", "\t", "NA", "null", "\u00A0", "-", "\u2014", "N/A"}, emptyKind},
        {{"Yes", "  NO  ", "true", "False"}, booleanKind},
        {{"1", "0", "1", "0"}, numberKind},
        {{"1", "2", "x"}, ColumnKind::text},
        {{"1", "2", "", "3"}, numberKind},
        {{"1", "2", "N/A", "nan"}, numberKind},
        {{"yes", "1"}, ColumnKind::text},
        {{"1", "yes"}, ColumnKind::text},
        {{"$1,234", "(5.00)", "50%", "2.5e3"}, numberKind},
        {{" 42 ", "\t7\t", "\u00A042\u3000"}, numberKind},
        {{"42\n"}, ColumnKind::text},  // a line break is not trimmed
        {{"03/04/2024", "05/06/2024"}, monthFirstDate},
        {{"03/04/2024", "05/06/2024", "25/12/2024"}, dayFirstDate},
        {{"25/12/2024", "03/04/2024", "05/06/2024"}, dayFirstDate},
        {{"03/04/2024", "05/06/2024", "04/13/2024"}, monthFirstDate},
        {{"03/04/2024", "25/12/2024", "04/13/2024"}, ColumnKind::text},
        {{"2024-03-15", "2024-12-01 10:30"}, monthFirstDate},
        {{"2024-03-15", "3/4/24"}, monthFirstDate},
        {{"2024-03-15", "", "25.12.2024"}, dayFirstDate},
        {{"15.03.2024 10:30", "01.04.2024 08:00"}, dayFirstDate},
        {{"2024-13-01"}, ColumnKind::text},
        {{"2024-03-15", "tomorrow"}, ColumnKind::text},
        {{"hello"}, ColumnKind::text},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Quotes make blank texts and stray spaces visible in a failure message.
        for (const auto& t : c.texts) shown += "'" + t + "' ";
        EXPECT_EQ(TypeInference::infer(c.texts), c.expected) << shown;
    }
}

TEST(Inference, AcceptsAnyRangeOfTextsReadOnce) {
    const std::vector<std::string_view> views{"1", "2"};
    EXPECT_EQ(TypeInference::infer(views), numberKind);
    EXPECT_EQ(TypeInference::infer({"true", "no"}), booleanKind);

    // An input-only range can be read once only.
    std::istringstream stream("03/04/2024 25/12/2024 N/A");
    // The stream splits at spaces into three texts: the first fits both orders, the second leaves
    // day first, and N/A is skipped.
    EXPECT_EQ(TypeInference::infer(std::views::istream<std::string>(stream)), dayFirstDate);

    // A column produced lazily, texts made on demand and gone after each step.
    const std::vector<std::vector<std::string>> rows{{"a", "1"}, {"b", ""}, {"c", "3"}};
    // The lambda returns a string by value, so each element is a temporary. A view of it kept past
    // its step would dangle.
    const auto second = rows | std::views::transform([](const auto& row) { return row[1]; });
    EXPECT_EQ(TypeInference::infer(second), numberKind);
}

TEST(Inference, StopsReadingOnceNoCandidateRemains) {
    int reads = 0;
    const auto column = std::views::iota(0, 1000) | std::views::transform([&](int i) {
                            ++reads;
                            return std::string(i == 2 ? "x" : "1");
                        });
    EXPECT_EQ(TypeInference::infer(column), ColumnKind::text);
    // Texts 0 and 1 are "1" and text 2 is "x", which ends the search. The count also shows that
    // each element is dereferenced once, since a transform view runs its function again on every
    // dereference.
    EXPECT_EQ(reads, 3);

    reads = 0;
    const auto blanks = std::views::iota(0, 50) | std::views::transform([&](int) {
                            ++reads;
                            return std::string_view("");
                        });
    EXPECT_EQ(TypeInference::infer(blanks), emptyKind);
    // A blank drops no candidate, so there is no early stop and the whole column is read.
    EXPECT_EQ(reads, 50);
}

TEST(Matching, TestsOneTrimmedTextAgainstAKind) {
    struct Case {
        std::string text;
        ColumnKind kind;
        bool expected;
    };
    // The text and empty kinds accept whatever they are given, even "42" for empty. For numbers
    // and dates a blank fails, and "NA" is no number here, although infer would skip both.
    // Trimming covers no-break and ideographic spaces but not line breaks, so "yes\n" is no
    // boolean.
    const std::vector<Case> cases{
        {"", ColumnKind::text, true},
        {"", emptyKind, true},
        {"anything at all", ColumnKind::text, true},
        {"42", emptyKind, true},
        {" 42 ", numberKind, true},
        {"\u3000-1,000.5\t", numberKind, true},
        {"forty-two", numberKind, false},
        {"", numberKind, false},
        {"NA", numberKind, false},
        {"25/12/2024", dayFirstDate, true},
        {"25/12/2024", monthFirstDate, false},
        {" 12/25/2024 10:00 PM ", monthFirstDate, true},
        {"", monthFirstDate, false},
        {" Yes\t", booleanKind, true},
        {"\u00A0no", booleanKind, true},
        {"1", booleanKind, false},
        {"yes\n", booleanKind, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypeInference::matches(c.text, c.kind), c.expected)
            << "'" << c.text << "' as " << rawValue(c.kind.type);
    }
}

TEST(Inference, DecimalCommaStyleMakesNumberColumnsThatCarryIt) {
    const ColumnKind commaNumber{ColumnType::number, DateOrder::monthFirst, NumberStyle::decimalComma};
    struct Case {
        std::vector<std::string_view> texts;
        ColumnKind standard;
        ColumnKind comma;
    };
    const std::vector<Case> cases{
        {{"1.234,50", "424,46", "-3", ""}, ColumnKind::text, commaNumber},
        {{"1,5", "2,25"}, ColumnKind::text, commaNumber},
        {{"1.5", "2.25"}, numberKind, ColumnKind::text},
        {{"1,234", "42"}, numberKind, commaNumber},  // both rules read these
        {{"15.03.2024", "16.03.2024"}, dayFirstDate, dayFirstDate},
        {{"yes", "no"}, booleanKind, booleanKind},
        {{"abc"}, ColumnKind::text, ColumnKind::text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypeInference::infer(c.texts), c.standard);
        EXPECT_EQ(TypeInference::infer(c.texts, NumberStyle::decimalComma), c.comma);
    }
    EXPECT_TRUE(TypeInference::matches(" 1.234,5 ", commaNumber));
    EXPECT_FALSE(TypeInference::matches("1.5", commaNumber));
    EXPECT_TRUE(commaNumber.prefersTrailingAlignment());
    EXPECT_NE(commaNumber, numberKind);
}

}  // namespace
