#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_bytes.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel {
namespace {

using test::textOf;


// The raw fields forEachField reports, skipping none.
std::vector<std::string> rawFields(const std::string& record, std::uint8_t delimiter = ',') {
    std::vector<std::string> out;
    std::vector<std::uint8_t> scratch;
    RecordParser::forEachField(test::bytesOf(record), delimiter, scratch, 0, [&](ByteView bytes) {
        out.push_back(textOf(bytes));
        return true;
    });
    return out;
}

using Fields = std::vector<std::string>;

TEST(RecordParser, SplitsAndUnquotesFields) {
    const std::pair<std::string, Fields> cases[] = {
        {"a,\"b,c\",d", {"a", "b,c", "d"}},
        {"\"he said \"\"hi\"\"\"", {"he said \"hi\""}},
        {"a,", {"a", ""}},
        {"", {""}},
        {"\"abc", {"abc"}},                  // never closed: runs to the end of the record
        {"\"a,b\"\"", {"a,b\""}},            // never closed, ending in a doubled quote
        {" \"a\"", {" \"a\""}},              // a quote opens a field only as its first byte
        {"\"a\"b,c", {"ab", "c"}},           // text after the closing quote is kept
        {"\"a\"b\"c\",d", {"ab\"c\"", "d"}},  // ... including later quotes
        {"a\"b,c", {"a\"b", "c"}},           // quotes inside unquoted fields are literal
        {",", {"", ""}},
        {",,a,,", {"", "", "a", "", ""}},
        {"\"\",\"\"\"\"", {"", "\""}},
        {"\"x\ny\r\n\",z", {"x\ny\r\n", "z"}},  // line breaks are ordinary bytes to the parser
        {"a\rb", {"a\rb"}},
    };
    for (const auto& [record, expected] : cases) {
        EXPECT_EQ(rawFields(record), expected) << testing::PrintToString(record);
    }
    EXPECT_EQ(rawFields("a\t\"b\tc\"\td\t", 0x09), (Fields{"a", "b\tc", "d", ""}));
    EXPECT_EQ(rawFields("a|b,c", 0x7C), (Fields{"a", "b,c"}));
}

TEST(RecordParser, EmptyRecordHasOneEmptyField) {
    std::vector<std::uint8_t> scratch;
    int calls = 0;
    const auto count = [&](ByteView bytes) {
        EXPECT_TRUE(bytes.empty());
        ++calls;
        return true;
    };
    RecordParser::forEachField(ByteView{}, ',', scratch, 0, count);
    EXPECT_EQ(calls, 1);
    RecordParser::forEachField(ByteView{}, ',', scratch, 1, count);  // skipped
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(RecordParser::fields(ByteView{}, ',', CSVEncoding::utf8), (Fields{""}));
}

TEST(RecordParser, SkipsFieldsWithoutUnquotingThemAndStopsWhenAsked) {
    const std::string record = "\"x\",\"y\"\"\",z,\"w\"";
    std::vector<std::uint8_t> scratch{'k', 'e', 'e', 'p'};
    Fields seen;
    RecordParser::forEachField(test::bytesOf(record), ',', scratch, 2, [&](ByteView bytes) {
        seen.push_back(textOf(bytes));
        return false;
    });
    EXPECT_EQ(seen, Fields{"z"});
    // The two quoted fields before the column were walked, not copied into the scratch.
    EXPECT_EQ(scratch, (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));

    // A record ending in the delimiter reports its last, empty field even when everything
    // before it is skipped; skipping past the last field reports nothing.
    seen.clear();
    RecordParser::forEachField(test::bytesOf("a,\"b\","), ',', scratch, 2, [&](ByteView bytes) {
        seen.push_back(textOf(bytes));
        return true;
    });
    EXPECT_EQ(seen, Fields{""});
    seen.clear();
    RecordParser::forEachField(test::bytesOf("a,b"), ',', scratch, 2, [&](ByteView bytes) {
        seen.push_back(textOf(bytes));
        return true;
    });
    EXPECT_TRUE(seen.empty());
}

TEST(RecordParser, FieldDecodesOneColumnOrGivesEmptyText) {
    const std::string record = "a,\"b\"\"c\",d";
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), 0, ',', CSVEncoding::utf8), "a");
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), 1, ',', CSVEncoding::utf8), "b\"c");
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), 2, ',', CSVEncoding::utf8), "d");
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), 3, ',', CSVEncoding::utf8), "");
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), 5, ',', CSVEncoding::utf8), "");
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), -1, ',', CSVEncoding::utf8), "");
    EXPECT_EQ(RecordParser::fields(test::bytesOf(record), ',', CSVEncoding::utf8), (Fields{"a", "b\"c", "d"}));
}

TEST(RecordParser, DecodesFieldsWithTheGivenEncoding) {
    const std::string record = "caf\xE9,\"na\xEFve\"";  // Windows 1252 bytes
    EXPECT_EQ(RecordParser::fields(test::bytesOf(record), ',', CSVEncoding::windows1252),
              (Fields{"caf\xC3\xA9", "na\xC3\xAFve"}));
    EXPECT_EQ(RecordParser::field(test::bytesOf(record), 1, ',', CSVEncoding::isoLatin1), "na\xC3\xAFve");
}

TEST(RecordParser, IgnoresBytesBeyondSixteenMebibytes) {
    constexpr auto cap = static_cast<std::size_t>(RecordParser::maxRecordLength);
    // Field sizes, and the text of short fields, as forEachField reports them.
    const auto fieldsOf = [](const std::string& record) {
        std::vector<std::pair<std::size_t, std::string>> out;
        std::vector<std::uint8_t> scratch;
        RecordParser::forEachField(test::bytesOf(record), ',', scratch, 0, [&](ByteView bytes) {
            out.emplace_back(bytes.size(), bytes.size() < 8 ? textOf(bytes) : "");
            return true;
        });
        return out;
    };
    using Sizes = std::vector<std::pair<std::size_t, std::string>>;
    // The first cap bytes hold three fields; beyond them come two more that must not appear.
    std::string record(cap + 4, 'x');
    record.replace(0, 2, "a,");
    record.replace(cap - 2, 6, ",b,c,d");
    EXPECT_EQ(fieldsOf(record), (Sizes{{1, "a"}, {cap - 4, ""}, {1, "b"}}));

    // Cut right after a delimiter: the part within the cap ends in an empty field.
    record.replace(cap - 2, 6, "x,tail");
    EXPECT_EQ(fieldsOf(record), (Sizes{{1, "a"}, {cap - 3, ""}, {0, ""}}));

    // A stray quote swallows the rest of the record, but only up to the cap.
    record.replace(0, 2, "\"x");
    EXPECT_EQ(fieldsOf(record), (Sizes{{cap - 1, ""}}));
}

}  // namespace
}  // namespace ruvel
