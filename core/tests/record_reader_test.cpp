// The single-pass record reader gives the records a complete row index holds, without their line
// breaks and less the header when asked, and the same widest record and record count, whatever
// the block it reads through, the batches it is asked for and the chunks it counts in.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ruvel/table.hpp"
#include "scanning/record_reader.hpp"
#include "test_bytes.hpp"

namespace ruvel {
namespace {

std::vector<std::string> generatedTexts() {
    std::mt19937 random(20270104);
    // Quotes, CR LF pairs, quoted line breaks, empty records, an unterminated last record and a
    // first line that names the delimiter (the data begins after it).
    std::vector<std::string> texts = {"",          "\n",         "a",          "a,b\r\nc,d,e\r\n", "h\n\"x\ny\",z\n\n",
                                      "sep=,\na,b\nc", "\"a\r\n\"\"b\"\r\n", "a,b,c\nd"};
    const std::string alphabet = "ab,,\"\r\n";
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 150, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        if (round % 10 == 0) text.insert(0, std::string(300, 'x'));  // longer than the small blocks
        texts.push_back(text);
    }
    return texts;
}

TEST(RecordReader, GivesTheIndexedRecordsWhateverTheBlocksBatchesAndChunks) {
    for (const auto& text : generatedTexts()) {
        SCOPED_TRACE(testing::PrintToString(text));
        const auto source = CSVSource::make(test::bytesOf(text), "csv", {.delimiter = Delimiter::comma});
        const auto table = CSVTable::make(source);
        ASSERT_TRUE(table->buildIndex());
        for (const bool header : {false, true}) {
            std::vector<std::string> expected;
            for (std::int64_t i = header ? 1 : 0; i < table->recordCount(); ++i) {
                expected.push_back(test::textOf(table->rawRecord(i)));
            }
            for (const std::int64_t block : {-1, 1, 2, 3, 7, 64, 0}) {
                for (const std::int64_t batch : {1, 2, 7, 4096}) {
                    SCOPED_TRACE("header " + std::to_string(header) + " block " + std::to_string(block) +
                                 " batch " + std::to_string(batch));
                    detail::RecordReader reader(source->buffer().get(), source->dataStart(),
                                                source->delimiterByte(), header, block);
                    std::vector<std::string> records;
                    while (!reader.finished()) {
                        const std::int64_t count = reader.next(batch);
                        ASSERT_LE(count, batch);
                        ASSERT_TRUE(count > 0 || reader.finished());
                        for (std::int64_t i = 0; i < count; ++i) {
                            records.emplace_back(reinterpret_cast<const char*>(reader.base()) + reader.lower()[i],
                                                 static_cast<std::size_t>(reader.upper()[i] - reader.lower()[i]));
                        }
                        ASSERT_LE(reader.given(), reader.scanned());
                    }
                    EXPECT_EQ(records, expected);
                    EXPECT_EQ(reader.widestRecord(), table->index()->maxFieldCount());
                    EXPECT_EQ(table->index()->minFieldCount(), reader.shortestRecord());
                    EXPECT_EQ(reader.given(), static_cast<std::int64_t>(text.size()));
                }
                for (const std::int64_t chunk : {1, 3, 64}) {
                    if (header) break;  // a count takes every record
                    detail::RecordReader reader(source->buffer().get(), source->dataStart(),
                                                source->delimiterByte(), false, block);
                    std::int64_t records = 0;
                    while (!reader.finished()) records += reader.count(chunk);
                    EXPECT_EQ(records, table->recordCount()) << "block " << block << " chunk " << chunk;
                    EXPECT_EQ(reader.widestRecord(), table->index()->maxFieldCount());
                    EXPECT_EQ(table->index()->minFieldCount(), reader.shortestRecord());
                }
            }
        }
    }
}

}  // namespace
}  // namespace ruvel
