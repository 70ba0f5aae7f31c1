// The command as its users expect it: the version and the header choice, one name per idea on
// every command, nothing silently ignored, option errors that say what to do, and the table on a
// terminal. Each case is an invocation with its status and what it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.hpp"
#include "ruvel/platform/unicode.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `ruvel ARGUMENTS` through bash, standard output and standard error apart, after `setup`.
Outcome ruvel(const std::string& arguments, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> variables{"LC_ALL=C", "NO_COLOR="};
    variables.insert(variables.end(), environment.begin(), environment.end());
    const auto ran = ruvel::test::runProgram({"/bin/bash", "-c", std::string(RUVEL_COMMAND) + " " + arguments},
                                             ruvel::test::ProgramOptions::withEnvironment(variables));
    return {ran.signal ? -1 : ran.status, ran.output, ran.errors};
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces every `name` in `text` by `value`.
std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

struct Fixture : testing::Test {
    ruvel::test::ScratchFolder scratch{"conventions"};
    fs::path headless = scratch.write("nohdr.csv", "Bob,Paris\nAlice,London\nCarol,Rome\n");
    fs::path named = scratch.write("hdr.csv", "name,city\nBob,Paris\nAlice,London\n");

    // NOHDR, HDR and DIR in `arguments` stand for the two files and the scratch folder.
    std::string expand(const std::string& arguments) const {
        return replaced(replaced(replaced(arguments, "NOHDR", headless.string()), "HDR", named.string()), "DIR",
                        scratch.path().string());
    }
};

struct Case {
    std::string arguments;
    int status;
    std::string out;    // standard output exactly; "~text": holds the text
    std::string error;  // standard error holds this (empty: standard error is empty)
};

void expectCases(const Fixture& fixture, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto result = ruvel(fixture.expand(c.arguments));
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.err;
        if (c.out.rfind("~", 0) == 0)
            EXPECT_NE(result.out.find(c.out.substr(1)), std::string::npos) << c.arguments << "\n" << result.out;
        else
            EXPECT_EQ(result.out, c.out) << c.arguments;
        if (c.error.empty())
            EXPECT_EQ(result.err, "") << c.arguments;
        else
            EXPECT_NE(result.err.find(c.error), std::string::npos) << c.arguments << "\n" << result.err;
    }
}

using Conventions = Fixture;

TEST_F(Conventions, VersionAndHeaderChoice) {
    expectCases(*this, {
        {"--version", 0, "~ruvel ", ""},
        {"-V", 0, "~ruvel ", ""},
        {"", 2, "", "ruvel: A subcommand is required"},
        {"sort --help", 0, "~Usage: ruvel sort", ""},
        // The file's first record is data when the user says so, and a header when they say that.
        {"sort NOHDR 1 --header no", 0, "Alice,London\nBob,Paris\nCarol,Rome\n", ""},
        {"sort NOHDR 1 --header yes", 0, "Bob,Paris\nAlice,London\nCarol,Rome\n", ""},
        {"search NOHDR bob --header no --count", 0, "1\n", ""},
        {"export NOHDR --header no --format json", 0, "~{\"Column 1\": \"Bob\", \"Column 2\": \"Paris\"}", ""},
        {"stats NOHDR --header no --columns 1 --json", 0, "~\"rows\":3,", ""},
        {"preview NOHDR --header no", 0, "~1  Bob", ""},
        {"info NOHDR --header no", 0, "~Rows:            3\n", ""},
        {"info NOHDR --header maybe", 2, "", "ruvel: --header: maybe not in {auto,yes,no}"},
        // The output's switch has its own name; the former one still works, with a warning.
        {"sort HDR name --no-header-line", 0, "Alice,London\nBob,Paris\n", ""},
        {"sort HDR name --no-header", 0, "Alice,London\nBob,Paris\n", "--no-header is now --no-header-line"},
        // Rows as users count them.
        {"info HDR", 0, "~Records:         3\nRows:            2 (and a header)\n", ""},
        {"info HDR --json", 0, "~\"rowCount\": 2,", ""},
    });
}

