// The commands that write rows (`ruvel export`, `sort`, `search`) as a user runs them: on the
// bundled samples, into files, into pipes, and stopped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "test_bytes.hpp"
#include "ruvel/export.hpp"
#include "ruvel/table.hpp"
#include "ruvel/text_encoding.hpp"
#include "program_runner.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

std::string sample(const std::string& name) { return std::string(RUVEL_SOURCE_DIR) + "/examples/" + name; }

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder for one test, removed with everything in it at the end.
struct Scratch : ruvel::test::ScratchFolder {
    Scratch() : ruvel::test::ScratchFolder("export-command") {}
    const fs::path& folder = path();
    fs::path put(const std::string& name, const std::string& text) const { return write(name, text); }
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `ruvel ARGUMENTS` through bash with standard output and standard error kept apart.
// `pipeTo`, when given, is a command standard output is piped into.
Outcome ruvelWith(const Scratch&, const std::string& arguments, const std::string& pipeTo = "") {
    std::string command = std::string(RUVEL_COMMAND) + " " + arguments;
    if (!pipeTo.empty()) command += " | " + pipeTo + "; exit ${PIPESTATUS[0]}";
    const auto ran = ruvel::test::runProgram({"/bin/bash", "-c", command}, ruvel::test::ProgramOptions::withEnvironment({"LC_ALL=C"}));
    return {ran.signal ? -1 : ran.status, ran.output, ran.errors};
}

Outcome exportWith(const Scratch& scratch, const std::string& arguments, const std::string& pipeTo = "") {
    return ruvelWith(scratch, "export " + arguments, pipeTo);
}

struct WriteCase {
    std::string arguments;  // IN and OUT stand for the input file and the output file
    std::string file;       // the output file's name
    std::string expected;   // what it holds afterwards
};

// Runs `ruvel ARGUMENTS` for each case and checks what OUT holds, and that nothing went to
// standard output.
void expectWrites(const Scratch& scratch, const fs::path& input, std::span<const WriteCase> cases) {
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        arguments.replace(arguments.find("IN"), 2, input.string());
        arguments.replace(arguments.find("OUT"), 3, (scratch.folder / c.file).string());
        const auto result = ruvelWith(scratch, arguments);
        EXPECT_EQ(result.status, 0) << c.arguments << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.arguments;
        EXPECT_EQ(contents(scratch.folder / c.file), c.expected) << c.arguments;
        fs::remove(scratch.folder / c.file);
    }
}

TEST(ExportCommand, ConvertsDialectAndEncodingToUTF8CommasAndLineFeeds) {
    Scratch scratch;
    // The Windows-1252 semicolon file with CRLF: its fields hold no comma or quote, so the CSV is
    // the decoded text with commas and line feeds.
    const auto original = contents(sample("clients-fr.csv"));
    std::string expected = ruvel::decode(
        ruvel::CSVEncoding::windows1252,
        ruvel::test::bytesOf(original));
    std::erase(expected, '\r');
    std::replace(expected.begin(), expected.end(), ';', ',');
    const auto result = exportWith(scratch, sample("clients-fr.csv"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");

    // CSV to TSV and back gives the same CSV, quoted fields with line breaks included.
    const auto csv = exportWith(scratch, sample("orders.csv")).out;
    exportWith(scratch, sample("orders.csv") + " -o " + (scratch.folder / "orders.tsv").string());
    EXPECT_EQ(exportWith(scratch, (scratch.folder / "orders.tsv").string() + " --format csv").out, csv);
    EXPECT_NE(csv.find("\"Two lines:\nleave at reception\""), std::string::npos);
}

TEST(ExportCommand, JSONParsesWithTheRightNumbersNullsAndStrings) {
    Scratch scratch;
    const auto input = scratch.put("scores.csv",
                                   "id,score,ok,name\n1,2.5,true,Ann\n2,,,\n3,-1e3,false,\"Bob \"\"B\"\"\"\n"
                                   "4,\"1,000\",false,\"two\nlines\"\n");
    const auto result = exportWith(scratch, input.string() + " -o " + (scratch.folder / "out.json").string());
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(contents(scratch.folder / "out.json"));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0], nlohmann::json::parse(R"({"id": 1, "score": 2.5, "ok": true, "name": "Ann"})"));
    EXPECT_EQ(json[1], nlohmann::json::parse(R"({"id": 2, "score": null, "ok": null, "name": ""})"));
    EXPECT_EQ(json[2], nlohmann::json::parse(R"({"id": 3, "score": -1000.0, "ok": false, "name": "Bob \"B\""})"));
    // A number column's value that JSON cannot hold as a number stays a string.
    EXPECT_EQ(json[3], nlohmann::json::parse(R"({"id": 4, "score": "1,000", "ok": false, "name": "two\nlines"})"));

    // The bundled samples, UTF-16 included, all give JSON of one object per row.
    for (const auto& [file, rows, key] : {std::tuple{"orders.csv", 42u, "order_id"},
                                          std::tuple{"clients-fr.csv", 12u, "Salaire (€)"},
                                          std::tuple{"inventory-utf16.tsv", 12u, "quantity"}}) {
        const auto exported = exportWith(scratch, sample(file) + " --format json");
        ASSERT_EQ(exported.status, 0) << exported.err;
        const auto parsed = nlohmann::json::parse(exported.out);
        EXPECT_EQ(parsed.size(), rows) << file;
        EXPECT_TRUE(parsed[0][key].is_number()) << file << ": " << parsed[0].dump();
    }
}

