// The whole ruvel-thumbnail process, as a file manager runs it, on a 1 KiB and a 1 GiB file,
// beside the start of a trivial process (/bin/true). A thumbnail reads a bounded prefix of the
// file, so both sizes should take about the same time. Each run checks its exit status and the
// size written in the PNG's header inside the timed loop.
//
// The files are generated in the system's temporary folder on first use and removed at exit.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path folder = fs::temp_directory_path() / ("ruvel-thumbnail-bench-" + std::to_string(::getpid()));

// A file of `size` bytes of uniform records, made once.
const fs::path& generated(std::int64_t size) {
    static std::map<std::int64_t, fs::path> files;
    auto found = files.find(size);
    if (found != files.end()) return found->second;
    fs::create_directories(folder);
    const fs::path path = folder / ("data-" + std::to_string(size) + ".csv");
    std::string block = "id,name,amount,date,comment\n";
    for (int i = 0; block.size() < (1 << 20); ++i) {
        block += std::to_string(i) + ",name " + std::to_string(i % 97) + "," + std::to_string(i * 7 % 1000) +
                 ".25,2024-03-" + std::to_string(10 + i % 18) + ",a short comment\n";
    }
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t written = 0; written < size;) {
        const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size())));
        out.write(block.data(), n);
        written += n;
    }
    return files.emplace(size, path).first->second;
}

int spawnAndWait(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Width and height from a PNG's IHDR chunk.
std::array<std::uint32_t, 2> pngSize(const fs::path& file) {
    std::array<unsigned char, 24> header{};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (!in) return {0, 0};
    auto big = [&](int at) {
        return (std::uint32_t(header[at]) << 24) | (std::uint32_t(header[at + 1]) << 16) |
               (std::uint32_t(header[at + 2]) << 8) | std::uint32_t(header[at + 3]);
    };
    return {big(16), big(20)};
}

void BM_ProcessStartBaseline(benchmark::State& state) {
    for (auto _ : state) {
        if (spawnAndWait({"/bin/true"}) != 0) state.SkipWithError("/bin/true failed");
    }
}
BENCHMARK(BM_ProcessStartBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const fs::path& input = generated(size);
    const fs::path output = folder / "thumbnail.png";
    for (auto _ : state) {
        const int status = spawnAndWait({RUVEL_THUMBNAIL_PROGRAM, "-s", "256", input.string(), output.string()});
        if (status != 0 || pngSize(output) != std::array<std::uint32_t, 2>{256, 192}) {
            state.SkipWithError("ruvel-thumbnail did not write a 256 by 192 picture");
            break;
        }
        fs::remove(output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Thumbnail)->Arg(1024)->Arg(std::int64_t(1) << 30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
