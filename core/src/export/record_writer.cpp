// Rows written straight from the bytes of their records, for exports of whole files: each field
// goes from the text (or, when quoted, from one reused unquoting buffer) to the output, decoded only
// when it holds bytes beyond ASCII that are not already well-formed UTF-8, and escaped in runs.
//
// The text must be exactly what TableWriter::write gives for RecordParser::fields of the record
// (table_writer.cpp is the definition; the tests hold the two together on generated tables). What
// that rests on, and must change with it:
// - a field's bytes and its decoded text differ only where the bytes go beyond ASCII, and decoding
//   never turns such bytes into ASCII, so every test for ASCII characters (quotes, separators, line
//   breaks, number and boolean texts) can be made on the bytes;
// - no byte of a record becomes more than six bytes of output (a control character as \u00XX; a
//   replaced or single-byte character takes three), so a row is written into room reserved once.

#include <algorithm>
#include <bit>
#include <cstring>

#include "kernels/kernel_registry.hpp"
#include "ruvel/export.hpp"
#include "ruvel/scanning.hpp"
#include "scanning/field_splitter.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace {

using detail::highBits;
using detail::load64;

constexpr std::uint64_t ones = 0x0101010101010101ull;
// Output bytes per byte of a record, at most, and per cell beside them (quotes, separators, null).
constexpr std::size_t bytesPerByte = 6;
constexpr std::size_t bytesPerCell = 8;
// Slack for the eight-byte stores of a run that ends within them.
constexpr std::size_t storeSlack = 16;
// Records longer than this, or tables wider than this, are written cell by cell (writeLongRecord),
// with room made for each cell as it comes rather than for the whole row ahead.
constexpr std::size_t longestDirectRecord = 1 << 20;
constexpr std::size_t widestDirectTable = 1 << 16;
// A row written cell by cell is handed on (when streaming) each time its text passes this.
constexpr std::size_t spillBytes = 1 << 20;

// The high bit of each byte of `word` that is zero; exact up to the first such byte (a borrow may
// mark bytes after it), which is all the callers look at.
inline std::uint64_t zeroBytes(std::uint64_t word) { return (word - ones) & ~word & highBits; }
inline std::uint64_t bytesEqual(std::uint64_t word, char c) {
    return zeroBytes(word ^ (ones * static_cast<unsigned char>(c)));
}
// Bytes below 0x20 (exact up to the first one, as above).
inline std::uint64_t controlBytes(std::uint64_t word) { return (word - ones * 0x20) & ~word & highBits; }

// The word loops read eight bytes in memory order and find the first marked byte by its bit
// position, which holds on little-endian processors; others take the byte loops alone.
constexpr bool wordLoops = std::endian::native == std::endian::little;

