// ruvel cache and --no-cache, with the store in a scratch folder (XDG_CACHE_HOME) and every file
// counting as large (RUVEL_CACHE_THRESHOLD=1).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "program_runner.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

class CacheCommand : public testing::Test {
protected:
    ruvel::test::ScratchFolder folder_{"cache-command"};
    fs::path file_ = folder_.write("orders.csv", [] {
        std::string text = "id,name\n";
        for (int i = 0; i < 1000; ++i) text += std::to_string(1000 - i) + ",\"name\n" + std::to_string(i) + "\"\n";
        return text;
    }());
    std::string store_ = (folder_.path() / "cache" / "ruvel").string();

    ruvel::test::ProgramRun ruvel(std::vector<std::string> arguments, std::vector<std::string> variables = {}) {
        arguments.insert(arguments.begin(), RUVEL_COMMAND);
        variables.push_back("XDG_CACHE_HOME=" + (folder_.path() / "cache").string());
        variables.push_back("LC_ALL=C");
        variables.push_back("RUVEL_NO_CACHE=");
        return ruvel::test::runProgram(arguments, ruvel::test::ProgramOptions::withEnvironment(variables));
    }
    void SetUp() override {
        // A file stamped in the tick it is opened in is not saved: let the clock move on.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
};

TEST_F(CacheCommand, ListsSizesAndClearsWhatTheCommandsSaved) {
    const std::string none = "No saved indexes in " + store_ + ".\n";
    EXPECT_EQ(ruvel({"cache"}).output, none);
    // Nothing is saved when asked not to, nor for a file below the threshold.
    const std::vector<std::string> large{"RUVEL_CACHE_THRESHOLD=1"};
    const auto sorted = ruvel({"sort", file_.string(), "id", "--no-cache"}, large);
    ASSERT_EQ(sorted.status, 0) << sorted.errors;
    EXPECT_EQ(ruvel({"sort", file_.string(), "id"}, {"RUVEL_CACHE_THRESHOLD=1", "RUVEL_NO_CACHE=1"}).output,
              sorted.output);
    EXPECT_EQ(ruvel({"sort", file_.string(), "id"}).output, sorted.output);
    EXPECT_EQ(ruvel({"cache"}).output, none);

    // Saved by one command, taken by the next, which writes the same rows.
    EXPECT_EQ(ruvel({"sort", file_.string(), "id"}, large).output, sorted.output);
    const auto listed = ruvel({"cache"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("1 saved index in " + store_), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("1,001"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(file_.string() + "\n"), std::string::npos) << listed.output;
    EXPECT_EQ(ruvel({"export", file_.string(), "--sort", "id"}, large).output, sorted.output);
    // info counts from it what it counts without it.
    EXPECT_EQ(ruvel({"info", "--json", file_.string()}, large).output,
              ruvel({"info", "--json", "--no-cache", file_.string()}, large).output);
    const auto size = ruvel({"cache", "--size"});
    EXPECT_NE(size.output.find(" kB in 1 saved index ("), std::string::npos) << size.output;

    const auto cleared = ruvel({"cache", "--clear"});
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.output.rfind("Removed 1 saved index (", 0), 0u) << cleared.output;
    EXPECT_EQ(ruvel({"cache"}).output, none);
    EXPECT_EQ(ruvel({"cache", "--size", "--clear"}).status, 2);

    // A file that does not read as a saved index (another version's, one cut short) is not
    // listed, but its room is told, and clearing removes it.
    folder_.write(fs::path("cache") / "ruvel" / "0123456789abcdef.index", "not an index");
    EXPECT_EQ(ruvel({"cache"}).output,
              none + "12 bytes more are in files that do not read as saved indexes (ruvel cache --clear removes them).\n");
    ruvel({"cache", "--clear"});
    EXPECT_EQ(ruvel({"cache"}).output, none);
}

}  // namespace