// An export large enough to be formatted on two threads writes exactly the writer's text for the
// rows' fields in order, in every format.
TEST(ExportCommand, ALargeExportIsTheWritersTextForEveryRowInOrder) {
    Scratch scratch;
    const std::vector<std::string> notes{"plain", "\"with, comma\"", "\"said \"\"hi\"\"\"", "\"two\nlines\"", "",
                                         "tab\there", "caf\u00e9", "back\\slash|bar", "\"\r\n\"", "\x01"};
    std::string text = "id,note\n";
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "," + notes[std::size_t(i) % notes.size()] + "\n";
    const auto input = scratch.put("big.csv", text);

    const auto table = ruvel::CSVTable::make(ruvel::CSVSource::open(input));
    ASSERT_TRUE(table->buildIndex());
    const ruvel::DataRows data(table, true);
    std::vector<std::vector<std::string>> rows;
    for (std::int64_t r = 0; r < data.count(); ++r) rows.push_back(data.fields(r));
    ASSERT_EQ(rows.size(), 20000u);
    const std::vector<ruvel::ColumnKind> kinds{{ruvel::ColumnType::number, ruvel::DateOrder::monthFirst},
                                               ruvel::ColumnKind::text};
    for (const auto format : ruvel::allCases<ruvel::ExportFormat>()) {
        const auto exported = exportWith(scratch, input.string() + " --format " + std::string(ruvel::rawValue(format)));
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_TRUE(exported.out == ruvel::TableWriter::string(format, {"id", "note"}, kinds, rows, true))
            << ruvel::rawValue(format);
    }
}

TEST(ExportCommand, FormatComesFromTheOptionElseTheExtensionElseCSV) {
    Scratch scratch;
    const auto input = scratch.put("in.csv", "a,b\n1,x y\n");
    const WriteCase cases[] = {
        {"export IN -o OUT", "out.md", "| a | b |\n| ---: | --- |\n| 1 | x y |\n"},
        {"export IN -o OUT", "out.TSV", "a\tb\n1\tx y\n"},
        {"export IN -o OUT", "out.json", "[\n  {\"a\": 1, \"b\": \"x y\"}\n]\n"},
        {"export IN -o OUT", "out.markdown", "| a | b |\n| ---: | --- |\n| 1 | x y |\n"},
        {"export IN -o OUT", "out", "a,b\n1,x y\n"},
        {"export IN --format csv -o OUT", "out.txt", "a,b\n1,x y\n"},
        {"export IN --format tsv -o OUT", "out.csv", "a\tb\n1\tx y\n"},
        {"export IN --no-header-line -o OUT", "out.csv", "1,x y\n"},
    };
    expectWrites(scratch, input, cases);
    EXPECT_EQ(exportWith(scratch, input.string() + " --format md").status, 2);
}

TEST(ExportCommand, AReaderThatStopsEarlyEndsTheCommandQuietly) {
    Scratch scratch;
    std::string text = "id,name\n";
    for (int i = 0; i < 200000; ++i) text += std::to_string(i) + ",name number " + std::to_string(i) + "\n";
    const auto input = scratch.put("big.csv", text);
    const auto result = exportWith(scratch, input.string(), "head -n 2");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "id,name\n0,name number 0\n");
    EXPECT_EQ(result.err, "");
}

TEST(ExportCommand, AFileThatCannotBeWrittenIsNamedAndNothingIsLeft) {
    Scratch scratch;
    const auto input = scratch.put("in.csv", "a,b\n1,2\n");
    const auto result = exportWith(scratch, input.string() + " -o " + (scratch.folder / "no" / "out.csv").string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("out.csv"), std::string::npos) << result.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.folder), fs::directory_iterator()), 1);
}