TEST_F(Conventions, OneNamePerIdea) {
    expectCases(*this, {
        {"info HDR --format json", 0, "~\"rowCount\": 2,", ""},
        {"info HDR --format text", 0, "~Rows:", ""},
        {"info HDR --json --format text", 2, "", "ask for different formats"},
        {"stats HDR --format json --columns city", 0, "~\"column\":\"city\"", ""},
        {"stats HDR --columns city --search bob --column name --json", 0, "~\"rows\":1,", ""},
        {"stats HDR --column city", 2, "", "--columns names the columns to summarise"},
        {"preview HDR --encoding utf-8", 0, "~Bob", ""},
        {"info HDR --encoding latin1", 0, "~(ISO Latin 1) (as asked)", ""},
        {"info HDR --encoding ISO-8859-1", 0, "~(ISO Latin 1) (as asked)", ""},
        {"info HDR --encoding cp1252", 0, "~(Windows 1252) (as asked)", ""},
        {"info HDR --encoding mac", 0, "~(Mac OS Roman) (as asked)", ""},
        {"info HDR --encoding utf-16le", 0, "~UTF-16", ""},
        {"info HDR --encoding utf16", 2, "", "--encoding takes one of: utf8"},
        {"sort HDR name --date-order dmy", 0, "~Alice", ""},
        {"sort HDR name --date-order MDY", 0, "~Alice", ""},
        {"sort HDR name --date-order ymd", 2, "", "--date-order takes dayFirst (or dmy)"},
    });
}

TEST_F(Conventions, NothingIsSilentlyIgnored) {
    expectCases(*this, {
        {"export HDR -o DIR/out.jsonl", 2, "", ".jsonl names no format; the formats are csv (.csv)"},
        {"sort HDR name -o DIR/out.txt", 2, "", "--format names one for any file name"},
        {"search HDR o --count --format json", 2, "", "--count writes only the number of rows"},
        {"sort HDR name --format json --no-header-line", 0, "~\"name\": \"Alice\"", "does nothing with JSON"},
        {"sort HDR name --rows 1", 0, "name,city\nAlice,London\nBob,Paris\n", "--rows shortens only the table"},
        // Usage errors say what is wrong the command's way, and the option meant.
        {"sort HDR name --row 3", 2, "", "ruvel: The following arguments were not expected: 3 --row (--rows?)"},
        {"search HDR x --colum name", 2, "", "(--column?)"},
        {"sort HDR name --frobnicate", 2, "", "Run ruvel sort --help for the options."},
        {"infoo HDR", 2, "", "ruvel: \"infoo\" is not a command (info?)"},
    });
    ASSERT_EQ(ruvel(expand("search HDR o --count -o DIR/count.txt")).status, 0);
    EXPECT_EQ(contents(scratch.path() / "count.txt"), "2\n");
    ASSERT_EQ(ruvel(expand("search HDR x --column 1 --count -o DIR/none.txt")).status, 0);
    EXPECT_EQ(contents(scratch.path() / "none.txt"), "0\n");
    ASSERT_EQ(ruvel(expand("export HDR -o DIR/out.markdown")).status, 0);
    EXPECT_EQ(contents(scratch.path() / "out.markdown"), "| name | city |\n| --- | --- |\n| Bob | Paris |\n| Alice | London |\n");
    ASSERT_EQ(ruvel(expand("info HDR -o DIR/info.json")).status, 0);
    EXPECT_NE(contents(scratch.path() / "info.json").find("\"rowCount\": 2"), std::string::npos);
    ASSERT_EQ(ruvel(expand("stats HDR -o DIR/stats.txt")).status, 0);
    EXPECT_EQ(contents(scratch.path() / "stats.txt").rfind("name (Text, column 1)\n", 0), 0u);
}

TEST_F(Conventions, SearchByWholeFieldsInvertedAndInSeveralColumns) {
    scratch.write("cities.csv", "city,country,note\nParis,France,\nparis,Texas,PARIS\nLyon,France,near Paris\n");
    expectCases(*this, {
        {"search DIR/cities.csv paris", 0, "city,country,note\nParis,France,\nparis,Texas,PARIS\nLyon,France,near Paris\n", ""},
        {"search DIR/cities.csv paris --exact", 0, "city,country,note\nParis,France,\nparis,Texas,PARIS\n", ""},
        {"search DIR/cities.csv paris --exact --column note --count", 0, "1\n", ""},
        {"search DIR/cities.csv paris --invert --column city --count", 0, "1\n", ""},
        {"search DIR/cities.csv paris --invert", 0, "city,country,note\n", ""},
        {"search DIR/cities.csv texas --column city --column 2", 0, "city,country,note\nparis,Texas,PARIS\n", ""},
        {"search DIR/cities.csv texas --column city --column nope", 2, "", "--column \"nope\" is not a column"},
        {"search DIR/cities.csv '' --exact --column note", 0, "city,country,note\nParis,France,\n", ""},
        {"export DIR/cities.csv --search france --exact --invert --column 2", 0, "city,country,note\nparis,Texas,PARIS\n", ""},
        {"stats DIR/cities.csv --columns city --search near --invert --json", 0, "~\"rows\":2,", ""},
        {"export DIR/cities.csv --exact", 2, "", "--exact requires --search"},
    });
}

