// Runs ruvel-viewer's test mode on a virtual display: scripted steps drive the real window, and what
// it prints (its state, its widget tree, the clipboard's text) and the pictures it takes of itself
// are checked.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "pixels.hpp"
#include "program_runner.hpp"
#include "sanitizer.hpp"
#include "scratch_folder.hpp"
#include "virtual_display.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using testing::ProgramDisplayEnvironment;
using quicklook::testing::pixelAt;
using quicklook::testing::readPNG;

// Registered before main() runs, so that GoogleTest starts the display before the first test.
ProgramDisplayEnvironment& display = ProgramDisplayEnvironment::current();

// What one run printed: each `state` step's lines as a map, each `describe` as its lines, each
// `copy` as its text.
struct Outcome {
    int status = -1;
    std::string errors;
    std::vector<std::map<std::string, std::string>> states;
    std::vector<std::vector<std::string>> trees;
    std::vector<std::string> copies;
    // Each `windows` step's lines: "TITLE | PAGE | ROWS".
    std::vector<std::vector<std::string>> windows;
    long peakResidentKiB = 0;
};

Outcome parse(const test::ProgramRun& run) {
    Outcome outcome;
    outcome.status = run.status;
    outcome.errors = run.errors;
    outcome.peakResidentKiB = run.peakResidentKiB;
    std::istringstream lines(run.output);
    std::string line;
    enum { none, state, tree, copy, windows } in = none;
    while (std::getline(lines, line)) {
        if (line == "--- state") {
            in = state;
            outcome.states.emplace_back();
        } else if (line == "--- describe") {
            in = tree;
            outcome.trees.emplace_back();
        } else if (line == "--- copy") {
            in = copy;
            outcome.copies.emplace_back();
        } else if (line == "--- windows") {
            in = windows;
            outcome.windows.emplace_back();
        } else if (line == "--- end") {
            in = none;
        } else if (in == state) {
            const auto colon = line.find(": ");
            if (colon != std::string::npos) outcome.states.back()[line.substr(0, colon)] = line.substr(colon + 2);
        } else if (in == tree) {
            outcome.trees.back().push_back(line);
        } else if (in == copy) {
            outcome.copies.back() += line + "\n";
        } else if (in == windows && line.rfind("window: ", 0) == 0) {
            outcome.windows.back().push_back(line.substr(8));
        }
    }
    return outcome;
}

class ViewerCommand : public ::testing::Test {
protected:
    Outcome run(const std::vector<std::string>& steps, const fs::path& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{RUVEL_VIEWER_PROGRAM};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        for (const std::string& step : steps) {
            arguments.push_back("--step");
            arguments.push_back(step);
        }
        arguments.push_back(file.string());
        return parse(test::runProgram(arguments, environment()));
    }

    test::ProgramOptions environment() const {
        // A private settings store and recent-files list: the tests never touch the user's. GTK's
        // own theme (Adwaita), not forced by GTK_THEME, so that the dark step can turn it dark.
        return test::ProgramOptions::withEnvironment(
            {"DISPLAY=" + display.display(), "GDK_BACKEND=x11", "GSK_RENDERER=cairo", "GTK_A11Y=none",
             "GTK_THEME=", "GSETTINGS_BACKEND=memory", "XDG_DATA_HOME=" + (folder_ / "data").string(),
             "LC_ALL=C.UTF-8"});
    }

    // 60 columns named column0…column59 and 50 rows of fields rRcC: wider than any window.
    fs::path wide() {
        std::string text;
        for (int c = 0; c < 60; ++c) text += (c > 0 ? "," : "") + ("column" + std::to_string(c));
        text += "\n";
        for (int r = 1; r <= 50; ++r) {
            for (int c = 0; c < 60; ++c) text += (c > 0 ? "," : "") + ("r" + std::to_string(r) + "c" + std::to_string(c));
            text += "\n";
        }
        return folder_.write("wide.csv", text);
    }

    // A file of `rows` data rows of four columns, the last id the widest.
    fs::path generated(const std::string& name, std::int64_t rows) {
        const fs::path file = folder_ / name;
        std::ofstream out(file, std::ios::binary);
        out << "id,name,amount,day\n";
        std::string block;
        for (std::int64_t i = 1; i <= rows; ++i) {
            block += std::to_string(i) + ",name" + std::to_string(i % 97) + "," + std::to_string(i % 1000) + ".25,2026-0" +
                     std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "\n";
            if (block.size() > (1U << 20)) {
                out << block;
                block.clear();
            }
        }
        out << block;
        return file;
    }

    test::ScratchFolder folder_{"viewer"};
};

std::int64_t number(const std::string& text) { return std::atoll(text.c_str()); }

using test::underSanitizer;

TEST_F(ViewerCommand, OpensTheSamplesAndDescribesThem) {
    struct Case {
        const char* sample;
        const char* rows;
        const char* detail;
        const char* firstCell;
    };
    const Case cases[] = {
        {"orders.csv", "42", "6 columns · Comma-separated · UTF-8 · 3.0 kB", "10001"},
        {"clients-fr.csv", "12", "6 columns · Semicolon-separated · Western (Windows 1252) · 553 bytes", "Dupré"},
        {"inventory-utf16.tsv", nullptr, "Tab-separated · UTF-16", nullptr},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run({"wait-indexed", "state", "describe"}, fs::path(RUVEL_EXAMPLES_DIR) / c.sample);
        ASSERT_EQ(outcome.status, 0) << c.sample << ": " << outcome.errors;
        ASSERT_EQ(outcome.states.size(), 1U) << c.sample;
        const auto& state = outcome.states[0];
        EXPECT_EQ(state.at("indexing"), "done") << c.sample;
        EXPECT_EQ(state.at("page"), "table") << c.sample;
        if (c.rows != nullptr) {
            EXPECT_EQ(state.at("rows"), c.rows) << c.sample;
        }
        EXPECT_NE(state.at("detail").find(c.detail), std::string::npos) << state.at("detail");
        EXPECT_EQ(state.at("title"), std::string(c.sample) + " – Ruvel Viewer");
        const auto& tree = outcome.trees.at(0);
        if (c.firstCell != nullptr) {
            const bool shown = std::any_of(tree.begin(), tree.end(), [&](const std::string& line) {
                return line.find(std::string("\"") + c.firstCell + "\"") != std::string::npos;
            });
            EXPECT_TRUE(shown) << c.sample << " shows " << c.firstCell;
        }
    }
}

TEST_F(ViewerCommand, TheTableGrowsWhileIndexingAndStoppingKeepsTheRowsFound) {
    const fs::path file = generated("growing.csv", 600000);  // about 20 MiB: five chunks
    const std::vector<std::string> slow{"--index-delay", "400"};
    const Outcome grown = run({"wait-rows 1", "state", "wait-indexed", "state"}, file, slow);
    ASSERT_EQ(grown.status, 0) << grown.errors;
    ASSERT_EQ(grown.states.size(), 2U);
    const auto& early = grown.states[0];
    EXPECT_EQ(early.at("indexing"), "running");
    EXPECT_EQ(early.at("page"), "table") << "the first rows show before the indexing ends";
    EXPECT_GT(number(early.at("rows")), 0);
    EXPECT_LT(number(early.at("rows")), 600000);
    EXPECT_NE(early.at("status").find("Indexing"), std::string::npos) << early.at("status");
    EXPECT_EQ(grown.states[1].at("indexing"), "done");
    EXPECT_EQ(grown.states[1].at("rows"), "600000");
    EXPECT_EQ(grown.states[1].at("status"), "600,000 rows");

    const Outcome stopped = run({"wait-rows 1", "cancel", "wait-indexed", "state", "last-row", "state"}, file, slow);
    ASSERT_EQ(stopped.status, 0) << stopped.errors;
    const auto& kept = stopped.states.at(0);
    EXPECT_EQ(kept.at("indexing"), "cancelled");
    const std::int64_t found = number(kept.at("rows"));
    EXPECT_GT(found, 0);
    EXPECT_LT(found, 600000);
    EXPECT_NE(kept.at("status").find("stopped"), std::string::npos) << kept.at("status");
    EXPECT_EQ(number(stopped.states.at(1).at("selected")), found) << "the rows found stay readable";
}

