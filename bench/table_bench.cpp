// Opening and fully indexing a large typical CSV, beside wc -l style memchr line counting of the
// same mapped bytes in the same run, and the memory the index adds per record.
//
// The file (1 GiB by default; RUVEL_TABLE_BENCH_MIB overrides the size in MiB) is generated once
// in the temporary folder and removed when the program ends, however the benchmarks went.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/table.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path path;
    std::int64_t bytes = 0;
    std::int64_t records = 0;
    std::int64_t lineFeeds = 0;  // records plus line breaks inside quoted fields
};

Fixture fixture;

void removeFixture() {
    if (!fixture.path.empty()) ::unlink(fixture.path.c_str());
}

void removeAndExit(int signal) {
    removeFixture();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A block of typical records: an id, names and cities (about one field in ten quoted, some with
// commas, doubled quotes or a line break inside), amounts, dates and a short status.
std::string typicalBlock(std::int64_t& records, std::int64_t& lineFeeds) {
    static const char* const names[] = {"Smith", "Jones", "Garc\xC3\xAD" "a", "M\xC3\xBCller", "Okafor", "Tanaka",
                                        "Novak", "Silva"};
    static const char* const cities[] = {"Springfield", "Lyon", "Osaka", "Porto", "Leeds", "Graz", "Austin"};
    static const char* const statuses[] = {"open", "closed", "pending", "yes", "no"};
    std::mt19937_64 random(42);
    std::string block;
    char number[64];
    records = 0;
    lineFeeds = 0;
    while (block.size() < (4u << 20)) {
        const auto pick = random();
        std::snprintf(number, sizeof number, "%lld,", static_cast<long long>(records + 1));
        block += number;
        const char* name = names[pick % 8];
        switch ((pick >> 8) % 30) {
            case 0: block += "\""; block += name; block += ", Jr.\","; break;
            case 1: block += "\""; block += name; block += " \"\"the elder\"\"\","; break;
            case 2: block += "\""; block += name; block += "\nsecond line\","; ++lineFeeds; break;
            default: block += name; block += ','; break;
        }
        block += cities[(pick >> 16) % 7];
        block += ',';
        std::snprintf(number, sizeof number, "%lld.%02lld,2024-%02lld-%02lld,", static_cast<long long>((pick >> 20) % 100000),
                      static_cast<long long>((pick >> 40) % 100), static_cast<long long>((pick >> 48) % 12 + 1),
                      static_cast<long long>((pick >> 52) % 28 + 1));
        block += number;
        if ((pick >> 56) % 10 == 0) {
            block += "\"note, with comma\"";
        } else {
            block += statuses[(pick >> 58) % 5];
        }
        block += '\n';
        ++records;
        ++lineFeeds;
    }
    return block;
}

bool makeFixture() {
    std::int64_t mib = 1024;
    if (const char* size = std::getenv("RUVEL_TABLE_BENCH_MIB")) mib = std::max(1LL, std::atoll(size));
    fixture.path = ruvel::platform::temporaryPath("ruvel-table-bench-", ".csv");
    std::atexit(removeFixture);
    std::signal(SIGINT, removeAndExit);
    std::signal(SIGTERM, removeAndExit);

    std::int64_t blockRecords = 0, blockLineFeeds = 0;
    const std::string block = typicalBlock(blockRecords, blockLineFeeds);
    const std::int64_t blocks = (mib * 1048576 + static_cast<std::int64_t>(block.size()) - 1) /
                                static_cast<std::int64_t>(block.size());
    std::ofstream out(fixture.path, std::ios::binary | std::ios::trunc);
    out << "id,name,city,amount,date,status\n";
    for (std::int64_t i = 0; i < blocks && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    if (!out) return false;
    fixture.bytes = static_cast<std::int64_t>(fs::file_size(fixture.path));
    fixture.records = 1 + blocks * blockRecords;
    fixture.lineFeeds = 1 + blocks * blockLineFeeds;
    return true;
}

std::int64_t countLineFeeds(ruvel::ByteView bytes) {
    std::int64_t count = 0;
    const auto* p = bytes.data();
    const auto* end = p + bytes.size();
    while (p < end) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (found == nullptr) break;
        ++count;
        p = static_cast<const std::uint8_t*>(found) + 1;
    }
    return count;
}

// Anonymous resident memory of this process in bytes (the file's mapped pages are not counted).
std::int64_t residentAnonymous() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::atoll(line.c_str() + 8) * 1024;
    }
    return 0;
}