TEST_F(Conventions, SummariesThatDoNotMislead) {
    scratch.write("n.csv", "n,w\n1,a\n2,b\n2,b\n10,c\n");
    expectCases(*this, {
        // The mean of whole numbers keeps two decimals; the median and quartiles are shown.
        {"stats DIR/n.csv --columns n", 0, "~  Mean        3.75\n  Median      2\n  Quartiles   1.75 \u2013 4\n", ""},
        {"stats DIR/n.csv --columns n --json", 0, "~\"lowerQuartile\":1.75,\"median\":2.0,\"upperQuartile\":4.0,\"quartilesAreEstimate\":false", ""},
        {"stats DIR/n.csv --columns w --top 1", 0, "~  Top values\n    2  b\n", ""},
        {"stats DIR/n.csv --columns w --top 0", 0, "~  Values by frequency\n    2  b\n    1  a\n    1  c\n", ""},
        {"stats DIR/n.csv --columns w --top 0 --json", 0, "~{\"value\":\"c\",\"count\":1}]", ""},
        {"stats DIR/n.csv --top -1", 2, "", "--top"},
    });
}

// info warns of a quote left open and of rows with another field count than the header's.
TEST_F(Conventions, InfoWarnsOfOpenQuotesAndRaggedRows) {
    scratch.write("ragged.csv", "a,b,c\n1,2\n3,4,5\n6,7,8,9\n\"x\ny\",2,3\n\n10,\"open\n11,12,13\n");
    expectCases(*this, {
        {"info DIR/ragged.csv", 0, "~Warning:         an unclosed quote at line 8 takes in the rest of the file\n"
                                   "Warning:         2 rows have fewer fields than the header (3), the first at line 2\n"
                                   "Warning:         1 row has more fields than the header (3), at line 4\n", ""},
        {"info DIR/ragged.csv --json", 0, "~\"warnings\": {\n    \"firstLongerLine\": 4,\n    \"firstShorterLine\": 2,\n"
                                          "    \"longerRows\": 1,\n    \"shorterRows\": 2,\n    \"unclosedQuoteLine\": 8\n", ""},
        {"info NOHDR --header no", 0, "~Column names:    Column 1, Column 2\n", ""},
    });
    EXPECT_EQ(ruvel(expand("info HDR")).out.find("Warning"), std::string::npos);
}

// sort, search and export write rows alike: every row as wide as the widest, a short one padded
// with empty fields, under a header line that names every column. A record already as wide is
// copied as it is (its needless quotes kept), in a ragged file too.
TEST_F(Conventions, EveryVerbWritesRowsAlike) {
    scratch.write("ragged.csv", "name,city,amount\n\"Bob\",Paris,3\nAlice,\"Lon,don\"\n\"Carol\",Rome,5,extra\n");
    scratch.write("even.csv", "name,city\n\"Bob\",Paris\nAlice,\"London\"\n");
    const std::string header = "name,city,amount,Column 4\n";
    const std::string bob = "Bob,Paris,3,\n", alice = "Alice,\"Lon,don\",,\n", carol = "\"Carol\",Rome,5,extra\n";
    expectCases(*this, {
        {"sort DIR/ragged.csv name", 0, header + alice + bob + carol, ""},
        {"sort DIR/ragged.csv name --descending --no-header-line", 0, carol + bob + alice, ""},
        {"sort DIR/ragged.csv 1 --header no", 0, alice + bob + carol + "name,city,amount,\n", ""},
        {"search DIR/ragged.csv o", 0, header + bob + alice + carol, ""},
        {"search DIR/ragged.csv lon --column city", 0, header + alice, ""},
        {"search DIR/ragged.csv o --format tsv", 0, "name\tcity\tamount\tColumn 4\nBob\tParis\t3\t\nAlice\tLon,don\t\t\nCarol\tRome\t5\textra\n", ""},
        {"export DIR/ragged.csv", 0, header + bob + alice + "Carol,Rome,5,extra\n", ""},
        {"export DIR/ragged.csv --sort name --no-header-line", 0, alice + bob + "Carol,Rome,5,extra\n", ""},
        {"sort DIR/even.csv name", 0, "name,city\nAlice,\"London\"\n\"Bob\",Paris\n", ""},
        {"search DIR/even.csv o", 0, "name,city\n\"Bob\",Paris\nAlice,\"London\"\n", ""},
    });
}

