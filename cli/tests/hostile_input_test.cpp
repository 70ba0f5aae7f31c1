// The command on inputs shaped to hurt: rows wider than a table's columns, special files that
// have no size, records of millions of fields, and names that a terminal would obey.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ruvel/table.hpp"
#include "sanitizer.hpp"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Scratch {
    fs::path folder = fs::temp_directory_path() / ("ruvel-hostile-" + std::to_string(std::random_device{}()));
    Scratch() { fs::create_directories(folder); }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path put(const std::string& name, const std::string& text) const {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `COMMAND` in bash, where RUVEL stands for the command, with standard output and standard
// error kept apart.
Outcome run(const Scratch& scratch, const std::string& command) {
    const auto out = scratch.folder / ".stdout", err = scratch.folder / ".stderr";
    const auto script = scratch.folder / ".script";
    std::ofstream(script) << "RUVEL='" << RUVEL_COMMAND << "'\n"
                          << "( " << command << " ) >'" << out.string() << "' 2>'" << err.string() << "'\n";
    const int status = std::system(("LC_ALL=C bash '" + script.string() + "'").c_str());
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err)};
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator && separator != '\n') parts.emplace_back();
    return parts;
}

std::vector<std::vector<std::string>> table(const std::string& text, char separator) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : split(text, '\n')) {
        if (!line.empty()) rows.push_back(split(line, separator));
    }
    return rows;
}

// MARK: Every field

constexpr int wideColumns = 3000;
static_assert(wideColumns > ruvel::CSVTable::maxColumns);

// A header c1..c3000 and four rows; the last column holds numbers out of order, and the row with
// 40 holds "ken" in column 2999.
std::string wideFile() {
    std::string text;
    for (int c = 1; c <= wideColumns; ++c) text += (c > 1 ? ",c" : "c") + std::to_string(c);
    text += '\n';
    for (const int value : {30, 10, 40, 20}) {
        for (int c = 1; c < wideColumns - 1; ++c) text += "r" + std::to_string(value) + "x" + std::to_string(c) + ",";
        text += value == 40 ? "ken," : "-,";
        text += std::to_string(value) + "\n";
    }
    return text;
}

// Every verb that reads whole rows sees all 3,000 fields of every row and all 3,000 names, where a
// table shows 2,048 columns.
TEST(EveryField, ThreeThousandColumnsThroughEveryVerb) {
    Scratch scratch;
    const std::string text = wideFile();
    const auto in = scratch.put("wide.csv", text).string();
    const auto original = table(text, ',');

    struct Case {
        std::string command;
        char separator;  // 0: not a delimited table
        std::vector<int> rowOrder;  // the input's data rows, as they should come out
    };
    const std::vector<Case> cases = {
        {"$RUVEL export '" + in + "'", ',', {1, 2, 3, 4}},
        {"$RUVEL export '" + in + "' --format tsv", '\t', {1, 2, 3, 4}},
        {"$RUVEL export '" + in + "' --sort c3000", ',', {2, 4, 1, 3}},
        {"$RUVEL sort '" + in + "' c3000 --descending", ',', {3, 1, 4, 2}},
        {"$RUVEL sort '" + in + "' 3000 --format tsv", '\t', {2, 4, 1, 3}},
        {"$RUVEL search '" + in + "' ken", ',', {3}},
        {"$RUVEL search '" + in + "' ken --column c2999", ',', {3}},
        {"$RUVEL export '" + in + "' --search ken --column 2999 --format tsv", '\t', {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto outcome = run(scratch, c.command);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto rows = table(outcome.out, c.separator);
        ASSERT_EQ(rows.size(), c.rowOrder.size() + 1);
        EXPECT_EQ(rows[0], original[0]);
        for (std::size_t r = 0; r < c.rowOrder.size(); ++r) EXPECT_EQ(rows[r + 1], original[c.rowOrder[r]]);
    }

    // Written to a file and back: the same bytes.
    const auto out = scratch.folder / "out.csv";
    ASSERT_EQ(run(scratch, "$RUVEL export '" + in + "' -o '" + out.string() + "'").status, 0);
    EXPECT_EQ(contents(out), text);

    // JSON: every key of every row, the last column's numbers bare.
    const auto json = nlohmann::json::parse(run(scratch, "$RUVEL export '" + in + "' --format json").out);
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0].size(), std::size_t(wideColumns));
    EXPECT_EQ(json[2]["c2999"], "ken");
    EXPECT_EQ(json[2]["c3000"], 40);

    // Counting, statistics and info name the last column.
    EXPECT_EQ(run(scratch, "$RUVEL search '" + in + "' ken --column c2999 --count").out, "1\n");
    EXPECT_EQ(run(scratch, "$RUVEL search '" + in + "' 40 --column 3000 --count").out, "1\n");
    const auto stats = nlohmann::json::parse(run(scratch, "$RUVEL stats '" + in + "' --columns c3000 --json").out);
    EXPECT_EQ(stats["position"], wideColumns);
    EXPECT_EQ(stats["numeric"]["max"], 40.0);
    const auto everyColumn = run(scratch, "$RUVEL stats '" + in + "' --json");
    EXPECT_EQ(split(everyColumn.out, '\n').size(), std::size_t(wideColumns));
    const auto info = nlohmann::json::parse(run(scratch, "$RUVEL info --json '" + in + "'").out);
    EXPECT_EQ(info["columnCount"], wideColumns);
    EXPECT_EQ(info["tableColumnCount"], ruvel::CSVTable::maxColumns);
    EXPECT_EQ(info["columnNames"].size(), std::size_t(wideColumns));
    EXPECT_EQ(info["columnNames"].back(), "c3000");
    EXPECT_NE(run(scratch, "$RUVEL info '" + in + "'").out.find(
                  "Columns:         3,000 (rows are wider than the 2,048 columns a table shows"),
              std::string::npos);
}

