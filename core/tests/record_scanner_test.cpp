#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel_registry.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel {
namespace {

// An implementation of the scanner, as the registry lists it.
using ScanKernel = const kernels::ScannerImplementation*;
}  // namespace

namespace kernels {
// Names the implementation in test output.
void PrintTo(const ScannerImplementation* implementation, std::ostream* out) { *out << implementation->name; }
}  // namespace kernels

namespace {

constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

// Every implementation this processor runs, plain first.
std::vector<ScanKernel> availableKernels() {
    std::vector<ScanKernel> runnable;
    for (const auto& implementation : kernels::scannerImplementations()) {
        if (implementation.runsOn(kernels::cpu())) runnable.push_back(&implementation);
    }
    return runnable;
}

const ScanKernel plainKernel = &kernels::scannerImplementations()[0];

std::string kernelName(ScanKernel kernel) { return std::string(kernel->name); }

// Scans as RecordScanner::scan does, with `kernel`.
std::int64_t scanWith(ScanKernel kernel, RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                      std::int64_t to, std::vector<std::int64_t>& starts, std::int64_t maxStarts) {
    return kernels::scanInto(kernel->wide, scanner, base, from, to, starts, maxStarts);
}

const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

struct ScanResult {
    std::vector<std::int64_t> starts;
    RecordScanner scanner;
    bool operator==(const ScanResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ScanResult& result) {
    out << "starts [";
    for (auto s : result.starts) out << s << ' ';
    return out << "] state " << rawValue(result.scanner.state) << " fieldCount " << result.scanner.fieldCount
               << " widestRecord " << result.scanner.widestRecord << " shortestRecord " << result.scanner.shortestRecord;
}

RecordScanner scannerFor(std::uint8_t delimiter) {
    RecordScanner scanner;
    scanner.delimiter = delimiter;
    return scanner;
}

ScanResult scanWhole(ScanKernel kernel, const std::string& text, std::uint8_t delimiter = ',') {
    ScanResult result{{}, scannerFor(delimiter)};
    const auto n = static_cast<std::int64_t>(text.size());
    EXPECT_EQ(scanWith(kernel, result.scanner, bytesOf(text), 0, n, result.starts, unlimited), n);
    return result;
}

// MARK: Examples

TEST(RecordScanner, FindsRecordStartsAndWidestRecord) {
    struct Case {
        std::string text;
        std::vector<std::int64_t> starts;
        ScanState state;
        std::int64_t fieldCount;
        std::int64_t widestRecord;
    };
    const Case cases[] = {
        {"a,b\r\nc,d\r\n", {0, 5}, ScanState::recordStart, 2, 2},
        {"a\n\n\nb", {0, 4}, ScanState::unquoted, 1, 1},
        {"\"x\ny\",z\nw", {0, 8}, ScanState::unquoted, 1, 2},
        {",a\n", {0}, ScanState::recordStart, 2, 2},
        {"a,,\n", {0}, ScanState::recordStart, 3, 3},
        {"a,,", {0}, ScanState::fieldStart, 3, 0},  // the last record is not folded without a break
        {"\r\n\r\n", {}, ScanState::recordStart, 0, 0},
        {"\ra\rb\r", {1, 3}, ScanState::recordStart, 1, 1},
        {"\"a\nb,c\nd", {0}, ScanState::quoted, 1, 0},              // never closed
        {"\"a\"b\"c,d\ne", {0, 9}, ScanState::unquoted, 1, 2},      // text after a closing quote
        {"a\"b,c\"\nd\n", {0, 7}, ScanState::recordStart, 1, 2},  // quotes inside unquoted fields
        {"\"a\"\"b\",\"\"\n", {0}, ScanState::recordStart, 2, 2},   // doubled quote, empty quoted field
        {"x,\"a\",\"\"\"\"\r\n,", {0, 12}, ScanState::fieldStart, 2, 3},
        {"\"\"", {0}, ScanState::quoteInQuoted, 1, 0},
        {"a,\"b\"", {0}, ScanState::quoteInQuoted, 2, 0},
    };
    for (auto kernel : availableKernels()) {
        for (const auto& c : cases) {
            const auto result = scanWhole(kernel, c.text);
            SCOPED_TRACE(kernelName(kernel) + " " + testing::PrintToString(c.text));
            EXPECT_EQ(result.starts, c.starts);
            EXPECT_EQ(result.scanner.state, c.state);
            EXPECT_EQ(result.scanner.fieldCount, c.fieldCount);
            EXPECT_EQ(result.scanner.widestRecord, c.widestRecord);
        }
    }
}

TEST(RecordScanner, PausesAfterMaxStartsAndResumes) {
    const std::string text = "a\nb\nc\n";
    RecordScanner scanner;
    std::vector<std::int64_t> starts;
    EXPECT_EQ(scanner.scan(bytesOf(text), 0, 6, starts, 2), 3);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(scanner.state, ScanState::unquoted);
    EXPECT_EQ(scanner.scan(bytesOf(text), 3, 6, starts, 3), 5);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(scanner.scan(bytesOf(text), 5, 6, starts, 3), 6);
    EXPECT_EQ(scanner.state, ScanState::recordStart);
    EXPECT_EQ(scanner.widestRecord, 1);

    // A record starting with a quote or a delimiter pauses in the state its first byte leads to.
    const std::string quoted = "\"a,b\"\n,c\n";
    RecordScanner second;
    starts.clear();
    EXPECT_EQ(second.scan(bytesOf(quoted), 0, 9, starts, 1), 1);
    EXPECT_EQ(second.state, ScanState::quoted);
    EXPECT_EQ(second.scan(bytesOf(quoted), 1, 9, starts, 2), 7);
    EXPECT_EQ(second.state, ScanState::fieldStart);
    EXPECT_EQ(second.fieldCount, 2);
}

TEST(RecordScanner, EmptyRangeChangesNothing) {
    const std::string text = "a,b\n";
    for (auto kernel : availableKernels()) {
        RecordScanner scanner;
        scanner.state = ScanState::quoted;
        scanner.fieldCount = 3;
        const RecordScanner before = scanner;
        std::vector<std::int64_t> starts;
        EXPECT_EQ(scanWith(kernel, scanner, bytesOf(text), 2, 2, starts, unlimited), 2);
        EXPECT_EQ(scanWith(kernel, scanner, bytesOf(text), 3, 1, starts, unlimited), 3);
        EXPECT_EQ(scanner, before);
        EXPECT_TRUE(starts.empty());
    }
}

// MARK: Chunk-split and kernel agreement

// Texts made of the bytes that matter to the scanner: quotes (single and doubled), delimiters,
// CR, LF, CR LF, spaces and letters, in no particular order: most quotes land mid-field.
std::string soup(std::mt19937& random, std::size_t length, char delimiter) {
    static const std::string tokens[] = {"a", "b", "\"", "\"\"", "\r", "\n", "\r\n", " ", "x"};
    std::string text;
    while (text.size() < length) {
        const auto pick = random() % 11;
        text += pick < 9 ? tokens[pick] : std::string(1, delimiter);
    }
    return text;
}

// Mostly well-formed delimited text with quoted fields holding delimiters, line breaks and
// doubled quotes, blank lines, mixed line endings, and now and then a malformation.
std::string records(std::mt19937& random, std::size_t length, char delimiter) {
    const auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    static const char* breaks[] = {"\n", "\r\n", "\r"};
    std::string text;
    while (text.size() < length) {
        const auto fields = 1 + random() % 6;
        for (std::size_t f = 0; f < fields; ++f) {
            if (f > 0) text += delimiter;
            const auto kind = random() % 10;
            if (kind < 2) continue;  // empty field
            if (kind < 5) {
                text += '"';
                const auto parts = random() % 6;
                for (std::size_t p = 0; p < parts; ++p) {
                    const auto what = random() % 7;
                    if (what == 0) text += "\"\"";
                    else if (what == 1) text += delimiter;
                    else if (what == 2) text += breaks[random() % 3];
                    else text += std::string(1 + random() % 12, static_cast<char>('a' + random() % 26));
                }
                text += '"';
                if (chance(3)) text += "tail";      // text after a closing quote
                if (chance(2)) text += "\"more";    // and a quote after that text
            } else {
                text += std::string(1 + random() % 15, static_cast<char>('a' + random() % 26));
                if (chance(3)) text += "5'10\"";  // a quote inside an unquoted field
            }
        }
        if (chance(2)) text += '"';  // an unbalanced quote: the rest is one field
        text += breaks[random() % 3];
        if (chance(5)) text += breaks[random() % 3];  // a blank line
    }
    if (!text.empty() && chance(50)) text.pop_back();  // sometimes no final line break
    return text;
}

// Scans `text` in the given chunks, pausing after every `pauseEvery` records when that is
// positive, with `kernel` (writing 8-byte and, as indexing does, 4-byte offsets) and the plain
// machine side by side: every call must agree exactly. Returns the combined result.
ScanResult scanInChunks(ScanKernel kernel, const std::string& text, char delimiter,
                        const std::vector<std::int64_t>& cuts, std::int64_t pauseEvery) {
    ScanResult result{{}, scannerFor(static_cast<std::uint8_t>(delimiter))};
    ScanResult plain = result;
    RecordScanner narrowScanner = result.scanner;
    std::vector<std::uint32_t> narrowStarts;
    std::int64_t from = 0;
    for (std::size_t c = 0; c <= cuts.size(); ++c) {
        const std::int64_t to = c < cuts.size() ? cuts[c] : static_cast<std::int64_t>(text.size());
        while (true) {
            const std::int64_t maxStarts =
                pauseEvery > 0 ? static_cast<std::int64_t>(result.starts.size()) + pauseEvery : unlimited;
            const auto stop = scanWith(kernel, result.scanner, bytesOf(text), from, to, result.starts, maxStarts);
            const auto plainStop =
                scanWith(plainKernel, plain.scanner, bytesOf(text), from, to, plain.starts, maxStarts);
            const auto narrowStop =
                kernels::scanInto(kernel->narrow, narrowScanner, bytesOf(text), from, to, narrowStarts, maxStarts);
            EXPECT_EQ(stop, plainStop) << "from " << from << " to " << to;
            EXPECT_EQ(result, plain) << "from " << from << " to " << to;
            const ScanResult narrow{{narrowStarts.begin(), narrowStarts.end()}, narrowScanner};
            EXPECT_EQ(narrowStop, stop) << "4-byte offsets, from " << from << " to " << to;
            EXPECT_EQ(narrow, result) << "4-byte offsets, from " << from << " to " << to;
            if (stop != plainStop || result != plain || narrowStop != stop || narrow != result) return result;
            if (stop < to) {
                EXPECT_EQ(static_cast<std::int64_t>(result.starts.size()), maxStarts);
                EXPECT_EQ(stop, result.starts.back() + 1);
                from = stop;
                continue;
            }
            from = std::max(from, to);
            break;
        }
    }
    return result;
}

class RecordScannerSplits : public testing::TestWithParam<ScanKernel> {};

TEST_P(RecordScannerSplits, ShortTextsGiveTheSameResultAtEverySplit) {
    std::mt19937 random(1);
    for (int round = 0; round < 1500; ++round) {
        const char delimiter = ",\t;|"[round % 4];
        const std::string text = round % 2 ? soup(random, random() % 24, delimiter)
                                           : records(random, random() % 40, delimiter);
        const auto whole = scanWhole(plainKernel, text, static_cast<std::uint8_t>(delimiter));
        const auto n = static_cast<std::int64_t>(text.size());
        for (std::int64_t split = 0; split <= n; ++split) {
            const auto result = scanInChunks(GetParam(), text, delimiter, {split}, 0);
            ASSERT_EQ(result, whole) << testing::PrintToString(text) << " split at " << split;
        }
        // Every byte its own chunk, with pauses after every record.
        std::vector<std::int64_t> everyByte;
        for (std::int64_t i = 1; i < n; ++i) everyByte.push_back(i);
        ASSERT_EQ(scanInChunks(GetParam(), text, delimiter, everyByte, 1), whole) << testing::PrintToString(text);
    }
}

TEST_P(RecordScannerSplits, LongTextsGiveTheSameResultWhateverTheChunksAndPauses) {
    std::mt19937 random(2);
    for (int round = 0; round < 120; ++round) {
        const char delimiter = ",\t;|"[round % 4];
        const std::size_t length = 64 + random() % 1400;
        const std::string text = round % 5 == 4 ? soup(random, length, delimiter) : records(random, length, delimiter);
        const auto whole = scanWhole(plainKernel, text, static_cast<std::uint8_t>(delimiter));
        ASSERT_EQ(scanWhole(GetParam(), text, static_cast<std::uint8_t>(delimiter)), whole)
            << testing::PrintToString(text);
        const auto n = static_cast<std::int64_t>(text.size());
        // One split at every point moves every block edge over every byte.
        for (std::int64_t split = 0; split <= n; ++split) {
            ASSERT_EQ(scanInChunks(GetParam(), text, delimiter, {split}, 0), whole)
                << testing::PrintToString(text) << " split at " << split;
        }
        // Random chunk sizes, with and without pauses every few records.
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::int64_t> cuts;
            for (std::int64_t at = random() % 100; at < n; at += 1 + random() % 150) cuts.push_back(at);
            const std::int64_t pauseEvery = trial % 2 ? 1 + random() % 4 : 0;
            ASSERT_EQ(scanInChunks(GetParam(), text, delimiter, cuts, pauseEvery), whole)
                << testing::PrintToString(text) << " pausing every " << pauseEvery;
        }
    }
}

// Splits that fall exactly between a CR and its LF and between the two quotes of a doubled
// quote, at every offset within a vector block.
TEST_P(RecordScannerSplits, SplitsInsideLineBreakPairsAndDoubledQuotes) {
    for (std::size_t pad = 0; pad < 130; ++pad) {
        const std::string text = std::string(pad, 'p') + ",\"q\"\"r\"\r\n\"s\r\nt\"\"\",u\r\nv";
        const auto whole = scanWhole(plainKernel, text);
        for (const char* marker : {"\r\n", "\"\""}) {
            for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
                const auto split = static_cast<std::int64_t>(at + 1);
                ASSERT_EQ(scanInChunks(GetParam(), text, ',', {split}, 0), whole) << "pad " << pad << " split " << split;
            }
        }
    }
}

