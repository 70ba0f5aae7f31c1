// Opening and indexing a 1 GiB orders file through the document: the first time (scanned, then
// saved), the second time (the saved index taken), and after the file grew by 1 % (the saved index
// taken and only the new part scanned, then saved again); beside, in the same run, the same
// opening without the store and memchr line counting of the same bytes.
//
// The file is the benchmarks' orders file (bench/peers/make_orders.py, about 100 MiB) with its
// rows repeated to 1 GiB (RUVEL_SAVED_INDEX_BENCH_MIB overrides the size in MiB), generated once in
// the temporary folder; the store goes to a scratch XDG_CACHE_HOME there. Both are removed when
// the program ends, however the benchmarks went. Every figure comes from a warm page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ruvel/document.hpp"
#include "ruvel/index_store.hpp"
#include "ruvel/platform/temporary_files.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path folder;
    fs::path file;
    std::int64_t bytes = 0;       // the file as generated
    std::string appended;         // 1 % more rows
    std::int64_t records = 0;     // records of the file as generated, header included
    std::int64_t grownRecords = 0;
};

Fixture fixture;

void removeFixture() {
    if (!fixture.folder.empty()) {
        std::error_code ignored;
        fs::remove_all(fixture.folder, ignored);
    }
}

void removeAndExit(int signal) {
    removeFixture();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool makeFixture() {
    fixture.folder = ruvel::platform::temporaryPath("ruvel-saved-index-bench-", "");
    fs::create_directories(fixture.folder / "cache");
    ::setenv("XDG_CACHE_HOME", (fixture.folder / "cache").c_str(), 1);
    ::unsetenv("RUVEL_NO_CACHE");
    ::unsetenv("RUVEL_CACHE_THRESHOLD");
    ::setenv("RUVEL_CACHE_SIZE", "4G", 1);
    const fs::path orders = fixture.folder / "orders-100m.csv";
    const std::string make = std::string("python3 '") + RUVEL_SOURCE_DIR + "/bench/peers/make_orders.py' '" +
                             orders.string() + "'";
    if (std::system(make.c_str()) != 0) return false;
    const std::string text = slurp(orders);
    fs::remove(orders);
    const auto headerEnd = text.find('\n') + 1;
    const std::string_view header(text.data(), headerEnd);
    const std::string_view rows(text.data() + headerEnd, text.size() - headerEnd);
    std::int64_t mebibytes = 1024;
    if (const char* size = std::getenv("RUVEL_SAVED_INDEX_BENCH_MIB")) mebibytes = std::max(1L, std::atol(size));
    const std::int64_t target = mebibytes << 20;
    fixture.file = fixture.folder / "orders.csv";
    std::ofstream out(fixture.file, std::ios::binary);
    out << header;
    std::int64_t written = static_cast<std::int64_t>(header.size());
    while (written < target) {
        const auto take = std::min<std::int64_t>(static_cast<std::int64_t>(rows.size()), target - written);
        // Whole rows only.
        const auto cut = take == static_cast<std::int64_t>(rows.size()) ? rows.size() : rows.rfind('\n', static_cast<std::size_t>(take)) + 1;
        out << rows.substr(0, cut);
        written += static_cast<std::int64_t>(cut);
        if (cut == 0) break;
    }
    out.close();
    fixture.bytes = written;
    const auto appendCut = rows.rfind('\n', static_cast<std::size_t>(written / 100)) + 1;
    fixture.appended = std::string(rows.substr(0, appendCut));
    return true;
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// When the last opening's index was complete and published (rows readable from any thread), in
// milliseconds from the start of the opening: before a save that follows it.
double readyMilliseconds = 0;

std::shared_ptr<ruvel::Document> openAndIndex(bool savedIndex = true) {
    ruvel::DocumentChoices choices;
    choices.savedIndex = savedIndex;
    const auto start = std::chrono::steady_clock::now();
    readyMilliseconds = 0;
    ruvel::LongWork work;
    work.progress = [&](const ruvel::WorkProgress& progress) {
        if (progress.phase == ruvel::WorkPhase::indexing && progress.fraction >= 1 && readyMilliseconds == 0) {
            readyMilliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    };
    auto document = ruvel::Document::open(fixture.file, ruvel::DocumentPurpose::wholeFile, choices, work);
    if (!document->index(work)) std::abort();
    return document;
}

// The mean time to ready over a benchmark's iterations, as a counter beside its time to return.
struct ReadyTimes {
    double total = 0;
    void add() { total += readyMilliseconds; }
    void report(benchmark::State& state) const {
        state.counters["ready_ms"] = state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0;
    }
};

void clearStore() { ruvel::IndexStore::clear(ruvel::IndexStoreSettings::fromEnvironment()); }

// The file back at its generated size with its index saved (untimed).
void baseIndexed() {
    if (static_cast<std::int64_t>(fs::file_size(fixture.file)) != fixture.bytes) {
        fs::resize_file(fixture.file, static_cast<std::uintmax_t>(fixture.bytes));
        settle();
    }
    const auto document = openAndIndex();
    fixture.records = document->table()->recordCount();
}

void check(benchmark::State& state, const ruvel::Document& document, ruvel::IndexOrigin origin, std::int64_t records) {
    if (document.indexOrigin() != origin || document.table()->recordCount() != records) {
        state.SkipWithError("the index is not the one expected");
    }
}

// Baseline: memchr line counting over the file's mapping.
void BM_MemchrLineCount(benchmark::State& state) {
    const int fd = ::open(fixture.file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::size_t>(fixture.bytes);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    const auto* base = static_cast<const char*>(map);
    for (auto _ : state) {
        std::int64_t lines = 0;
        for (const char* p = base; p < base + size;) {
            const void* found = std::memchr(p, '\n', static_cast<std::size_t>(base + size - p));
            if (found == nullptr) break;
            ++lines;
            p = static_cast<const char*>(found) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    ::munmap(map, size);
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
}

// The opening every host did before the store: open and scan.
void BM_OpenAndIndexWithoutStore(benchmark::State& state) {
    ReadyTimes ready;
    baseIndexed();
    for (auto _ : state) {
        const auto document = openAndIndex(false);
        ready.add();
        check(state, *document, ruvel::IndexOrigin::scanned, fixture.records);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
    ready.report(state);
}

// First opening: no saved index; scanned, then saved.
void BM_FirstOpen(benchmark::State& state) {
    ReadyTimes ready;
    baseIndexed();
    for (auto _ : state) {
        state.PauseTiming();
        clearStore();
        state.ResumeTiming();
        const auto document = openAndIndex();
        ready.add();
        check(state, *document, ruvel::IndexOrigin::scanned, fixture.records);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
    state.counters["storeBytes"] = static_cast<double>(ruvel::IndexStore::size(ruvel::IndexStoreSettings::fromEnvironment()));
    ready.report(state);
}

// Second opening: the saved index taken.
void BM_SecondOpen(benchmark::State& state) {
    ReadyTimes ready;
    baseIndexed();
    for (auto _ : state) {
        const auto document = openAndIndex();
        ready.add();
        check(state, *document, ruvel::IndexOrigin::saved, fixture.records);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
    ready.report(state);
}

// After appending 1 %: the saved index taken, the new rows scanned, the whole saved again.
void BM_AfterAppendingOnePercent(benchmark::State& state) {
    ReadyTimes ready;
    std::int64_t grownRecords = 0;
    for (auto _ : state) {
        state.PauseTiming();
        baseIndexed();
        {
            std::ofstream(fixture.file, std::ios::binary | std::ios::app) << fixture.appended;
        }
        if (grownRecords == 0) {
            grownRecords = openAndIndex(false)->table()->recordCount();
        }
        settle();
        state.ResumeTiming();
        const auto document = openAndIndex();
        ready.add();
        check(state, *document, ruvel::IndexOrigin::extended, grownRecords);
    }
    state.SetBytesProcessed(state.iterations() * (fixture.bytes + static_cast<std::int64_t>(fixture.appended.size())));
    ready.report(state);
}

}  // namespace

BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenAndIndexWithoutStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SecondOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_AfterAppendingOnePercent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removeAndExit);
    benchmark::Initialize(&argc, argv);
    if (!makeFixture()) {
        removeFixture();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFixture();
    return 0;
}