// A row wider than the header: the columns past the header's names are named as the table names
// them, in every format, and no field is dropped.
TEST(EveryField, ColumnsPastTheHeaderAreNamed) {
    Scratch scratch;
    std::string text = "a,b\n1,2\n";
    for (int c = 1; c <= wideColumns; ++c) text += (c > 1 ? "," : "") + std::to_string(c);
    text += "\n";
    const auto in = scratch.put("ragged.csv", text).string();
    const auto csv = table(run(scratch, "$RUVEL export '" + in + "'").out, ',');
    ASSERT_EQ(csv.size(), 3u);
    ASSERT_EQ(csv[0].size(), std::size_t(wideColumns));
    EXPECT_EQ(csv[0][2], "Column 3");
    EXPECT_EQ(csv[0].back(), "Column 3000");
    EXPECT_EQ(csv[1].size(), std::size_t(wideColumns));
    EXPECT_EQ(csv[2].back(), "3000");
    const auto json = nlohmann::json::parse(run(scratch, "$RUVEL export '" + in + "' --format json").out);
    EXPECT_EQ(json[1]["Column 3000"], 3000);
    const auto markdown = split(run(scratch, "$RUVEL export '" + in + "' --format markdown").out, '\n');
    ASSERT_EQ(markdown.size(), 4u);
    EXPECT_TRUE(markdown[0].ends_with("| Column 3000 |"));
    EXPECT_TRUE(markdown[3].ends_with("| 3000 |"));
}

// MARK: Special files

std::string sample(const std::string& name) { return std::string(RUVEL_SOURCE_DIR) + "/examples/" + name; }

// A named pipe, a shell's <(...), /dev/stdin on a pipe and a /proc file are read to their end as
// standard input is, not taken at their size (none, or 0) as an empty file.
TEST(SpecialFiles, PipesAndProcFilesAreReadToTheirEnd) {
    Scratch scratch;
    const auto orders = sample("orders.csv");
    const auto fifo = scratch.folder / "orders.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string expected = run(scratch, "$RUVEL search '" + orders + "' ken --count").out;
    ASSERT_NE(expected, "0\n");
    const std::vector<std::string> commands = {
        // The writer comes after the reader opened the pipe, and again before it.
        "(sleep 0.3; cat '" + orders + "' > '" + fifo.string() + "') & $RUVEL search '" + fifo.string() +
            "' ken --count; wait",
        "cat '" + orders + "' > '" + fifo.string() + "' & sleep 0.3; $RUVEL search '" + fifo.string() +
            "' ken --count; wait",
        "$RUVEL search <(cat '" + orders + "') ken --count",
        "cat '" + orders + "' | $RUVEL search /dev/stdin ken --count",
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        const auto outcome = run(scratch, command);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected);
    }
    // Exported from a pipe: the same rows as from the file.
    EXPECT_EQ(run(scratch, "$RUVEL export <(cat '" + orders + "') --format json").out,
              run(scratch, "$RUVEL export '" + orders + "' --format json").out);
    const auto proc = nlohmann::json::parse(run(scratch, "$RUVEL info --json /proc/self/mountinfo").out);
    EXPECT_GT(proc["recordCount"], 0);
    // A truly empty file is still an empty file.
    const auto empty = scratch.put("empty.csv", "");
    EXPECT_EQ(nlohmann::json::parse(run(scratch, "$RUVEL info --json '" + empty.string() + "'").out)["recordCount"], 0);
    // A pipe nobody writes to is waited for until Ctrl-C, which stops the command.
    const auto waited = run(scratch, "timeout --preserve-status -k 10 -s INT 0.5 $RUVEL info '" + fifo.string() + "'");
    EXPECT_EQ(waited.status, 130) << waited.err;
    EXPECT_NE(waited.err.find("cancelled"), std::string::npos) << waited.err;
}