TEST(ExportCommand, CtrlCStopsTheExportWithStatus130) {
    Scratch scratch;
    std::string text = "id,name\n";
    for (int i = 0; i < 1000000; ++i) text += std::to_string(i) + ",name number " + std::to_string(i) + "\n";
    const auto input = scratch.put("big.csv", text);

    // Standard output is a pipe read by no one at first: once rows arrive, the command is
    // streaming (Ctrl-C is taken as cancellation by then) and soon waits for the reader. The rows
    // are many, so that the command is still writing them when the thread that takes Ctrl-C
    // runs, even on a machine so loaded that it runs late.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(RUVEL_COMMAND, RUVEL_COMMAND, "export", input.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGINT);
    std::size_t received = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received += std::size_t(n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Taken only after every row was written, Ctrl-C ends the program as it ends any other.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && received >= text.size()) {
        GTEST_SKIP() << "the machine ran the command to its end before it took Ctrl-C";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_LT(received, text.size());
}

// sort and search write where and as export does (-o through the same replacement in one step,
// the format from --format or the extension, --no-header-line); export takes their selection.
TEST(RowCommands, SortSearchAndExportShareTheirOutputAndSelection) {
    Scratch scratch;
    const auto input = scratch.put("in.csv", "id,amount,note\n1,30,\"a, b\"\n2,4,\"\"\n3,,x\n4,100,b\n");
    const WriteCase cases[] = {
        // A comma-separated UTF-8 file's records are copied as they are, missing values last.
        {"sort IN amount -o OUT", "out.csv", "id,amount,note\n2,4,\"\"\n1,30,\"a, b\"\n4,100,b\n3,,x\n"},
        {"sort IN amount --descending --no-header-line -o OUT", "sorted.tsv", "4\t100\tb\n1\t30\ta, b\n2\t4\t\n3\t\tx\n"},
        {"search IN B -o OUT", "found.json",
         "[\n  {\"id\": 1, \"amount\": 30, \"note\": \"a, b\"},\n  {\"id\": 4, \"amount\": 100, \"note\": \"b\"}\n]\n"},
        {"search IN 4 --column amount --format markdown -o OUT", "found.txt",
         "| id | amount | note |\n| ---: | ---: | --- |\n| 2 | 4 |  |\n"},
        // Export rewrites every row; its search runs over the sorted order.
        {"export IN --sort amount --descending --search b -o OUT", "both.csv", "id,amount,note\n4,100,b\n1,30,\"a, b\"\n"},
        {"export IN --search 3 --column 1 --sort 2 -o OUT", "one.csv", "id,amount,note\n3,,x\n"},
        {"export IN --sort note --kind number -o OUT", "kind.csv", "id,amount,note\n1,30,\"a, b\"\n2,4,\n3,,x\n4,100,b\n"},
    };
    expectWrites(scratch, input, cases);
    // The selection's options need what they refine, and name columns the file has.
    for (const std::string arguments : {"export IN --descending", "export IN --column 1", "export IN --search x --column 9",
                                        "stats IN --kind text", "sort IN 1 --format xml", "export IN --sort 1 --kind money"}) {
        const auto result = ruvelWith(scratch, std::string(arguments).replace(arguments.find("IN"), 2, input.string()));
        EXPECT_EQ(result.status, 2) << arguments << ": " << result.err;
        EXPECT_NE(result.err, "") << arguments;
    }
}

// What a stop signal leaves of `ruvel COMMAND ... -o OUT` caught while OUT's replacement is being
// written: OUT with its old bytes and nothing beside it, whether the command cleans up itself
// (Ctrl-C: status 130) or is ended by the signal (SIGTERM).
// Whether the process has a file open in `folder` (the temporary beside OUT, which has no name
// there): the writing has begun. Waits up to a minute, or until the process ends.
bool writesInto(pid_t process, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    const fs::path descriptors = "/proc/" + std::to_string(process) + "/fd";
    for (int wait = 0; wait < 60000; ++wait) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(descriptors, error)) {
            const auto target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(prefix, 0) == 0) return true;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(RowCommands, AStopSignalWhileWritingLeavesTheOutputAsItWas) {
    Scratch scratch;
    fs::create_directories(scratch.folder / "in");
    std::string text = "id,name,amount\n";
    for (int i = 0; i < 400000; ++i)
        text += std::to_string(i) + ",\"name, number " + std::to_string(i * 7 % 1000) + "\"," + std::to_string(i % 977) + "\n";
    const auto input = scratch.put("in/big.csv", text);
    const auto folder = scratch.folder / "out";
    const auto out = folder / "old.csv";

    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"export", input.string(), "--format", "json"},
                                                      std::vector<std::string>{"sort", input.string(), "amount"}}) {
        // SIGKILL included: a temporary with no name leaves nothing even then.
        for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
            const auto what = arguments[0] + " with signal " + std::to_string(signal);
            fs::create_directories(folder);
            std::ofstream(out) << "old\n";
            // Up to three tries, in case the command finishes before the signal reaches it.
            int status = 0;
            for (int attempt = 0; attempt < 3; ++attempt) {
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    const int devNull = ::open("/dev/null", O_WRONLY);
                    ::dup2(devNull, STDOUT_FILENO);
                    ::dup2(devNull, STDERR_FILENO);
                    std::vector<const char*> argv{RUVEL_COMMAND};
                    for (const auto& argument : arguments) argv.push_back(argument.c_str());
                    for (const char* argument : {"-o", out.c_str(), static_cast<const char*>(nullptr)}) argv.push_back(argument);
                    ::execv(RUVEL_COMMAND, const_cast<char* const*>(argv.data()));
                    ::_exit(127);
                }
                ASSERT_TRUE(writesInto(child, folder)) << what;
                ::kill(child, signal);
                ::waitpid(child, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
                std::ofstream(out) << "old\n";
            }
            if (signal == SIGINT) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << what << ": " << status;
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": " << status;
            }
            EXPECT_EQ(contents(out), "old\n") << what;
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"old.csv"}) << what;
        }
    }
}

}  // namespace