// The scanner and the field parser are two machines for one quoting rule. Cut at the scanner's
// record starts and stripped of line breaks as tables do, every record must split into as many
// fields as the scanner counted, and no field the parser reads unquoted may hold a line break
// (the scanner would have ended the record there).
TEST_P(RecordScannerSplits, ScannerAndParserAgreeOnRecordsAndFields) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> scratch;
    for (int round = 0; round < 1500; ++round) {
        const char delimiter = ",\t;|"[round % 4];
        const std::size_t length = 1 + random() % 300;
        const std::string text = round % 3 == 2 ? soup(random, length, delimiter) : records(random, length, delimiter);
        const auto whole = scanWhole(GetParam(), text, static_cast<std::uint8_t>(delimiter));
        const auto n = static_cast<std::int64_t>(text.size());
        for (std::size_t r = 0; r < whole.starts.size(); ++r) {
            const std::int64_t begin = whole.starts[r];
            const std::int64_t end = r + 1 < whole.starts.size() ? whole.starts[r + 1] : n;
            // The scanner's count for this record alone: it is folded in at its line break, or
            // still open at the end of the text.
            const auto alone = scanWhole(GetParam(), text.substr(begin, end - begin), static_cast<std::uint8_t>(delimiter));
            ASSERT_EQ(alone.starts, std::vector<std::int64_t>{0});
            const std::int64_t scannerFields =
                alone.scanner.state == ScanState::recordStart ? alone.scanner.widestRecord : alone.scanner.fieldCount;

            std::int64_t trimmedEnd = end;
            while (trimmedEnd > begin && (text[trimmedEnd - 1] == '\r' || text[trimmedEnd - 1] == '\n')) --trimmedEnd;
            const ByteView record(bytesOf(text) + begin, static_cast<std::size_t>(trimmedEnd - begin));
            std::int64_t parserFields = 0;
            RecordParser::forEachField(record, static_cast<std::uint8_t>(delimiter), scratch, 0, [&](ByteView field) {
                ++parserFields;
                const bool unquoted = field.data() >= record.data() && field.data() < record.data() + record.size();
                if (unquoted) {
                    for (const auto byte : field) EXPECT_TRUE(byte != '\r' && byte != '\n') << "unquoted line break";
                }
                return true;
            });
            ASSERT_EQ(parserFields, scannerFields) << testing::PrintToString(text) << " record " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RecordScannerSplits, testing::ValuesIn(availableKernels()),
                         [](const testing::TestParamInfo<ScanKernel>& info) { return kernelName(info.param); });

// Counting is the scan that keeps nothing: chunk by chunk it finds as many records as the plain
// machine keeps starts, and leaves the scanner in the same state, past the pauses of its own small
// block too (the long texts hold thousands of records).
TEST(RecordScanner, CountingFindsAsManyRecordsAsScanningKeeps) {
    std::mt19937 random(4);
    for (int round = 0; round < 300; ++round) {
        const char delimiter = ",\t;|"[round % 4];
        std::string text = round % 3 == 2 ? soup(random, 1 + random() % 400, delimiter)
                                          : records(random, 1 + random() % 4000, delimiter);
        if (round % 10 == 0) {
            for (int line = 0; line < 5000; ++line) text += line % 7 ? "1,2\n" : "\"3\n4\",5\r\n";
        }
        const auto whole = scanWhole(plainKernel, text, static_cast<std::uint8_t>(delimiter));
        const auto n = static_cast<std::int64_t>(text.size());
        RecordScanner counter = scannerFor(static_cast<std::uint8_t>(delimiter));
        std::int64_t counted = 0;
        for (std::int64_t from = 0; from < n;) {
            const std::int64_t to = std::min<std::int64_t>(n, from + 1 + random() % 5000);
            counted += counter.count(bytesOf(text), from, to);
            from = to;
        }
        ASSERT_EQ(counted, static_cast<std::int64_t>(whole.starts.size())) << testing::PrintToString(text);
        ASSERT_EQ(counter, whole.scanner) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace ruvel