// MARK: Memory

using ruvel::test::underSanitizer;

// Runs COMMAND with the data segment (heap and private anonymous mappings, not the file's own
// mapped pages) held to `kib` KiB: what a program keeps per row or per field shows as a failure.
Outcome runWithin(const Scratch& scratch, long kib, const std::string& command) {
    return run(scratch, "ulimit -d " + std::to_string(kib) + "; " + command);
}

// Counting keeps no position per matching row: 8 million matching rows (32 MiB of positions kept)
// are counted within 16 MiB.
TEST(FlatMemory, SearchCountKeepsNothingPerMatchingRow) {
    if (underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory counts in the bound";
    Scratch scratch;
    const auto file = scratch.folder / "ken.csv";
    {
        std::ofstream out(file, std::ios::binary);
        out << "name\n";
        const std::string block = [] {
            std::string text;
            for (int i = 0; i < 65536; ++i) text += "ken\n";
            return text;
        }();
        for (int i = 0; i < 8000000 / 65536 + 1; ++i) out << block;
    }
    const std::string rows = std::to_string((8000000 / 65536 + 1) * 65536);
    const auto outcome = runWithin(scratch, 16384, "$RUVEL search '" + file.string() + "' ken --count");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, rows + "\n");
    EXPECT_EQ(runWithin(scratch, 16384, "$RUVEL search '" + file.string() + "' '' --count").out, rows + "\n");
}