// Baseline: memchr over a mapping held for the whole run (its pages touched once beforehand).
void BM_MemchrLineCount(benchmark::State& state) {
    const auto buffer = ruvel::ByteBuffer::mapping(fixture.path);
    benchmark::DoNotOptimize(countLineFeeds(buffer->bytes()));
    for (auto _ : state) {
        const auto lines = countLineFeeds(buffer->bytes());
        if (lines != fixture.lineFeeds) state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
}

// Baseline like `wc -l` on a fresh open: map, count, unmap.
void BM_MemchrLineCountMapEachTime(benchmark::State& state) {
    for (auto _ : state) {
        const auto buffer = ruvel::ByteBuffer::mapping(fixture.path);
        const auto lines = countLineFeeds(buffer->bytes());
        if (lines != fixture.lineFeeds) state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
}

// The record scanner alone over the same mapped bytes in 4 MiB chunks, collecting starts into a
// reused array: what indexing costs without the index.
void BM_ScanOnly(benchmark::State& state) {
    const auto buffer = ruvel::ByteBuffer::mapping(fixture.path);
    benchmark::DoNotOptimize(countLineFeeds(buffer->bytes()));
    std::vector<std::int64_t> starts;
    starts.reserve(65536);
    for (auto _ : state) {
        ruvel::RecordScanner scanner;
        std::int64_t records = 0;
        for (std::int64_t pos = 0; pos < buffer->count();) {
            const std::int64_t end = std::min(buffer->count(), pos + 4194304);
            starts.clear();
            pos = std::max(scanner.scan(buffer->base(), pos, end, starts, std::numeric_limits<std::int64_t>::max()), end);
            records += static_cast<std::int64_t>(starts.size());
        }
        if (records != fixture.records) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
}

// CSVSource::open (map, text check, detection, sniffing) with `options` and a full buildIndex in
// 4 MiB chunks.
void openAndIndex(benchmark::State& state, const ruvel::LoadOptions& options) {
    double indexBytesPerRecord = 0;
    double anonymousBytesPerRecord = 0;
    for (auto _ : state) {
        const std::int64_t before = residentAnonymous();
        const auto source = ruvel::CSVSource::open(fixture.path, options);
        const auto table = ruvel::CSVTable::make(source);
        const bool complete = table->buildIndex(std::nullopt, 4194304);
        if (!complete || table->recordCount() != fixture.records ||
            source->dialect().delimiter != ruvel::Delimiter::comma || source->fileEncoding() != ruvel::CSVEncoding::utf8) {
            state.SkipWithError("wrong index");
        }
        state.PauseTiming();
        const auto offsets = table->index()->snapshot();
        const auto stored = offsets.isWide() ? offsets.wide().size_bytes() : offsets.narrow().size_bytes();
        indexBytesPerRecord = static_cast<double>(stored) / static_cast<double>(fixture.records);
        anonymousBytesPerRecord =
            static_cast<double>(residentAnonymous() - before) / static_cast<double>(fixture.records);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
    state.counters["records"] = static_cast<double>(fixture.records);
    state.counters["offset_bytes_per_record"] = indexBytesPerRecord;
    state.counters["rss_anon_bytes_per_record"] = anonymousBytesPerRecord;
}

void BM_OpenAndIndex(benchmark::State& state) { openAndIndex(state, ruvel::LoadOptions{}); }

// The same with a thorough opening: the whole file checked as UTF-8 (it is, to its last byte), and
// the delimiter, header and number style chosen over 5,000 records.
void BM_ThoroughOpenAndIndex(benchmark::State& state) {
    ruvel::LoadOptions options;
    options.thorough = true;
    openAndIndex(state, options);
}

// buildIndex alone, over a source opened once (its pages touched once beforehand).
void BM_IndexOnly(benchmark::State& state) {
    const auto source = ruvel::CSVSource::open(fixture.path, ruvel::LoadOptions{});
    benchmark::DoNotOptimize(countLineFeeds(source->buffer()->bytes()));
    for (auto _ : state) {
        const auto table = ruvel::CSVTable::make(source);
        if (!table->buildIndex(std::nullopt, 4194304) || table->recordCount() != fixture.records) {
            state.SkipWithError("wrong index");
        }
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
}

BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MemchrLineCountMapEachTime)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThoroughOpenAndIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!makeFixture()) {
        std::fprintf(stderr, "could not write %s\n", fixture.path.c_str());
        removeFixture();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFixture();
    return 0;
}
