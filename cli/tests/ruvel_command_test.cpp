// Runs the built `ruvel` command on the bundled samples and on broken input, as a user would.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.hpp"
#include "ruvel/platform/unicode.hpp"
#include "scratch_folder.hpp"

namespace {

// Checks the command from the outside: a shell line is run, its exit status and merged output are
// captured, and the tests compare them with expected text. The helpers below build sample paths,
// measure display columns and pick record ids out of CSV output, and the tests combine them with
// files they generate in the temporary folder. Expected values are tied to the contents of the
// bundled samples, so editing a sample means updating the numbers here. Output is kept both whole,
// for searches and exact comparison, and split into lines, for checks by position.
struct Run {
    // Stays -1 unless the shell exited normally, so it cannot be mistaken for an exit status,
    // which runs from 0 to 255.
    int status = -1;
    // Standard output and standard error together, since the command is run with 2>&1; an exact
    // comparison therefore also fails on a stray warning.
    std::string out;
    std::vector<std::string> lines;
};

// Runs the command through the shell, after `setup` (shell commands ending in "; ", or variables).
Run run(const std::string& arguments, const std::string& setup = "") {
    Run result;
    const std::string command = setup + "LC_ALL=C NO_COLOR=1 " + RUVEL_COMMAND + " " + arguments + " 2>&1";
    const auto ran = ruvel::test::runProgram({"/bin/sh", "-c", command});
    result.out = ran.output;
    result.status = ran.signal ? -1 : ran.status;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    return result;
}

std::string sample(const std::string& name) { return std::string(RUVEL_SOURCE_DIR) + "/examples/" + name; }

// The display column at which `needle` ends in `line` (its first occurrence).
std::size_t endColumn(const std::string& line, const std::string& needle) {
    const auto at = line.find(needle);
    // 0 stands for "not found"; a needle that is found, not being empty, ends further right.
    if (at == std::string::npos) return 0;
    // Measures the text up to and including the needle in terminal columns rather than bytes.
    // "Salaire (€)" has more bytes than columns, so byte offsets in the header and in a row could
    // not be compared.
    return ruvel::unicode::displayWidth(std::string_view(line).substr(0, at + needle.size()));
}

// One sample and what its preview must show. The summary and the detail are compared as whole
// lines, the other two are looked up inside the header and the first row.
struct SampleCase {
    const char* file;
    const char* summary;
    const char* detail;
    const char* numberColumn;  // a column every shown value of which is a number
    const char* firstValue;    // its value in the first row
};

// Adds nothing to the fixture base; it exists to give the parameterized test a name and its
// SampleCase.
class PreviewOfSample : public testing::TestWithParam<SampleCase> {};

TEST_P(PreviewOfSample, PrintsSummaryDetailAndRightAlignedNumbers) {
    const auto& sampleCase = GetParam();
    const auto result = run("preview " + sample(sampleCase.file));
    ASSERT_EQ(result.status, 0) << result.out;
    // Guards the indexing below: lines[2] and lines[size() - 2] must exist.
    ASSERT_GE(result.lines.size(), 4u);
    const auto& header = result.lines[0];
    EXPECT_NE(header.find(sampleCase.numberColumn), std::string::npos) << header;
    // Not a terminal: every row is printed, then the summary and the detail line.
    EXPECT_EQ(result.lines[result.lines.size() - 2], sampleCase.summary);
    EXPECT_EQ(result.lines.back(), sampleCase.detail);

    // The number column's values end where its name ends.
    const auto headerEnd = endColumn(header, sampleCase.numberColumn);
    const auto& firstRow = result.lines[2];
    // Row numbers may be padded on the left, so the check starts at the first character that is
    // not a space; the space after the 1 rules out 10 or 12.
    EXPECT_EQ(firstRow.substr(firstRow.find_first_not_of(' '), 2), "1 ") << "rows are numbered from 1: " << firstRow;
    // The spaces around the value make it match a whole cell: a bare "0" would also match inside a
    // number such as 30000.
    const auto column = endColumn(firstRow, std::string(" ") + sampleCase.firstValue + " ");
    // The needle's closing space adds one column, which is taken off again. Were the value
    // missing, endColumn would give 0 and the unsigned subtraction would wrap to a huge number, so
    // the comparison still fails.
    EXPECT_EQ(column - 1, headerEnd) << header << '\n' << firstRow;
}

// Each sample brings a different delimiter and a different encoding. The detail lines include the
// file size, so even a small edit to a sample changes them.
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
    // The customer is the third column, the first one that --columns 2 leaves out.
    EXPECT_EQ(result.lines[0].find("customer"), std::string::npos);
    EXPECT_NE(result.lines[4].find("10003"), std::string::npos);
    // The file has 6 columns and 2 are shown, which leaves 4.
    EXPECT_NE(result.lines[8].find("4 columns not shown"), std::string::npos);
}

