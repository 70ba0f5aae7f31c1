// Display texts of column types and number styles.

#include <string_view>

#include "ruvel/values.hpp"

namespace ruvel {

// Maps each column type to a fixed English label, returned as a view of a string literal that
// stays valid for the whole program.
std::string_view displayName(ColumnType type) {
    switch (type) {
        case ColumnType::empty:
            return "Empty";
        case ColumnType::text:
            return "Text";
        case ColumnType::number:
            return "Number";
        case ColumnType::date:
            return "Date";
        case ColumnType::boolean:
            return "Yes/No";
    }
    // A value outside the cases above is labelled like text.
    return "Text";
}

std::string_view displayName(NumberStyle style) {
    return style == NumberStyle::decimalComma ? "Decimal comma" : "Decimal point";
}

}  // namespace ruvel