inline char* put(char* out, std::string_view text) {
    // An empty text may have no storage at all, and memcpy may not be handed a null pointer.
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A character a JSON string cannot hold as it is.
inline bool isJSONEscaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

inline char* putJSONEscape(unsigned char c, char* out) {
    switch (c) {
        case '\t': return put(out, "\\t");
        case '\n': return put(out, "\\n");
        case '\r': return put(out, "\\r");
        case '"': return put(out, "\\\"");
        case '\\': return put(out, "\\\\");
        default: {
            constexpr char hex[] = "0123456789abcdef";
            out = put(out, "\\u00");
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
            return out;
        }
    }
}

// `text` (well-formed UTF-8) as a JSON string literal.
char* putJSONString(std::string_view text, char* out) {
    const char* s = text.data();
    const std::size_t n = text.size();
    *out++ = '"';
    std::size_t i = 0;
    for (;;) {
        if constexpr (wordLoops) {
            while (i + 8 <= n) {
                const std::uint64_t word = load64(reinterpret_cast<const std::uint8_t*>(s + i));
                const std::uint64_t marks = controlBytes(word) | bytesEqual(word, '"') | bytesEqual(word, '\\');
                std::memcpy(out, &word, 8);
                if (marks != 0) {
                    const std::size_t run = detail::firstMarkedByte(marks);
                    out += run;
                    i += run;
                    break;
                }
                out += 8;
                i += 8;
            }
        }
        while (i < n && !isJSONEscaped(static_cast<unsigned char>(s[i]))) *out++ = s[i++];
        if (i == n) break;
        out = putJSONEscape(static_cast<unsigned char>(s[i++]), out);
    }
    *out++ = '"';
    return out;
}

// Whether a delimited field with these bytes must be quoted.
bool needsQuotes(std::string_view text, char separator) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    if constexpr (wordLoops) {
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t word = load64(reinterpret_cast<const std::uint8_t*>(s + i));
            if ((bytesEqual(word, separator) | bytesEqual(word, '"') | bytesEqual(word, '\n') |
                 bytesEqual(word, '\r')) != 0)
                return true;
        }
    }
    for (; i < n; ++i) {
        const char c = s[i];
        if (c == separator || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

char* putDelimitedField(std::string_view text, char separator, char* out) {
    if (!needsQuotes(text, separator)) return put(out, text);
    *out++ = '"';
    for (const char c : text) {
        *out++ = c;
        if (c == '"') *out++ = '"';
    }
    *out++ = '"';
    return out;
}

char* putMarkdownCell(std::string_view text, char* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out = put(out, "\\\\");
        } else if (c == '|') {
            out = put(out, "\\|");
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out = put(out, "<br>");
        } else {
            *out++ = c;
        }
    }
    return out;
}

