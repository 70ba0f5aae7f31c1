// Cost per value of the value parsers, type inference and lower-casing, each beside a baseline
// over the same 100,000 generated texts: std::from_chars for numbers, strlen otherwise. Every run
// checks its own result (how many values parsed, or the bytes produced) inside the timed loop.

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/values.hpp"

namespace {

using namespace ruvel;

// Columns built here hold exactly this many texts. The parser benchmarks compare their success
// counts with it and reportPerValue divides by it, so a column of another length would fail those
// checks or skew the cost per value.
constexpr int columnLength = 100000;

// Seconds per value, shown by Google Benchmark with an SI prefix (e.g. "21.3n").
void reportPerValue(benchmark::State& state) {
    // The rate flag multiplies the column length by the iterations and divides by the elapsed
    // time, giving values per second; kInvert then takes the reciprocal. A pass of 2 ms over
    // 100,000 values thus shows as 20n.
    state.counters["per_value"] = benchmark::Counter(
        columnLength, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * columnLength);
}

// The first digit is drawn from 1 to 9, so the result has no leading zero. It is written before
// the loop, so even a count of 0 gives one digit.
std::string digits(std::mt19937& random, int count) {
    std::string out(1, static_cast<char>('1' + random() % 9));
    for (int i = 1; i < count; ++i) out += static_cast<char>('0' + random() % 10);
    return out;
}

// Puts a comma wherever the digits still to come are a multiple of three: "1234567" gets one at
// index 1 (six left) and index 4 (three left), giving "1,234,567". The i > 0 test keeps "123" from
// becoming ",123". Pass digits only, since a sign would count as a position and "-123" would turn
// into "-,123".
std::string grouped(const std::string& integer) {
    std::string out;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        if (i > 0 && (integer.size() - i) % 3 == 0) out += ',';
        out += integer[i];
    }
    return out;
}

// Numbers as spreadsheets write them, and the same numbers in plain form for the baseline.
struct Numbers {
    std::vector<std::string> written, plain;
};

// Built on the first call and shared afterwards. The fixed seed repeats the same texts in every
// run, and entry i of both vectors stands for the same number, so the parser and its baseline work
// on equal values.
const Numbers& numbers() {
    static const Numbers made = [] {
        Numbers n;
        std::mt19937 random(1);
        for (int i = 0; i < columnLength; ++i) {
            const std::string integer = digits(random, 1 + static_cast<int>(random() % 7));
            const std::string fraction = digits(random, 2);
            // With integer 1234567 and fraction 89, the five forms are 1234567, 1234567.89,
            // 1,234,567.89, -1234567.89 and $1,234,567.
            switch (i % 5) {
                case 0: n.written.push_back(integer); break;
                case 1: n.written.push_back(integer + "." + fraction); break;
                case 2: n.written.push_back(grouped(integer) + "." + fraction); break;
                case 3: n.written.push_back("-" + integer + "." + fraction); break;
                default: n.written.push_back("$" + grouped(integer)); break;
            }
            // Must follow the switch above: forms 1 to 3 carry a fraction and only form 3 a minus.
            // The dollar sign and commas are left out because std::from_chars accepts neither; it
            // would stop at the comma in "1,234" and fail the full-length test.
            const bool hasFraction = i % 5 >= 1 && i % 5 <= 3;
            n.plain.push_back((i % 5 == 3 ? "-" : "") + integer + (hasFraction ? "." + fraction : ""));
        }
        return n;
    }();
    return made;
}

std::vector<std::string> dates() {
    std::vector<std::string> out;
    std::mt19937 random(2);
    char text[64];
    for (int i = 0; i < columnLength; ++i) {
        const int year = 1990 + static_cast<int>(random() % 40);
        const int month = 1 + static_cast<int>(random() % 12);
        // Stopping at 28 keeps the day valid in every month, February included, so no date needs a
        // calendar check here.
        const int day = 1 + static_cast<int>(random() % 28);
        const int hour = static_cast<int>(random() % 24);
        const int minute = static_cast<int>(random() % 60);
        switch (i % 4) {
            case 0: std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day); break;
            case 1: std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year); break;
            case 2:
                std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:00Z", year, month, day,
                              hour, minute);
                break;
            default:
                // The hour is folded into 1 to 12 to suit the PM suffix: 13 becomes 2, and 0
                // becomes 1.
                std::snprintf(text, sizeof text, "%d/%d/%04d %d:%02d PM", month, day, year,
                              1 + hour % 12, minute);
                break;
        }
        out.emplace_back(text);
    }
    return out;
}

const std::vector<std::string>& dateColumn() {
    static const std::vector<std::string> made = dates();
    return made;
}

// Cycles through the texts until the column is full: four texts appear 25,000 times each, while
// with six the first four appear once more than the last two. The list must not be empty, because
// its size is the divisor of the remainder.
std::vector<std::string> repeated(std::initializer_list<const char*> texts) {
    std::vector<std::string> out;
    for (int i = 0; out.size() < columnLength; ++i) out.emplace_back(texts.begin()[i % texts.size()]);
    return out;
}

const std::vector<std::string>& asciiTexts() {
    static const auto made = repeated({"Hello World", "Quarterly Report 2024", "ACME Corp.", "n/a"});
    return made;
}

const std::vector<std::string>& nonASCIITexts() {
    static const auto made =
        repeated({"\u00C4rger Stra\u00DFe", "\u0130STANBUL Caf\u00E9", "\u0395\u039B\u039B\u0391\u03A3", "\u00C5SA"});
    return made;
}

