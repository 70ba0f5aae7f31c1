// `ruvel info` counts the records of a file of any size in memory that does not grow with it: it
// keeps no record offsets (an index takes 4 bytes per record). Its anonymous memory (RssAnon:
// the file's own mapped pages, which the kernel can drop, are left out) is sampled while it runs,
// on a large file of short lines and on a small one.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

using ruvel::test::ScratchFolder;

// `megabytes` MiB of four-byte records ("7,8\n"), with a header line.
bool writeShortLines(const fs::path& file, std::size_t megabytes) {
    std::ofstream out(file, std::ios::binary);
    out << "a,b\n";
    std::string block;
    for (std::size_t i = 0; i < 262144; ++i) block += "7,8\n";
    for (std::size_t i = 0; i < megabytes && out; ++i) out.write(block.data(), std::streamsize(block.size()));
    return bool(out);
}

// The RssAnon line of /proc/<pid>/status in KiB; absent once the process has ended.
std::optional<long> rssAnonKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    }
    return std::nullopt;
}

struct Peak {
    int exitStatus = -1;
    long rssAnonKiB = 0;
};

// Runs `ruvel info --json FILE` with its output going to `output`, sampling its RssAnon every
// millisecond.
Peak runInfo(const fs::path& file, const fs::path& output) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(RUVEL_COMMAND, RUVEL_COMMAND, "info", "--json", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Peak peak;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            peak.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return peak;
        }
        if (const auto kib = rssAnonKiB(child)) peak.rssAnonKiB = std::max(peak.rssAnonKiB, *kib);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool underThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool underThreadSanitizer = false;
#endif

TEST(InfoMemory, StaysFlatForAFileOfManyShortLines) {
    // ThreadSanitizer keeps anonymous shadow memory for every byte the program reads, the
    // mapped file's included, so the figure would measure the tool.
    if (underThreadSanitizer) GTEST_SKIP() << "shadow memory grows with the file under ThreadSanitizer";
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path small = folder.path() / "small.csv";
    const fs::path large = folder.path() / "large.csv";
    // 5 MiB is copied into memory as the command reads small files; 256 MiB (67 million records,
    // a quarter of a gigabyte of offsets for an index) is mapped.
    ASSERT_TRUE(writeShortLines(small, 5));
    ASSERT_TRUE(writeShortLines(large, 256));

    const fs::path output = folder.path() / "info.json";
    const Peak smallPeak = runInfo(small, output);
    ASSERT_EQ(smallPeak.exitStatus, 0);
    const Peak largePeak = runInfo(large, output);
    ASSERT_EQ(largePeak.exitStatus, 0);
    std::ifstream json(output);
    const std::string said{std::istreambuf_iterator<char>(json), std::istreambuf_iterator<char>()};
    EXPECT_NE(said.find("\"recordCount\": 67108865,\n"), std::string::npos) << said;
    EXPECT_NE(said.find("\"columnCount\": 2,\n"), std::string::npos) << said;
    // Flat: the large file costs at most a small multiple of what the small one costs, far below
    // the 256 MiB its offsets would take.
    EXPECT_LE(largePeak.rssAnonKiB, 3 * std::max(smallPeak.rssAnonKiB, 4096L))
        << "small " << smallPeak.rssAnonKiB << " KiB, large " << largePeak.rssAnonKiB << " KiB";
    RecordProperty("smallRssAnonKiB", std::to_string(smallPeak.rssAnonKiB));
    RecordProperty("largeRssAnonKiB", std::to_string(largePeak.rssAnonKiB));
}

}  // namespace
