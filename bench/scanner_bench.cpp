// Record scanner throughput over ~256 MiB of generated delimited text, scanned start to end in
// 4 MiB chunks as the table's indexing loop does, beside a memchr loop counting LF bytes over the
// same buffer in the same run. Two texts: a typical one (about one field in ten quoted, some of
// those holding commas, doubled quotes or line breaks) and one with every field quoted.
// Every benchmark checks its count against the one known from generation inside the timed loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/kernel_registry.hpp"
#include "ruvel/scanning.hpp"

namespace {

using ruvel::RecordScanner;
using ScanKernel = const ruvel::kernels::ScannerImplementation*;

constexpr std::size_t targetSize = 256u << 20;
constexpr std::int64_t chunkSize = 4 << 20;

struct Text {
    std::string bytes;
    std::int64_t records = 0;
    std::int64_t lineFeeds = 0;
};

// A small fast generator, so that building 256 MiB takes a moment, not minutes.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

Text generate(bool quoteAll) {
    static const char* words[] = {"alpha", "bravo",  "charlie", "delta", "echo",   "foxtrot", "golf",
                                  "hotel", "india",  "juliet",  "kilo",  "lima",   "mike",    "november",
                                  "oscar", "papa",   "quebec",  "romeo", "sierra", "tango"};
    static const char* cities[] = {"Amsterdam", "Berlin", "Cairo", "Dublin", "Lisbon", "Oslo", "Quito", "Zurich"};
    Random random;
    Text text;
    text.bytes.reserve(targetSize + 4096);
    std::string field;
    while (text.bytes.size() < targetSize) {
        for (int f = 0; f < 8; ++f) {
            field.clear();
            switch (f) {
                case 0: field = std::to_string(100000 + random.below(900000)); break;
                case 1:
                    field = "20" + std::to_string(10 + random.below(15)) + "-0" + std::to_string(1 + random.below(9)) +
                            "-1" + std::to_string(random.below(10));
                    break;
                case 2: field = std::string(words[random.below(20)]) + " " + words[random.below(20)]; break;
                case 3: field = cities[random.below(8)]; break;
                case 4: field = std::to_string(random.below(10000)) + "." + std::to_string(10 + random.below(90)); break;
                case 5: field = random.below(2) ? "true" : "false"; break;
                case 6:
                    for (int w = 0, n = 1 + static_cast<int>(random.below(4)); w < n; ++w) {
                        if (w) field += ' ';
                        field += words[random.below(20)];
                    }
                    break;
                default: field = std::to_string(random.below(1000)); break;
            }
            bool quoted = quoteAll || random.below(10) == 0;
            if (quoted) {
                // Some quoted fields hold what makes quoting necessary.
                switch (random.below(10)) {
                    case 0: case 1: case 2: case 3: field += ", " + std::string(cities[random.below(8)]); break;
                    case 4: case 5: field += " \"\"" + std::string(words[random.below(20)]) + "\"\""; break;
                    case 6: field += "\n" + std::string(words[random.below(20)]); ++text.lineFeeds; break;
                    default: break;
                }
            }
            if (f) text.bytes += ',';
            if (quoted) text.bytes += '"';
            text.bytes += field;
            if (quoted) text.bytes += '"';
        }
        text.bytes += '\n';
        ++text.lineFeeds;
        ++text.records;
    }
    return text;
}

const Text& typical() {
    static const Text text = generate(false);
    return text;
}

const Text& allQuoted() {
    static const Text text = generate(true);
    return text;
}

std::int64_t countLineFeeds(const std::string& bytes) {
    std::int64_t count = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++count;
        ++p;
    }
    return count;
}

// Scans the whole text in 4 MiB chunks, writing 4-byte offsets into one reused array with room
// for the most starts a chunk can hold, as indexing does, and counts the records.
std::int64_t scanRecords(ScanKernel kernel, const std::string& bytes, std::vector<std::uint32_t>& starts) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto n = static_cast<std::int64_t>(bytes.size());
    RecordScanner scanner;
    std::int64_t records = 0;
    for (std::int64_t pos = 0; pos < n;) {
        const std::int64_t chunkEnd = std::min(n, pos + chunkSize);
        ruvel::kernels::StartsOut<std::uint32_t> out{starts.data(), static_cast<std::int64_t>(starts.size())};
        pos = kernel->narrow(scanner, base, pos, chunkEnd, out);
        records += out.count;
    }
    if (scanner.widestRecord != 8) return -1;
    return records;
}

void memchrLineFeeds(benchmark::State& state, const Text& (*text)()) {
    const Text& t = text();
    for (auto _ : state) {
        const auto count = countLineFeeds(t.bytes);
        if (count != t.lineFeeds) state.SkipWithError("wrong line feed count");
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.bytes.size()));
}

void scanner(benchmark::State& state, const Text& (*text)(), ScanKernel kernel) {
    if (!kernel->runsOn(ruvel::kernels::cpu())) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    const Text& t = text();
    std::vector<std::uint32_t> starts(chunkSize / 2 + 1);
    for (auto _ : state) {
        const auto records = scanRecords(kernel, t.bytes, starts);
        if (records != t.records) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.bytes.size()));
}

}  // namespace

// The baseline, then every implementation the registry lists and the one it selected, per text.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::pair<const char*, const Text& (*)()> texts[] = {{"typical", typical}, {"allQuoted", allQuoted}};
    for (const auto& [label, text] : texts) {
        benchmark::RegisterBenchmark((std::string("memchrLineFeeds/") + label).c_str(), memchrLineFeeds, text)
            ->Unit(benchmark::kMillisecond);
        for (const auto& implementation : ruvel::kernels::scannerImplementations()) {
            benchmark::RegisterBenchmark((std::string("scanner/") + label + "_" + std::string(implementation.name)).c_str(),
                                         scanner, text, &implementation)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark((std::string("scanner/") + label + "_selected").c_str(), scanner, text,
                                     &ruvel::kernels::scanner())
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