std::size_t plainByteCount(const std::vector<std::string>& texts) {
    std::size_t total = 0;
    for (const auto& t : texts) total += t.size();
    return total;
}

void BM_NumberBaselineFromChars(benchmark::State& state) {
    // Fetched before the loop, so generating the column on first use stays out of the timing.
    const auto& values = numbers().plain;
    for (auto _ : state) {
        int parsed = 0;
        for (const auto& v : values) {
            double d;
            const auto result = std::from_chars(v.data(), v.data() + v.size(), d);
            // Success needs both no error and a pointer at the end of the text, since from_chars
            // also reports success after reading just a numeric prefix.
            parsed += result.ec == std::errc() && result.ptr == v.data() + v.size();
            benchmark::DoNotOptimize(d);
        }
        if (parsed != columnLength) state.SkipWithError("from_chars rejected a value");
    }
    reportPerValue(state);
}
BENCHMARK(BM_NumberBaselineFromChars);

void BM_Number(benchmark::State& state) {
    const auto& values = numbers().written;
    for (auto _ : state) {
        int parsed = 0;
        for (const auto& v : values) {
            const auto d = ValueParser::number(v);
            parsed += d.has_value();
            benchmark::DoNotOptimize(d);
        }
        if (parsed != columnLength) state.SkipWithError("a number did not parse");
    }
    reportPerValue(state);
}
BENCHMARK(BM_Number);

// Calls strlen rather than size() so that the baseline really walks the bytes of each text. The
// totals agree because the generated dates contain no null characters.
void BM_DateBaselineStrlen(benchmark::State& state) {
    const auto& values = dateColumn();
    const std::size_t expected = plainByteCount(values);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& v : values) total += std::strlen(v.c_str());
        if (total != expected) state.SkipWithError("wrong byte count");
        benchmark::DoNotOptimize(total);
    }
    reportPerValue(state);
}
BENCHMARK(BM_DateBaselineStrlen);

void BM_Date(benchmark::State& state) {
    const auto& values = dateColumn();
    for (auto _ : state) {
        int parsed = 0;
        for (const auto& v : values) {
            // The order has to match the slashed forms in dates(), which put the month first:
            // 03/25/2001 has no valid reading with the day first.
            const auto seconds = ValueParser::date(v, DateOrder::monthFirst);
            parsed += seconds.has_value();
            benchmark::DoNotOptimize(seconds);
        }
        if (parsed != columnLength) state.SkipWithError("a date did not parse");
    }
    reportPerValue(state);
}
BENCHMARK(BM_Date);

// Each iteration infers the kind of the whole column once. The reported cost is spread over all
// its entries, however many of them the inference reads.
void inferColumn(benchmark::State& state, const std::vector<std::string>& column, ColumnKind expected) {
    for (auto _ : state) {
        const ColumnKind kind = TypeInference::infer(column);
        if (kind != expected) state.SkipWithError("wrong kind inferred");
        benchmark::DoNotOptimize(kind);
    }
    reportPerValue(state);
}

void BM_InferNumbers(benchmark::State& state) {
    inferColumn(state, numbers().written, {ColumnType::number, DateOrder::monthFirst});
}
BENCHMARK(BM_InferNumbers);

void BM_InferDates(benchmark::State& state) {
    inferColumn(state, dateColumn(), {ColumnType::date, DateOrder::monthFirst});
}
BENCHMARK(BM_InferDates);

void BM_InferBooleans(benchmark::State& state) {
    // Letter case, padding and entries such as N/A are mixed in, and the column must still be
    // inferred as boolean.
    static const auto column = repeated({"Yes", "no", " TRUE ", "False", "", "N/A"});
    inferColumn(state, column, {ColumnType::boolean, DateOrder::monthFirst});
}
BENCHMARK(BM_InferBooleans);

void lowercaseColumn(benchmark::State& state, const std::vector<std::string>& texts) {
    // The bytes every run must produce, worked out once before timing.
    std::size_t expected = 0;
    for (const auto& t : texts) expected += unicode::lowercased(t).size();
    // Holds for the texts used here but not for all of Unicode: U+1E9E shrinks from three UTF-8
    // bytes to two in lower case, so adding texts with such letters could trip this test. An error
    // set before the loop keeps its body from running.
    if (expected < plainByteCount(texts)) state.SkipWithError("lower-casing lost bytes");
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& t : texts) total += unicode::lowercased(t).size();
        if (total != expected) state.SkipWithError("wrong lower-cased length");
        benchmark::DoNotOptimize(total);
    }
    reportPerValue(state);
}

// Reads the same column as BM_LowercaseNonASCII. Its four texts take 43 bytes together, against 45
// for the ASCII ones, so it is a close yardstick for both.
void BM_LowercaseBaselineStrlen(benchmark::State& state) {
    const auto& texts = nonASCIITexts();
    const std::size_t expected = plainByteCount(texts);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& t : texts) total += std::strlen(t.c_str());
        if (total != expected) state.SkipWithError("wrong byte count");
        benchmark::DoNotOptimize(total);
    }
    reportPerValue(state);
}
BENCHMARK(BM_LowercaseBaselineStrlen);

void BM_LowercaseASCII(benchmark::State& state) { lowercaseColumn(state, asciiTexts()); }
BENCHMARK(BM_LowercaseASCII);

void BM_LowercaseNonASCII(benchmark::State& state) { lowercaseColumn(state, nonASCIITexts()); }
BENCHMARK(BM_LowercaseNonASCII);

}  // namespace

BENCHMARK_MAIN();
