#pragma once
// Export: rows of field texts written as CSV, TSV, JSON or a Markdown table, either appended to a
// text (TableWriter's begin, write, end) or streamed into a file that replaces its destination
// only once it is complete.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ruvel/enumeration.hpp"
#include "ruvel/text_encoding.hpp"
#include "ruvel/values.hpp"

namespace ruvel {

// The formats rows can be exported to.
enum class ExportFormat { csv, tsv, json, markdown };

template <>
struct EnumerationTraits<ExportFormat> {
    static constexpr std::array cases{ExportFormat::csv, ExportFormat::tsv, ExportFormat::json,
                                      ExportFormat::markdown};
    static constexpr std::array<std::string_view, 4> rawValues{"csv", "tsv", "json", "markdown"};
};

// "CSV", "TSV (tab-separated)", "JSON", "Markdown Table".
std::string_view displayName(ExportFormat format);
// The usual file name extension, without a dot: "csv", "tsv", "json", "md".
std::string_view fileExtension(ExportFormat format);

// Writes one table in one format: `begin` once, `write` once per row, `end` once, all on the same
// output text. Every row has exactly as many cells as there are names: missing cells are empty,
// extra fields are dropped. Every line written ends with a single line feed.
class TableWriter {
public:
    TableWriter(ExportFormat format, std::vector<std::string> names, std::vector<ColumnKind> kinds,
                bool includeHeader);
    // A table of `columnCount` columns of which only the first are named by `names`: the others
    // (and any of them `kinds` leaves out) are "Column N" text columns, made as they are written, so
    // that a table of millions of columns holds nothing per column it does not name.
    TableWriter(ExportFormat format, std::vector<std::string> names, std::vector<ColumnKind> kinds,
                bool includeHeader, std::int64_t columnCount);

    ExportFormat format() const { return format_; }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<ColumnKind>& kinds() const { return kinds_; }
    // Whether CSV and TSV start with a line of names (JSON and Markdown ignore it).
    bool includeHeader() const { return includeHeader_; }
    // How many cells every row has: the names given, or the column count given when it is larger.
    std::int64_t columnCount() const { return static_cast<std::int64_t>(columns_); }
    // The name of column i: the name given, else "Column i+1".
    std::string name(std::size_t i) const;
    // The JSON object key of each named column: its name, with " 2", " 3", ... added to repeats of
    // a name.
    const std::vector<std::string>& jsonKeys() const { return jsonKeys_; }
    // The key of any column, named or not: a "Column N" repeats a name only when the names given
    // hold it.
    std::string jsonKey(std::size_t i) const;

    // Appends the format's opening text: the header line (CSV and TSV when asked, Markdown always)
    // or "[" for JSON.
    void begin(std::string& into) const;
    // Appends one row.
    void write(std::span<const std::string> fields, std::string& into);
    void write(std::span<const std::string_view> fields, std::string& into);
    // Appends one row straight from the bytes of a record (without its line break): the same text
    // as write(RecordParser::fields(record, delimiter, encoding), into), without a text per field.
    void writeRecord(ByteView record, std::uint8_t delimiter, CSVEncoding encoding, std::string& into);
    // Appends the format's closing text (only JSON has one).
    void end(std::string& into) const;

    // The whole table as one text.
    static std::string string(ExportFormat format, const std::vector<std::string>& names,
                              const std::vector<ColumnKind>& kinds, const std::vector<std::vector<std::string>>& rows,
                              bool includeHeader);

    // Streams `rowCount` rows, asking `row(i)` for each in order, into a temporary file beside `to`
    // in blocks of about 1 MiB, then puts it in place of `to` in one step. Polls `isCancelled` and
    // then reports `progress` (the fraction of rows written) every 8,192 rows, polls once more
    // after the last row just before the file takes `to`'s place, and reports 1.0 when done. True when the complete file is in place; false when cancelled, `to` then untouched.
    // Throws FileError, naming `to`, when the file cannot be written; `to` is untouched then too,
    // and no temporary file is left behind on any way out.
    static bool write(ExportFormat format, const std::vector<std::string>& names,
                      const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                      const std::function<std::vector<std::string>(std::int64_t)>& row,
                      const std::filesystem::path& to, const std::function<bool()>& isCancelled = {},
                      const std::function<void(double)>& progress = {});

