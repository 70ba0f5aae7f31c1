// The header phase: whether the first sampled record names the columns, by a vote of the columns
// whose values have a type (a name that does not parse as its column's type votes for a header),
// and, when the vote is even, by the distinctness of the first record's fields.

#include "ruvel/platform/unicode.hpp"
#include "ruvel/sniffing.hpp"
#include "ruvel/values.hpp"

namespace ruvel::Sniffer {

bool hasHeader(const std::vector<std::vector<std::string>>& records, NumberStyle numberStyle) {
    if (records.empty()) return false;
    const auto& header = records.front();

    if (records.size() == 1) {
        for (const std::string& field : header) {
            if (field.empty()) return false;
            if (TypeInference::infer(std::vector<std::string_view>{field}).type != ColumnType::text) return false;
        }
        return true;
    }

    std::int64_t vote = 0;
    for (std::size_t c = 0; c < header.size(); ++c) {
        std::vector<std::string_view> column;
        column.reserve(records.size() - 1);
        for (std::size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() > c) column.push_back(records[r][c]);
        }
        const ColumnKind kind = TypeInference::infer(column, numberStyle);
        const std::string_view name = unicode::trimmingSpaces(header[c]);
        if (name.empty()) {
            --vote;
            continue;
        }
        std::optional<bool> parses;
        switch (kind.type) {
            case ColumnType::number: parses = ValueParser::number(name, numberStyle).has_value(); break;
            case ColumnType::date: parses = ValueParser::date(name, kind.dateOrder).has_value(); break;
            case ColumnType::boolean: parses = ValueParser::boolean(name).has_value(); break;
            case ColumnType::text:
            case ColumnType::empty: break;
        }
        if (parses) vote += *parses ? -1 : 1;
    }
    if (vote != 0) return vote > 0;

    // An even vote (all columns text, say): a header is a row of distinct, non-blank names none of
    // which recurs in its own column. Texts compare under canonical equivalence.
    std::vector<std::string> names;
    names.reserve(header.size());
    for (const std::string& field : header) {
        const std::string_view name = unicode::trimmingSpaces(field);
        if (name.empty()) return false;
        names.push_back(unicode::normalizedNFC(name));
    }
    for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = a + 1; b < names.size(); ++b) {
            if (names[a] == names[b]) return false;
        }
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& row = records[r];
        for (std::size_t c = 0; c < names.size() && c < row.size(); ++c) {
            if (unicode::normalizedNFC(unicode::trimmingSpaces(row[c])) == names[c]) return false;
        }
    }
    return true;
}

}  // namespace ruvel::Sniffer
