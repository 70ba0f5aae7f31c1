// The number phase of a thorough opening: whether a file writes its numbers with decimal commas.
// Only fields that one rule reads and the other does not are evidence; "1,234" and "42" read under
// both and prove nothing.

#include "ruvel/sniffing.hpp"

namespace ruvel::Sniffer {

NumberStyle numberStyle(const std::vector<std::vector<std::string>>& records) {
    std::int64_t commaOnly = 0;
    std::int64_t standardOnly = 0;
    for (const auto& record : records) {
        for (const std::string& field : record) {
            if (field.empty()) continue;
            const bool comma = ValueParser::decimalCommaNumber(field).has_value();
            const bool standard = ValueParser::number(field).has_value();
            commaOnly += comma && !standard;
            standardOnly += standard && !comma;
        }
    }
    return commaOnly > 0 && commaOnly >= 9 * standardOnly ? NumberStyle::decimalComma : NumberStyle::standard;
}

}  // namespace ruvel::Sniffer