// A failure of memory says what ran out and what to try, not the exception's name, and never
// ends the process with an uncaught exception (as a thread that cannot be made did).
TEST(FlatMemory, RunningOutOfMemoryIsSaidPlainly) {
    if (underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory counts in the bound";
    Scratch scratch;
    std::string text = "name\n";
    for (int i = 0; i < 5000000; ++i) text += "ken\n";  // mapped, not copied: its index runs out
    const auto file = scratch.put("many.csv", text);
    for (const long kib : {8192L, 12288L}) {
        const auto outcome = runWithin(scratch, kib, "$RUVEL sort '" + file.string() + "' name");
        EXPECT_EQ(outcome.status, 1) << kib;
        EXPECT_EQ(outcome.err.find("bad_alloc"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("ruvel: There wasn\u2019t enough memory to finish.\nClose other programs"),
                  std::string::npos)
            << outcome.err;
    }
}

// MARK: What a terminal would obey

// Bidirectional controls and zero-width characters, in a file's cells, names and name, are shown
// as their codes in tables and messages; JSON escapes them and C1 controls.
TEST(TerminalOutput, BidiAndZeroWidthCharactersAreShownAsSymbols) {
    Scratch scratch;
    const auto file = scratch.put("\u202Etxt.exe", "na\u200Bme,b\n\u202Egpj.exe,x\xC2\x9By\n");
    const auto preview = run(scratch, "$RUVEL preview --rows 5 '" + file.string() + "'");
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("na<U+200B>me"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("<U+202E>gpj.exe"), std::string::npos) << preview.out;
    EXPECT_EQ(preview.out.find("\u202E"), std::string::npos);
    EXPECT_EQ(preview.out.find("\xC2\x9B"), std::string::npos);
    const auto info = run(scratch, "$RUVEL info '" + file.string() + "'");
    EXPECT_NE(info.out.find("<U+202E>txt.exe"), std::string::npos) << info.out;
    const auto missing = run(scratch, "$RUVEL info '" + (scratch.folder / "\u202Egpj.csv").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("<U+202E>gpj.csv"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find("\u202E"), std::string::npos);
    const auto unknown = run(scratch, "$RUVEL sort '" + file.string() + "' $'\\u202e'x");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.find("\u202E"), std::string::npos) << unknown.err;

    // JSON: escaped, and the same text when read back.
    const auto stats = run(scratch, "$RUVEL stats --json --columns b '" + file.string() + "'");
    EXPECT_NE(stats.out.find("x\\u009by"), std::string::npos) << stats.out;
    EXPECT_EQ(nlohmann::json::parse(stats.out)["topValues"][0]["value"], "x\xC2\x9By");
    const auto json = run(scratch, "$RUVEL info --json '" + file.string() + "'").out;
    EXPECT_EQ(json.find("\u202E"), std::string::npos);
    EXPECT_EQ(json.find("\u200B"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(json)["columnNames"][0], "na\u200Bme");
}

// One record of 16.7 million empty fields (16 MiB of commas): what shows a file's first columns
// (info, the preview, the thumbnailer) keeps nothing per field beyond them, and an export keeps
// every field without a text or a kind per field; each within 48 MiB of data, the 16 MiB copy of
// the file included, where they took about 1 GiB.
TEST(FlatMemory, ARecordOfMillionsOfEmptyFieldsStaysSmall) {
    if (underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory counts in the bound";
    Scratch scratch;
    constexpr std::size_t commas = 16777215;
    const auto file = scratch.put("commas.csv", std::string(commas, ',') + "\n").string();
    constexpr long bound = 49152;
    const auto info = runWithin(scratch, bound, "$RUVEL info --json '" + file + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    const auto facts = nlohmann::json::parse(info.out);
    EXPECT_EQ(facts["columnCount"], commas + 1);
    EXPECT_EQ(facts["tableColumnCount"], ruvel::CSVTable::maxColumns);
    EXPECT_EQ(facts["columnNames"].size(), 65536u);
    EXPECT_EQ(facts["columnNamesAreComplete"], false);
    const auto preview = runWithin(scratch, bound, "$RUVEL preview --rows 3 --columns 5 '" + file + "'");
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_NE(preview.out.find("1 row\n200 columns"), std::string::npos) << preview.out;
    const auto thumbnail = runWithin(scratch, bound, std::string("'") + RUVEL_THUMBNAIL_PROGRAM + "' -s 128 '" + file +
                                                         "' '" + (scratch.folder / "t.png").string() + "'");
    EXPECT_EQ(thumbnail.status, 0) << thumbnail.err;
    EXPECT_TRUE(fs::exists(scratch.folder / "t.png"));
    // Every field comes out again: the same commas.
    const auto exported = runWithin(scratch, bound, "$RUVEL export '" + file + "' | cksum");
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, run(scratch, "cksum < '" + file + "'").out);
    EXPECT_TRUE(runWithin(scratch, bound, "$RUVEL export --format json '" + file + "' | tail -c 30")
                    .out.ends_with("\"Column 16777216\": \"\"}\n]\n"));
}

// `ruvel view` on a pseudo-terminal over such a record and a short row reads only the fields of
// the columns it lays out, as it shows the first rows, goes to the last column and back: its peak
// resident memory stays within a few times the file's size above its peak over two short rows,
// where it read every field of every row on screen in each draw (about 2.9 GB). The view runs
// several threads, whose reserved arenas and stacks a bound on the data segment would count by
// the processor count: the bound is on what is resident.
TEST(FlatMemory, TheTerminalViewReadsOnlyTheColumnsItLaysOut) {
    if (underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory counts in the peak";
    Scratch scratch;
    constexpr std::size_t commas = 16'700'000;
    const auto wide = scratch.put("commas.csv", "a" + std::string(commas, ',') + "\nb,c\n").string();
    const auto small = scratch.put("small.csv", "a,,,\nb,c\n").string();
    const auto peak = [&](const std::string& file, const std::string& last) {
        const auto outcome = run(scratch, std::string(RUVEL_SYSTEM_PYTHON) + " '" + RUVEL_VIEW_WIDE_ROW_SCRIPT + "' \"$RUVEL\" '" +
                                              file + "' '" + last + "'");
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        return std::atol(outcome.out.c_str());
    };
    const long narrow = peak(small, "Column 4");
    const long kib = peak(wide, "Column " + std::to_string(commas + 1));
    EXPECT_GT(narrow, 0);
    EXPECT_LT(kib - narrow, static_cast<long>(4 * commas / 1024)) << kib << " KiB against " << narrow << " KiB";
}

}  // namespace
