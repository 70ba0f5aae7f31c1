#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/scanning/scan_kernels.hpp"
#include "ruvel/scanning.hpp"

namespace ruvel {
namespace {

using scanning::ScanKernel;

constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

std::vector<ScanKernel> availableKernels() {
    std::vector<ScanKernel> kernels;
    for (auto kernel : {ScanKernel::plain, ScanKernel::avx2, ScanKernel::avx512}) {
        if (scanning::isAvailable(kernel)) kernels.push_back(kernel);
    }
    return kernels;
}

std::string kernelName(ScanKernel kernel) {
    switch (kernel) {
        case ScanKernel::plain: return "plain";
        case ScanKernel::avx2: return "avx2";
        case ScanKernel::avx512: return "avx512";
    }
    return "?";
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
               << " widestRecord " << result.scanner.widestRecord;
}

RecordScanner scannerFor(std::uint8_t delimiter) {
    RecordScanner scanner;
    scanner.delimiter = delimiter;
    return scanner;
}

ScanResult scanWhole(ScanKernel kernel, const std::string& text, std::uint8_t delimiter = ',') {
    ScanResult result{{}, scannerFor(delimiter)};
    const auto n = static_cast<std::int64_t>(text.size());
    EXPECT_EQ(scanning::scanWith(kernel, result.scanner, bytesOf(text), 0, n, result.starts, unlimited), n);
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
        EXPECT_EQ(scanning::scanWith(kernel, scanner, bytesOf(text), 2, 2, starts, unlimited), 2);
        EXPECT_EQ(scanning::scanWith(kernel, scanner, bytesOf(text), 3, 1, starts, unlimited), 3);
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
// positive, with `kernel` and the plain machine side by side: every call must agree exactly.
// Returns the combined result.
ScanResult scanInChunks(ScanKernel kernel, const std::string& text, char delimiter,
                        const std::vector<std::int64_t>& cuts, std::int64_t pauseEvery) {
    ScanResult result{{}, scannerFor(static_cast<std::uint8_t>(delimiter))};
    ScanResult plain = result;
    std::int64_t from = 0;
    for (std::size_t c = 0; c <= cuts.size(); ++c) {
        const std::int64_t to = c < cuts.size() ? cuts[c] : static_cast<std::int64_t>(text.size());
        while (true) {
            const std::int64_t maxStarts =
                pauseEvery > 0 ? static_cast<std::int64_t>(result.starts.size()) + pauseEvery : unlimited;
            const auto stop = scanning::scanWith(kernel, result.scanner, bytesOf(text), from, to, result.starts, maxStarts);
            const auto plainStop =
                scanning::scanWith(ScanKernel::plain, plain.scanner, bytesOf(text), from, to, plain.starts, maxStarts);
            EXPECT_EQ(stop, plainStop) << "from " << from << " to " << to;
            EXPECT_EQ(result, plain) << "from " << from << " to " << to;
            if (stop != plainStop || result != plain) return result;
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
        const auto whole = scanWhole(ScanKernel::plain, text, static_cast<std::uint8_t>(delimiter));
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
        const auto whole = scanWhole(ScanKernel::plain, text, static_cast<std::uint8_t>(delimiter));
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
        const auto whole = scanWhole(ScanKernel::plain, text);
        for (const char* marker : {"\r\n", "\"\""}) {
            for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
                const auto split = static_cast<std::int64_t>(at + 1);
                ASSERT_EQ(scanInChunks(GetParam(), text, ',', {split}, 0), whole) << "pad " << pad << " split " << split;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RecordScannerSplits, testing::ValuesIn(availableKernels()),
                         [](const testing::TestParamInfo<ScanKernel>& info) { return kernelName(info.param); });

TEST(RecordScanner, ForcingScalarSelectsThePlainMachine) {
    const char* force = std::getenv("RUVEL_PLAIN_KERNELS");
    if (force && std::string_view(force) != "" && std::string_view(force) != "0") {
        EXPECT_EQ(scanning::selectedKernel(), ScanKernel::plain);
    } else {
        EXPECT_TRUE(scanning::isAvailable(scanning::selectedKernel()));
        if (scanning::isAvailable(ScanKernel::avx2)) {
            EXPECT_NE(scanning::selectedKernel(), ScanKernel::plain);
        }
    }
}

}  // namespace
}  // namespace ruvel
