#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_bytes.hpp"
#include "ruvel/export.hpp"
#include "ruvel/scanning.hpp"
#include "ruvel/table.hpp"

namespace ruvel {
namespace {

const ColumnKind textKind = ColumnKind::text;
const ColumnKind numberKind{ColumnType::number, DateOrder::monthFirst};
const ColumnKind booleanKind{ColumnType::boolean, DateOrder::monthFirst};
const ColumnKind dateKind{ColumnType::date, DateOrder::dayFirst};
const ColumnKind emptyKind{ColumnType::empty, DateOrder::monthFirst};

TEST(ExportFormat, RawValuesNamesAndExtensions) {
    EXPECT_EQ(allCases<ExportFormat>(), (std::array{ExportFormat::csv, ExportFormat::tsv, ExportFormat::json,
                                                    ExportFormat::markdown}));
    struct Case {
        ExportFormat format;
        std::string_view raw, name, extension;
    };
    for (const auto& c : {Case{ExportFormat::csv, "csv", "CSV", "csv"},
                          Case{ExportFormat::tsv, "tsv", "TSV (tab-separated)", "tsv"},
                          Case{ExportFormat::json, "json", "JSON", "json"},
                          Case{ExportFormat::markdown, "markdown", "Markdown Table", "md"}}) {
        EXPECT_EQ(rawValue(c.format), c.raw);
        EXPECT_EQ(fromRawValue<ExportFormat>(c.raw), c.format);
        EXPECT_EQ(displayName(c.format), c.name);
        EXPECT_EQ(fileExtension(c.format), c.extension);
    }
    // The lookup is exact: the file extension md is not Markdown's raw value, and neither a change
    // of case nor a leading space is forgiven.
    for (std::string_view raw : {"md", "CSV", "Json", "", " csv"}) {
        EXPECT_EQ(fromRawValue<ExportFormat>(raw), std::nullopt) << raw;
    }
}

// Names name, qty, note; Ann, 3, says "hi"; Bob, (empty), a,b.
const std::vector<std::string> exampleNames{"name", "qty", "note"};
// The number kind of qty shows only in two formats: JSON writes 3 without quotes and the empty
// field as null, and Markdown aligns the column to the right.
const std::vector<ColumnKind> exampleKinds{textKind, numberKind, textKind};
const std::vector<std::vector<std::string>> exampleRows{{"Ann", "3", "says \"hi\""}, {"Bob", "", "a,b"}};

// The field a,b is quoted in CSV but not in TSV, where a comma is ordinary text, while quotes
// inside a field force quoting in both. Without rows, JSON shrinks to a bare [] line and the other
// formats keep their header.
TEST(TableWriter, WorkedExampleInEveryFormat) {
    struct Case {
        ExportFormat format;
        std::string withRows, withoutRows;
    };
    const Case cases[] = {
        {ExportFormat::csv, "name,qty,note\nAnn,3,\"says \"\"hi\"\"\"\nBob,,\"a,b\"\n", "name,qty,note\n"},
        {ExportFormat::tsv, "name\tqty\tnote\nAnn\t3\t\"says \"\"hi\"\"\"\nBob\t\ta,b\n", "name\tqty\tnote\n"},
        {ExportFormat::json,
         "[\n  {\"name\": \"Ann\", \"qty\": 3, \"note\": \"says \\\"hi\\\"\"},\n"
         "  {\"name\": \"Bob\", \"qty\": null, \"note\": \"a,b\"}\n]\n",
         "[]\n"},
        {ExportFormat::markdown,
         "| name | qty | note |\n| --- | ---: | --- |\n| Ann | 3 | says \"hi\" |\n| Bob |  | a,b |\n",
         "| name | qty | note |\n| --- | ---: | --- |\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.format));
        EXPECT_EQ(TableWriter::string(c.format, exampleNames, exampleKinds, exampleRows, true), c.withRows);
        EXPECT_EQ(TableWriter::string(c.format, exampleNames, exampleKinds, {}, true), c.withoutRows);
    }
}

// JSON needs the names as keys and Markdown cannot do without its header line, so both ignore the
// choice. A CSV export with neither header nor rows is an empty text.
TEST(TableWriter, HeaderChoiceMattersOnlyToDelimitedFormats) {
    EXPECT_EQ(TableWriter::string(ExportFormat::csv, exampleNames, exampleKinds, {}, false), "");
    EXPECT_EQ(TableWriter::string(ExportFormat::tsv, exampleNames, exampleKinds, exampleRows, false),
              "Ann\t3\t\"says \"\"hi\"\"\"\nBob\t\ta,b\n");
    for (const auto format : {ExportFormat::json, ExportFormat::markdown}) {
        EXPECT_EQ(TableWriter::string(format, exampleNames, exampleKinds, exampleRows, false),
                  TableWriter::string(format, exampleNames, exampleKinds, exampleRows, true));
    }
}

// A repeated name gets its occurrence number, counted over the names as given. So in a, a, a 2 the
// second a becomes a 2, while the third name is the first of its own and stays as it is. Case
// matters, and an empty name is numbered like any other.
TEST(TableWriter, JSONKeysNumberExactRepeats) {
    const auto keys = [](std::vector<std::string> names) {
        return TableWriter(ExportFormat::json, std::move(names), {}, true).jsonKeys();
    };
    EXPECT_EQ(keys({"id", "id", "id"}), (std::vector<std::string>{"id", "id 2", "id 3"}));
    EXPECT_EQ(keys({"a", "a", "a 2"}), (std::vector<std::string>{"a", "a 2", "a 2"}));
    EXPECT_EQ(keys({"", "x", ""}), (std::vector<std::string>{"", "x", " 2"}));
    EXPECT_EQ(keys({"A", "a"}), (std::vector<std::string>{"A", "a"}));
}

TEST(TableWriter, RowsArePaddedOrCutToTheNames) {
    const std::vector<std::string> names{"n", "b", "t"};
    const std::vector<ColumnKind> kinds{numberKind, booleanKind, textKind};
    // One row is too short, one too long and one has no fields at all. Cells added as padding are
    // treated like empty fields: null for number and boolean columns in JSON, an empty string for
    // text.
    const std::vector<std::vector<std::string>> rows{{"1"}, {"2", "true", "x", "extra", "more"}, {}};
    EXPECT_EQ(TableWriter::string(ExportFormat::csv, names, kinds, rows, false), "1,,\n2,true,x\n,,\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::json, names, kinds, rows, true),
              "[\n  {\"n\": 1, \"b\": null, \"t\": \"\"},\n  {\"n\": 2, \"b\": true, \"t\": \"x\"},\n"
              "  {\"n\": null, \"b\": null, \"t\": \"\"}\n]\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::markdown, names, kinds, rows, true),
              "| n | b | t |\n| ---: | --- | --- |\n| 1 |  |  |\n| 2 | true | x |\n|  |  |  |\n");
}

TEST(TableWriter, KindsBeyondTheGivenOnesCountAsText) {
    // Fewer kinds than names: the extra columns are text in JSON and left-aligned in Markdown, and
    // the Markdown alignment line keeps one cell per column.
    const std::vector<std::string> names{"a", "b"};
    const std::vector<ColumnKind> kinds{numberKind};
    EXPECT_EQ(TableWriter::string(ExportFormat::json, names, kinds, {{"1", "2"}}, true),
              "[\n  {\"a\": 1, \"b\": \"2\"}\n]\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::markdown, names, kinds, {}, true), "| a | b |\n| ---: | --- |\n");
}

// CSV and TSV keep the breaks unchanged inside quotes and JSON escapes each character. Markdown
// rows must stay on one line, so each break becomes a br tag, with CR LF counting as one break:
// three tags for the three breaks here.
TEST(TableWriter, LineBreaksInsideAFieldPerFormat) {
    const std::vector<std::string> names{"note"};
    const std::vector<std::vector<std::string>> rows{{"one\ntwo\r\nthree\rfour"}};
    EXPECT_EQ(TableWriter::string(ExportFormat::csv, names, {textKind}, rows, false),
              "\"one\ntwo\r\nthree\rfour\"\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::tsv, names, {textKind}, rows, false),
              "\"one\ntwo\r\nthree\rfour\"\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::json, names, {textKind}, rows, false),
              "[\n  {\"note\": \"one\\ntwo\\r\\nthree\\rfour\"}\n]\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::markdown, names, {textKind}, rows, false),
              "| note |\n| --- |\n| one<br>two<br>three<br>four |\n");
}

// A field is quoted if it holds the separator, a double quote, CR or LF, and quotes inside it are
// doubled. Spaces at either end are no reason to quote. The returned line has no line break of its
// own.
TEST(TableWriter, DelimitedQuoting) {
    struct Case {
        std::vector<std::string> fields;
        char separator;
        std::string line;
    };
    const Case cases[] = {
        {{"a \"b\"", " x", ""}, ',', "\"a \"\"b\"\"\", x,"},
        {{"a,b", "c\td"}, '\t', "a,b\t\"c\td\""},
        {{"a,b", "c\td"}, ',', "\"a,b\",c\td"},
        {{"\"", "x\ry", "x\ny"}, ',', "\"\"\"\",\"x\ry\",\"x\ny\""},
        {{"", ""}, ',', ","},
        {{"caf\u00e9;\u2603", "trailing "}, ';', "\"caf\u00e9;\u2603\";trailing "},
        {{}, ',', ""},
        {{"a", "b"}, '\xe9', "a,b"},  // no ASCII value: a comma
    };
    for (const auto& c : cases) EXPECT_EQ(TableWriter::delimited(c.fields, c.separator), c.line) << c.line;
}

// The row without fields is padded to one empty cell before this rule applies, so it comes out
// like the row before it, and an empty header name is treated the same way. With two columns the
// separator already keeps the line from being empty.
TEST(TableWriter, ALoneEmptyCellIsQuotedSoItsRowSurvives) {
    // A one-column row with an empty cell would otherwise be an empty line, which no reader
    // counts as a record.
    EXPECT_EQ(TableWriter::string(ExportFormat::csv, {""}, {textKind}, {{"a"}, {""}, {}}, true), "\"\"\na\n\"\"\n\"\"\n");
    EXPECT_EQ(TableWriter::string(ExportFormat::tsv, {"v", "w"}, {}, {{"", ""}}, false), "\t\n");
    EXPECT_EQ(TableWriter::delimited(std::vector<std::string>{""}, ','), "\"\"");
}

// Tab, LF, CR, the quote and the backslash have short escapes, and other characters below 0x20
// become four lowercase hex digits. DEL, the slash and non-ASCII text pass unchanged, and a byte
// that is not UTF-8 is replaced by U+FFFD.
TEST(TableWriter, JSONStrings) {
    struct Case {
        std::string text, literal;
    };
    // The control-character case passes its length of 4 because its first byte is zero, where a
    // plain C string would end.
    const Case cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"tab\tlf\ncr\rquote\"backslash\\", "\"tab\\tlf\\ncr\\rquote\\\"backslash\\\\\""},
        {std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
        {"\x7f/ caf\u00e9 \U0001F600", "\"\x7f/ caf\u00e9 \U0001F600\""},
        {"bad \xff byte", "\"bad \ufffd byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(TableWriter::jsonString(c.text), c.literal) << c.literal;
}

TEST(TableWriter, JSONNumberGrammar) {
    // The text is only checked against the grammar, not converted, so 21 digits are as valid as
    // one.
    for (std::string_view yes : {"0", "-0", "3.14", "1e5", "2E-3", "-0.5e10", "10", "1.0e+2", "123456789012345678901"})
        EXPECT_TRUE(TableWriter::isJSONNumber(yes)) << yes;
    // Several of these are readable as numbers elsewhere but are not JSON: leading zeros, a plus
    // sign, a point without digits on both sides, and grouping commas. The last one is a digit
    // outside ASCII.
    for (std::string_view no : {"", "-", "01", "1.", ".5", "+1", " 1", "1 ", "1,000", "NaN", "Infinity", "1e", "1e+",
                                "0x10", "--1", "1.2.3", "\u0661"})
        EXPECT_FALSE(TableWriter::isJSONNumber(no)) << no;
}

// Number and boolean texts are written bare only if they are already valid JSON; otherwise they
// become strings, so 1,234 and True keep their spelling. An empty field is null for these two
// kinds and an empty string for the rest.
TEST(TableWriter, JSONValuesByKind) {
    struct Case {
        std::string text;
        ColumnKind kind;
        std::string value;
    };
    const Case cases[] = {
        {"-0.5e10", numberKind, "-0.5e10"},
        {"1,234", numberKind, "\"1,234\""},
        {" 7", numberKind, "\" 7\""},
        {"", numberKind, "null"},
        {"true", booleanKind, "true"},
        {"false", booleanKind, "false"},
        {"True", booleanKind, "\"True\""},
        {"yes", booleanKind, "\"yes\""},
        {"", booleanKind, "null"},
        {"", textKind, "\"\""},
        {"42", textKind, "\"42\""},
        {"", dateKind, "\"\""},
        {"2024-03-15", dateKind, "\"2024-03-15\""},
        {"", emptyKind, "\"\""},
        {"true", emptyKind, "\"true\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TableWriter::jsonValue(c.text, c.kind), c.value) << c.text << " as " << rawValue(c.kind.type);
}

// The backslash has to be escaped along with the pipe. For a cell holding a backslash and a pipe,
// escaping the pipe alone would give two backslashes and a pipe, which reads as an escaped
// backslash followed by a real cell border. Other Markdown marks are left alone.
TEST(TableWriter, MarkdownEscaping) {
    const std::vector<std::vector<std::string>> rows{{"a|b", "back\\slash", "\\|", "\r\n\n\r", "*not* `code`"}};
    EXPECT_EQ(TableWriter::string(ExportFormat::markdown, {"x|y", "2", "3", "4", "5"}, {}, rows, true),
              "| x\\|y | 2 | 3 | 4 | 5 |\n| --- | --- | --- | --- | --- |\n"
              "| a\\|b | back\\\\slash | \\\\\\| | <br><br><br> | *not* `code` |\n");
}

// Columns past the names given are "Column N" text columns, made as they are written; their JSON
// keys repeat a name only when the names given hold it.
TEST(TableWriter, ColumnsPastTheNamesAreNamedAsTheyAreWritten) {
    const TableWriter writer(ExportFormat::csv, {"Column 3", "b"}, {numberKind}, true, 4);
    EXPECT_EQ(writer.columnCount(), 4);
    EXPECT_EQ(writer.name(3), "Column 4");
    EXPECT_EQ(writer.jsonKey(2), "Column 3 2");
    EXPECT_EQ(writer.jsonKey(3), "Column 4");
    const std::vector<std::vector<std::string>> rows{{"1", "x", "y", "z", "dropped"}};
    EXPECT_EQ(TableWriter::string(ExportFormat::csv, {"Column 3", "b", "Column 3", "Column 4"}, {numberKind}, rows, true),
              "Column 3,b,Column 3,Column 4\n1,x,y,z\n");
    std::string json;
    TableWriter jsonWriter(ExportFormat::json, {"Column 3", "b"}, {numberKind}, true, 4);
    jsonWriter.begin(json);
    jsonWriter.writeRecord(test::bytesOf("1,x,y"), ',', CSVEncoding::utf8, json);
    jsonWriter.end(json);
    EXPECT_EQ(json, "[\n  {\"Column 3\": 1, \"b\": \"x\", \"Column 3 2\": \"y\", \"Column 4\": \"\"}\n]\n");
}

// A row of hundreds of thousands of cells is handed on in blocks while it is written, never held
// whole, and the blocks make the same text.
TEST(TableWriter, AVeryWideRowIsDeliveredAsItIsWritten) {
    constexpr std::int64_t columns = 300000;
    std::size_t largest = 0, total = 0;
    std::string tail;
    const bool done = TableWriter::stream(
        TableWriter(ExportFormat::json, {}, {}, true, columns), 2,
        [](std::int64_t, TableWriter& writer, std::string& into) {
            writer.writeRecord(test::bytesOf("a,b"), ',', CSVEncoding::utf8, into);
        },
        [&](std::string_view block) {
            largest = std::max(largest, block.size());
            total += block.size();
            tail = std::string(block.substr(block.size() > 40 ? block.size() - 40 : 0));
            return true;
        });
    ASSERT_TRUE(done);
    EXPECT_LT(largest, std::size_t(2) << 20);
    EXPECT_GT(total, std::size_t(2 * columns * 16));
    EXPECT_TRUE(tail.ends_with("\"Column 300000\": \"\"}\n]\n")) << tail;
    // A reader that goes away in the middle of a row stops the stream.
    int blocks = 0;
    EXPECT_FALSE(TableWriter::stream(
        TableWriter(ExportFormat::json, {}, {}, true, columns), 1,
        [](std::int64_t, TableWriter& writer, std::string& into) { writer.writeRecord({}, ',', CSVEncoding::utf8, into); },
        [&](std::string_view) { return ++blocks < 2; }));
    EXPECT_EQ(blocks, 2);
}

TEST(TableWriter, StreamingByHandMatchesTheWholeText) {
    // Rows given as views write the same text as rows of strings.
    TableWriter writer(ExportFormat::json, exampleNames, exampleKinds, true);
    std::string text;
    writer.begin(text);
    for (const auto& row : exampleRows) {
        // The views borrow the strings of this row, which outlive the write call.
        std::vector<std::string_view> views(row.begin(), row.end());
        writer.write(std::span<const std::string_view>(views), text);
    }
    writer.end(text);
    EXPECT_EQ(text, TableWriter::string(ExportFormat::json, exampleNames, exampleKinds, exampleRows, true));
}

// Rows written straight from their records' bytes give the same text as their fields given to
// `write`, in every format, encoding and kind, for records of nasty bytes: quotes (balanced or
// not), every delimiter, line breaks, controls, texts that are or are almost numbers and booleans,
// runs long enough for the word loops, non-ASCII, bytes that are no UTF-8, a leading mark, and
// records with fewer or more fields than names.
TEST(TableWriter, RecordsWriteWhatTheirFieldsWrite) {
    const std::vector<std::string> pieces{
        "", "a", " ", "\"", "\"\"", ",", ";", "\t", "|", "\r", "\n", "\r\n", "\\", "\x01", "\x1b", "\x7f",
        "12", "-0.5e10", "01", "true", "false", "True", "\u00e9", "\U0001F600", "\xff", "\xc3", "\xe2\x82", "\x80",
        "\xef\xbb\xbf", "abcdefghijklmnopq", "0123456789\"0123456789", "long text, with\ta tab\\ and more"};
    const std::vector<ColumnKind> kindChoices{textKind, numberKind, booleanKind, dateKind, emptyKind};
    const std::uint8_t delimiters[] = {',', '\t', ';', '|'};
    std::mt19937 random(5);
    const auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    for (int round = 0; round < 600; ++round) {
        const auto format = allCases<ExportFormat>()[pick(4)];
        const auto encoding = allCases<CSVEncoding>()[pick(6)];
        const std::uint8_t delimiter = delimiters[pick(4)];
        const bool includeHeader = pick(2) == 0;
        const std::size_t columns = pick(5);
        std::vector<std::string> names;
        std::vector<ColumnKind> kinds;
        for (std::size_t c = 0; c < columns; ++c) {
            names.push_back(pick(3) == 0 ? "x" : "n" + std::to_string(c));
            kinds.push_back(kindChoices[pick(kindChoices.size())]);
        }
        if (pick(4) == 0 && !kinds.empty()) kinds.pop_back();
        // Columns past the names, now and then so many that rows are written cell by cell.
        const std::size_t columnCount = round % 50 == 7 ? 70000 : columns + pick(3);

        TableWriter reference(format, names, kinds, includeHeader, std::int64_t(columnCount));
        TableWriter direct(format, names, kinds, includeHeader, std::int64_t(columnCount));
        std::string expected, actual;
        reference.begin(expected);
        direct.begin(actual);
        for (std::size_t rows = pick(6); rows > 0; --rows) {
            std::string record;
            for (std::size_t n = pick(12); n > 0; --n) {
                record += pick(3) == 0 ? std::string(1, char(delimiter)) : pieces[pick(pieces.size())];
            }
            const ByteView bytes = test::bytesOf(record);
            reference.write(RecordParser::fields(bytes, delimiter, encoding), expected);
            direct.writeRecord(bytes, delimiter, encoding, actual);
            ASSERT_EQ(actual, expected) << rawValue(format) << " " << rawValue(encoding) << " record: " << record;
        }
        reference.end(expected);
        direct.end(actual);
        ASSERT_EQ(actual, expected);
    }
}

// Tables of nasty fields written as CSV or TSV and read back by the library give the same fields.
TEST(TableWriterRoundTrip, DelimitedExportsReadBackToTheSameFields) {
    const std::vector<std::string> pieces{"",  "a",  " ",  "\"", ",",    "\t",   "\r", "\n",       "\r\n", "\u00e9",
                                          ";", "|", "x y", "\"\"", "\u65e5\u672c", "\U0001F600", "\\", "\r\r\n\n",
                                          "\ufeff" /* a mark when it starts the file */};
    std::mt19937 random(11);
    const auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    for (int round = 0; round < 400; ++round) {
        const auto format = round % 2 == 0 ? ExportFormat::csv : ExportFormat::tsv;
        const std::size_t columns = 1 + pick(5);
        std::vector<std::vector<std::string>> rows(pick(8));
        for (auto& row : rows) {
            for (std::size_t c = 0; c < columns; ++c) {
                std::string field;
                for (std::size_t n = pick(5); n > 0; --n) field += pieces[pick(pieces.size())];
                row.push_back(field);
            }
        }
        // Only the number of names matters: rows are cut or padded to it, and with the header
        // turned off the names are never written.
        const std::vector<std::string> names(columns, "n");
        const auto text = TableWriter::string(format, names, {}, rows, false);

        LoadOptions options;
        // Encoding and delimiter are fixed because fields full of separators and quotes could lead
        // a guess astray, and the test is about quoting alone.
        options.encoding = CSVEncoding::utf8;
        options.delimiter = format == ExportFormat::csv ? Delimiter::comma : Delimiter::tab;
        const auto table = CSVTable::make(
            CSVSource::make(test::bytesOf(text), "txt", options));
        ASSERT_TRUE(table->buildIndex());
        const DataRows read(table, false);
        // A wrong count has to stop the test here, since the next loop reads the rows by position.
        ASSERT_EQ(read.count(), std::int64_t(rows.size())) << text;
        for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(read.fields(std::int64_t(r)), rows[r]) << text;
    }
}

}  // namespace
}  // namespace ruvel