TEST(PreviewCommand, AnEmptyFileIsOnlySummarised) {
    const ruvel::test::ScratchFolder scratch("command-test");
    const auto file = scratch.write("empty.csv", "");
    const auto result = run("preview " + file.string());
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
    EXPECT_NE(text.out.find("Comma-separated (as asked)"), std::string::npos) << text.out;
    // The exact byte count is added only where the size was rounded.
    EXPECT_NE(text.out.find("Size:            553 bytes\n"), std::string::npos) << text.out;
    const auto larger = run("info " + sample("orders.csv"));
    EXPECT_NE(larger.out.find(" (3,000 bytes)\n"), std::string::npos) << larger.out;
}

// Every command that takes a file reads the same text from standard input for "-".
TEST(Commands, ReadStandardInputForADash) {
    // FILE stands where the file goes.
    for (const std::string command :
         {"info --json FILE", "preview FILE", "preview --rows 3 --columns 2 FILE", "export FILE --format json",
          "export FILE --sort 1 --descending --search e", "sort FILE 5", "search FILE E --column 2",
          "search --count FILE a", "stats FILE --json", "stats FILE --search a --sort 1"}) {
        const auto at = command.find("FILE");
        for (const char* name : {"orders.csv", "clients-fr.csv", "inventory-utf16.tsv"}) {
            // Works on a copy, because the same command text is filled in again for standard input
            // and for the next sample.
            const auto fromFile = run(std::string(command).replace(at, 4, sample(name)));
            const auto fromInput = run(std::string(command).replace(at, 4, "-") + " < " + sample(name));
            ASSERT_EQ(fromFile.status, 0) << command << ' ' << name << '\n' << fromFile.out;
            // Keeps the comparison below from passing on two empty outputs.
            EXPECT_FALSE(fromFile.out.empty()) << command << ' ' << name;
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
    const ruvel::test::ScratchFolder scratch("command-test");
    const auto file = scratch.write("mixed.tsv", "a,b\tc,d\n1,2\t3,4\n");
    const auto sniffed = run("info --json - < " + file.string());
    const auto asked = run("info --json --delimiter tab - < " + file.string());
    EXPECT_NE(sniffed.out.find("\"columnCount\": 3"), std::string::npos) << sniffed.out;
    EXPECT_NE(asked.out.find("\"columnCount\": 2"), std::string::npos) << asked.out;
}

TEST(Commands, FailClearlyOnBadInputAndUsage) {
    const ruvel::test::ScratchFolder scratch("command-test");
    const auto& dir = scratch.path();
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
}

// The order ids of the CSV lines that begin a record (some notes run over two lines).
std::vector<std::string> firstFields(const Run& result) {
    std::vector<std::string> ids;
    // Starts at 1 to skip the header line.
    for (std::size_t i = 1; i < result.lines.size(); ++i) {
        const auto id = result.lines[i].substr(0, result.lines[i].find(','));
        // Order ids are exactly five digits. The second line of a quoted note, such as "leave at
        // reception", fails this test and is not counted as a record.
        if (id.size() == 5 && id.find_first_not_of("0123456789") == std::string::npos) ids.push_back(id);
    }
    return ids;
}

TEST(SortCommand, OrdersByANameOrAPosition) {
    const auto byName = run("sort " + sample("orders.csv") + " amount");
    ASSERT_EQ(byName.status, 0) << byName.out;
    EXPECT_EQ(firstFields(byName).size(), 42u);
    EXPECT_EQ(byName.lines[0], "order_id,date,customer,amount,paid,notes");
    EXPECT_EQ(byName.lines[1].substr(0, 5), "10022") << "$171.25 is the smallest amount";
    // The amount is the fourth column, counted from 1; the position must give exactly the output
    // that the name gives.
    EXPECT_EQ(run("sort " + sample("orders.csv") + " 4").out, byName.out);
    EXPECT_EQ(run("sort " + sample("orders.csv") + " AMOUNT").out, byName.out);

    const auto descending = run("sort --descending " + sample("orders.csv") + " amount");
    ASSERT_EQ(descending.status, 0) << descending.out;
    EXPECT_EQ(descending.lines[1].substr(0, 5), "10029") << "$8,812.75 is the largest amount";

    // Sorted as text, the amounts are in another order.
    const auto asText = run("sort --kind text " + sample("orders.csv") + " amount");
    ASSERT_EQ(asText.status, 0) << asText.out;
    EXPECT_NE(asText.out, byName.out);

    // A Western single-byte file goes through the table writer, in UTF-8.
    const auto western = run("sort --format tsv " + sample("clients-fr.csv") + " \"Salaire (€)\" --descending");
    ASSERT_EQ(western.status, 0) << western.out;
    EXPECT_EQ(western.lines[0], "Nom\tPrénom\tVille\tNaissance\tSalaire (€)\tActif");
}

TEST(SearchCommand, FindsRowsCountsThemAndSaysWhatIsWrong) {
    const auto found = run("search " + sample("orders.csv") + " KEN");
    ASSERT_EQ(found.status, 0) << found.out;
    EXPECT_EQ(firstFields(found), (std::vector<std::string>{"10007", "10015", "10023", "10031", "10039"})) << found.out;
    EXPECT_EQ(run("search --count " + sample("orders.csv") + " KEN").out, "5\n");
    // The customer is column 3. The same 5 here and 0 in the notes show that these matches lie in
    // the customer column.
    EXPECT_EQ(run("search --count --column 3 " + sample("orders.csv") + " KEN").out, "5\n");
    EXPECT_EQ(run("search --count --column notes " + sample("orders.csv") + " KEN").out, "0\n");
    // The file stores Zürich in a single-byte encoding and the argument is upper case, so this
    // needs both decoding and case folding beyond ASCII.
    EXPECT_EQ(run("search --count " + sample("clients-fr.csv") + " ZÜRICH").out, "1\n");

    const auto none = run("search " + sample("orders.csv") + " nowhere-to-be-found");
    // Finding nothing is a successful search, unlike grep, which returns 1.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.lines, std::vector<std::string>{"order_id,date,customer,amount,paid,notes"});

    struct Case {
        std::string arguments;
        const char* message;
    };
    // The sample has 6 columns, so 7 and 9 lie past the end, and 0 is refused because positions
    // start at 1. The message begins with COLUMN or --column, depending on where the name was
    // given.
    const std::vector<Case> usage = {
        {"sort " + sample("orders.csv") + " price",
         "COLUMN \"price\" is not a column name or a position from 1 to 6; the columns are: order_id, date, "
         "customer, amount, paid, notes"},
        {"sort " + sample("orders.csv") + " 7", "is not a column name or a position from 1 to 6"},
        {"search --column 0 " + sample("orders.csv") + " x", "--column \"0\" is not a column"},
        {"search --count --column 9 " + sample("orders.csv") + " x",
         "--column \"9\" is not a column name or a position from 1 to 6"},
        {"sort --kind money " + sample("orders.csv") + " 1", "--kind takes text, number, date or boolean"},
        {"sort --date-order yearFirst " + sample("orders.csv") + " 1", "--date-order takes"},
        {"search --format xml " + sample("orders.csv") + " x", "--format: xml not in {csv,tsv,json,markdown}"},
    };
    for (const auto& c : usage) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments << '\n' << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.arguments << '\n' << result.out;
    }
}

// A generated file: numbers with blanks and words among them, and a text hidden in varying case,
// inside quotes, split by a closing quote and behind characters that fold to ASCII.
TEST(SortAndSearchCommands, AgreeWithTheGeneratedFile) {
    const ruvel::test::ScratchFolder scratch("command-test");
    const auto file = scratch / "generated.csv";
    int expectedMatches = 0;
    {
        std::ofstream out(file, std::ios::binary);
        out << "id,value,note\n";
        for (int i = 0; i < 3000; ++i) {
            const int value = (i * 7919) % 1000 - 500;
            out << i << ',' << (i % 97 == 0 ? std::string() : i % 101 == 0 ? "n/a" : std::to_string(value)) << ',';
            switch (i % 50) {
            case 0: out << "NeEdLe"; ++expectedMatches; break;
            case 1: out << "\"a, needle\""; ++expectedMatches; break;
            case 2: out << "\"nee\"dle"; ++expectedMatches; break;  // decodes to needle
            case 3: out << "need\u017Fle"; break;                     // long s: needsle
            case 4: out << "\u212Aneedle"; ++expectedMatches; break;  // Kelvin sign
            case 5: out << "nee,dle"; break;                          // two fields
            default: out << "plain";
            }
            out << (i % 3 == 0 ? "\r\n" : "\n");
        }
    }
    const auto count = run("search --count " + file.string() + " needle");
    EXPECT_EQ(count.out, std::to_string(expectedMatches) + "\n");
    // Counted without an index, listed through one: the same rows.
    EXPECT_EQ(run("search " + file.string() + " needle").lines.size(), 1u + expectedMatches);

    const auto sorted = run("sort " + file.string() + " value");
    ASSERT_EQ(sorted.status, 0) << sorted.out.substr(0, 300);
    ASSERT_EQ(sorted.lines.size(), 3001u);
    // Numbers ascending, then the missing ones (blank and n/a) in file order.
    long previous = -1000;
    bool missing = false;
    std::vector<int> missingIds;
    for (std::size_t i = 1; i < sorted.lines.size(); ++i) {
        const auto& line = sorted.lines[i];
        const auto comma = line.find(',');
        const auto text = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
        if (text.empty() || text == "n/a") {
            missing = true;
            missingIds.push_back(std::stoi(line.substr(0, comma)));
            continue;
        }
        ASSERT_FALSE(missing) << "a number after the missing values: " << line;
        ASSERT_LE(previous, std::stol(text)) << line;
        previous = std::stol(text);
    }
    EXPECT_TRUE(std::is_sorted(missingIds.begin(), missingIds.end()));
    EXPECT_EQ(missingIds.size(), 31u + 29u);
}

}  // namespace

