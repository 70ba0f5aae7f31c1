// The four text formats. Everything appends straight into the caller's output text, with no
// text per cell in between: an export of a large file spends its time in these loops.

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>

#include "ruvel/export.hpp"
#include "ruvel/text_encoding.hpp"

namespace ruvel {
namespace {

// Bytes that make a delimited field need quotes, beside the separator itself.
bool needsQuotes(std::string_view field, char separator) {
    for (const char c : field) {
        if (c == separator || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

// The UTF-8 byte-order mark. A reader takes it for the encoding's mark, not for text, when the
// file starts with it.
constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

// `startsText`: the field is the first thing in the output, where a leading U+FEFF must be quoted
// to stay part of the field.
void appendDelimitedField(std::string_view field, char separator, std::string& into, bool startsText = false) {
    if (!needsQuotes(field, separator) && !(startsText && field.starts_with(utf8Mark))) {
        into.append(field);
        return;
    }
    into.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '"') {
            into.append(field, start, i + 1 - start);
            into.push_back('"');
            start = i + 1;
        }
    }
    into.append(field, start, std::string_view::npos);
    into.push_back('"');
}

// Which bytes a JSON string cannot hold as they are: the controls, the quote and the backslash.
constexpr std::array<bool, 256> jsonEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

void appendJSONStringBytes(std::string_view text, std::string& into) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!jsonEscaped[byte]) continue;
        into.append(text, start, i - start);
        start = i + 1;
        switch (byte) {
            case '\t': into.append("\\t"); break;
            case '\n': into.append("\\n"); break;
            case '\r': into.append("\\r"); break;
            case '"': into.append("\\\""); break;
            case '\\': into.append("\\\\"); break;
            default: {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                into.append(escape, 6);
            }
        }
    }
    into.append(text, start, std::string_view::npos);
}

bool hasNonASCII(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// A JSON string literal. Library texts are UTF-8 already; a text that is not (possible only from
// a caller's own strings) has its bad bytes replaced by U+FFFD so the output stays valid JSON.
void appendJSONString(std::string_view text, std::string& into) {
    into.push_back('"');
    if (hasNonASCII(text) &&
        !EncodingDetector::isValidUTF8(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                       false)) {
        const std::string repaired =
            decode(CSVEncoding::utf8, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        appendJSONStringBytes(repaired, into);
    } else {
        appendJSONStringBytes(text, into);
    }
    into.push_back('"');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendJSONValue(std::string_view text, ColumnKind kind, std::string& into) {
    switch (kind.type) {
        case ColumnType::number:
            if (text.empty()) {
                into.append("null");
            } else if (TableWriter::isJSONNumber(text)) {
                into.append(text);
            } else {
                appendJSONString(text, into);
            }
            return;
        case ColumnType::boolean:
            if (text.empty()) {
                into.append("null");
            } else if (text == "true" || text == "false") {
                into.append(text);
            } else {
                appendJSONString(text, into);
            }
            return;
        case ColumnType::empty:
        case ColumnType::text:
        case ColumnType::date:
            appendJSONString(text, into);
            return;
    }
}

// Backslashes doubled, bars escaped, and every line break (CR LF, LF or CR) as "<br>", so a cell
// stays on its row of the table.
void appendMarkdownCell(std::string_view text, std::string& into) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' && c != '|' && c != '\n' && c != '\r') continue;
        into.append(text, start, i - start);
        start = i + 1;
        if (c == '\\') {
            into.append("\\\\");
        } else if (c == '|') {
            into.append("\\|");
        } else {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') start = ++i + 1;
            into.append("<br>");
        }
    }
    into.append(text, start, std::string_view::npos);
}

// A delimited line of `count` cells, the first line of the output when `startsText`. A line of
// one empty cell is written as "" rather than as nothing: an empty line is no record to a reader,
// so the row would be lost on the way back.
template <class CellAt>
void appendDelimitedLine(std::size_t count, const CellAt& cellAt, char separator, std::string& into,
                         bool startsText = false) {
    if (count == 1 && std::string_view(cellAt(0)).empty()) {
        into.append("\"\"");
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) into.push_back(separator);
        appendDelimitedField(cellAt(i), separator, into, startsText && i == 0);
    }
}

// "| a | b |" and a line feed.
template <class CellAt>
void appendMarkdownLine(std::size_t count, const CellAt& cellAt, std::string& into) {
    into.append("| ");
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) into.append(" | ");
        appendMarkdownCell(cellAt(i), into);
    }
    into.append(" |\n");
}

char separatorOf(ExportFormat format) { return format == ExportFormat::tsv ? '\t' : ','; }

template <class Text>
std::string_view cell(std::span<const Text> fields, std::size_t i) {
    return i < fields.size() ? std::string_view(fields[i]) : std::string_view();
}

}  // namespace

TableWriter::TableWriter(ExportFormat format, std::vector<std::string> names, std::vector<ColumnKind> kinds,
                         bool includeHeader)
    : TableWriter(format, std::move(names), std::move(kinds), includeHeader, 0) {}