    // The loop of `write` for any destination: hands the text to `deliver` in blocks of about
    // 1 MiB (the last one smaller, possibly empty), polling `isCancelled` and then reporting
    // `progress` every 8,192 rows. False when cancelled or when `deliver` returns false (its
    // reader went away), true once every block is delivered.
    static bool stream(ExportFormat format, const std::vector<std::string>& names,
                       const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                       const std::function<std::vector<std::string>(std::int64_t)>& row,
                       const std::function<bool(std::string_view)>& deliver,
                       const std::function<bool()>& isCancelled = {},
                       const std::function<void(double)>& progress = {});

    // Appends row i to `into` in the writer's format: through `writer.write`, or as text the
    // caller already holds in that format (a CSV record copied as it is).
    using RowAppender = std::function<void(std::int64_t i, TableWriter& writer, std::string& into)>;
    // `write` and `stream` through a writer the caller made (its names, kinds, header choice and
    // column count), for callers that append each row themselves. While it streams, a row whose
    // text grows past the block size is delivered as it is written, so that one row of millions
    // of cells is never held whole.
    static bool write(TableWriter writer, std::int64_t rowCount, const RowAppender& appendRow,
                      const std::filesystem::path& to, const std::function<bool()>& isCancelled = {},
                      const std::function<void(double)>& progress = {});
    static bool stream(TableWriter writer, std::int64_t rowCount, const RowAppender& appendRow,
                       const std::function<bool(std::string_view)>& deliver,
                       const std::function<bool()>& isCancelled = {},
                       const std::function<void(double)>& progress = {});
    // `write` and `stream` for callers that append each row themselves.
    static bool write(ExportFormat format, const std::vector<std::string>& names,
                      const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                      const RowAppender& appendRow, const std::filesystem::path& to,
                      const std::function<bool()>& isCancelled = {},
                      const std::function<void(double)>& progress = {});
    static bool stream(ExportFormat format, const std::vector<std::string>& names,
                       const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                       const RowAppender& appendRow, const std::function<bool(std::string_view)>& deliver,
                       const std::function<bool()>& isCancelled = {},
                       const std::function<void(double)>& progress = {});

    // The fields joined with `separator`, each quoted (inner quotes doubled) when it holds the
    // separator, a double quote, a line feed or a carriage return. `separator` must be ASCII.
    static std::string delimited(std::span<const std::string> fields, char separator);
    // The text as a JSON string literal.
    static std::string jsonString(std::string_view text);
    // Whether the whole text is a number in JSON's grammar ("-0.5e10" yes; "01", "+1", " 1" no).
    static bool isJSONNumber(std::string_view text);
    // A cell as a JSON value for its column's kind: bare numbers and true/false where the kind
    // allows and the text fits, null for an empty number or boolean cell, a string otherwise.
    static std::string jsonValue(std::string_view text, ColumnKind kind);

private:
    template <class Text>
    void writeRow(std::span<const Text> fields, std::string& into);
    // One cell of writeRecord at `out`, from its field's bytes; returns the end of what was written.
    // `startsText`: the cell is the first thing in the output.
    char* putCell(std::size_t column, ByteView bytes, CSVEncoding encoding, char* out, bool startsText = false);
    // writeRecord for rows too long or too wide for room reserved ahead: room is made cell by cell,
    // and the text goes to `spill_` whenever it passes a block.
    void writeLongRecord(ByteView record, std::uint8_t delimiter, CSVEncoding encoding, std::string& into);
    // What comes before column i's JSON value: ", " and the quoted key with ": ".
    std::string_view jsonPrefix(std::size_t column);
    // Hands a row's text so far on while it is being written; set while streaming. False once the
    // destination took no more.
    std::function<bool(std::string&)> spill_;
    bool spillFailed_ = false;

    ExportFormat format_;
    std::vector<std::string> names_;
    std::vector<ColumnKind> kinds_;
    bool includeHeader_;
    std::size_t columns_ = 0;
    std::vector<std::string> jsonKeys_;
    // How often each name is given, for the keys of the unnamed columns.
    std::unordered_map<std::string, int> nameCounts_;
    std::string prefixScratch_;
    std::int64_t rowsWritten_ = 0;
    // For writeRecord: what comes before each JSON value (", " and the quoted key with ": "), the
    // most bytes a row adds beside six for each byte of its record, and room reused between rows.
    std::vector<std::string> jsonPrefixes_;
    std::size_t rowOverhead_ = 0;
    std::vector<std::uint8_t> unquoted_;
    std::string decoded_;
};

}  // namespace ruvel