TEST(Stats, SummarisesEveryColumnOfASampleAsText) {
    const auto result = run("stats " + sample("orders.csv"));
    ASSERT_EQ(result.status, 0) << result.out;
    const auto block = [&](const std::string& title) {
        const auto at = result.out.find(title + "\n");
        return at == std::string::npos ? std::string() : result.out.substr(at, result.out.find("\n\n", at) - at);
    };
    EXPECT_EQ(block("amount (Number, column 4)"),
              "amount (Number, column 4)\n  Rows        42\n  Empty       0\n  Distinct    42\n  Numbers     42\n"
              "  Min         171.25\n  Max         8812.75\n  Sum         188268\n  Mean        4482.57\n"
              "  Median      4492\n  Quartiles   2331.625 \u2013 6612.625\n  Top values\n"
              "    1  $1,047.25\n    1  $1,246.75\n    1  $1,405.75\n    1  $1,764.25\n    1  $1,923.25");
    EXPECT_NE(block("date (Date, column 2)").find("  Earliest    2026-01-05\n  Latest      2026-12-28"), std::string::npos);
    // Blank notes are empty values; a value with a line break shows on one line.
    EXPECT_NE(block("notes (Text, column 6)").find("  Empty       14\n  Distinct    4\n"), std::string::npos);
    EXPECT_NE(result.out.find("    7  Two lines:⏎leave at reception"), std::string::npos);
    EXPECT_NE(block("paid (Yes/No, column 5)").find("    32  true\n    10  false"), std::string::npos);
}

