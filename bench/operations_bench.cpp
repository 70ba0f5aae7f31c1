// Sorting and searching the rows of a generated table held in memory (about 64 MiB, ten columns,
// some quoted fields with commas and doubled quotes, some accented names; the search also over
// the same text in a temporary file), beside memchr line
// counting of the same bytes and the plain reference of each operation, in the same run. Every
// iteration checks its result: the sort's first and last positions, the search's match count
// (against the plain filter's).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "operations/operations_internal.hpp"
#include "ruvel/operations.hpp"

namespace {

using namespace ruvel;

struct Table {
    std::shared_ptr<CSVTable> table;
    std::optional<DataRows> rows;
    std::string text;
};

const Table& table() {
    static const Table instance = [] {
        Table t;
        std::mt19937_64 random(7);
        static const char* const names[] = {"Smith", "\"Jones, Ann\"", "Garc\xC3\xAD" "a", "M\xC3\xBCller",
                                            "Okafor", "\"O\"\"Brien\"", "Tanaka", "Novak"};
        static const char* const cities[] = {"Springfield", "Z\xC3\xBCrich", "Osaka", "S\xC3\xA3o Paulo", "Leeds",
                                             "Krak\xC3\xB3w", "Austin"};
        static const char* const statuses[] = {"open", "closed", "pending", "shipped"};
        t.text = "id,amount,customer,city,date,status,quantity,note,email,sku\n";
        char line[512];
        for (std::int64_t id = 1; t.text.size() < (64u << 20); ++id) {
            const auto r = random();
            const char* note = r % 10000 == 0 ? "zebra crossing" : (r % 7 == 0 ? "\"gift, wrapped\"" : "");
            std::snprintf(line, sizeof line, "%lld,%lld.%02lld,%s,%s,2024-%02lld-%02lld,%s,%lld,%s,user%lld@example.com,SKU-%06lld\n",
                          static_cast<long long>(id), static_cast<long long>(r % 100000),
                          static_cast<long long>((r >> 20) % 100), names[(r >> 8) % 8], cities[(r >> 12) % 7],
                          static_cast<long long>((r >> 16) % 12 + 1), static_cast<long long>((r >> 24) % 28 + 1),
                          statuses[(r >> 30) % 4], static_cast<long long>((r >> 34) % 50), note,
                          static_cast<long long>((r >> 40) % 100000), static_cast<long long>((r >> 44) % 1000000));
            t.text += line;
        }
        const auto source = CSVSource::make({reinterpret_cast<const std::uint8_t*>(t.text.data()), t.text.size()},
                                            "csv", {});
        t.table = CSVTable::make(source);
        t.table->buildIndex();
        t.rows.emplace(t.table, true);
        return t;
    }();
    return instance;
}

const auto never = [] { return false; };
const auto ignore = [](double) {};

void BM_MemchrLines(benchmark::State& state) {
    const auto& text = table().text;
    for (auto _ : state) {
        std::int64_t lines = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) ++p, ++lines;
        if (lines != table().rows->count() + 1) state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond);

// Sort by amount (number) or customer (text); arg 0 is the fast sort, 1 the reference.
void sortBench(benchmark::State& state, std::int64_t column, ColumnKind kind) {
    const auto& rows = *table().rows;
    const auto expected =
        operations::stableSortReference(rows, column, kind, true, RowOrder::maxRows, never, ignore);
    for (auto _ : state) {
        const auto order = state.range(0) == 0
                               ? RowSorter::sort(rows, column, kind, true, RowOrder::maxRows, never, ignore)
                               : operations::stableSortReference(rows, column, kind, true, RowOrder::maxRows, never, ignore);
        if (!order || order->front() != expected->front() || order->back() != expected->back())
            state.SkipWithError("wrong order");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table().text.size()));
    state.counters["rows"] = static_cast<double>(rows.count());
}
void BM_SortNumber(benchmark::State& state) { sortBench(state, 1, {ColumnType::number, DateOrder::monthFirst}); }
void BM_SortText(benchmark::State& state) { sortBench(state, 2, ColumnKind::text); }
BENCHMARK(BM_SortNumber)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The table's text in a file, removed when the program ends.
const std::filesystem::path& tableFile() {
    struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("ruvel-operations-bench-" + std::to_string(::getpid()) + ".csv");
        File() { std::ofstream(path, std::ios::binary) << table().text; }
        ~File() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const File file;
    return file.path;
}

// Search every column; arg 0 picks the query, arg 1 the engine: 0 plain record loop, then the
// whole-text search on the plain, SSE2 and AVX2 kernels over the indexed rows, 4 the search
// without a row index (scanning and searching a batch of records at a time, selected kernels)
// over the text in memory, and the same over the text in a file, mapped afresh each time, 5 read
// through a reused block (as a file is searched) and 6 through the mapping; 7 the whole-text
// search on the AVX-512 kernel over the indexed rows.
void BM_Search(benchmark::State& state) {
    static const char* const queries[] = {"zebra", "open", "z\xC3\xBCrich"};
    const auto& rows = *table().rows;
    const RowMatcher matcher(queries[state.range(0)]);
    const auto engine = state.range(1);
    const auto expected = operations::plainMatchingPositions(rows, std::nullopt, matcher, RowOrder::maxRows, never, ignore);
    const bool indexed = (engine > 0 && engine < 4) || engine == 7;
    const std::string_view kernelName = engine == 7 ? "avx512" : engine == 3 ? "avx2" : engine == 2 ? "sse2" : "plain";
    const kernels::SearchImplementation* kernel = nullptr;
    for (const auto& implementation : kernels::searchImplementations()) {
        if (implementation.name == kernelName && implementation.runsOn(kernels::cpu())) kernel = &implementation;
    }
    if (indexed && kernel == nullptr) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    const bool inFile = engine == 5 || engine == 6;
    if (inFile) tableFile();
    for (auto _ : state) {
        std::optional<std::vector<std::int32_t>> found;
        if (inFile) {
            const auto source = CSVSource::open(tableFile(), {.encoding = CSVEncoding::utf8, .delimiter = Delimiter::comma});
            found = operations::scanMatchingPositionsWith(kernels::search(), *source, true, matcher,
                                                          RowOrder::maxRows, never, ignore, operations::scanBatchRecords,
                                                          engine == 5 ? 0 : -1);
        } else {
            found = engine == 0 ? operations::plainMatchingPositions(rows, std::nullopt, matcher, RowOrder::maxRows,
                                                                     never, ignore)
                    : engine == 4 ? RowFilter::scanMatchingPositions(*rows.table()->source(), true, matcher,
                                                                     RowOrder::maxRows, never, ignore)
                                  : operations::matchingPositionsWith(*kernel, rows, std::nullopt, matcher,
                                                                      RowOrder::maxRows, never, ignore);
        }
        if (!found || found->size() != expected->size()) state.SkipWithError("wrong match count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table().text.size()));
    state.counters["matches"] = static_cast<double>(expected->size());
}
BENCHMARK(BM_Search)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