TEST_F(ViewerCommand, GoesToTheLastRowOfALargeFileAndToAnyRow) {
    const fs::path file = generated("large.csv", 2000000);
    const Outcome outcome = run({"wait-indexed", "last-row", "state", "describe", "goto 1234567", "state"}, file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const auto& end = outcome.states.at(0);
    EXPECT_EQ(end.at("rows"), "2000000");
    EXPECT_EQ(end.at("selected"), "2000000");
    EXPECT_GT(number(end.at("first-visible")), 2000000 - 40);
    // The last row's cells are drawn: its number and its id, in full (the columns were widened to
    // the widest ids once the whole file was indexed).
    const auto& tree = outcome.trees.at(0);
    const auto shows = [&](const std::string& text) {
        return std::any_of(tree.begin(), tree.end(), [&](const std::string& line) {
            return line.size() > text.size() + 2 && line.compare(line.size() - text.size() - 2, text.size() + 2, "\"" + text + "\"") == 0;
        });
    };
    EXPECT_TRUE(shows("2000000"));
    EXPECT_TRUE(shows("name" + std::to_string(2000000 % 97)));
    const auto& middle = outcome.states.at(1);
    EXPECT_EQ(middle.at("selected"), "1234567");
    EXPECT_LE(number(middle.at("first-visible")), 1234567);
    EXPECT_GT(number(middle.at("first-visible")), 1234567 - 40);
}

// A wide table scrolled sideways keeps its row numbers in view, level with their rows.
TEST_F(ViewerCommand, RowNumbersStayInViewWhenAWideTableScrollsSideways) {
    const fs::path file = wide();
    const Outcome outcome = run({"size 700x400", "wait-indexed", "sideways 400", "sleep 200", "describe"}, file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    // The y of the line showing a text, and whether it shows at all.
    const auto place = [&](const std::string& shown) -> std::optional<int> {
        for (const std::string& line : outcome.trees.at(0)) {
            if (line.size() < shown.size() + 2 || line.compare(line.size() - shown.size() - 2, shown.size() + 2, "\"" + shown + "\"") != 0) continue;
            int x = 0, y = 0;
            if (std::sscanf(line.c_str() + line.find(" @") + 2, "%d,%d", &x, &y) == 2) return y;
        }
        return std::nullopt;
    };
    EXPECT_FALSE(place("r1c0")) << "the first columns are scrolled out of view";
    ASSERT_TRUE(place("r3c59")) << "the last ones are in view";
    ASSERT_TRUE(place("3")) << "the row numbers stay";
    EXPECT_EQ(*place("3"), *place("r3c59")) << "level with their rows";
}

TEST_F(ViewerCommand, CopyGivesTheSelectedRowsAsTabSeparatedText) {
    const fs::path file = folder_.write("copy.csv", "a,b\n1,\"x\ty\"\n2,skipped\n3,\"say \"\"hi\"\"\"\n");
    const Outcome outcome = run({"wait-indexed", "select 1", "select 3", "copy"}, file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_EQ(outcome.copies.size(), 1U);
    EXPECT_EQ(outcome.copies[0], "1\t\"x\ty\"\n3\t\"say \"\"hi\"\"\"\n");
}

// The arrows move a focused cell across a wide table: the view scrolls sideways (and down) to keep
// it in view while the row numbers stay, and the cell with the keyboard focus is told with its
// name, its place ("column, row N") and its row and column indices.
TEST_F(ViewerCommand, ArrowsMoveAFocusedCellAcrossAWideTable) {
    const fs::path file = wide();
    struct Step {
        const char* keys;
        const char* focusedCell;
        const char* focus;
        bool scrolledSideways;
    };
    const Step steps[] = {
        // Up and Down alone move the row, as before; the first Right focuses the row's first cell.
        {"Down", "2 none", "row", false},
        {"Right", "2 1", "r2c0 | column0, row 2 | row 3 (2) column 2 (column0)", false},
        {"Right Right", "2 3", "r2c2 | column2, row 2 | row 3 (2) column 4 (column2)", false},
        {"End", "2 60", "r2c59 | column59, row 2 | row 3 (2) column 61 (column59)", true},
        {"Left", "2 59", "r2c58 | column58, row 2 | row 3 (2) column 60 (column58)", true},
        {"Page_Down Page_Down Page_Down Page_Down Page_Down", "50 59", "r50c58 | column58, row 50 | row 51 (50) column 60 (column58)", true},
        {"Home", "50 1", "r50c0 | column0, row 50 | row 51 (50) column 2 (column0)", false},
        {"ctrl+Home", "1 1", "r1c0 | column0, row 1 | row 2 (1) column 2 (column0)", false},
    };
    std::vector<std::string> script{"size 700x400", "wait-indexed"};
    for (const Step& step : steps) {
        script.push_back(std::string("press ") + step.keys);
        script.push_back("state");
        script.push_back("describe");
    }
    const Outcome outcome = run(script, file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        const auto& state = outcome.states.at(i);
        EXPECT_EQ(state.at("focused-cell"), step.focusedCell) << step.keys;
        EXPECT_EQ(state.at("focus"), step.focus) << step.keys;
        EXPECT_EQ(number(state.at("horizontal-scroll")) > 0, step.scrolledSideways) << step.keys;
        // The focused cell is drawn whole inside the table, right of the row numbers, level with its
        // row's number, which is in view.
        const std::string cellText = step.focus == std::string("row") ? "" : std::string(step.focus).substr(0, std::string(step.focus).find(' '));
        if (cellText.empty()) continue;
        const std::string rowNumber = std::string(step.focusedCell).substr(0, std::string(step.focusedCell).find(' '));
        std::optional<std::array<int, 4>> cell, numberCell, table;
        for (const std::string& line : outcome.trees.at(i)) {
            std::array<int, 4> b{};
            const auto at = line.find(" @");
            if (at == std::string::npos || std::sscanf(line.c_str() + at + 2, "%d,%d %dx%d", &b[0], &b[1], &b[2], &b[3]) != 4) continue;
            if (line.find("scrolledwindow.ruvel-table") != std::string::npos && line.find("ruvel-row-numbers") == std::string::npos) table = b;
            if (line.size() > cellText.size() + 2 && line.compare(line.size() - cellText.size() - 2, std::string::npos, "\"" + cellText + "\"") == 0) cell = b;
            if (line.find("label") != std::string::npos && line.size() > rowNumber.size() + 2 &&
                line.compare(line.size() - rowNumber.size() - 2, std::string::npos, "\"" + rowNumber + "\"") == 0) {
                numberCell = b;
            }
        }
        ASSERT_TRUE(cell && numberCell && table) << step.keys;
        EXPECT_GE((*cell)[0], (*table)[0]) << step.keys;
        EXPECT_LE((*cell)[0] + (*cell)[2], (*table)[0] + (*table)[2]) << step.keys;
        EXPECT_GE((*cell)[1], (*table)[1]) << step.keys;
        EXPECT_LE((*cell)[1] + (*cell)[3], (*table)[1] + (*table)[3]) << step.keys;
        EXPECT_EQ((*cell)[1], (*numberCell)[1]) << step.keys;
        EXPECT_LT((*numberCell)[0], (*table)[0]) << step.keys;
    }
}

// Keys that go far in one go (Ctrl+End, then back up a page) leave the keyboard focus, and the
// view, on the cell where the keys ended, in a file of millions of rows.
TEST_F(ViewerCommand, TheFocusEndsWhereFarKeysEnd) {
    const fs::path file = generated("tall.csv", 2000000);
    const Outcome outcome = run({"wait-indexed", "press Right", "press ctrl+End Up Up shift+Page_Up", "state",
                                 "press ctrl+Home Page_Down Page_Down Down", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    for (const auto& state : outcome.states) {
        const std::int64_t row = number(state.at("focused-cell"));
        EXPECT_NE(state.at("focus").find("id, row " + std::to_string(row) + " |"), std::string::npos)
            << state.at("focus") << " for " << state.at("focused-cell");
        EXPECT_LE(number(state.at("first-visible")), row + 1);
        EXPECT_GT(number(state.at("first-visible")) + 40, row);
    }
    EXPECT_GT(number(outcome.states.at(0).at("focused-cell")), 2000000 - 60);
    EXPECT_LT(number(outcome.states.at(1).at("focused-cell")), 100);
}

// Shift+click and Shift with the arrows select a rectangle of cells, which Ctrl+C copies as
// tab-separated text with the fields as the file holds them: a line break is the real one, quoted,
// not the mark shown for it. Selected rows are copied whole as before.
TEST_F(ViewerCommand, CopiesARangeOfCellsAsTabSeparatedText) {
    const fs::path file = folder_.write("range.csv",
                                        "id,note,city,n\n"
                                        "1,plain,Oslo,10\n"
                                        "2,\"two\nlines\",Lyon,20\n"
                                        "3,\"say \"\"hi\"\"\",Rome,30\n"
                                        "4,last,Bonn,40\n");
    const Outcome outcome = run({"wait-indexed", "click 1 2", "press shift+Down shift+Down shift+Right", "copy-action", "state",
                                 "clipboard", "click 4 3", "click 3 1 shift", "copy-action", "state", "clipboard", "select 4",
                                 "copy-action", "state", "clipboard"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.states.at(0).at("cell-range"), "1 2 3 3");
    EXPECT_EQ(outcome.states.at(0).count("selected"), 0U) << "the range stands alone: no row is selected";
    EXPECT_NE(outcome.states.at(0).at("status").find("Copied 3 rows"), std::string::npos) << outcome.states.at(0).at("status");
    ASSERT_EQ(outcome.copies.size(), 3U);
    EXPECT_EQ(outcome.copies[0], "plain\tOslo\n\"two\nlines\"\tLyon\n\"say \"\"hi\"\"\"\tRome\n");
    // Shift+click stretches from the clicked cell, upwards and leftwards.
    EXPECT_EQ(outcome.states.at(1).at("cell-range"), "3 1 4 3");
    EXPECT_EQ(outcome.copies[1], "3\t\"say \"\"hi\"\"\"\tRome\n4\tlast\tBonn\n");
    // A row selected (by the list) ends the range: whole rows again.
    EXPECT_EQ(outcome.states.at(2).count("cell-range"), 0U);
    EXPECT_EQ(outcome.copies[2], "4\tlast\tBonn\t40\n");
}

// A copy reads at most 100,000 rows, however many are selected (every row, or a range down to
// the end), and the status bar says it stopped short.
TEST_F(ViewerCommand, ACopyOfMoreRowsThanItTakesIsCutAndSaysSo) {
    const fs::path file = generated("many.csv", 150000);
    struct Case {
        const char* select;
        std::string first;
    };
    const Case cases[] = {{"select-all", "1\tname1\t1.25\t2026-02-11"}, {"press Right Right shift+ctrl+End", "name1"}};
    for (const Case& c : cases) {
        const Outcome outcome = run({"wait-indexed", c.select, "copy-action", "state", "clipboard"}, file);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_NE(outcome.states.at(0).at("status").find(
                      "Copied the first 100,000 rows of 150,000: a copy takes at most 100,000 rows or 32 MiB"),
                  std::string::npos)
            << outcome.states.at(0).at("status");
        const std::string& copied = outcome.copies.at(0);
        EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 100000) << c.select;
        EXPECT_EQ(copied.substr(0, copied.find('\n')), c.first) << c.select;
    }
}

// The bounds in the window of the first table cell showing `text` in a `describe` tree.
std::optional<std::array<int, 4>> cellBounds(const std::vector<std::string>& tree, const std::string& text) {
    const std::string quoted = "\"" + text + "\"";
    for (const std::string& line : tree) {
        const auto start = line.find_first_not_of(' ');
        if (line.compare(start, 6, "label ") != 0 || line.size() < quoted.size() ||
            line.compare(line.size() - quoted.size(), quoted.size(), quoted) != 0) {
            continue;
        }
        std::array<int, 4> b{};
        if (std::sscanf(line.c_str() + line.find(" @") + 2, "%d,%d %dx%d", &b[0], &b[1], &b[2], &b[3]) == 4) return b;
    }
    return std::nullopt;
}

// A selected row, then a focused cell and a range of cells, light and dark: the selected row's
// highlight reaches its pinned row number; the range's cells and its rows' numbers are tinted with
// the accent colour, the cells outside it are not; the focused cell is framed in the accent colour.
TEST_F(ViewerCommand, FocusedCellAndRangeScreenshotsLightAndDark) {
    const fs::path pictures = RUVEL_SCREENSHOT_DIR;
    fs::create_directories(pictures);
    const auto blueness = [](const quicklook::testing::Pixel& p) { return p.blue - p.red; };
    for (const std::string theme : {"light", "dark"}) {
        const fs::path row = pictures / ("selected-row-" + theme + ".png");
        const fs::path range = pictures / ("cell-range-" + theme + ".png");
        std::vector<std::string> steps{"size 900x600", "wait-indexed"};
        if (theme == "dark") steps.push_back("dark");
        for (const std::string& step : std::vector<std::string>{"goto 5", "sleep 200", "screenshot " + row.string(), "describe", "click 2 3",
                                       "press shift+Down shift+Down shift+Right", "sleep 200", "screenshot " + range.string(),
                                       "describe"}) {
            steps.push_back(step);
        }
        const Outcome outcome = run(steps, fs::path(RUVEL_EXAMPLES_DIR) / "orders.csv");
        ASSERT_EQ(outcome.status, 0) << outcome.errors;

        auto selected = readPNG(row);
        const auto number = cellBounds(outcome.trees.at(0), "5");
        const auto data = cellBounds(outcome.trees.at(0), "10005");
        ASSERT_TRUE(number && data) << theme;
        // Left of their texts (right-aligned numbers), clear of the window's edge: the highlight alone.
        const auto numberBackground = pixelAt(selected.get(), (*number)[0] + 8, (*number)[1] + (*number)[3] / 2);
        const auto dataBackground = pixelAt(selected.get(), (*data)[0] + 8, (*data)[1] + (*data)[3] / 2);
        EXPECT_GT(blueness(dataBackground), 80) << theme;
        for (const auto& [a, b] : {std::pair{numberBackground.red, dataBackground.red}, {numberBackground.green, dataBackground.green},
                                   {numberBackground.blue, dataBackground.blue}}) {
            EXPECT_NEAR(a, b, 6) << theme << ": the row number shares its row's highlight";
        }

        auto shot = readPNG(range);
        const auto& tree = outcome.trees.at(1);
        // Inside a cell, above its text, clear of its frame and of the window's edge.
        const auto inside = [&](const std::string& text) {
            const auto b = cellBounds(tree, text);
            EXPECT_TRUE(b) << text;
            return b ? pixelAt(shot.get(), (*b)[0] + 8, (*b)[1] + 3) : quicklook::testing::Pixel{};
        };
        const auto edge = [&](const std::string& text) {
            const auto b = cellBounds(tree, text);
            EXPECT_TRUE(b) << text;
            return b ? pixelAt(shot.get(), (*b)[0] + 1, (*b)[1] + (*b)[3] / 2) : quicklook::testing::Pixel{};
        };
        struct Probe {
            const char* text;
            bool tinted;
        };
        // Rows 2 to 4, the customer and amount columns; the row numbers of rows 2 to 4.
        const Probe probes[] = {{"Alan Turing", true}, {"$3,715.75", true}, {"Barbara Liskov", true}, {"2", true}, {"4", true},
                                {"2026-03-11", false}, {"true", false}, {"Donald Knuth", false}, {"5", false}, {"1", false}};
        for (const Probe& probe : probes) {
            const int tint = blueness(inside(probe.text));
            if (probe.tinted) {
                EXPECT_GT(tint, 30) << theme << ": " << probe.text;
                EXPECT_LT(tint, 80) << theme << ": " << probe.text << " is tinted, not highlighted";
            } else {
                EXPECT_LT(tint, 15) << theme << ": " << probe.text;
            }
        }
        EXPECT_GT(blueness(edge("$4,950.25")), 80) << theme << ": the focused cell's frame";
        EXPECT_LT(blueness(edge("Alan Turing")), 80) << theme << ": only the focused cell is framed";
    }
}

TEST_F(ViewerCommand, FailuresShowTheLibrarysDescriptionAndSuggestion) {
    const fs::path binary = folder_.write("binary.csv", std::string("ab\0cd\0ef", 8));
    const fs::path missing = folder_ / "missing.csv";
    for (const fs::path& file : {binary, missing, folder_.path()}) {
        const Outcome outcome = run({"wait-indexed", "state"}, file);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        const auto& state = outcome.states.at(0);
        EXPECT_EQ(state.at("indexing"), "failed") << file;
        EXPECT_EQ(state.at("page"), "error") << file;
        EXPECT_FALSE(state.at("error").empty()) << file;
    }
    const Outcome notText = run({"wait-indexed", "state"}, binary);
    EXPECT_EQ(notText.states.at(0).at("error"), "This file doesn\u2019t look like text.");
}

TEST_F(ViewerCommand, ScreenshotsOfTheSamplesLightAndDark) {
    const fs::path pictures = RUVEL_SCREENSHOT_DIR;
    fs::create_directories(pictures);
    for (const std::string theme : {"light", "dark"}) {
        const fs::path png = pictures / ("orders-" + theme + ".png");
        std::vector<std::string> steps{"size 900x600", "wait-indexed"};
        if (theme == "dark") steps.push_back("dark");
        steps.push_back("screenshot " + png.string());
        steps.push_back("describe");
        const Outcome outcome = run(steps, fs::path(RUVEL_EXAMPLES_DIR) / "orders.csv");
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        auto surface = readPNG(png);
        // The window less its client-side decoration's margins.
        ASSERT_NEAR(cairo_image_surface_get_width(surface.get()), 900, 20) << png;
        // The table's rows, from the tree: stripes alternate down the row-number column.
        std::vector<std::pair<int, int>> rows;  // y and height of each row
        for (const std::string& line : outcome.trees.at(0)) {
            const auto start = line.find_first_not_of(' ');
            if (line.compare(start, 4, "row ") != 0 && line.compare(start, 4, "row.") != 0) continue;
            int x = 0, y = 0, w = 0, h = 0;
            if (std::sscanf(line.c_str() + line.find(" @") + 2, "%d,%d %dx%d", &x, &y, &w, &h) == 4 && h == 20) {
                rows.emplace_back(y, h);
            }
        }
        ASSERT_GE(rows.size(), 10U) << theme;
        for (std::size_t r = 0; r + 2 < 10; ++r) {
            const auto here = pixelAt(surface.get(), 8, rows[r].first + 10);
            const auto next = pixelAt(surface.get(), 8, rows[r + 1].first + 10);
            const auto after = pixelAt(surface.get(), 8, rows[r + 2].first + 10);
            EXPECT_NE(here.level(), next.level()) << theme << " row " << r;
            EXPECT_EQ(here.level(), after.level()) << theme << " row " << r;
        }
        // Light text on dark, or dark on light: the table's background follows the theme.
        const auto background = pixelAt(surface.get(), 8, rows[0].first + 10);
        if (theme == "dark") {
            EXPECT_LT(background.level(), 100) << "dark";
        } else {
            EXPECT_GT(background.level(), 200) << "light";
        }
    }
}

TEST_F(ViewerCommand, BadArgumentsAreUsageErrors) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{RUVEL_VIEWER_PROGRAM, "--bogus", "x.csv"},
                                               {RUVEL_VIEWER_PROGRAM, "--step", "state", "a.csv", "b.csv"}}) {
        const test::ProgramRun outcome = test::runProgram(arguments, environment());
        EXPECT_EQ(outcome.status, 2) << arguments[1];
        EXPECT_FALSE(outcome.errors.empty());
    }
}

// An application the Open With dialogs list, which opens the files it is given; it declares no
// types, so that installing it leaves the desktop's default for CSV files as it was.
TEST_F(ViewerCommand, TheDesktopFileLaunchesTheViewerWithFiles) {
    std::ifstream desktop(RUVEL_VIEWER_DESKTOP_FILE);
    std::string line;
    std::map<std::string, std::string> keys;
    while (std::getline(desktop, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(keys["Icon"], "org.ruvel.Viewer");
    EXPECT_NE(keys["Exec"].find("ruvel-viewer %F"), std::string::npos);
    EXPECT_EQ(keys.count("MimeType"), 0U);
    EXPECT_EQ(keys["Categories"].rfind("Office;", 0), 0U);
}

// A small table whose order, matches and sums are known.
constexpr const char* people =
    "name,city,amount\n"
    "Ken,Oslo,30\n"
    "Ada,Lyon,5\n"
    "Grace,Oslo,12.5\n"
    "Kenji,Kyoto,\n"
    "Linus,Lyon,7\n";

// The data row numbers of the rows in view, in order, from a state's "shown N" lines.
std::vector<std::string> shownNumbers(const std::map<std::string, std::string>& state) {
    std::vector<std::string> numbers;
    for (int i = 1; i <= 3; ++i) {
        const auto found = state.find("shown " + std::to_string(i));
        if (found == state.end()) break;
        numbers.push_back(found->second.substr(0, found->second.find(' ')));
    }
    return numbers;
}

TEST_F(ViewerCommand, SortsByAColumnBothWaysAndBackToFileOrder) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome = run({"wait-indexed", "select 3", "sort 3 asc", "wait-work", "state", "sort 3 desc", "wait-work",
                                 "state", "sort 1 asc", "wait-work", "state", "sort 1 none", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_EQ(outcome.states.size(), 4U);
    // Numbers in order, the missing amount last either way; the selected row stays selected.
    EXPECT_EQ(outcome.states[0].at("sort"), "3 ascending");
    EXPECT_EQ(shownNumbers(outcome.states[0]), (std::vector<std::string>{"2", "5", "3"}));
    EXPECT_EQ(outcome.states[0].at("shown 1"), "2 | Ada | Lyon | 5");
    EXPECT_EQ(outcome.states[0].at("selected"), "3") << "Grace, third in file order, is third by amount";
    EXPECT_EQ(shownNumbers(outcome.states[1]), (std::vector<std::string>{"1", "3", "5"}));
    EXPECT_EQ(shownNumbers(outcome.states[2]), (std::vector<std::string>{"2", "3", "1"})) << "Ada, Grace, Ken";
    EXPECT_EQ(outcome.states[3].count("sort"), 0U);
    EXPECT_EQ(shownNumbers(outcome.states[3]), (std::vector<std::string>{"1", "2", "3"}));
}

// The column's menu compares a column as another kind: codes as text in natural order, or as
// numbers, which they are not (all missing, so the file's order stays).
TEST_F(ViewerCommand, SortsAColumnAsAnotherKind) {
    const fs::path file = folder_.write("codes.csv", "code,n\nb10,1\na2,2\nb9,3\n");
    const Outcome outcome = run({"wait-indexed", "sort 1 asc text", "wait-work", "state", "sort 1 asc number", "wait-work", "state"}, file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.states.at(0).at("sort"), "1 ascending as text");
    EXPECT_EQ(shownNumbers(outcome.states.at(0)), (std::vector<std::string>{"2", "3", "1"}));
    EXPECT_EQ(outcome.states.at(1).at("sort"), "1 ascending as number");
    EXPECT_EQ(shownNumbers(outcome.states.at(1)), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ViewerCommand, SearchCountsMovesBetweenMatchesAndFilters) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome = run({"wait-indexed", "search ken", "wait-work", "state", "next", "state", "next", "state", "next",
                                 "state", "previous", "state", "filter on", "state", "sort 1 desc", "wait-work", "state",
                                 "filter off", "search-column 2", "wait-work", "search oslo", "wait-work", "state",
                                 "select 1", "next", "state", "next", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_EQ(outcome.states.size(), 10U);
    EXPECT_EQ(outcome.states[0].at("matches"), "2");
    EXPECT_EQ(outcome.states[0].at("search-counted"), "2") << "counted in the pass that finds them";
    EXPECT_EQ(outcome.states[0].at("search-status"), "2 matching rows");
    EXPECT_EQ(outcome.states[1].at("selected"), "1");
    EXPECT_EQ(outcome.states[1].at("search-status"), "1 of 2 matching rows");
    EXPECT_EQ(outcome.states[2].at("selected"), "4") << "Kenji";
    EXPECT_EQ(outcome.states[3].at("selected"), "1") << "round to the first";
    EXPECT_EQ(outcome.states[4].at("selected"), "4") << "and back round to the last";
    // Only the matching rows, in file order, then in the sort's order.
    EXPECT_EQ(outcome.states[5].at("rows"), "2");
    EXPECT_EQ(shownNumbers(outcome.states[5]), (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(outcome.states[6].at("rows"), "2");
    EXPECT_EQ(shownNumbers(outcome.states[6]), (std::vector<std::string>{"4", "1"})) << "Kenji before Ken, descending";
    // One column: "oslo" is in the city column only.
    EXPECT_EQ(outcome.states[7].at("matches"), "2");
    EXPECT_EQ(outcome.states[7].at("rows"), "5");
    // Searched within the sort (names descending: Linus, Kenji, Ken, Grace, Ada), the matches are
    // visited in the order shown.
    EXPECT_EQ(outcome.states[8].at("selected"), "3") << "Ken";
    EXPECT_EQ(outcome.states[9].at("selected"), "4") << "Grace";
}

TEST_F(ViewerCommand, StatisticsOfTheChosenColumn) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome =
        run({"wait-indexed", "statistics 3", "wait-work", "state", "describe", "statistics 2", "wait-work", "state"}, file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    // The figures stand in two columns: the names begin at one x, the values end at one x, and
    // each value is level with its name.
    struct Cell {
        int x, y, w, h;
    };
    std::vector<Cell> names, values;
    for (const std::string& line : outcome.trees.at(0)) {
        const bool name = line.find("label.ruvel-label") != std::string::npos;
        if (!name && line.find("label.ruvel-value") == std::string::npos) continue;
        Cell c{};
        ASSERT_EQ(std::sscanf(line.c_str() + line.find(" @") + 2, "%d,%d %dx%d", &c.x, &c.y, &c.w, &c.h), 4) << line;
        (name ? names : values).push_back(c);
    }
    ASSERT_EQ(names.size(), 8U) << "rows, empty, distinct and the five of numbers";
    ASSERT_EQ(values.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].x, names[0].x) << i;
        EXPECT_EQ(values[i].x + values[i].w, values[0].x + values[0].w) << i;
        EXPECT_EQ(values[i].y, names[i].y) << i;
        EXPECT_GT(values[i].x, names[i].x + names[i].w) << i;
    }
    const std::string amount = outcome.states.at(0).at("statistics");
    for (const char* part : {"amount|", "Number|", "Rows  5|", "Empty  1|", "Minimum  5.0|", "Maximum  30.0|", "Sum  54.5|"}) {
        EXPECT_NE(amount.find(part), std::string::npos) << part << " in " << amount;
    }
    const std::string city = outcome.states.at(1).at("statistics");
    EXPECT_NE(city.find("city|"), std::string::npos) << city;
    EXPECT_NE(city.find("Distinct  3|"), std::string::npos) << city;
    EXPECT_NE(city.find("Oslo  2|"), std::string::npos) << city;
}

TEST_F(ViewerCommand, ExportsTheRowsShownInTheFormatTheNameAsksFor) {
    const fs::path file = folder_.write("people.csv", people);
    const fs::path csv = folder_ / "sorted.csv";
    const fs::path json = folder_ / "matches.json";
    const Outcome outcome = run({"wait-indexed", "sort 1 asc", "wait-work", "export " + csv.string(), "wait-work", "state",
                                 "search ken", "wait-work", "filter on", "export " + json.string(), "wait-work", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.states.at(0).at("exported"), csv.string());
    EXPECT_EQ(test::contents(csv), "name,city,amount\nAda,Lyon,5\nGrace,Oslo,12.5\nKen,Oslo,30\nKenji,Kyoto,\nLinus,Lyon,7\n");
    const std::string matches = test::contents(json);
    EXPECT_NE(matches.find("{\"name\": \"Ken\", \"city\": \"Oslo\", \"amount\": 30}"), std::string::npos) << matches;
    EXPECT_NE(matches.find("\"Kenji\""), std::string::npos) << matches;
    EXPECT_EQ(matches.find("Ada"), std::string::npos) << matches;
}

TEST_F(ViewerCommand, ReopensWithAnotherDelimiterAndHeaderChoice) {
    const fs::path file = folder_.write("semicolons.txt", "a;b,c;d\n1;2,5;3\n4;5,5;6\n");
    const Outcome outcome = run({"wait-indexed", "state", "reopen delimiter=comma", "wait-indexed", "state",
                                 "reopen header=never", "wait-indexed", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.states.at(0).at("columns"), "3");
    EXPECT_EQ(outcome.states.at(0).at("shown 1"), "1 | 1 | 2,5 | 3");
    EXPECT_EQ(outcome.states.at(1).at("columns"), "2");
    EXPECT_EQ(outcome.states.at(1).at("shown 1"), "1 | 1;2 | 5;3");
    EXPECT_NE(outcome.states.at(1).at("detail").find("Comma-separated"), std::string::npos);
    // The delimiter chosen stays chosen; the header row becomes a row of data.
    EXPECT_EQ(outcome.states.at(2).at("rows"), "3");
    EXPECT_EQ(outcome.states.at(2).at("shown 1"), "1 | a;b | c;d");
}

// The window follows its file: rows appended are read at once; a file replaced by renaming
// another over it is offered again in a banner, and reloading shows the new one; a file that goes
// keeps its rows shown.
TEST_F(ViewerCommand, FollowsTheFileAsItGrowsIsReplacedAndGoes) {
    const fs::path file = folder_.write("live.csv", "id,name\n1,ada\n2,grace\n");
    // The file is changed once the window has shown it (its first state is printed).
    const auto shown = [](test::RunningProgram& program) {
        for (int i = 0; i < 600 && program.output().find("--- state") == std::string::npos; ++i) g_usleep(50'000);
        g_usleep(300'000);
    };
    {
        test::RunningProgram program({RUVEL_VIEWER_PROGRAM, "--step", "wait-indexed", "--step", "state", "--step",
                                      "wait-reload 1", "--step", "state", file.string()},
                                     environment());
        ASSERT_TRUE(program.started());
        shown(program);
        std::ofstream(file, std::ios::app) << "3,linus\n4,ken\n";
        const Outcome outcome = parse(program.wait());
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(outcome.states.at(0).at("rows"), "2");
        EXPECT_EQ(outcome.states.at(1).at("rows"), "4");
        EXPECT_EQ(outcome.states.at(1).at("banner"), "") << "growth needs no question";
    }
    {
        test::RunningProgram program({RUVEL_VIEWER_PROGRAM, "--step", "wait-indexed", "--step", "state", "--step", "wait-banner",
                                      "--step", "state", "--step", "reload", "--step", "wait-indexed", "--step", "state", file.string()},
                                     environment());
        ASSERT_TRUE(program.started());
        shown(program);
        const fs::path replacement = folder_.write(".live.csv.new", "code;label;extra\nx;y;z\n");
        fs::rename(replacement, file);
        const Outcome outcome = parse(program.wait());
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(outcome.states.at(1).at("banner"), "The file changed on disk.");
        EXPECT_EQ(outcome.states.at(1).at("rows"), "4") << "the rows shown stay until reloaded";
        EXPECT_EQ(outcome.states.at(2).at("rows"), "1");
        EXPECT_EQ(outcome.states.at(2).at("shown 1"), "1 | x | y | z");
    }
    {
        test::RunningProgram program({RUVEL_VIEWER_PROGRAM, "--step", "wait-indexed", "--step", "state", "--step", "wait-banner",
                                      "--step", "state", file.string()},
                                     environment());
        ASSERT_TRUE(program.started());
        shown(program);
        fs::remove(file);
        const Outcome outcome = parse(program.wait());
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(outcome.states.at(1).at("banner"), "The file is no longer there. The rows shown are as they were read.");
        EXPECT_EQ(outcome.states.at(1).at("rows"), "1");
    }
}

// A file over the window's copy limit is shown from the file itself (mapped): cut short underneath,
// the window does not fall over, shows no made-up rows, and says the rows can no longer be trusted.
TEST_F(ViewerCommand, ALargeFileCutShortWhileShownIsSaidToBeWrittenOver) {
    const fs::path file = generated("large.csv", 540000);
    ASSERT_GT(fs::file_size(file), 16777216U);
    test::RunningProgram program({RUVEL_VIEWER_PROGRAM, "--step", "wait-indexed", "--step", "state", "--step",
                                  "last-row", "--step", "wait-banner", "--step", "state", file.string()},
                                 environment());
    ASSERT_TRUE(program.started());
    for (int i = 0; i < 600 && program.output().find("--- state") == std::string::npos; ++i) g_usleep(50'000);
    fs::resize_file(file, 4096);
    const Outcome outcome = parse(program.wait());
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_EQ(outcome.states.size(), 2U);
    EXPECT_EQ(outcome.states.at(0).at("rows"), "540000");
    EXPECT_EQ(outcome.states.at(1).at("banner"),
              "The file was written over on disk: the rows shown may no longer be as they were read. Reload to see it "
              "as it is now.");
    // The last rows lay past the new end: their numbers stay, their fields are not made up.
    EXPECT_EQ(outcome.states.at(1).at("shown 1"), outcome.states.at(1).at("first-visible"));
}

// The rows shown or all of them, in the format asked for whatever the name; the status bar says
// what was written, and a file that cannot be written says why in the banner, leaving nothing.
TEST_F(ViewerCommand, ExportsAllRowsOrTheViewInTheFormatAskedFor) {
    const fs::path file = folder_.write("people.csv", people);
    const fs::path all = folder_ / "all.csv";
    const fs::path markdown = folder_ / "view.txt";
    const fs::path nowhere = folder_ / "missing" / "rows.csv";
    const Outcome outcome = run({"wait-indexed", "sort 1 desc", "wait-work", "export-all " + all.string(), "wait-work", "state",
                                 "search Oslo", "wait-work", "filter on", "export-as markdown " + markdown.string(), "wait-work",
                                 "state", "export " + nowhere.string(), "wait-work", "state", "dismiss-banner", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(test::contents(all), people) << "every row in file order, the sort notwithstanding";
    EXPECT_NE(outcome.states.at(0).at("status").find("Exported 5 rows to all.csv"), std::string::npos)
        << outcome.states.at(0).at("status");
    EXPECT_EQ(test::contents(markdown),
              "| name | city | amount |\n| --- | --- | ---: |\n| Ken | Oslo | 30 |\n| Grace | Oslo | 12.5 |\n");
    EXPECT_NE(outcome.states.at(1).at("status").find("Exported 2 rows to view.txt"), std::string::npos)
        << outcome.states.at(1).at("status");
    const auto& failed = outcome.states.at(2);
    EXPECT_FALSE(failed.at("banner").empty());
    EXPECT_EQ(failed.at("status").find("Exported"), std::string::npos) << failed.at("status");
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    EXPECT_EQ(outcome.states.at(3).at("banner"), "") << "dismissed";
}

// The panel names the column and says how far its summary got; a filtered view is summarised as
// shown, the summary made again as the filter comes and goes.
TEST_F(ViewerCommand, StatisticsShowTheirProgressAndFollowTheView) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome = run({"wait-indexed", "hold-work", "statistics 3", "state", "release-work", "wait-work", "state",
                                 "search Oslo", "wait-work",
                                 "filter on", "wait-work", "state", "filter off", "wait-work", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.states.at(0).at("statistics-panel").rfind("amount||Summarising… ", 0), 0U)
        << outcome.states.at(0).at("statistics-panel");
    EXPECT_NE(outcome.states.at(1).at("statistics-panel").find("Rows  5|"), std::string::npos);
    const std::string oslo = outcome.states.at(2).at("statistics-panel");
    EXPECT_NE(oslo.find("Rows  2|"), std::string::npos) << oslo;
    EXPECT_NE(oslo.find("Sum  42.5|"), std::string::npos) << oslo;
    EXPECT_NE(oslo.find("Most frequent|No value repeats|"), std::string::npos) << oslo;
    // The filter off, every row again.
    EXPECT_NE(outcome.states.at(3).at("statistics-panel").find("Rows  5|"), std::string::npos)
        << outcome.states.at(3).at("statistics-panel");
}

// Shift+Tab from the rows reaches the headers, and Enter on one sorts as clicks do: ascending,
// descending, then file order; going to a row gives the rows the focus again; the Menu key on a
// header opens its menu.
TEST_F(ViewerCommand, HeadersSortFromTheKeyboard) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome = run({"wait-indexed", "describe", "tab back", "describe", "header-key 3", "wait-work", "state",
                                 "header-key 3", "wait-work", "state", "header-key 3", "wait-work", "state", "goto 2", "describe",
                                 "header-menu 3", "describe"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const auto focused = [](const std::vector<std::string>& tree) {
        const auto line = std::find_if(tree.begin(), tree.end(), [](const std::string& l) { return l.find("(focus)") != std::string::npos; });
        if (line == tree.end()) return std::string();
        const auto start = line->find_first_not_of(' ');
        return line->substr(start, line->find_first_of(" .@", start) - start);
    };
    EXPECT_EQ(focused(outcome.trees.at(0)), "row");
    EXPECT_EQ(focused(outcome.trees.at(1)), "button") << "a column header";
    EXPECT_EQ(focused(outcome.trees.at(2)), "row");
    // The Menu key opens the column's menu with its first item in focus.
    EXPECT_EQ(focused(outcome.trees.at(3)), "modelbutton");
    EXPECT_EQ(outcome.states.at(0).at("sort"), "3 ascending");
    EXPECT_EQ(outcome.states.at(1).at("sort"), "3 descending");
    EXPECT_EQ(outcome.states.at(2).count("sort"), 0U);
    EXPECT_EQ(shownNumbers(outcome.states.at(2)), (std::vector<std::string>{"1", "2", "3"}));
}

// The focused cell stays on its row when the order changes: sorted by name, then back to the
// file's order, the cell of Ada's city keeps the keyboard, wherever her row now stands.
TEST_F(ViewerCommand, TheFocusedCellFollowsItsRowWhenTheOrderChanges) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome = run({"wait-indexed", "click 2 2", "sort 1 asc", "wait-work", "state", "sort 1 none", "wait-work", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    struct Expected {
        const char* focusedCell;
        const char* focus;
    };
    const Expected expected[] = {{"1 2", "Lyon | city, row 2 | row 2 (2) column 3 (city)"},
                                 {"2 2", "Lyon | city, row 2 | row 3 (2) column 3 (city)"}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(outcome.states.at(i).at("focused-cell"), expected[i].focusedCell);
        EXPECT_EQ(outcome.states.at(i).at("focus"), expected[i].focus);
    }
}

// A thorough reopening is kept for the window's reloads.
TEST_F(ViewerCommand, ReopensThoroughly) {
    const fs::path file = folder_.write("people.csv", people);
    const Outcome outcome = run({"wait-indexed", "state", "reopen thorough=yes", "wait-indexed", "state", "reload",
                                 "wait-indexed", "state"},
                                file);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.states.at(0).at("thorough"), "no");
    EXPECT_EQ(outcome.states.at(1).at("thorough"), "yes");
    EXPECT_EQ(outcome.states.at(1).at("shown 1"), "1 | Ken | Oslo | 30");
    EXPECT_EQ(outcome.states.at(2).at("thorough"), "yes");
}

// The statistics panel, a focused header and the Reopen With dialog, light and dark: the panel and
// dialog follow the theme, the focus is drawn round the header, the dialog's Reopen is the
// suggested (blue) action.
TEST_F(ViewerCommand, PanelsDialogAndFocusScreenshotsLightAndDark) {
    const fs::path pictures = RUVEL_SCREENSHOT_DIR;
    fs::create_directories(pictures);
    const auto bluish = [](const quicklook::testing::Pixel& p) { return p.blue > p.red + 60; };
    for (const std::string theme : {"light", "dark"}) {
        const fs::path window = pictures / ("statistics-" + theme + ".png");
        const fs::path dialog = pictures / ("reopen-" + theme + ".png");
        std::vector<std::string> steps{"size 1000x600", "wait-indexed"};
        if (theme == "dark") steps.push_back("dark");
        for (const std::string step : {"statistics 4", "wait-work", "focus-header 2", "sleep 300"}) steps.push_back(step);
        steps.push_back("screenshot " + window.string());
        steps.push_back("describe");
        steps.push_back("reopen-dialog");
        steps.push_back("sleep 400");
        steps.push_back("screenshot-dialog " + dialog.string());
        const Outcome outcome = run(steps, fs::path(RUVEL_EXAMPLES_DIR) / "orders.csv");
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        auto shot = readPNG(window);
        const int width = cairo_image_surface_get_width(shot.get());
        // The panel's background, under its last line of text.
        const auto panel = pixelAt(shot.get(), width - 40, 500);
        // The focused header's outline: a blue pixel on its top or bottom edge.
        int x = 0, y = 0, w = 0, h = 0;
        for (const std::string& line : outcome.trees.at(0)) {
            if (line.find("(focus)") != std::string::npos) std::sscanf(line.c_str() + line.find(" @") + 2, "%d,%d %dx%d", &x, &y, &w, &h);
        }
        ASSERT_GT(w, 0) << theme << ": no header in focus";
        bool outlined = false;
        for (int i = x + 4; i < x + w - 4 && !outlined; ++i) {
            for (int j : {y, y + 1, y + 2, y + h - 3, y + h - 2, y + h - 1}) outlined = outlined || bluish(pixelAt(shot.get(), i, j));
        }
        EXPECT_TRUE(outlined) << theme;
        auto box = readPNG(dialog);
        const int boxWidth = cairo_image_surface_get_width(box.get());
        const auto background = pixelAt(box.get(), 12, cairo_image_surface_get_height(box.get()) - 8);
        bool suggested = false;
        for (int i = boxWidth - 80; i < boxWidth - 10 && !suggested; ++i) suggested = bluish(pixelAt(box.get(), i, 25));
        EXPECT_TRUE(suggested) << theme;
        if (theme == "dark") {
            EXPECT_LT(panel.level(), 100);
            EXPECT_LT(background.level(), 100);
        } else {
            EXPECT_GT(panel.level(), 200);
            EXPECT_GT(background.level(), 200);
        }
    }
}

// The ways in besides the command line: a file dropped on the window and one chosen in the Open
// dialog each open in a window of their own (this one shows a file already), and both join the
// desktop's recent files, in the private data folder the test gives the viewer.
TEST_F(ViewerCommand, DroppedAndChosenFilesOpenAndJoinTheRecentFiles) {
    const fs::path first = folder_.write("first.csv", "a,b\n1,2\n");
    const fs::path dropped = folder_.write("dropped.csv", "x,y\n1,2\n3,4\n");
    const fs::path chosen = folder_.write("chosen data.tsv", "p\tq\n1\t2\n3\t4\n5\t6\n");
    const Outcome outcome = run({"wait-indexed", "drop " + dropped.string(), "open-dialog " + chosen.string(), "windows 3",
                                 "wait-recent " + dropped.string(), "wait-recent " + chosen.string()},
                                first);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_EQ(outcome.windows.size(), 1U);
    EXPECT_EQ(outcome.windows[0], (std::vector<std::string>{"chosen data.tsv – Ruvel Viewer | table | 3",
                                                            "dropped.csv – Ruvel Viewer | table | 2",
                                                            "first.csv – Ruvel Viewer | table | 1"}));
    const fs::path list = folder_ / "data" / "recently-used.xbel";
    GBookmarkFile* recent = g_bookmark_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_bookmark_file_load_from_file(recent, list.c_str(), &error)) << (error != nullptr ? error->message : "");
    for (const fs::path& file : {dropped, chosen}) {
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        EXPECT_TRUE(g_bookmark_file_has_application(recent, uri, "ruvel-viewer", nullptr)) << uri;
        g_free(uri);
    }
    g_bookmark_file_free(recent);
}

// One viewer per session: a second `ruvel-viewer FILE` gives its file to the running one, which
// opens it in a window, and ends at once. The two share a session bus of the test's own.
TEST_F(ViewerCommand, ASecondViewerOpensItsFileInTheFirst) {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    ASSERT_NE(daemon, nullptr) << "dbus-daemon is not installed";
    const std::string daemonPath = daemon;
    g_free(daemon);
    test::RunningProgram bus({daemonPath, "--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(bus.started());
    std::string address;
    for (int i = 0; i < 200 && address.find('\n') == std::string::npos; ++i) {
        address = bus.output();
        if (address.find('\n') == std::string::npos) g_usleep(20'000);
    }
    ASSERT_NE(address.find('\n'), std::string::npos) << "no session bus";
    address.erase(address.find('\n'));
    test::ProgramOptions options = environment();
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    const fs::path first = folder_.write("first.csv", "a,b\n1,2\n");
    const fs::path second = folder_.write("second.csv", "x,y\n1,2\n3,4\n");
    test::RunningProgram viewer({RUVEL_VIEWER_PROGRAM, "--single-instance", "--step", "wait-indexed", "--step", "state",
                                 "--step", "windows 2", first.string()},
                                options);
    ASSERT_TRUE(viewer.started());
    // Asked once the first has its window (and so its name on the bus).
    for (int i = 0; i < 600 && viewer.output().find("--- state") == std::string::npos; ++i) g_usleep(50'000);
    const test::ProgramRun other = test::runProgram({RUVEL_VIEWER_PROGRAM, second.string()}, options);
    EXPECT_EQ(other.status, 0) << other.errors;
    const Outcome outcome = parse(viewer.wait());
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_EQ(outcome.windows.size(), 1U);
    EXPECT_EQ(outcome.windows[0], (std::vector<std::string>{"first.csv – Ruvel Viewer | table | 1",
                                                            "second.csv – Ruvel Viewer | table | 2"}));
}

// Opening the statistics panel never stops what the user asked for: the summary waits for the
// indexing, a sort or an export to end, says so, and is then made. (Whether the work is still
// running when the panel asks depends on the machine; the outcome is the same either way.)
TEST_F(ViewerCommand, TheStatisticsWaitForTheWorkRunning) {
    const fs::path file = generated("waits.csv", 600000);
    const Outcome indexing = run({"wait-rows 1", "statistics 3", "state", "wait-indexed", "wait-work", "state"}, file,
                                 {"--index-delay", "400"});
    ASSERT_EQ(indexing.status, 0) << indexing.errors;
    EXPECT_EQ(indexing.states.at(0).at("indexing"), "running");
    EXPECT_NE(indexing.states.at(0).at("statistics-panel").find("Made once the indexing ends"), std::string::npos)
        << indexing.states.at(0).at("statistics-panel");
    EXPECT_NE(indexing.states.at(1).at("statistics-panel").find("Rows  600,000|"), std::string::npos)
        << indexing.states.at(1).at("statistics-panel");

    const fs::path exported = folder_ / "every-row.csv";
    const Outcome work = run({"wait-indexed", "sort 3 desc", "statistics 3", "wait-work", "state", "export-all " + exported.string(),
                              "statistics 2", "wait-work", "state"},
                             file);
    ASSERT_EQ(work.status, 0) << work.errors;
    const auto& sorted = work.states.at(0);
    EXPECT_EQ(sorted.at("sort"), "3 descending") << "the sort went on";
    EXPECT_NE(sorted.at("shown 1").find(" | 999.25 | "), std::string::npos) << "the largest amount first: " << sorted.at("shown 1");
    // Sums and means are grouped by thousands as the counts are.
    EXPECT_TRUE(std::regex_search(sorted.at("statistics"), std::regex("Sum  [1-9][0-9]{0,2}(,[0-9]{3})+\\.[0-9]+\\|")))
        << sorted.at("statistics");
    const auto& written = work.states.at(1);
    EXPECT_EQ(written.at("exported"), exported.string()) << "the export went on";
    EXPECT_EQ(test::contents(exported), test::contents(file));
    EXPECT_NE(written.at("status").find("Exported 600,000 rows"), std::string::npos) << written.at("status");
    EXPECT_NE(written.at("statistics").find("name|"), std::string::npos) << written.at("statistics");
    EXPECT_NE(written.at("statistics").find("Distinct  97|"), std::string::npos) << written.at("statistics");
}

// A file too large to copy is read through a mapping; when it changes after its first rows are
// shown, the indexing fails, and the rows found stay on screen with the library's words in the
// banner and Reload beside them (not the error page in their place).
TEST_F(ViewerCommand, AFailureAfterTheFirstRowsKeepsThemAndSaysSoInTheBanner) {
    const fs::path file = generated("mapped.csv", 100000);
    // Far past what the viewer copies into memory, without writing it: the rest is a hole, read as
    // zeros.
    fs::resize_file(file, std::uintmax_t{600} << 20);
    test::RunningProgram program({RUVEL_VIEWER_PROGRAM, "--index-delay", "200", "--step", "wait-rows 1", "--step", "state",
                                  "--step", "wait-indexed", "--step", "state", "--step", "statistics 1", "--step", "state",
                                  file.string()},
                                 environment());
    ASSERT_TRUE(program.started());
    for (int i = 0; i < 600 && program.output().find("--- state") == std::string::npos; ++i) g_usleep(50'000);
    // A write of the same size: only its time tells.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    const Outcome outcome = parse(program.wait());
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const auto& after = outcome.states.at(1);
    if (after.at("indexing") == "done") GTEST_SKIP() << "the file system cloned the file: a change cannot reach the window";
    EXPECT_EQ(after.at("indexing"), "failed");
    EXPECT_EQ(after.at("page"), "table");
    EXPECT_GE(number(after.at("rows")), number(outcome.states.at(0).at("rows")));
    EXPECT_GT(number(after.at("rows")), 0);
    EXPECT_EQ(after.at("banner"), "The file changed while it was being read. Try again once the program writing it has finished.");
    EXPECT_NE(after.at("status").find("Indexing failed"), std::string::npos) << after.at("status");
    EXPECT_EQ(after.at("shown 1"), "1 | 1 | name1 | 1.25 | 2026-02-11");
    EXPECT_NE(outcome.states.at(2).at("statistics-panel").find("No summary"), std::string::npos)
        << outcome.states.at(2).at("statistics-panel");
}

// One record of 16.7 million empty fields (16 MiB of commas) and a short row: the window reads a
// row only over the columns it shows, as it shows the first rows and as it scrolls to the far
// right, so that it holds little more than it holds for a file of two short rows (the rest is the
// table's 2,048 columns), where reading whole rows took about 1.6 GiB more.
TEST_F(ViewerCommand, ARecordOfMillionsOfEmptyFieldsIsReadOnlyWhereShown) {
    if (underSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory counts in the peak";
    constexpr std::size_t commas = 16'700'000;
    const fs::path wide = folder_.write("commas.csv", "a" + std::string(commas, ',') + "\nb,c\n");
    const fs::path small = folder_.write("small.csv", "a,b\nb,c\n");
    const std::vector<std::string> steps{"size 800x600", "wait-indexed", "state", "sideways 100000000", "sleep 300", "describe"};
    const Outcome narrow = run(steps, small);
    ASSERT_EQ(narrow.status, 0) << narrow.errors;
    const Outcome outcome = run(steps, wide);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const auto& state = outcome.states.at(0);
    EXPECT_EQ(state.at("shown 1").rfind("1 | a |  | ", 0), 0u) << state.at("shown 1").substr(0, 40);
    EXPECT_EQ(state.at("shown 2"), "2 | b | c");
    EXPECT_EQ(state.at("detail").rfind("16,700,001 columns, the first 2,048 shown \u00b7 Comma-separated", 0), 0u)
        << state.at("detail");
    const auto& tree = outcome.trees.at(0);
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const std::string& line) { return line.ends_with("\"Column 2048\""); }))
        << "the last column is in view";
    EXPECT_LT(outcome.peakResidentKiB - narrow.peakResidentKiB, static_cast<long>(5 * commas / 1024))
        << "peak " << outcome.peakResidentKiB << " KiB against " << narrow.peakResidentKiB << " KiB for two short rows";
}

}  // namespace
}  // namespace ruvel