TEST(Stats, JsonHasOneObjectPerNamedColumnWithStableKeys) {
    const auto result = run("stats " + sample("clients-fr.csv") + " --json --columns 'salaire (€)' --columns 1 --columns Naissance");
    ASSERT_EQ(result.status, 0) << result.out;
    ASSERT_EQ(result.lines.size(), 3u) << result.out;
    const std::string keys = R"j("rows":12,"empty":0,"nonEmpty":12,)j";
    for (const auto& line : result.lines) EXPECT_NE(line.find(keys), std::string::npos) << line;
    EXPECT_EQ(result.lines[0].rfind(R"j({"column":"Salaire (€)","position":5,"kind":"number",)j", 0), 0u) << result.lines[0];
    EXPECT_NE(result.lines[0].find(R"j("numeric":{"count":12,"min":30000.0,)j"), std::string::npos) << result.lines[0];
    EXPECT_NE(result.lines[0].find(R"j("dates":null,)j"), std::string::npos);
    EXPECT_EQ(result.lines[1].rfind(R"j({"column":"Nom","position":1,"kind":"text",)j", 0), 0u) << result.lines[1];
    EXPECT_NE(result.lines[1].find(R"j("numeric":null,"dates":null,"topValues":[{"value":)j"), std::string::npos);
    EXPECT_NE(result.lines[2].find(R"j("dates":{"count":12,"earliest":"01/01/1950",)j"), std::string::npos) << result.lines[2];
    EXPECT_NE(result.lines[2].find(R"j("topValuesAreEstimate":false})j"), std::string::npos);
}

