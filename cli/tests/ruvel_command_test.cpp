// Runs the built `ruvel` command on the bundled samples and on broken input, as a user would.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruvel/platform/unicode.hpp"

namespace {

struct Run {
    int status = -1;
    std::string out;
    std::vector<std::string> lines;
};

Run run(const std::string& arguments) {
    Run result;
    const std::string command = std::string("LC_ALL=C NO_COLOR=1 ") + RUVEL_COMMAND + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    return result;
}

std::string sample(const std::string& name) { return std::string(RUVEL_SOURCE_DIR) + "/examples/" + name; }

// The display column at which `needle` ends in `line` (its first occurrence).
std::size_t endColumn(const std::string& line, const std::string& needle) {
    const auto at = line.find(needle);
    if (at == std::string::npos) return 0;
    return ruvel::unicode::displayWidth(std::string_view(line).substr(0, at + needle.size()));
}

struct SampleCase {
    const char* file;
    const char* summary;
    const char* detail;
    const char* numberColumn;  // a column every shown value of which is a number
    const char* firstValue;    // its value in the first row
};

class PreviewOfSample : public testing::TestWithParam<SampleCase> {};

TEST_P(PreviewOfSample, PrintsSummaryDetailAndRightAlignedNumbers) {
    const auto& sampleCase = GetParam();
    const auto result = run("preview " + sample(sampleCase.file));
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_GE(result.lines.size(), 4u);
    const auto& header = result.lines[0];
    EXPECT_NE(header.find(sampleCase.numberColumn), std::string::npos) << header;
    // Not a terminal: every row is printed, then the summary and the detail line.
    EXPECT_EQ(result.lines[result.lines.size() - 2], sampleCase.summary);
    EXPECT_EQ(result.lines.back(), sampleCase.detail);

    // The number column's values end where its name ends.
    const auto headerEnd = endColumn(header, sampleCase.numberColumn);
    const auto& firstRow = result.lines[2];
    EXPECT_EQ(firstRow.substr(firstRow.find_first_not_of(' '), 2), "1 ") << "rows are numbered from 1: " << firstRow;
    const auto column = endColumn(firstRow, std::string(" ") + sampleCase.firstValue + " ");
    EXPECT_EQ(column - 1, headerEnd) << header << '\n' << firstRow;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, PreviewOfSample,
    testing::Values(
        SampleCase{"orders.csv", "42 rows", "6 columns · Comma-separated · UTF-8 · 3.0 kB", "order_id", "10001"},
        SampleCase{"clients-fr.csv", "12 rows", "6 columns · Semicolon-separated · Western (Windows 1252) · 553 bytes",
                   "Salaire (€)", "30000"},
        SampleCase{"inventory-utf16.tsv", "12 rows", "6 columns · Tab-separated · UTF-16 (Little Endian) · 1.3 kB",
                   "quantity", "0"}));

TEST(PreviewCommand, HonoursRowsAndColumns) {
    const auto result = run("preview --rows 3 --columns 2 " + sample("orders.csv"));
    ASSERT_EQ(result.status, 0) << result.out;
    // Header, rule, three rows, summary, detail, and the two notes on what was left out.
    ASSERT_EQ(result.lines.size(), 9u) << result.out;
    EXPECT_EQ(result.lines[0].find("customer"), std::string::npos);
    EXPECT_NE(result.lines[4].find("10003"), std::string::npos);
    EXPECT_NE(result.lines[8].find("4 columns not shown"), std::string::npos);
}

TEST(PreviewCommand, AnEmptyFileIsOnlySummarised) {
    const auto file = std::filesystem::temp_directory_path() / "ruvel-command-test-empty.csv";
    std::ofstream{file};
    const auto result = run("preview " + file.string());
    std::filesystem::remove(file);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.lines, (std::vector<std::string>{"No rows", "0 columns · Comma-separated · UTF-8 · 0 bytes"}));
}

TEST(InfoCommand, ReportsWhatOpeningFound) {
    const auto result = run("info --json " + sample("inventory-utf16.tsv"));
    ASSERT_EQ(result.status, 0) << result.out;
    for (const char* expected : {"\"encoding\": \"utf16LittleEndian\"", "\"hasBOM\": true", "\"delimiter\": \"\\t\"",
                                 "\"lineEnding\": \"lf\"", "\"looksLikeHeader\": true", "\"recordCount\": 13",
                                 "\"columnCount\": 6", "\"last counted\""}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << " in " << result.out;
    }
    const auto text = run("info --delimiter , --encoding isoLatin1 " + sample("clients-fr.csv"));
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("Western (ISO Latin 1) (as asked)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Comma (as asked)"), std::string::npos) << text.out;
}

// Every command that takes a file reads the same text from standard input for "-".
TEST(Commands, ReadStandardInputForADash) {
    for (const std::string command : {"info --json", "preview", "preview --rows 3 --columns 2"}) {
        for (const char* name : {"orders.csv", "clients-fr.csv", "inventory-utf16.tsv"}) {
            const auto fromFile = run(command + " " + sample(name));
            const auto fromInput = run(command + " - < " + sample(name));
            ASSERT_EQ(fromFile.status, 0) << command << ' ' << name << '\n' << fromFile.out;
            EXPECT_EQ(fromInput.status, 0) << command << ' ' << name;
            EXPECT_EQ(fromInput.out, fromFile.out) << command << ' ' << name;
        }
    }
    // Binary input is refused as a file would be, and an empty pipe is an empty text.
    EXPECT_EQ(run("preview - < " + std::string(RUVEL_COMMAND)).status, 1);
    EXPECT_EQ(run("preview - < /dev/null").lines.front(), "No rows");
}

// Standard input has no name whose extension could hint at the delimiter: --delimiter decides.
TEST(Commands, StandardInputTakesTheDelimiterFromTheOption) {
    const auto file = std::filesystem::temp_directory_path() / "ruvel-command-test-mixed.tsv";
    std::ofstream(file) << "a,b\tc,d\n1,2\t3,4\n";
    const auto sniffed = run("info --json - < " + file.string());
    const auto asked = run("info --json --delimiter tab - < " + file.string());
    std::filesystem::remove(file);
    EXPECT_NE(sniffed.out.find("\"columnCount\": 3"), std::string::npos) << sniffed.out;
    EXPECT_NE(asked.out.find("\"columnCount\": 2"), std::string::npos) << asked.out;
}

TEST(Commands, FailClearlyOnBadInputAndUsage) {
    const auto dir = std::filesystem::temp_directory_path() / "ruvel-command-test";
    std::filesystem::create_directories(dir);
    const auto binary = dir / "picture.csv";
    {
        std::ofstream out(binary, std::ios::binary);
        out.write("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    }
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"preview " + binary.string(), 1, "This file doesn’t look like text."},
        {"info " + (dir / "missing.csv").string(), 1, "missing.csv"},
        {"preview " + dir.string(), 1, "folder"},
        {"info --encoding latin9 " + binary.string(), 2, "--encoding takes one of"},
        {"preview --rows many " + binary.string(), 2, "--rows"},
        {"frobnicate", 2, "frobnicate"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << '\n' << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.arguments << '\n' << result.out;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
