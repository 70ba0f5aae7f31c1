#pragma once
// Typed values in field texts: strict, locale-independent parsing of numbers, dates, booleans and
// null tokens (ValueParser), and the kind of a column inferred from its texts (TypeInference).

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/enumeration.hpp"

namespace ruvel {

// How an all-numeric date such as 03/04/2024 is read when its first field is not a year.
enum class DateOrder : std::uint8_t { monthFirst, dayFirst };

template <>
struct EnumerationTraits<DateOrder> {
    static constexpr std::array cases{DateOrder::monthFirst, DateOrder::dayFirst};
};

// How a file writes its numbers: the standard rule ("1,234.5": a decimal point, comma grouping),
// or with a decimal comma ("1.234,5" or "1 234,5": full stops or spaces group the thousands), as
// spreadsheets in much of Europe export them.
enum class NumberStyle : std::uint8_t { standard, decimalComma };

template <>
struct EnumerationTraits<NumberStyle> {
    static constexpr std::array cases{NumberStyle::standard, NumberStyle::decimalComma};
    static constexpr std::array<std::string_view, 2> rawValues{"standard", "decimalComma"};
};

// "Decimal point", "Decimal comma".
std::string_view displayName(NumberStyle style);

namespace ValueParser {

// The texts that stand for a missing value, compared after lower-casing.
inline constexpr std::array<std::string_view, 9> nullTokens{
    "na", "n/a", "null", "nil", "none", "nan", "-", "\u2014", "#n/a"};

// A number as written in spreadsheets: "1,234.5", "$-5", "(1,234.50)", "50%", "2.5E-3".
// Spaces and tabs around it are ignored; anything else that does not fit gives no value.
std::optional<double> number(std::string_view text);
std::optional<double> number(ByteView bytes);

// A number written with a decimal comma: "1.234,50" and "1 234,50" are 1234.5, "424,46" is
// 424.46, "1.234" is 1234; a sign, parentheses, "%" and a currency symbol before or after the
// digits as `number` allows, the last two also after one space ("12,50 €"). It is `number`'s
// grammar with the roles of comma and full stop exchanged (a space, a no-break space or a narrow
// no-break space may group too), so "1.5" and "1,234.5" give no value.
std::optional<double> decimalCommaNumber(std::string_view text);
std::optional<double> decimalCommaNumber(ByteView bytes);

// The number rule of `style`.
std::optional<double> number(std::string_view text, NumberStyle style);

// A calendar date with an optional time and zone, in seconds since 1970-01-01 00:00:00 UTC:
// "2024-03-15", "15.03.2024", "3/15/24 1:05 PM", "2024-03-15T10:30:00.25+02:00". `order` reads
// dates whose first field is not a four-digit year. A time without a zone is taken as UTC.
std::optional<double> date(std::string_view text, DateOrder order);
std::optional<double> date(ByteView bytes, DateOrder order);

// "true" or "yes" give true, "false" or "no" false, in any case; nothing is trimmed.
std::optional<bool> boolean(std::string_view text);

// Whether `text` (at most four characters, not trimmed) is one of `nullTokens` in any case.
bool isNullToken(std::string_view text);

// For a text that starts like a numeric date ("25/12/...", "3-4-"): whether its first field,
// being below 32, can only be a day. No value for other shapes. Used to choose a date order.
std::optional<bool> firstComponentExceeds12(std::string_view text);

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

}  // namespace ValueParser

// The kind of values in a column.
enum class ColumnType : std::uint8_t { empty, text, number, date, boolean };

template <>
struct EnumerationTraits<ColumnType> {
    static constexpr std::array cases{ColumnType::empty, ColumnType::text, ColumnType::number,
                                      ColumnType::date, ColumnType::boolean};
    static constexpr std::array<std::string_view, 5> rawValues{"empty", "text", "number", "date",
                                                               "boolean"};
};

// "Empty", "Text", "Number", "Date", "Yes/No".
std::string_view displayName(ColumnType type);

// What a column holds and, for dates, how its numeric dates are read; for numbers, how they are
// written (the standard rule unless a file's decimal commas were chosen or detected).
struct ColumnKind {
    ColumnType type;
    DateOrder dateOrder;
    NumberStyle numberStyle = NumberStyle::standard;

    constexpr ColumnKind(ColumnType type, DateOrder dateOrder) : type(type), dateOrder(dateOrder) {}
    constexpr ColumnKind(ColumnType type, DateOrder dateOrder, NumberStyle numberStyle)
        : type(type), dateOrder(dateOrder), numberStyle(numberStyle) {}

    // The plain-text kind, for callers that need a kind without inferring one.
    static const ColumnKind text;

    constexpr bool isNumeric() const { return type == ColumnType::number; }
    constexpr bool prefersTrailingAlignment() const { return type == ColumnType::number; }
    constexpr bool prefersTabularDigits() const {
        return type == ColumnType::number || type == ColumnType::date;
    }

    bool operator==(const ColumnKind&) const = default;
};

inline constexpr ColumnKind ColumnKind::text{ColumnType::text, DateOrder::monthFirst};

namespace TypeInference {

// The state of one inference, fed one text at a time; `infer` below drives it over a range.
// Memory stays constant however many texts are added.
class Accumulator {
public:
    // Numbers are read by `numberStyle`'s rule; a number column's kind carries it.
    explicit Accumulator(NumberStyle numberStyle = NumberStyle::standard) : numberStyle(numberStyle) {}
    // Takes the next text of the column. Returns false once the column is known to be text;
    // later texts would change nothing and need not be added.
    bool add(std::string_view text);
    // The kind of the texts added so far.
    ColumnKind result() const;

private:
    NumberStyle numberStyle;
    bool sawValue = false;
    bool mayBeBoolean = true;
    bool mayBeNumber = true;
    bool mayBeDate = true;
    bool dayFirstSeen = false;
    // Whether every date value so far reads in each order.
    bool allReadDayFirst = true;
    bool allReadMonthFirst = true;
};

// The kind of a column from its texts, read once from front to back and only as far as needed.
// Blank texts and null tokens are ignored; a column is a boolean, number or date column only
// when every other text parses as one (in that order of preference), and text otherwise.
template <std::ranges::input_range Texts>
    requires std::convertible_to<std::ranges::range_reference_t<Texts>, std::string_view>
ColumnKind infer(Texts&& texts, NumberStyle numberStyle = NumberStyle::standard) {
    Accumulator accumulator(numberStyle);
    for (auto&& text : texts) {
        if (!accumulator.add(std::string_view(text))) break;
    }
    return accumulator.result();
}

inline ColumnKind infer(std::initializer_list<std::string_view> texts) {
    return infer(std::ranges::subrange(texts.begin(), texts.end()));
}

// Whether `text`, trimmed of spaces and tabs, is acceptable for `kind`: always for text and
// empty kinds, otherwise when it parses as the kind's type (numbers by the kind's number style).
// Blanks are not skipped.
bool matches(std::string_view text, ColumnKind kind);

}  // namespace TypeInference

}  // namespace ruvel
