// Runs ruvel-quicklook on a virtual display and reads back what its window showed: the widget tree
// it describes and the picture it takes of itself.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pixels.hpp"
#include "virtual_display.hpp"
#include "program_runner.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using testing::ProgramDisplayEnvironment;
using quicklook::testing::pixelAt;
using quicklook::testing::readPNG;

// Registered before main() runs, so that GoogleTest starts the display before the first test.
ProgramDisplayEnvironment& display = ProgramDisplayEnvironment::current();

struct Outcome {
    // Stays -1 when the program could not be started, a value that neither an exit code nor a
    // signal can give.
    int status = -1;
    std::string output;
    std::string errors;
};

// One widget of the described tree.
struct Node {
    int depth = 0;
    std::string name;  // CSS name and classes, as "label.ruvel-tertiary"
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<std::string> text;
    bool focus = false;  // has the keyboard focus
};

std::vector<Node> parseTree(const std::string& output) {
    std::vector<Node> nodes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("title: ", 0) == 0) continue;
        Node node;
        const auto start = line.find_first_not_of(' ');
        node.depth = static_cast<int>(start / 2);
        const auto at = line.find(" @", start);
        node.name = line.substr(start, at - start);
        std::sscanf(line.c_str() + at + 2, "%d,%d %dx%d", &node.x, &node.y, &node.width, &node.height);
        const auto quote = line.find(" \"", at);
        node.focus = line.substr(at, quote == std::string::npos ? std::string::npos : quote - at).find(" (focus)") !=
                     std::string::npos;
        if (quote != std::string::npos) {
            node.text = line.substr(quote + 2, line.size() - quote - 3);
        }
        nodes.push_back(node);
    }
    return nodes;
}

// The nodes whose name starts with `name`, that lie under a node starting with `ancestor`.
std::vector<Node> find(const std::vector<Node>& nodes, std::string_view name, std::string_view ancestor = {}) {
    std::vector<Node> result;
    // The names from the root down to the parent of the current node, one for each level.
    std::vector<std::string> path;
    for (const Node& node : nodes) {
        // Cutting to the node's depth drops its earlier siblings and all below them. After nodes
        // at depths 0, 1 and 2, a node at depth 1 keeps just the root's name. This relies on
        // parents being listed before their children.
        path.resize(static_cast<std::size_t>(node.depth));
        bool under = ancestor.empty();
        // Both tests compare prefixes, so "label" also finds "label.ruvel-tertiary", and a name
        // with several classes must give them in the printed order. An empty ancestor accepts
        // nodes anywhere, the root included.
        for (const auto& a : path) under = under || a.rfind(ancestor, 0) == 0;
        if (under && node.name.rfind(name, 0) == 0) result.push_back(node);
        // Added after the test, so a node does not count as its own ancestor.
        path.push_back(node.name);
    }
    return result;
}

// A label without text gives an empty string instead of being left out, so the size of the result
// is the number of labels.
std::vector<std::string> labelTexts(const std::vector<Node>& nodes, std::string_view ancestor) {
    std::vector<std::string> texts;
    for (const Node& node : find(nodes, "label", ancestor)) texts.push_back(node.text.value_or(""));
    return texts;
}

class QuickLookCommand : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) { return scratch_.write(name, content); }

    // Writes `block` repeatedly after `head` until the file holds at least `size` bytes.
    fs::path writeRepeated(const std::string& name, const std::string& head, const std::string& block, std::size_t size) {
        const fs::path path = folder_ / name;
        std::ofstream file(path, std::ios::binary);
        file << head;
        // Whole blocks up to at least 1 MiB, so a row is not cut in two and the file is written in
        // few large steps.
        std::string chunk;
        while (chunk.size() < (1U << 20)) chunk += block;
        // The last chunk may pass `size`. With the 46-byte rows below a chunk is 1,048,616 bytes,
        // so a head of 19 bytes and a size of 100 MiB give 100 chunks and 104,861,619 bytes, shown
        // as 104.9 MB.
        for (std::size_t written = head.size(); written < size; written += chunk.size()) file << chunk;
        return path;
    }

    Outcome run(const std::vector<std::string>& arguments, const test::ProgramOptions& options = {}) {
        std::vector<std::string> all{RUVEL_QUICKLOOK_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto run = test::runProgram(all, options);
        return {run.status, run.output, run.errors};
    }

    test::ScratchFolder scratch_{"quicklook-test"};
    const fs::path& folder_ = scratch_.path();
};

