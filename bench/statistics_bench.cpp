// Column statistics over a generated CSV held in memory: every column summarised in one pass
// (computeColumns), and one pass per column (compute), beside the baseline of reading every
// field of every row through the same data rows view. Each run checks its row counts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "ruvel/operations.hpp"

namespace {

using namespace ruvel;

constexpr std::int64_t textBytes = 32 * 1024 * 1024;

// One generated table shared by every benchmark here. `columns` and `kinds` run in parallel:
// `kinds[k]` is the kind passed for `columns[k]`, so a new column needs an entry in both, in the
// same position.
struct Fixture {
    DataRows rows;
    std::vector<std::int64_t> columns;
    std::vector<ColumnKind> kinds;
    // Size of the generated text, header included; the throughput figures are based on it.
    std::int64_t bytes = 0;
};

// Eight columns: id, customer (50,000 names), city (20), amount, date, paid (yes/no/blank),
// email (almost all distinct), quantity.
const Fixture& fixture() {
    // Built once, on the first call. Each benchmark calls this ahead of its timed loop, so
    // generating and indexing stay out of the measured time.
    static const Fixture made = [] {
        std::mt19937_64 random(42);
        const char* cities[] = {"Berlin", "Paris", "Lyon",   "Oslo",  "Rome",  "Madrid", "Porto",
                                "Vienna", "Prague", "Warsaw", "Riga",  "Turku", "Bergen", "Ghent",
                                "Basel",  "Graz",  "Turin",  "Seville", "Leeds", "Cork"};
        std::string text = "id,customer,city,amount,date,paid,email,quantity\n";
        char line[256];
        // The size is tested before a row is added, so the text ends at or slightly past
        // `textBytes`, always on a complete row.
        for (std::int64_t i = 1; static_cast<std::int64_t>(text.size()) < textBytes; ++i) {
            const auto c = static_cast<int>(random() % 50000);
            const auto p = random() % 20;
            // Of the 20 values of `p`, 0 and 1 give a blank, the nine odd ones from 3 to 19 give
            // yes and the nine even ones from 2 to 18 give no: 10%, 45% and 45%.
            const char* paid = p < 2 ? "" : (p % 2 ? "yes" : "no");
            const int n = std::snprintf(line, sizeof line, "%lld,Customer %05d,%s,%.2f,2024-%02d-%02d,%s,user%d.%d@example.com,%d\n",
                                        static_cast<long long>(i), c, cities[random() % 20],
                                        static_cast<double>(random() % 1000000) / 100, 1 + int(random() % 12),
                                        1 + int(random() % 28), paid, c, int(random() % 1000000), 1 + int(random() % 99));
            text.append(line, static_cast<std::size_t>(n));
        }
        auto source = CSVSource::make({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, "csv", {});
        auto table = CSVTable::make(source);
        table->buildIndex();
        const auto number = ColumnKind(ColumnType::number, DateOrder::monthFirst);
        return Fixture{DataRows(table, true),
                       {0, 1, 2, 3, 4, 5, 6, 7},
                       {number, ColumnKind::text, ColumnKind::text, number,
                        ColumnKind(ColumnType::date, DateOrder::monthFirst),
                        ColumnKind(ColumnType::boolean, DateOrder::monthFirst), ColumnKind::text, number},
                       static_cast<std::int64_t>(text.size())};
    }();
    return made;
}

void BM_BaselineReadAllFields(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        std::int64_t fields = 0;
        // Summing the field counts gives the check below its total, eight per row.
        for (std::int64_t r = 0; r < f.rows.count(); ++r) fields += static_cast<std::int64_t>(f.rows.fields(r).size());
        if (fields != f.rows.count() * 8) state.SkipWithError("wrong field count");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_ComputeColumnsOnePass(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        const auto result = StatisticsCalculator::computeColumns(f.rows, f.columns, f.kinds, std::nullopt, {}, {});
        // The order matters: the result must exist and hold eight entries before entries 7
        // (quantity) and 4 (date) are read. The date entry must also carry date results.
        if (!result || result->size() != 8 || (*result)[7].rows != f.rows.count() || !(*result)[4].dates)
            state.SkipWithError("wrong statistics");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_ComputeEachColumn(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        // One iteration covers all eight columns, so its time compares directly with one
        // `computeColumns` call.
        for (std::size_t k = 0; k < f.columns.size(); ++k) {
            const auto result = StatisticsCalculator::compute(f.rows, f.columns[k], f.kinds[k], std::nullopt, {}, {});
            if (!result || result->rows != f.rows.count()) state.SkipWithError("wrong statistics");
        }
    }
    // The text is counted once per iteration despite the eight passes, which keeps the rate
    // comparable with the other two benchmarks.
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

BENCHMARK(BM_BaselineReadAllFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeColumnsOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeEachColumn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