// sort, search and export always write valid UTF-8, also where the text turns invalid past what
// detection read.
TEST_F(Conventions, RowsAreWrittenAsUTF8) {
    std::string late = "id,name,v\n";
    for (int i = 0; i < 8000; ++i) late += "row" + std::to_string(i) + "," + std::string(40, 'a') + ",x\n";
    late += "late,caf\xE9,x\n";
    scratch.write("late.csv", late);
    expectCases(*this, {
        {"search DIR/late.csv late", 0, "id,name,v\nlate,caf\uFFFD,x\n", ""},
        {"export DIR/late.csv --search late", 0, "id,name,v\nlate,caf\uFFFD,x\n", ""},
    });
    // Every row: the whole text is found not valid, and the records that are not are rewritten.
    ASSERT_EQ(ruvel(expand("sort DIR/late.csv id -o DIR/sorted.csv")).status, 0);
    const auto sorted = contents(scratch.path() / "sorted.csv");
    EXPECT_NE(sorted.find("late,caf\uFFFD,x\n"), std::string::npos);
    EXPECT_EQ(sorted.find('\xE9'), std::string::npos);
    EXPECT_EQ(sorted.size(), late.size() + 2);  // the same rows, with one byte become three
}

// On a terminal (made by script(1)), 60 columns wide: the table shows the rows asked and says how
// to see the rest; styling follows --color and TERM.
TEST_F(Conventions, TheTableOnATerminal) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
    const auto onTerminal = [&](const std::string& arguments, const std::string& term = "xterm") {
        const std::string command = "stty cols 60 rows 24; " + std::string(RUVEL_COMMAND) + " " + expand(arguments);
        const auto ran = ruvel::test::runProgram({"/usr/bin/script", "-qec", command, "/dev/null"},
                                                 ruvel::test::ProgramOptions::withEnvironment({"LC_ALL=C.UTF-8", "NO_COLOR=", "TERM=" + term}));
        return ran.output;
    };
    const auto one = onTerminal("sort HDR name --rows 1");
    EXPECT_NE(one.find("Alice"), std::string::npos) << one;
    EXPECT_EQ(one.find("Paris"), std::string::npos) << one;
    EXPECT_NE(one.find("--rows N shows more"), std::string::npos) << one;
    EXPECT_NE(onTerminal("search HDR o").find("\033["), std::string::npos);
    EXPECT_EQ(onTerminal("search HDR o", "dumb").find("\033["), std::string::npos);
    EXPECT_EQ(onTerminal("search HDR o --color never").find("\033["), std::string::npos);
    EXPECT_NE(ruvel(expand("stats HDR --color always")).out.find("\033[1m"), std::string::npos);
    // 30 columns: every line under the table still takes one line, so the header stays in view.
    const std::string wide = scratch.write("wide.csv", "first name,last name,city,country,notes\nAda,Lovelace,London,UK,x\n").string();
    for (const std::string& command : {"preview " + wide + " --no-pager", "search " + wide + " a --no-pager"}) {
        const auto ran = ruvel::test::runProgram(
            {"/usr/bin/script", "-qec", "stty cols 30 rows 24; " + std::string(RUVEL_COMMAND) + " " + command, "/dev/null"},
            ruvel::test::ProgramOptions::withEnvironment({"LC_ALL=C.UTF-8", "NO_COLOR=1", "TERM=xterm"}));
        std::istringstream lines(ran.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_LE(ruvel::unicode::displayWidth(line), 30u) << command << ": " << line;
        }
    }
}

}  // namespace