TEST_F(QuickLookCommand, HelpIsAnAnswer) {
    const auto help = test::runProgram({RUVEL_QUICKLOOK_PROGRAM, "--help"});
    EXPECT_EQ(help.status, 0) << help.errors;
    EXPECT_EQ(help.output.rfind("usage: ruvel-quicklook ", 0), 0u) << help.output;
    EXPECT_NE(run({}).status, 0);
}

TEST_F(QuickLookCommand, FileThatIsNotTextShowsTheErrorAndNoTable) {
    // The length is given because the bytes include zeros: built from the bare literal, the string
    // would end after the first 8 of its 16 bytes.
    const fs::path file = write("picture.csv", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const Outcome outcome = run({"--describe", file.string()});
    // The failure shows in the exit status, yet the window still opens and is described, with the
    // message in place of the table.
    EXPECT_EQ(outcome.status, 1);
    const auto tree = parseTree(outcome.output);
    EXPECT_TRUE(find(tree, "columnview").empty());
    const auto texts = labelTexts(tree, "stack");
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(texts[0], "This file doesn\u2019t look like text.");
    EXPECT_FALSE(texts[1].empty()) << "the suggestion";
    EXPECT_NE(outcome.errors.find("This file doesn\u2019t look like text."), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.output.find("title: picture.csv\n"), std::string::npos);
}

// The first key a user presses (Page Down, an arrow) goes to the table, without a click first.
TEST_F(QuickLookCommand, TheTableHasTheKeyboardFocusWhenShown) {
    const fs::path file = write("orders.csv", "id,name\n1,ada\n2,grace\n");
    const Outcome outcome = run({"--describe", file.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const auto tree = parseTree(outcome.output);
    const auto focused = std::count_if(tree.begin(), tree.end(), [](const Node& n) { return n.focus; });
    EXPECT_EQ(focused, 1);
    std::vector<Node> inTable = find(tree, "", "columnview");
    EXPECT_EQ(std::count_if(inTable.begin(), inTable.end(), [](const Node& n) { return n.focus; }), 1) << outcome.output;
}

// A file deleted and made again is shown again. What the window shows is read from its reports on
// standard error: the missing file, then the new file, which is a picture and so reported too.
TEST_F(QuickLookCommand, AFileDeletedAndMadeAgainIsShownAgain) {
    const fs::path file = write("data.csv", "id,name\n1,ada\n");
    test::RunningProgram program({RUVEL_QUICKLOOK_PROGRAM, file.string()});
    ASSERT_TRUE(program.started());
    const auto reportsWithin = [&](const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (program.errors().find(text) != std::string::npos) return true;
            g_usleep(100'000);
        }
        return false;
    };
    g_usleep(500'000);  // the first preview
    fs::remove(file);
    EXPECT_TRUE(reportsWithin("ruvel-quicklook: ")) << program.errors();
    write("data.csv", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    EXPECT_TRUE(reportsWithin("This file doesn\u2019t look like text.")) << program.errors();
    program.signal(SIGTERM);
    program.wait();
}

// Where Ruvel Viewer can be found, the footer ends with a button that opens the file in it; the
// footer's texts stay where they were.
TEST_F(QuickLookCommand, OffersToOpenTheFileInTheViewerWhereItIsInstalled) {
    const fs::path file = write("orders.csv", "id,name\n1,ada\n2,grace\n");
    const char* path = std::getenv("PATH");
    const auto options = test::ProgramOptions::withEnvironment(
        {"PATH=" + std::string(RUVEL_VIEWER_FOLDER) + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    const Outcome outcome = run({"--describe", file.string()}, options);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const auto tree = parseTree(outcome.output);
    const auto buttons = find(tree, "button.flat.text-button.ruvel-open");
    ASSERT_EQ(buttons.size(), 1U) << outcome.output;
    EXPECT_EQ(labelTexts(tree, "button.flat.text-button.ruvel-open"), (std::vector<std::string>{"Open in Ruvel Viewer"}));
    EXPECT_EQ(labelTexts(tree, "box.horizontal.ruvel-footer"), (std::vector<std::string>{"2 rows", "2 columns · Comma-separated · UTF-8 · 22 bytes"}));
    const auto band = find(tree, "box.horizontal.ruvel-footer");
    ASSERT_EQ(band.size(), 1U);
    EXPECT_LE(band[0].x + band[0].width, buttons[0].x) << "the button follows the band";
    EXPECT_EQ(band[0].height, 28) << "the band keeps its height";
}

TEST_F(QuickLookCommand, MissingFileAndFolderShowTheirErrors) {
    // One path that was not created, and one that exists but is a folder. The wording is left
    // open; some message on standard error is enough.
    for (const fs::path& path : {folder_ / "missing.csv", folder_}) {
        const Outcome outcome = run({"--describe", path.string()});
        EXPECT_EQ(outcome.status, 1) << path;
        EXPECT_TRUE(find(parseTree(outcome.output), "columnview").empty()) << path;
        EXPECT_FALSE(outcome.errors.empty()) << path;
    }
}

TEST_F(QuickLookCommand, EmptyFileShowsOnlyTheRowNumberColumn) {
    const fs::path file = write("empty.csv", "");
    // Passed as a file URI, so this test also covers that form of argument; the other tests pass
    // plain paths.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    const Outcome outcome = run({"--describe", uri});
    g_free(uri);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    const auto tree = parseTree(outcome.output);
    EXPECT_EQ(find(tree, "button", "header").size(), 1U);
    EXPECT_TRUE(find(tree, "row", "listview").empty());
    const auto footer = labelTexts(tree, "box.horizontal.ruvel-footer");
    // With no content to judge by, the footer names comma and UTF-8.
    EXPECT_EQ(footer, (std::vector<std::string>{"No rows", "0 columns · Comma-separated · UTF-8 · 0 bytes"}));
}

TEST_F(QuickLookCommand, LargeFilesShowAnEstimatedTotal) {
    const std::string rows = "1,alpha,2026-01-02,3.25\n2,beta,2026-01-03,4.5\n";
    struct Case {
        fs::path file;
        // Compared as a prefix, so the UTF-16 case can leave the decimals of the size open.
        const char* detail;
    };
    // A 100 MiB UTF-8 file is over the exact-count limit; a UTF-16 file over 16 MiB is converted only
    // in part.
    auto utf16 = [](const std::string& ascii) {
        std::string units;
        // Little-endian UTF-16 for ASCII input: the character first, then a zero byte, so "A"
        // becomes 41 00.
        for (char c : ascii) units += std::string{c, '\0'};
        return units;
    };
    // FF FE is the byte order mark of little-endian UTF-16.
    const std::string utf16Head = "\xFF\xFE" + utf16("id,name,day,amount\n");
    const Case cases[] = {
        {writeRepeated("large.csv", "id,name,day,amount\n", rows, 100U << 20),
         "4 columns · Comma-separated · UTF-8 · 104.9 MB"},
        {writeRepeated("large-utf16.csv", utf16Head, utf16(rows), (17U << 20) + 2), "4 columns · Comma-separated · UTF-16 (Little Endian) · 17."},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run({"--describe", c.file.string()});
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        const auto footer = labelTexts(parseTree(outcome.output), "box.horizontal.ruvel-footer");
        ASSERT_EQ(footer.size(), 2U) << c.file;
        // The total is an estimate, so its value is not compared, just that 500 rows are shown and
        // the rest is called "about".
        EXPECT_EQ(footer[0].rfind("Showing 500 of about ", 0), 0U) << footer[0];
        EXPECT_EQ(footer[1].rfind(c.detail, 0), 0U) << footer[1];
        // Frees the disk space before the next case instead of waiting for TearDown().
        fs::remove(c.file);
    }
}

TEST_F(QuickLookCommand, WideFileShowsTwoHundredColumns) {
    std::string header;
    std::string row;
    // 300 columns, to go past the 200 that are shown.
    for (int c = 0; c < 300; ++c) {
        header += (c > 0 ? "," : "") + ("col" + std::to_string(c));
        row += (c > 0 ? "," : "") + std::to_string(c);
    }
    const fs::path file = write("wide.csv", header + "\n" + row + "\n" + row + "\n");
    const Outcome outcome = run({"--describe", file.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    const auto tree = parseTree(outcome.output);
    // The columns in view show their titles in order; the header spans the whole table, at least
    // 44 pixels for each of the 200 columns.
    // (Columns scrolled out of reach have an untitled stand-in.)
    std::vector<std::string> titles;
    for (const std::string& title : labelTexts(tree, "header")) {
        if (!title.empty()) titles.push_back(title);
    }
    // Without a minimum, the loop below would pass with no titles at all.
    ASSERT_GE(titles.size(), 5U);
    for (std::size_t c = 0; c < titles.size(); ++c) EXPECT_EQ(titles[c], "col" + std::to_string(c));
    const auto headerRow = find(tree, "header", "columnview");
    ASSERT_EQ(headerRow.size(), 1U);
    // 200 * 44 = 8800 pixels, far wider than the window, so the header's width must count columns
    // that are out of view.
    EXPECT_GE(headerRow[0].width, 200 * 44);
    const auto footer = labelTexts(tree, "box.horizontal.ruvel-footer");
    ASSERT_EQ(footer.size(), 2U);
    EXPECT_EQ(footer[0], "2 rows");
    EXPECT_EQ(footer[1].rfind("200 columns · ", 0), 0U) << footer[1];
}

// The most memory the program ever held, in KiB, and its exit status, for `--describe FILE` with
// the description written to `output`.
std::pair<long, int> peakMemoryDescribing(const fs::path& file, const fs::path& output) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(RUVEL_QUICKLOOK_PROGRAM, RUVEL_QUICKLOOK_PROGRAM, "--describe", file.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A column name of 10 MiB is shown as a long cell is, cut to its first thousand characters, so
// that the window neither measures nor lays it out whole (which took 10 to 30 seconds and a
// gigabyte or more): the window holds little more memory than for a file of short names. A name
// that would read backwards is shown with its control as a code, in the title too.
TEST_F(QuickLookCommand, AHugeColumnNameIsCutAsACellIs) {
    const fs::path small = write("small.csv", "name,b\n1,2\n");
    const fs::path huge = write("\u202Evsc.exe.csv", std::string(10 << 20, 'x') + ",b\n1,2\n");
    const fs::path output = folder_ / "described.txt";
    const auto [smallPeak, smallStatus] = peakMemoryDescribing(small, output);
    ASSERT_EQ(smallStatus, 0);
    const auto [hugePeak, hugeStatus] = peakMemoryDescribing(huge, output);
    ASSERT_EQ(hugeStatus, 0);
    std::ifstream in(output);
    const std::string described((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(described.find("title: <U+202E>vsc.exe.csv\n"), std::string::npos) << described.substr(0, 200);
    std::vector<std::string> titles;
    for (const std::string& title : labelTexts(parseTree(described), "header")) {
        if (!title.empty()) titles.push_back(title);
    }
    ASSERT_EQ(titles.size(), 2U);
    EXPECT_EQ(titles[0], std::string(1000, 'x') + "\u2026");
    EXPECT_EQ(titles[1], "b");
    // The file itself is 10 MiB, copied once and held once more as the snapshot's name. (A
    // sanitizer's shadow memory grows with what the program touches, so there the figure would
    // measure the tool.)
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr bool underSanitizer = true;
#else
    constexpr bool underSanitizer = false;
#endif
    if (!underSanitizer) {
        EXPECT_LT(hugePeak, smallPeak + 100 * 1024) << "KiB: " << hugePeak << " against " << smallPeak;
    }
}

TEST_F(QuickLookCommand, BadArgumentsAreUsageErrors) {
    // In turn: no file, an unknown option, two files, an option without its value, and a URI that
    // is not a file. Status 2 sets these apart from a file that can't be shown, which gives 1.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"--bogus", "x.csv"}, {"a.csv", "b.csv"}, {"--screenshot"},
                                               {"https://example.com/x.csv"}}) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2) << (arguments.empty() ? "" : arguments[0]);
        EXPECT_FALSE(outcome.errors.empty());
    }
}

// Each bundled sample as the window shows it, with the column whose numbers must line up.
TEST_F(QuickLookCommand, ScreenshotsOfTheSamples) {
    const std::map<std::string, std::string> numberColumn{
        {"orders.csv", "amount"}, {"clients-fr.csv", "Salaire (€)"}, {"inventory-utf16.tsv", "quantity"}};
    // Outside the fixture's folder, so the pictures remain after the tests.
    const fs::path pictures = RUVEL_SCREENSHOT_DIR;
    fs::create_directories(pictures);
    for (const auto& [sample, column] : numberColumn) {
        const fs::path png = pictures / (fs::path(sample).stem().string() + ".png");
        // Both options in one run, so the tree's positions and the picture come from the same
        // layout.
        const Outcome outcome = run({"--describe", "--screenshot", png.string(), fs::path(RUVEL_EXAMPLES_DIR) / sample});
        ASSERT_EQ(outcome.status, 0) << sample << ": " << outcome.errors;
        const auto tree = parseTree(outcome.output);
        auto surface = readPNG(png);
        ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS) << png;
        // The size matters to the checks below, which take positions from the tree as pixels of
        // the picture.
        EXPECT_EQ(cairo_image_surface_get_width(surface.get()), 800);
        EXPECT_EQ(cairo_image_surface_get_height(surface.get()), 560);
        auto ink = [&](int x0, int y0, int x1, int y1) {
            return quicklook::testing::countPixels(surface.get(), x0, y0, x1, y1, quicklook::testing::isInk);
        };

        // Header text is drawn in the header of the number column.
        const auto headers = find(tree, "label", "header");
        const auto header = std::find_if(headers.begin(), headers.end(), [&](const Node& n) { return n.text == column; });
        ASSERT_NE(header, headers.end()) << sample;
        const auto titles = find(tree, "button", "header");
        // Finds the column's button by position, since the label and its button are separate
        // nodes. The right end is excluded so that neighbours don't both match: a button at 100
        // with width 80 takes labels starting at 100 to 179.
        const auto title = std::find_if(titles.begin(), titles.end(), [&](const Node& n) {
            return n.x <= header->x && header->x < n.x + n.width;
        });
        ASSERT_NE(title, titles.end());
        EXPECT_GT(ink(title->x, title->y, title->x + title->width, title->y + title->height), 20) << sample;

        // Stripes alternate: the blank left edge of the row-number column, row by row.
        const auto rows = find(tree, "row", "listview");
        // The loops below index rows 0 to 9 without further checks.
        ASSERT_GE(rows.size(), 10U) << sample;
        // Each step looks two rows ahead, so r runs from 0 to 7.
        for (std::size_t r = 0; r + 2 < 10; ++r) {
            const int y = rows[r].y + rows[r].height / 2;
            const auto here = pixelAt(surface.get(), 3, y);
            const auto next = pixelAt(surface.get(), 3, rows[r + 1].y + rows[r + 1].height / 2);
            const auto after = pixelAt(surface.get(), 3, rows[r + 2].y + rows[r + 2].height / 2);
            // Neighbours must differ and rows two apart must match; together these rule out both a
            // plain background and an irregular pattern.
            EXPECT_NE(here.level(), next.level()) << sample << " row " << r;
            EXPECT_EQ(here.level(), after.level()) << sample << " row " << r;
        }

        // The numbers of the column end at the same x, near its right edge.
        std::optional<int> rightEdge;
        for (std::size_t r = 0; r < 10; ++r) {
            // The rightmost column of pixels with ink in this row; -1 means that none was found.
            int last = -1;
            for (int x = title->x; x < title->x + title->width; ++x) {
                // Two pixels are left out at the top and bottom, to keep the row's edges out of
                // the count.
                if (ink(x, rows[r].y + 2, x + 1, rows[r].y + rows[r].height - 2) > 0) last = x;
            }
            ASSERT_GE(last, 0) << sample << " row " << r;
            if (!rightEdge) rightEdge = last;
            // Digits have different shapes, so the last inked pixel may vary by one.
            EXPECT_NEAR(last, *rightEdge, 1) << sample << " row " << r;
        }
        // For a column at 200 with width 90, the numbers must reach at least x = 280. Numbers that
        // line up further left would pass the check above but fail here.
        EXPECT_GE(*rightEdge, title->x + title->width - 10) << sample;
    }
}

}  // namespace
}  // namespace ruvel
