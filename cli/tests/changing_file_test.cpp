// The programs under a file that changes while they read it: truncated by another process while
// mapped (which would kill a program by SIGBUS), and, for `ruvel preview --watch`, written and
// replaced while it is shown.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
    bool signalled = false;
    int code = -1;  // exit status, or the signal
    std::string errors;
};

// A program started with its standard output and error read into one string.
class Child : public ruvel::test::RunningProgram {
public:
    Child(const std::vector<std::string>& arguments, const fs::path& temporaryFolder)
        : RunningProgram(arguments, ruvel::test::ProgramOptions::withEnvironment(
                                        {"TMPDIR=" + temporaryFolder.string(), "LC_ALL=C", "NO_COLOR=1"}, true)) {}

    bool mapsFile(const fs::path& file) const {
        std::ifstream maps("/proc/" + std::to_string(pid()) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(file.string()) != std::string::npos) return true;
        return false;
    }

    Outcome wait() {
        const auto run = RunningProgram::wait();
        return {run.signal.has_value(), run.signal ? *run.signal : run.status, run.output};
    }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ChangingFile : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(temporary_); }

    // A file of `size` bytes that begins with `start` and goes on as a hole: no disk is used,
    // and reading it is slow enough for the truncation to land while it is read.
    fs::path sparseFile(const std::string& name, const std::string& start, std::uintmax_t size) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << start;
        fs::resize_file(path, size);
        return path;
    }

    // Runs the program, truncates `file` to `keep` bytes as soon as the program has it mapped,
    // and waits for the program to end.
    Outcome truncatedWhileRead(const std::vector<std::string>& arguments, const fs::path& file, std::uintmax_t keep) {
        Child child(arguments, temporary_);
        EXPECT_TRUE(waitFor([&] { return child.mapsFile(file) || !child.running(); })) << "the program never mapped the file";
        fs::resize_file(file, keep);
        return child.wait();
    }

    ruvel::test::ScratchFolder scratch_{"changing"};
    const fs::path& folder_ = scratch_.path();
    const fs::path temporary_ = folder_ / "tmp";
};

constexpr std::uintmax_t MiB = 1024ull * 1024;
constexpr std::uintmax_t GiB = 1024 * MiB;

// Text that opens a quote it never closes: the preview and the thumbnail read on to the end of
// the file for their first record (slowly: that record is one field as long as the file). Longer than the 8 KiB the text check looks at, so the hole after
// it passes that check.
std::string unclosedQuote() { return "\"id,name\n1,2\n" + std::string(16384, 'x'); }

std::string manyLines(int count) {
    std::string text = "id,name\n";
    for (int i = 0; i < count; ++i) text += std::to_string(i) + ",name " + std::to_string(i) + "\n";
    return text;
}

TEST_F(ChangingFile, CommandsSayTheFileChangedInsteadOfDying) {
    struct Case {
        const char* name;
        const char* command;
        std::string start;
        std::uintmax_t size;
    };
    const Case cases[] = {
        {"info, indexing", "info", manyLines(2000), 4 * GiB},
        // Over 128 MiB of UTF-16 goes through a temporary file, which must not stay behind.
        {"info, converting UTF-16", "info", std::string("\xFF\xFE" "a\0,\0b\0\n\0", 10), GiB},
        // An unclosed quote makes the preview read to the end for its first record.
        {"preview", "preview", unclosedQuote(), 80 * MiB},  // above the preview's copy limit: mapped
        // The count reads the file through a block: the reads stop short instead of faulting.
        {"search --count", "search", manyLines(2000), 4 * GiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = sparseFile("big.csv", c.start, c.size);
        std::vector<std::string> arguments{RUVEL_COMMAND, c.command, file.string()};
        if (arguments[1] == "search") arguments.insert(arguments.end(), {"name", "--count"});
        const Outcome outcome = truncatedWhileRead(arguments, file, 4096);
        EXPECT_FALSE(outcome.signalled) << "died by signal " << outcome.code;
        EXPECT_EQ(outcome.code, 1) << outcome.errors;
        EXPECT_NE(outcome.errors.find("ruvel: The file changed while it was being read."), std::string::npos)
            << outcome.errors;
        EXPECT_TRUE(fs::is_empty(temporary_)) << "a temporary file was left behind";
        fs::remove(file);
    }
}

TEST_F(ChangingFile, ThumbnailerLeavesNoPictureAndNoTemporary) {
    const fs::path file = sparseFile("big.csv", unclosedQuote(), 32 * MiB);
    const fs::path pictures = folder_ / "pictures";
    fs::create_directories(pictures);
    const Outcome outcome =
        truncatedWhileRead({RUVEL_THUMBNAIL_PROGRAM, "-s", "128", file.string(), (pictures / "out.png").string()}, file, 4096);
    EXPECT_FALSE(outcome.signalled) << "died by signal " << outcome.code;
    EXPECT_NE(outcome.code, 0);
    EXPECT_NE(outcome.errors.find("changed while its thumbnail was being made"), std::string::npos) << outcome.errors;
    EXPECT_TRUE(fs::is_empty(pictures));
    EXPECT_TRUE(fs::is_empty(temporary_));
}

// Replaces the file as editors and exporters save: a new file renamed over the old one.
void replaceByRename(const fs::path& file, const std::string& content) {
    const fs::path next = file.string() + ".saving";
    std::ofstream(next, std::ios::binary) << content;
    fs::rename(next, file);
}

TEST_F(ChangingFile, PreviewWatchDrawsAgainOnEachChangeUntilCtrlC) {
    const fs::path file = folder_ / "watched.csv";
    std::ofstream(file, std::ios::binary) << "city,count\nOslo,1\n";
    Child child({RUVEL_COMMAND, "preview", "--watch", file.string()}, temporary_);
    const auto shows = [&](const std::string& text) {
        return waitFor([&] { return child.output().find(text) != std::string::npos; }, 30000ms);
    };
    ASSERT_TRUE(shows("Oslo")) << child.output();

    std::ofstream(file, std::ios::binary | std::ios::app) << "Bergen,2\n";  // written in place
    EXPECT_TRUE(shows("Bergen")) << child.output();
    replaceByRename(file, "city,count\nTromso,3\n");
    EXPECT_TRUE(shows("Tromso")) << child.output();
    replaceByRename(file, "city,count\nNarvik,4\n");  // the new file is followed, not the old one
    EXPECT_TRUE(shows("Narvik")) << child.output();
    fs::remove(file);
    EXPECT_TRUE(shows("there is no such file")) << child.output();
    std::ofstream(file, std::ios::binary) << "city,count\nBodo,5\n";  // and back again
    EXPECT_TRUE(shows("Bodo")) << child.output();

    // A file truncated while it is read is reported, and watching goes on.
    const fs::path big = folder_ / "big.csv";
    std::ofstream(big, std::ios::binary) << unclosedQuote();
    fs::resize_file(big, 80 * MiB);  // above the preview's copy limit: mapped
    fs::rename(big, file);
    ASSERT_TRUE(waitFor([&] { return child.mapsFile(file); })) << child.output();
    fs::resize_file(file, 4096);
    EXPECT_TRUE(shows("The file changed while it was being read.")) << child.output();
    replaceByRename(file, "city,count\nAlta,6\n");
    EXPECT_TRUE(shows("Alta")) << child.output();

    ::kill(child.pid(), SIGINT);
    const Outcome outcome = child.wait();
    EXPECT_FALSE(outcome.signalled);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(fs::is_empty(temporary_));
}

}  // namespace