TableWriter::TableWriter(ExportFormat format, std::vector<std::string> names, std::vector<ColumnKind> kinds,
                         bool includeHeader, std::int64_t columnCount)
    : format_(format),
      names_(std::move(names)),
      kinds_(std::move(kinds)),
      includeHeader_(includeHeader),
      columns_(std::max(names_.size(), static_cast<std::size_t>(std::max<std::int64_t>(columnCount, 0)))) {
    // Only exact repeats count: a, a, "a 2" give a, "a 2", "a 2".
    jsonKeys_.reserve(names_.size());
    for (const auto& name : names_) {
        const int occurrence = ++nameCounts_[name];
        jsonKeys_.push_back(occurrence == 1 ? name : name + " " + std::to_string(occurrence));
    }
}

std::string TableWriter::name(std::size_t i) const {
    return i < names_.size() ? names_[i] : "Column " + std::to_string(i + 1);
}

std::string TableWriter::jsonKey(std::size_t i) const {
    if (i < jsonKeys_.size()) return jsonKeys_[i];
    // "Column N" of an unnamed column is made once; it repeats only a name given.
    std::string key = name(i);
    const auto given = nameCounts_.find(key);
    if (given != nameCounts_.end()) key += " " + std::to_string(given->second + 1);
    return key;
}

void TableWriter::begin(std::string& into) const {
    switch (format_) {
        case ExportFormat::csv:
        case ExportFormat::tsv:
            if (includeHeader_) {
                std::string unnamed;
                appendDelimitedLine(
                    columns_,
                    [this, &unnamed](std::size_t i) -> std::string_view {
                        if (i < names_.size()) return names_[i];
                        return unnamed = name(i);
                    },
                    separatorOf(format_), into, true);
                into.push_back('\n');
            }
            return;
        case ExportFormat::json:
            into.push_back('[');
            return;
        case ExportFormat::markdown:
        {
            std::string unnamed;
            appendMarkdownLine(
                columns_,
                [this, &unnamed](std::size_t i) -> std::string_view {
                    if (i < names_.size()) return names_[i];
                    return unnamed = name(i);
                },
                into);
        }
            into.push_back('|');
            // One alignment cell per column, so the table stays well formed even when fewer
            // kinds than names are given (the missing ones count as text).
            for (std::size_t i = 0; i < columns_; ++i) {
                if (i > 0) into.push_back('|');
                const bool trailing = i < kinds_.size() && kinds_[i].prefersTrailingAlignment();
                into.append(trailing ? " ---: " : " --- ");
            }
            into.append("|\n");
            return;
    }
}

template <class Text>
void TableWriter::writeRow(std::span<const Text> fields, std::string& into) {
    switch (format_) {
        case ExportFormat::csv:
        case ExportFormat::tsv:
            appendDelimitedLine(columns_, [fields](std::size_t i) { return cell(fields, i); }, separatorOf(format_),
                                into, !includeHeader_ && rowsWritten_ == 0);
            into.push_back('\n');
            break;
        case ExportFormat::json:
            into.append(rowsWritten_ == 0 ? "\n  {" : ",\n  {");
            for (std::size_t i = 0; i < columns_; ++i) {
                if (i > 0) into.append(", ");
                appendJSONString(i < jsonKeys_.size() ? jsonKeys_[i] : jsonKey(i), into);
                into.append(": ");
                appendJSONValue(cell(fields, i), i < kinds_.size() ? kinds_[i] : ColumnKind::text, into);
            }
            into.push_back('}');
            break;
        case ExportFormat::markdown:
            appendMarkdownLine(columns_, [fields](std::size_t i) { return cell(fields, i); }, into);
            break;
    }
    ++rowsWritten_;
}

void TableWriter::write(std::span<const std::string> fields, std::string& into) { writeRow(fields, into); }

void TableWriter::write(std::span<const std::string_view> fields, std::string& into) { writeRow(fields, into); }

void TableWriter::end(std::string& into) const {
    if (format_ != ExportFormat::json) return;
    into.append(rowsWritten_ > 0 ? "\n]\n" : "]\n");
}

std::string TableWriter::string(ExportFormat format, const std::vector<std::string>& names,
                                const std::vector<ColumnKind>& kinds,
                                const std::vector<std::vector<std::string>>& rows, bool includeHeader) {
    TableWriter writer(format, names, kinds, includeHeader);
    std::string text;
    writer.begin(text);
    for (const auto& row : rows) writer.write(std::span<const std::string>(row), text);
    writer.end(text);
    return text;
}

std::string TableWriter::delimited(std::span<const std::string> fields, char separator) {
    if (static_cast<unsigned char>(separator) >= 0x80) separator = ',';
    std::string line;
    appendDelimitedLine(fields.size(), [fields](std::size_t i) -> std::string_view { return fields[i]; }, separator,
                        line);
    return line;
}

std::string TableWriter::jsonString(std::string_view text) {
    std::string literal;
    appendJSONString(text, literal);
    return literal;
}

bool TableWriter::isJSONNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    if (i == n) return false;
    if (text[i] == '0') {
        ++i;
    } else if (text[i] >= '1' && text[i] <= '9') {
        while (i < n && isDigit(text[i])) ++i;
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (i == n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i == n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) ++i;
    }
    return i == n;
}

std::string TableWriter::jsonValue(std::string_view text, ColumnKind kind) {
    std::string value;
    appendJSONValue(text, kind, value);
    return value;
}

}  // namespace ruvel