TEST(Stats, UnknownColumnIsBadUsageAndAMissingFileFails) {
    const auto unknown = run("stats " + sample("orders.csv") + " --columns nope");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.out.find("order_id, date, customer, amount, paid, notes"), std::string::npos) << unknown.out;
    EXPECT_EQ(run("stats /nonexistent/file.csv").status, 1);
}

namespace {

// Control characters from a file (ESC sequences, BEL, DEL, C1) in a field, a column name and the
// file's own name are shown as symbols, never sent to the terminal, and take one column each.
TEST(Commands, ShowControlCharactersInsteadOfSendingThem) {
    const ruvel::test::ScratchFolder scratch("command-test");
    const auto& dir = scratch.path();
    const auto file = dir / "list\x1b]0;owned\x07.csv";
    std::ofstream(file, std::ios::binary) << "\x1b[31mname\x1b[0m,count\n"
                                             "\x1b[2J\x1b[H,1\n"
                                             "plain,22\n"
                                             "del\x7f c1\xc2\x9b,333\n";
    const std::string quoted = "'" + file.string() + "'";
    // A name need not be UTF-8: a lone byte 0x9B is a C1 control to some terminals.
    const auto missing = run("info '" + (dir / "gone\x1b[2J\x9b.csv").string() + "'");
    for (const auto& result : {run("preview " + quoted), run("info " + quoted), run("stats " + quoted), missing}) {
        for (const std::string raw : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) {
            EXPECT_EQ(result.out.find(raw), std::string::npos) << result.out;
        }
    }
    EXPECT_NE(missing.out.find("gone\u241b[2J\ufffd.csv"), std::string::npos) << missing.out;

    const auto info = run("info " + quoted);
    EXPECT_NE(info.out.find("File:            " + (dir / "list\u241b]0;owned\u2407.csv").string()), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Column names:    \u241b[31mname\u241b[0m, count"), std::string::npos) << info.out;

    // The numbers end where their column's name ends: every symbol was counted as one column.
    const auto preview = run("preview " + quoted);
    ASSERT_EQ(preview.status, 0) << preview.out;
    ASSERT_GE(preview.lines.size(), 5u) << preview.out;
    EXPECT_NE(preview.lines[0].find("\u241b[31mname\u241b[0m"), std::string::npos) << preview.out;
    EXPECT_NE(preview.lines[2].find("\u241b[2J\u241b[H"), std::string::npos) << preview.out;
    EXPECT_NE(preview.lines[4].find("del\u2421 c1\ufffd"), std::string::npos) << preview.out;
    const auto nameEnd = endColumn(preview.lines[0], "count");
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(ruvel::unicode::displayWidth(preview.lines[i]), nameEnd) << preview.out;

    // Exported data keeps its bytes.
    const auto exported = run("export " + quoted);
    EXPECT_NE(exported.out.find("\x1b[31mname\x1b[0m,count"), std::string::npos) << exported.out;
}

// A UTF-16 file over 128 MiB is converted through the temporary folder: when that folder is
// missing or full, the message names the file and the folder, not a temporary nobody saw.
TEST(Commands, ATemporaryFolderWithoutRoomIsNamedWithTheFile) {
    const ruvel::test::ScratchFolder scratch("command-test");
    const auto& dir = scratch.path();
    std::filesystem::create_directories(dir / "tmp");
    const auto file = dir / "big16.csv";
    {
        // A mark, one line, then zeros up to 130 MiB, which cost no disk in a sparse file.
        std::ofstream out(file, std::ios::binary);
        out.write("\xff\xfe" "a\0,\0b\0\n\0", 10);
        out.seekp(130 * 1048576 - 2);
        out.write("\n\0", 2);
    }
    struct Case {
        std::string setup;
        std::string reason;
        std::string suggestion;
    };
    const std::vector<Case> cases = {
        {"TMPDIR=" + (dir / "missing").string() + " ",
         "The temporary folder \u201c" + (dir / "missing").string() + "\u201d (TMPDIR) doesn\u2019t exist.",
         "Create the folder, or set TMPDIR to a folder that exists, then try again."},
        // A file size limit stands in for a full disk: writing past it fails with EFBIG.
        {"trap '' XFSZ; ulimit -f 2048; TMPDIR=" + (dir / "tmp").string() + " ",
         "The temporary folder \u201c" + (dir / "tmp").string() + "\u201d (TMPDIR) has no room for the converted text.",
         "Make room there, or set TMPDIR to a folder with more room, then try again."},
    };
    for (const auto& c : cases) {
        const auto result = run("info " + file.string(), c.setup);
        EXPECT_EQ(result.status, 1) << result.out;
        EXPECT_EQ(result.out, "ruvel: The file \u201cbig16.csv\u201d couldn\u2019t be converted. " + c.reason + "\n" +
                                  c.suggestion + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    }
}

}  // namespace

TEST(Stats, SummarisesOnlyTheRowsASearchSelects) {
    const auto ken = run("stats " + sample("orders.csv") + " --json --columns amount --search KEN --column customer");
    ASSERT_EQ(ken.status, 0) << ken.out;
    EXPECT_NE(ken.out.find(R"j("rows":5,)j"), std::string::npos) << ken.out;
    EXPECT_NE(ken.out.find(R"j("min":529.75,"max":8653.75,"sum":16028.75,)j"), std::string::npos) << ken.out;
    EXPECT_NE(run("stats " + sample("orders.csv") + " --json --columns 1 --search KEN --column notes").out.find(R"j("rows":0,)j"),
              std::string::npos);
    // Visited in another order, these rows give the same statistics.
    const auto all = run("stats " + sample("orders.csv") + " --json");
    EXPECT_EQ(run("stats " + sample("orders.csv") + " --json --sort amount --descending").out, all.out);
}

// A file written for one test, removed when the test ends.
class ScratchFile {
public:
    ScratchFile(const std::string& name, const std::string& bytes)
        : path_(folder_.write(name, bytes)) {}
    std::string path() const { return path_.string(); }

private:
    ruvel::test::ScratchFolder folder_{"command-test"};
    std::filesystem::path path_;
};

bool holds(const Run& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

TEST(OpeningChoices, ThoroughOpeningSkippedLinesAndDecimalCommas) {
    // A semicolon file from a French spreadsheet: Windows-1252, decimal commas in every record.
    std::string text = "Nom;Montant;Ville\n";
    for (int i = 0; i < 200; ++i) text += "Dupr\xE9;" + std::to_string(1000 - i * 3) + ",50;Gen\xE8ve\n";
    const ScratchFile amounts("amounts.csv", text);
    const auto usual = run("info " + amounts.path());
    EXPECT_TRUE(holds(usual, "Comma-separated (detected; 2 fields in 99 % of 100 records)")) << usual.out;
    EXPECT_TRUE(holds(usual, "Numbers:         Decimal point\n")) << usual.out;
    const auto thorough = run("info --thorough " + amounts.path());
    EXPECT_TRUE(holds(thorough, "Semicolon-separated (detected; 3 fields in 100 % of 201 records)")) << thorough.out;
    EXPECT_TRUE(holds(thorough, "Western (Windows 1252) (detected from the whole file)")) << thorough.out;
    EXPECT_TRUE(holds(thorough, "Numbers:         Decimal comma (detected)")) << thorough.out;
    EXPECT_TRUE(holds(thorough, "Data begins:     line 1\n")) << thorough.out;

    // Sorted and summed as numbers once their commas are read as decimal marks.
    const auto sorted = run("sort --thorough " + amounts.path() + " Montant --format tsv");
    ASSERT_EQ(sorted.status, 0) << sorted.out;
    EXPECT_EQ(sorted.lines.at(1), "Dupré\t403,50\tGenève");
    const auto asked = run("sort --delimiter ';' --decimal-comma " + amounts.path() + " 2 --format tsv");
    EXPECT_EQ(asked.out, sorted.out);
    const auto stats = run("stats --thorough --json --columns Montant " + amounts.path());
    EXPECT_TRUE(holds(stats, "\"sum\":140400.0")) << stats.out;

    // A sep= line, comment lines, title lines.
    const ScratchFile excel("excel.csv", "sep=;\r\nname;age\r\nbob;42\r\n");
    const auto named = run("info " + excel.path());
    EXPECT_TRUE(holds(named, "Semicolon-separated (named by the file's sep=; line)")) << named.out;
    EXPECT_TRUE(holds(named, "Data begins:     line 2 (after the sep= line)")) << named.out;
    EXPECT_TRUE(holds(named, "Column names:    name, age")) << named.out;
    const ScratchFile commented("commented.csv", "# exported\n# by hand\nid,score\n1,2.5\n");
    const auto comments = run("info --comment '#' " + commented.path());
    EXPECT_TRUE(holds(comments, "Data begins:     line 3 (after 2 comment lines)")) << comments.out;
    EXPECT_TRUE(holds(comments, "Column names:    id, score")) << comments.out;
    const auto skipped = run("export --skip 2 " + commented.path());
    EXPECT_EQ(skipped.out, "id,score\n1,2.5\n");
    const auto json = run("info --json --skip 1 --comment '#' " + commented.path());
    EXPECT_TRUE(holds(json, "\"dataStartLine\": 3")) << json.out;
    EXPECT_EQ(run("info --skip -1 " + commented.path()).status, 2);
}