std::string_view textOf(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

std::string_view TableWriter::jsonPrefix(std::size_t column) {
    if (column < jsonPrefixes_.size()) return jsonPrefixes_[column];
    prefixScratch_ = column > 0 ? ", " : "";
    prefixScratch_ += jsonString(jsonKey(column));
    prefixScratch_ += ": ";
    return prefixScratch_;
}

char* TableWriter::putCell(std::size_t column, ByteView bytes, CSVEncoding encoding, char* out, bool startsText) {
    // The cell's text: its bytes themselves when they are ASCII or well-formed UTF-8 read as
    // UTF-8, else their decoding.
    std::string_view text = textOf(bytes);
    if (!bytes.empty() && detail::firstNonASCII(bytes.data(), bytes.size()) != bytes.size() &&
        !(encoding == CSVEncoding::utf8 && kernels::utf8().isValid(bytes.data(), bytes.size(), false))) {
        decoded_ = decode(encoding, bytes);
        text = decoded_;
    }
    switch (format_) {
        case ExportFormat::csv:
        case ExportFormat::tsv: {
            const char separator = format_ == ExportFormat::tsv ? '\t' : ',';
            if (column > 0) *out++ = separator;
            // A line of one empty cell is "", so that the row is not lost as a blank line.
            if (columns_ == 1 && text.empty()) return put(out, "\"\"");
            // A leading mark at the very start of the output would be read as the encoding's mark.
            if (startsText && text.starts_with("\xEF\xBB\xBF")) {
                *out++ = '"';
                for (const char c : text) {
                    *out++ = c;
                    if (c == '"') *out++ = '"';
                }
                *out++ = '"';
                return out;
            }
            return putDelimitedField(text, separator, out);
        }
        case ExportFormat::json: {
            out = put(out, jsonPrefix(column));
            const ColumnType type = column < kinds_.size() ? kinds_[column].type : ColumnType::text;
            if (type == ColumnType::number || type == ColumnType::boolean) {
                if (text.empty()) return put(out, "null");
                if (type == ColumnType::number ? isJSONNumber(text) : (text == "true" || text == "false"))
                    return put(out, text);
            }
            return putJSONString(text, out);
        }
        case ExportFormat::markdown:
            out = put(out, column == 0 ? "| " : " | ");
            return putMarkdownCell(text, out);
    }
    return out;
}

void TableWriter::writeRecord(ByteView record, std::uint8_t delimiter, CSVEncoding encoding, std::string& into) {
    const std::size_t length =
        std::min<std::size_t>(record.data() ? record.size() : 0, std::size_t(RecordParser::maxRecordLength));
    // UTF-16 fields do not decode byte by byte: they go the plain road.
    if (isUTF16(encoding)) {
        write(RecordParser::fields(record, delimiter, encoding), into);
        return;
    }
    // Very long records and very wide tables are not worth room reserved ahead; the first line of a
    // file may need its leading mark quoted.
    if (length > longestDirectRecord || columns_ > widestDirectTable ||
        (rowsWritten_ == 0 && !includeHeader_ && (format_ == ExportFormat::csv || format_ == ExportFormat::tsv))) {
        writeLongRecord(record, delimiter, encoding, into);
        return;
    }
    if (rowOverhead_ == 0) {
        jsonPrefixes_.clear();
        rowOverhead_ = storeSlack + 8;
        for (std::size_t i = 0; i < columns_; ++i) {
            std::string prefix = i > 0 ? ", " : "";
            prefix += jsonString(jsonKey(i));
            prefix += ": ";
            rowOverhead_ += prefix.size() + bytesPerCell;
            jsonPrefixes_.push_back(std::move(prefix));
        }
    }

    const std::size_t start = into.size();
    into.resize(start + rowOverhead_ + bytesPerByte * length);
    char* out = into.data() + start;
    if (format_ == ExportFormat::json) out = put(out, rowsWritten_ == 0 ? "\n  {" : ",\n  {");

    const std::size_t columns = columns_;
    std::size_t column = 0;
    if (columns > 0) {
        RecordParser::splitFields(record, delimiter, unquoted_, 0, [&](ByteView bytes) {
            out = putCell(column, bytes, encoding, out);
            return ++column < columns;
        });
    }
    for (; column < columns; ++column) out = putCell(column, ByteView{}, encoding, out);

    switch (format_) {
        case ExportFormat::csv:
        case ExportFormat::tsv: *out++ = '\n'; break;
        case ExportFormat::json: *out++ = '}'; break;
        case ExportFormat::markdown: out = put(out, columns == 0 ? "|  |\n" : " |\n"); break;
    }
    into.resize(static_cast<std::size_t>(out - into.data()));
    ++rowsWritten_;
}

void TableWriter::writeLongRecord(ByteView record, std::uint8_t delimiter, CSVEncoding encoding, std::string& into) {
    const bool delimited = format_ == ExportFormat::csv || format_ == ExportFormat::tsv;
    const bool startsText = rowsWritten_ == 0 && !includeHeader_ && delimited && into.empty();
    if (format_ == ExportFormat::json) into.append(rowsWritten_ == 0 ? "\n  {" : ",\n  {");
    // Room for one cell: its prefix (a JSON key, a separator) and six bytes per byte of its field.
    const auto putOne = [&](std::size_t column, ByteView bytes) {
        const std::size_t prefix = format_ == ExportFormat::json ? jsonPrefix(column).size() : 4;
        const std::size_t start = into.size();
        into.resize(start + prefix + bytesPerCell + storeSlack + bytesPerByte * bytes.size());
        char* end = putCell(column, bytes, encoding, into.data() + start, startsText && column == 0);
        into.resize(static_cast<std::size_t>(end - into.data()));
        if (spill_ && !spillFailed_ && into.size() >= spillBytes && !spill_(into)) spillFailed_ = true;
    };
    std::size_t column = 0;
    if (columns_ > 0) {
        RecordParser::splitFields(record, delimiter, unquoted_, 0, [&](ByteView bytes) {
            putOne(column, bytes);
            return ++column < columns_;
        });
    }
    for (; column < columns_; ++column) putOne(column, ByteView{});
    switch (format_) {
        case ExportFormat::csv:
        case ExportFormat::tsv: into.push_back('\n'); break;
        case ExportFormat::json: into.push_back('}'); break;
        case ExportFormat::markdown: into.append(columns_ == 0 ? "|  |\n" : " |\n"); break;
    }
    ++rowsWritten_;
}

}  // namespace ruvel
