// Document::select on a file given in RUVEL_SELECT_FILE (the 1 GiB orders file that
// bench/viewer_bench.sh makes, say), indexed once: a search of the file in file order, the sort
// by amount alone, a search of the sorted rows (the sort included, as a host asks for both), and
// a search within that sort made beforehand (as the viewer asks when its view is sorted), and the
// count of the matches without an index, the peer of `ruvel search --count`; the searches for a
// rare text ("zebra") and a common one ("Smith", a row in twelve). Every iteration checks that a
// sorted search finds as many rows as the search in file order.
//   RUVEL_SELECT_FILE=orders-1024.csv build/bench/select_bench --benchmark_min_time=0.01 --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ruvel/document.hpp"

namespace {

using namespace ruvel;

std::shared_ptr<Document> document() {
    static const std::shared_ptr<Document> opened = [] {
        const char* path = std::getenv("RUVEL_SELECT_FILE");
        if (!path) return std::shared_ptr<Document>();
        auto d = Document::open(path, DocumentPurpose::viewing);
        d->index();
        return d;
    }();
    return opened;
}

const RowSearch zebra{"zebra"};
const RowSearch smith{"Smith"};
const RowSort byAmount{1, true, std::nullopt, std::nullopt};

std::size_t matchesInFileOrder(const RowSearch& search) {
    SelectedRows rows;
    document()->select(RowSelection{std::nullopt, search}, rows);
    return rows.positions->size();
}

const SelectedRows& sortedByAmount() {
    static const SelectedRows sorted = [] {
        SelectedRows rows;
        document()->select(RowSelection{byAmount, std::nullopt}, rows);
        return rows;
    }();
    return sorted;
}

void run(benchmark::State& state, const RowSelection& selection) {
    if (!document()) {
        state.SkipWithError("RUVEL_SELECT_FILE names no file");
        return;
    }
    const std::size_t expected = selection.search ? matchesInFileOrder(*selection.search) : 0;
    for (auto _ : state) {
        SelectedRows rows;
        if (document()->select(selection, rows) != WorkOutcome::done) state.SkipWithError("not done");
        if (selection.search && rows.positions->size() != expected) state.SkipWithError("a different count");
        benchmark::DoNotOptimize(rows);
    }
}

void runWithinSort(benchmark::State& state, const RowSearch& search) {
    if (!document()) {
        state.SkipWithError("RUVEL_SELECT_FILE names no file");
        return;
    }
    const std::size_t expected = matchesInFileOrder(search);
    const SelectedRows& sorted = sortedByAmount();
    for (auto _ : state) {
        SelectedRows rows;
        if (document()->select(search, sorted, rows) != WorkOutcome::done) state.SkipWithError("not done");
        if (rows.positions->size() != expected) state.SkipWithError("a different count");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_SearchFileOrder(benchmark::State& state) { run(state, RowSelection{std::nullopt, zebra}); }
void BM_SortByAmount(benchmark::State& state) { run(state, RowSelection{byAmount, std::nullopt}); }
void BM_SearchSorted(benchmark::State& state) { run(state, RowSelection{byAmount, zebra}); }
void BM_SearchWithinSort(benchmark::State& state) { runWithinSort(state, zebra); }
void BM_CommonSearchFileOrder(benchmark::State& state) { run(state, RowSelection{std::nullopt, smith}); }
void BM_CommonSearchSorted(benchmark::State& state) { run(state, RowSelection{byAmount, smith}); }
void BM_CommonSearchWithinSort(benchmark::State& state) { runWithinSort(state, smith); }

void BM_CountMatching(benchmark::State& state) {
    if (!document()) {
        state.SkipWithError("RUVEL_SELECT_FILE names no file");
        return;
    }
    for (auto _ : state) {
        std::int64_t count = 0;
        document()->countMatching(zebra, count);
        benchmark::DoNotOptimize(count);
    }
}

}  // namespace

BENCHMARK(BM_SearchFileOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByAmount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWithinSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonSearchFileOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonSearchSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommonSearchWithinSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMatching)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
