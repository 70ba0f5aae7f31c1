// The preview snapshot as the preview extension builds it, on generated files of 1 MiB, 64 MiB and
// 1 GiB. The 1 MiB and 64 MiB files are counted exactly (the 64 MiB one costs one full index);
// the 1 GiB file is over the count limit, so only the shown rows are indexed and the total is
// estimated: its time should stay near the 1 MiB time. A 256 MiB file whose first data record
// never ends (an unclosed quote) is read only up to the scan limits, by the preview (64 MiB) and
// by the thumbnail (16 MiB). The baseline is a memchr line count of the
// same file in the same run. Files are generated once into the temporary folder and removed at
// the end, also when the run is interrupted.

#include <benchmark/benchmark.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"

namespace {

constexpr std::int64_t mebibyte = 1048576;
constexpr std::int64_t transcodeLimit = 16 * mebibyte;
constexpr char header[] = "id,name,amount,date,status\n";
constexpr std::int64_t recordLength = 51;  // every generated record, line break included

struct GeneratedFile {
    std::string label;
    std::unique_ptr<ruvel::platform::TemporaryFile> file;
    std::int64_t records = 0;  // data records, header not included
    std::int64_t size = 0;
    bool oneRecord = false;  // a header, then one record that never ends
};

// Paths to unlink should the run be interrupted; fixed storage so the handler only reads memory.
char interruptedPaths[4][4096];

void removeAndReraise(int signal) {
    for (const char* path : interruptedPaths) {
        if (path[0] != '\0') unlink(path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Writes a header and as many fixed-width records as fit in `target` bytes.
GeneratedFile generate(const std::string& label, std::int64_t target, std::size_t slot) {
    std::error_code error;
    GeneratedFile generated;
    generated.label = label;
    generated.file =
        ruvel::platform::TemporaryFile::create(ruvel::platform::temporaryPath("Ruvel-preview-bench-", ".csv"), error);
    if (!generated.file) throw std::system_error(error, "creating the benchmark file");
    std::snprintf(interruptedPaths[slot], sizeof interruptedPaths[slot], "%s", generated.file->path().c_str());

    const std::int64_t headerLength = sizeof header - 1;
    generated.records = (target - headerLength) / recordLength;
    generated.size = headerLength + generated.records * recordLength;

    std::vector<std::uint8_t> block(header, header + headerLength);
    block.reserve(4 * mebibyte + 64);
    char line[64];
    for (std::int64_t i = 1; i <= generated.records; ++i) {
        const int length = std::snprintf(
            line, sizeof line, "%09lld,Customer %06lld,%07lld.%02lld,2024-%02lld-%02lld,%s\n",
            static_cast<long long>(i), static_cast<long long>(i % 1000000),
            static_cast<long long>((i * 7919) % 10000000), static_cast<long long>(i % 100),
            static_cast<long long>(1 + i % 12), static_cast<long long>(1 + i % 28), i % 3 == 0 ? "ko" : "ok");
        if (length != recordLength) throw std::logic_error("generated record of unexpected length");
        block.insert(block.end(), line, line + length);
        if (block.size() >= static_cast<std::size_t>(4 * mebibyte) || i == generated.records) {
            if (!generated.file->write(block.data(), block.size(), error)) {
                throw std::system_error(error, "writing the benchmark file");
            }
            block.clear();
        }
    }
    if (!generated.file->close(error)) throw std::system_error(error, "closing the benchmark file");
    return generated;
}

// A header, then one record whose quote is never closed, filling `target` bytes.
GeneratedFile generateOneRecord(const std::string& label, std::int64_t target, std::size_t slot) {
    std::error_code error;
    GeneratedFile generated;
    generated.label = label;
    generated.oneRecord = true;
    generated.records = 1;
    generated.size = target;
    generated.file =
        ruvel::platform::TemporaryFile::create(ruvel::platform::temporaryPath("Ruvel-preview-bench-", ".csv"), error);
    if (!generated.file) throw std::system_error(error, "creating the benchmark file");
    std::snprintf(interruptedPaths[slot], sizeof interruptedPaths[slot], "%s", generated.file->path().c_str());
    const std::string start = std::string(header) + "1,Customer,\"";
    std::vector<std::uint8_t> block(4 * mebibyte, 'q');
    std::memcpy(block.data(), start.data(), start.size());
    for (std::int64_t written = 0; written < target; written += static_cast<std::int64_t>(block.size())) {
        if (!generated.file->write(block.data(), block.size(), error)) {
            throw std::system_error(error, "writing the benchmark file");
        }
        if (written == 0) std::memset(block.data(), 'q', start.size());
    }
    if (!generated.file->close(error)) throw std::system_error(error, "closing the benchmark file");
    return generated;
}

// What the thumbnail extension does per request on the file whose record never ends: one row,
// cut at the thumbnail's scan limit, and an estimated total.
void thumbnailMake(benchmark::State& state, const GeneratedFile* generated) {
    ruvel::LoadOptions options;
    options.fallbackEncoding = ruvel::CSVEncoding::windows1252;
    for (auto _ : state) {
        const auto source = ruvel::CSVSource::open(generated->file->path(), options, 1048576);
        const auto snapshot = ruvel::PreviewSnapshot::make(source, 16, 8, false, ruvel::PreviewSnapshot::exactCountLimit,
                                                           ruvel::PreviewSnapshot::thumbnailScanLimit);
        if (snapshot.rows.size() != 1 || !snapshot.totalIsEstimate || snapshot.columnNames.size() != 5) {
            state.SkipWithError("wrong snapshot");
            break;
        }
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(state.iterations() * generated->size);
}

// What the preview extension does per request, checked against the generated record count.
void previewMake(benchmark::State& state, const GeneratedFile* generated) {
    ruvel::LoadOptions options;
    options.fallbackEncoding = ruvel::CSVEncoding::windows1252;
    const bool exact = generated->size <= ruvel::PreviewSnapshot::exactCountLimit;
    for (auto _ : state) {
        const auto source = ruvel::CSVSource::open(generated->file->path(), options, transcodeLimit);
        const auto snapshot =
            ruvel::PreviewSnapshot::make(source, 500, 200, true, ruvel::PreviewSnapshot::exactCountLimit);
        const std::size_t rows = generated->oneRecord ? 1 : 500;
        const std::size_t columns = 5;
        const bool totalIsRight =
            generated->oneRecord ? snapshot.totalIsEstimate
            : exact ? !snapshot.totalIsEstimate && snapshot.totalRows == generated->records
                  : snapshot.totalIsEstimate && std::abs(static_cast<double>(snapshot.totalRows - generated->records)) <
                                                    0.01 * static_cast<double>(generated->records);
        if (snapshot.rows.size() != rows || snapshot.columnNames.size() != columns || !totalIsRight) {
            state.SkipWithError("wrong snapshot");
            break;
        }
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(state.iterations() * generated->size);
    state.counters["totalRows"] = static_cast<double>(generated->records);
}

// The baseline: counting line breaks of the whole mapped file with memchr.
void memchrLineCount(benchmark::State& state, const GeneratedFile* generated) {
    const auto buffer = ruvel::ByteBuffer::mapping(generated->file->path());
    for (auto _ : state) {
        const auto* position = buffer->base();
        const auto* const end = position + buffer->count();
        std::int64_t lines = 0;
        while (position < end) {
            const void* found = std::memchr(position, '\n', static_cast<std::size_t>(end - position));
            if (!found) break;
            ++lines;
            position = static_cast<const std::uint8_t*>(found) + 1;
        }
        if (lines != (generated->oneRecord ? 1 : generated->records + 1)) {
            state.SkipWithError("wrong line count");
            break;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * generated->size);
}

// Prints the runs as usual and keeps each one's real and CPU time per iteration for the ratios at
// the end; on a shared machine the CPU ratio wanders less.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> perIteration;
    std::set<std::string> medians;

    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median wins over the single runs; an aggregate's accumulated times
        // are those of one repetition, so dividing by its iteration count works for both.
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string name = run.run_name.str();
            if (!isMedian && (run.run_type != Run::RT_Iteration || medians.count(name) > 0)) continue;
            if (isMedian) medians.insert(name);
            const auto iterations = static_cast<double>(run.iterations);
            perIteration[name] = {run.real_accumulated_time / iterations, run.cpu_accumulated_time / iterations};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const std::string& what, const std::string& numerator, const std::string& denominator) const {
        const auto n = perIteration.find(numerator + "/real_time");
        const auto d = perIteration.find(denominator + "/real_time");
        if (n == perIteration.end() || d == perIteration.end()) return;
        std::printf("%-44s real %8.3g  cpu %8.3g  (%s / %s)\n", what.c_str(), n->second.real / d->second.real,
                    n->second.cpu / d->second.cpu, numerator.c_str(), denominator.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::signal(SIGINT, removeAndReraise);
    std::signal(SIGTERM, removeAndReraise);
    std::signal(SIGHUP, removeAndReraise);

    std::vector<GeneratedFile> files;
    try {
        files.push_back(generate("1MiB", mebibyte, 0));
        files.push_back(generate("64MiB", 64 * mebibyte, 1));
        files.push_back(generate("1GiB", 1024 * mebibyte, 2));
        files.push_back(generateOneRecord("oneRecord256MiB", 256 * mebibyte, 3));
    } catch (const std::exception& error) {
        std::cerr << "preview_bench: " << error.what() << '\n';
        return 1;  // the files made so far are removed as `files` goes away
    }

    for (const auto& generated : files) {
        benchmark::RegisterBenchmark(("PreviewMake/" + generated.label).c_str(), previewMake, &generated)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("MemchrLineCount/" + generated.label).c_str(), memchrLineCount, &generated)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("ThumbnailMake/oneRecord256MiB", thumbnailMake, &files.back())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    reporter.printRatio("bounded work: 1 GiB preview / 1 MiB preview", "PreviewMake/1GiB", "PreviewMake/1MiB");
    reporter.printRatio("exact count: 64 MiB preview / memchr", "PreviewMake/64MiB", "MemchrLineCount/64MiB");
    reporter.printRatio("1 MiB preview / memchr", "PreviewMake/1MiB", "MemchrLineCount/1MiB");
    reporter.printRatio("1 GiB preview / memchr", "PreviewMake/1GiB", "MemchrLineCount/1GiB");
    reporter.printRatio("record never ending: preview / memchr", "PreviewMake/oneRecord256MiB",
                        "MemchrLineCount/oneRecord256MiB");
    reporter.printRatio("record never ending: thumbnail / memchr", "ThumbnailMake/oneRecord256MiB",
                        "MemchrLineCount/oneRecord256MiB");
    return 0;
}
