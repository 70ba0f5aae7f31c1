// Inference of a column's kind from its texts, and matching of one text against a kind.
//
// A column stays a boolean, number or date candidate only while every non-blank, non-null text
// parses as one. A date column is read in one order for all its values: day first as soon as a
// value's first field exceeds 12, month first otherwise. Rather than keeping every date text for
// a second pass in the chosen order, the accumulator records whether all of them read in each
// order, which gives the same answer in constant memory.

#include <string_view>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/values.hpp"

namespace ruvel::TypeInference {

bool Accumulator::add(std::string_view text) {
    if (!mayBeBoolean && !mayBeNumber && !mayBeDate) return false;
    const std::string_view t = unicode::trimmingSpaces(text);
    if (t.empty() || ValueParser::isNullToken(t)) return true;
    sawValue = true;

    if (mayBeBoolean && !ValueParser::boolean(t)) mayBeBoolean = false;
    if (mayBeNumber && !ValueParser::number(t, numberStyle)) mayBeNumber = false;
    if (mayBeDate) {
        if (ValueParser::firstComponentExceeds12(t) == true) dayFirstSeen = true;
        const bool dayFirst = ValueParser::date(t, DateOrder::dayFirst).has_value();
        const bool monthFirst = ValueParser::date(t, DateOrder::monthFirst).has_value();
        allReadDayFirst = allReadDayFirst && dayFirst;
        allReadMonthFirst = allReadMonthFirst && monthFirst;
        if (!dayFirst && !monthFirst) mayBeDate = false;
    }
    return mayBeBoolean || mayBeNumber || mayBeDate;
}

ColumnKind Accumulator::result() const {
    if (!sawValue) return {ColumnType::empty, DateOrder::monthFirst};
    if (mayBeBoolean) return {ColumnType::boolean, DateOrder::monthFirst};
    if (mayBeNumber) return {ColumnType::number, DateOrder::monthFirst, numberStyle};
    if (mayBeDate) {
        const DateOrder order = dayFirstSeen ? DateOrder::dayFirst : DateOrder::monthFirst;
        const bool allRead = dayFirstSeen ? allReadDayFirst : allReadMonthFirst;
        if (allRead) return {ColumnType::date, order};
    }
    return ColumnKind::text;
}

bool matches(std::string_view text, ColumnKind kind) {
    const std::string_view t = unicode::trimmingSpaces(text);
    switch (kind.type) {
        case ColumnType::empty:
        case ColumnType::text:
            return true;
        case ColumnType::number:
            return ValueParser::number(t, kind.numberStyle).has_value();
        case ColumnType::date:
            return ValueParser::date(t, kind.dateOrder).has_value();
        case ColumnType::boolean:
            return ValueParser::boolean(t).has_value();
    }
    return true;
}

}  // namespace ruvel::TypeInference
