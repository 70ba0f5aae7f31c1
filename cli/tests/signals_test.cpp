// The command under signals: Ctrl-C cancels whatever other signal came first, also while the
// output is a named pipe nobody reads yet and while standard input is read; a signal the command
// does not use keeps its usual meaning; the file-size limit is a failure, not SIGXFSZ; and an
// empty output name is bad usage, not standard output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ending {
    std::optional<int> signal;  // the signal that ended it
    int status = -1;
    std::string errors;
};

// The command started with standard input from a pipe the test holds open (so it is never at
// its end), standard output to /dev/null and standard error collected. `ignoringUsr1` starts it
// with SIGUSR1 ignored, as a shell's `trap '' USR1` would.
class Command {
public:
    Command(const std::vector<std::string>& arguments, bool ignoringUsr1 = false,
            std::optional<rlim_t> fileSizeLimit = std::nullopt) {
        int input[2], errors[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(errors[1], 2);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::signal(SIGUSR1, ignoringUsr1 ? SIG_IGN : SIG_DFL);
            if (fileSizeLimit) {
                const rlimit limit{*fileSizeLimit, *fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(RUVEL_COMMAND)};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(RUVEL_COMMAND, argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(errors[1]);
        input_ = input[1];
        errors_ = errors[0];
    }
    ~Command() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(input_);
        ::close(errors_);
    }

    // Whether the command has Ctrl-C in hand: SIGINT blocked in its main thread, taken by its
    // waiter. (A runtime that blocks every signal for a moment while it starts, as the thread
    // sanitizer's does, blocks SIGUSR1 too: that is not yet the command's own mask.) Looked at
    // for up to 20 s.
    bool takesCtrlC() const {
        for (int wait = 0; wait < 20000; ++wait) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigBlk:", 0) != 0) continue;
                const auto blocked = std::stoull(line.substr(7), nullptr, 16);
                if ((blocked & (1ull << (SIGINT - 1))) != 0 && (blocked & (1ull << (SIGUSR1 - 1))) == 0) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void signal(int number) const { ::kill(pid_, number); }

    // Waits up to 20 s for the command to end; absent when it did not.
    std::optional<Ending> end() {
        for (int wait = 0; wait < 20000; ++wait) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                Ending ending;
                if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
                ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                char buffer[4096];
                ssize_t got;
                while ((got = ::read(errors_, buffer, sizeof buffer)) > 0) ending.errors.append(buffer, std::size_t(got));
                return ending;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int input_ = -1;
    int errors_ = -1;
};

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// `-o` naming a named pipe that nobody reads: the command waits for a reader, and Ctrl-C ends
// the wait, also after a SIGUSR1 (which the command used to take for its own and then let no
// Ctrl-C through). Unignored, SIGUSR1 ends the command as it ends any program.
TEST(Signals, CtrlCStopsTheWaitForAPipesReaderWhateverCameBefore) {
    ruvel::test::ScratchFolder folder("signals");
    const auto input = folder.write("in.csv", "id,name\n1,Ada\n2,Ken\n");
    const fs::path pipe = folder.path() / "out.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* name;
        bool ignoringUsr1;
        std::vector<int> signals;
        std::optional<int> endingSignal;
    } cases[] = {
        {"Ctrl-C", false, {SIGINT}, std::nullopt},
        {"SIGUSR1 ignored, then Ctrl-C", true, {SIGUSR1, SIGINT}, std::nullopt},
        {"SIGUSR1", false, {SIGUSR1}, SIGUSR1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command command({"export", input.string(), "-o", pipe.string()}, c.ignoringUsr1);
        ASSERT_TRUE(command.takesCtrlC());
        // Opening and indexing three lines take far less; the command then waits for a reader.
        std::this_thread::sleep_for(300ms);
        for (const int signal : c.signals) {
            command.signal(signal);
            std::this_thread::sleep_for(50ms);
        }
        const auto ending = command.end();
        ASSERT_TRUE(ending) << "the command went on waiting";
        EXPECT_EQ(ending->signal, c.endingSignal);
        if (!c.endingSignal) {
            EXPECT_EQ(ending->status, 130);
            EXPECT_NE(ending->errors.find("Writing was cancelled"), std::string::npos) << ending->errors;
        }
        EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
        EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"in.csv", "out.csv"}));
    }
}

// Ctrl-C while standard input is still being read is a cancellation (130), not a failure.
TEST(Signals, CtrlCWhileReadingStandardInputEndsWith130) {
    ruvel::test::ScratchFolder folder("signals");
    const auto out = folder.write("out.csv", "old\n");
    Command command({"export", "-", "-o", out.string()});
    ASSERT_TRUE(command.takesCtrlC());
    command.signal(SIGINT);
    const auto ending = command.end();
    ASSERT_TRUE(ending) << "the command went on reading";
    EXPECT_FALSE(ending->signal);
    EXPECT_EQ(ending->status, 130) << ending->errors;
    EXPECT_NE(ending->errors.find("cancelled"), std::string::npos) << ending->errors;
    std::ifstream in(out);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "old\n");
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"out.csv"});
}

// Output beyond the file-size limit (ulimit -f) is a failure said as such, not a death by
// SIGXFSZ beside a partial temporary.
TEST(Signals, TheFileSizeLimitIsAFailureThatLeavesNothing) {
    ruvel::test::ScratchFolder folder("signals");
    std::string rows = "id,name\n";
    for (int i = 0; i < 20000; ++i) rows += std::to_string(i) + ",name " + std::to_string(i) + "\n";
    const auto input = folder.write("in.csv", rows);
    const auto out = folder.write("out.csv", "old\n");
    Command command({"export", input.string(), "-o", out.string()}, false, 65536);
    const auto ending = command.end();
    ASSERT_TRUE(ending);
    EXPECT_FALSE(ending->signal) << "ended by signal " << *ending->signal;
    EXPECT_EQ(ending->status, 1);
    EXPECT_NE(ending->errors.find("larger than the largest file"), std::string::npos) << ending->errors;
    EXPECT_EQ(fs::file_size(out), 4u);
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"in.csv", "out.csv"}));
}

TEST(Signals, AnEmptyOutputNameIsBadUsage) {
    ruvel::test::ScratchFolder folder("signals");
    const auto input = folder.write("in.csv", "id,name\n1,Ada\n");
    for (const char* verb : {"export", "sort", "search"}) {
        SCOPED_TRACE(verb);
        std::vector<std::string> arguments{verb, input.string()};
        if (arguments[0] == "sort") arguments.push_back("id");
        if (arguments[0] == "search") arguments.push_back("Ada");
        arguments.insert(arguments.end(), {"-o", ""});
        Command command(arguments);
        const auto ending = command.end();
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->status, 2);
        EXPECT_NE(ending->errors.find("not an empty text"), std::string::npos) << ending->errors;
    }
}

}  // namespace
