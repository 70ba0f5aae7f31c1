// Runs ruvel-thumbnail as file managers do: from the Exec line of the generated .thumbnailer
// file, and inside the bubblewrap sandbox GNOME puts every thumbnailer in.

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "pixels.hpp"
#include "program_runner.hpp"
#include "scratch_folder.hpp"

extern char** environ;

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using quicklook::testing::countPixels;
using quicklook::testing::Pixel;
using quicklook::testing::pixelAt;
using quicklook::testing::readPNG;

struct Outcome {
    int status = -1;
    std::string errors;
};

// Runs a program with `arguments` (no shell), collecting what it prints on standard error.
Outcome run(const std::vector<std::string>& arguments) {
    const auto run = test::runProgram(arguments);
    return {run.status, run.errors};
}

std::string uriOf(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri;
    g_free(uri);
    return result;
}

std::map<std::string, std::string> thumbnailerEntry() {
    std::ifstream file(RUVEL_THUMBNAILER_FILE);
    std::map<std::string, std::string> entry;
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "[Thumbnailer Entry]");
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entry;
}

// The Exec line with its field codes filled in, run from the build folder instead of the
// installed place.
std::vector<std::string> execLine(const std::string& size, const std::string& uri, const fs::path& output) {
    const auto entry = thumbnailerEntry();
    std::istringstream words(entry.at("Exec"));
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) {
        if (word == "%s") word = size;
        else if (word == "%u") word = uri;
        else if (word == "%o") word = output.string();
        arguments.push_back(word);
    }
    EXPECT_EQ(arguments.front(), entry.at("TryExec"));
    EXPECT_EQ(fs::path(arguments.front()).filename(), fs::path(RUVEL_THUMBNAIL_PROGRAM).filename());
    arguments.front() = RUVEL_THUMBNAIL_PROGRAM;
    return arguments;
}

const char* const sample =
    "city;région;population;surface\n"
    "Paris;Île-de-France;2102650;105.4\n"
    "Lyon;Auvergne-Rhône-Alpes;522250;47.87\n"
    "Besançon;Bourgogne-Franche-Comté;119198;65.05\n";

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "in put");
        fs::create_directories(root_ / "out");
    }

    fs::path write(const std::string& name, const std::string& content) {
        const fs::path path = root_ / "in put" / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::set<std::string> outputFolder() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "out")) names.insert(entry.path().filename().string());
        return names;
    }

    test::ScratchFolder scratch_{"command-test"};
    const fs::path& root_ = scratch_.path();
};

bool isHeaderText(const Pixel& p) { return p.level() < 160; }

TEST_F(CommandTest, TheThumbnailerFileNamesTheProgramAndTheTypes) {
    const auto entry = thumbnailerEntry();
    EXPECT_EQ(entry.at("Exec"), entry.at("TryExec") + " -s %s %u %o");
    EXPECT_EQ(entry.at("MimeType"),
              "text/csv;text/x-csv;application/csv;application/x-csv;text/comma-separated-values;"
              "text/x-comma-separated-values;text/tab-separated-values;text/x-tab-separated-values;");
}

// Asked for, the usage goes to standard output with success; wrong arguments get it on standard
// error with the usage status.
TEST_F(CommandTest, HelpIsAnAnswerAndWrongArgumentsAreUsage) {
    const auto help = test::runProgram({RUVEL_THUMBNAIL_PROGRAM, "--help"});
    EXPECT_EQ(help.status, 0) << help.errors;
    EXPECT_EQ(help.output.rfind("usage: ruvel-thumbnail -s SIZE INPUT OUTPUT\n", 0), 0u) << help.output;
    EXPECT_EQ(run({RUVEL_THUMBNAIL_PROGRAM, "-s"}).status, 2);
}

TEST_F(CommandTest, WritesThePictureForAFileURIWithASpace) {
    const fs::path input = write("communes.csv", sample);
    const fs::path output = root_ / "out" / "thumbnail.png";
    const Outcome result = run(execLine("256", uriOf(input), output));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    auto png = readPNG(output);
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), 256);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), 192);
    EXPECT_GT(countPixels(png.get(), 1, 1, 255, 15, isHeaderText), 20);  // names in the header band
    EXPECT_EQ(outputFolder(), std::set<std::string>{"thumbnail.png"});
}

TEST_F(CommandTest, APictureFileIsRefusedAndNothingIsWritten) {
    // A real PNG, renamed to .csv.
    auto image = quicklook::testing::makeSurface(8, 8);
    const fs::path input = root_ / "in put" / "image.csv";
    ASSERT_EQ(cairo_surface_write_to_png(image.get(), input.c_str()), CAIRO_STATUS_SUCCESS);
    const fs::path output = root_ / "out" / "thumbnail.png";
    const Outcome result = run(execLine("256", uriOf(input), output));
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.errors.find("This file doesn’t look like text."), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("Spreadsheets such as .xlsx"), std::string::npos) << result.errors;
    EXPECT_EQ(outputFolder(), std::set<std::string>{});
}

// tumbler's way: OUTPUT is a file the caller made and holds open, and the picture is read back
// through that descriptor, so it must arrive in the same file rather than in one renamed over it.
TEST_F(CommandTest, WritesIntoAnOutputFileTheCallerHoldsOpen) {
    const fs::path input = write("communes.csv", sample);
    const fs::path output = root_ / "out" / "tumbler-ABC123.png";
    std::ofstream(output) << "";
    const int held = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const Outcome result = run(execLine("256", uriOf(input), output));
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string read(64, '\0');
    ASSERT_EQ(::pread(held, read.data(), read.size(), 0), 64);
    EXPECT_EQ(read.substr(0, 8), "\x89PNG\r\n\x1a\n");
    struct stat heldStatus {};
    struct stat named {};
    ASSERT_EQ(::fstat(held, &heldStatus), 0);
    ASSERT_EQ(::stat(output.c_str(), &named), 0);
    EXPECT_EQ(heldStatus.st_ino, named.st_ino);
    ::close(held);
    auto png = readPNG(output);
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), 256);
    EXPECT_EQ(outputFolder(), std::set<std::string>{"tumbler-ABC123.png"});
}

// Whether OUTPUT existed or not, a failure leaves no picture a caller could take for a thumbnail:
// no new file, and an existing one as it was, or empty once writing into it began. Writes fail
// through a file size limit of 64 bytes (with SIGXFSZ ignored, so the write reports EFBIG).
TEST_F(CommandTest, AFailureLeavesNoPartialPicture) {
    struct Case {
        const char* what;
        bool outputExists;
        bool writesFail;
        std::string input;
        std::set<std::string> folderAfter;
    };
    const Case cases[] = {
        {"existing output, a file that is not text", true, false, std::string("PK\x03\x04\0\0", 6), {"thumbnail.png"}},
        {"existing output, writing fails", true, true, sample, {"thumbnail.png"}},
        {"new output, writing fails", false, true, sample, {}},
    };
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        const fs::path input = write("input.csv", c.input);
        const fs::path output = root_ / "out" / "thumbnail.png";
        if (c.outputExists) std::ofstream(output) << "";
        std::vector<std::string> command = execLine("256", uriOf(input), output);
        if (c.writesFail) command.insert(command.begin(), {"/usr/bin/prlimit", "--fsize=64"});
        const Outcome result = run(command);
        EXPECT_NE(result.status, 0) << c.what;
        EXPECT_EQ(outputFolder(), c.folderAfter) << c.what;
        if (c.outputExists) {
            EXPECT_EQ(fs::file_size(output), 0u) << c.what;
        }
    }
    std::signal(SIGXFSZ, previous);
}

std::string systemSansSerifFamily() {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string family;
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
        family = reinterpret_cast<const char*>(name);
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

// Where the build folder appears inside the sandbox. It stands in for an install prefix other
// than /usr, bound read-only; not at its own path, because a build folder under /tmp would be
// hidden by the output folder, which the sandbox mounts as /tmp. The build's run path names the
// real folder, so the library is found through LD_LIBRARY_PATH instead.
const fs::path prefixInside = "/opt/ruvel-build";

// The program's path inside the sandbox.
std::string programInside() {
    return (prefixInside / fs::path(RUVEL_THUMBNAIL_PROGRAM).lexically_relative(RUVEL_BINARY_DIR)).string();
}

// The suppression file a ThreadSanitizer build reads (named in TSAN_OPTIONS), bound into the
// sandbox outside its /tmp and named so in the options the program inside reads: a file under
// /tmp (a checkout there) bound at its own path would leave its folders in the output folder,
// which the sandbox mounts as /tmp. Nothing otherwise.
std::vector<std::string> sanitizerFiles() {
    const char* options = std::getenv("TSAN_OPTIONS");
    if (options == nullptr) return {};
    std::string text = options;
    const std::string key = "suppressions=";
    const auto at = text.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    const auto end = std::min(text.find_first_of(": ", start), text.size());
    const std::string path = text.substr(start, end - start);
    const std::string inside = "/opt/ruvel-tsan-suppressions.txt";
    text.replace(start, end - start, inside);
    return {"--ro-bind", path, inside, "--setenv", "TSAN_OPTIONS", text};
}

// GNOME's sandbox: /usr read-only with the usual links into it, only ld.so.cache of /etc (so no
// font configuration), the output folder as /tmp, the input bound read-only into it, no network.
std::vector<std::string> sandbox(const fs::path& input, const fs::path& outputFolder) {
    const std::string inside = "/tmp/gnome-desktop-file-to-thumbnail" + input.extension().string();
    std::vector<std::string> arguments = {"/usr/bin/bwrap", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc/ld.so.cache", "/etc/ld.so.cache",
            "--symlink", "usr/bin", "/bin", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
            "--symlink", "usr/sbin", "/sbin", "--proc", "/proc", "--dev", "/dev", "--chdir", "/",
            "--setenv", "GIO_USE_VFS", "local", "--unshare-all", "--die-with-parent",
            "--ro-bind", RUVEL_BINARY_DIR, prefixInside.string(),
            "--setenv", "LD_LIBRARY_PATH", (prefixInside / fs::path(RUVEL_CORE_LIBRARY_DIR).lexically_relative(RUVEL_BINARY_DIR)).string(), "--bind", outputFolder.string(), "/tmp",
            "--ro-bind", input.string(), inside};
    const auto extra = sanitizerFiles();
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// At 128 pixels the text is under 7.5 pixels high, where the system's per-font rules (which the
// sandbox lacks) would otherwise change the hinting.
TEST_F(CommandTest, DrawsTheSamePictureInsideGNOMEsSandbox) {
    if (!fs::exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    const Outcome probe = run({"/usr/bin/bwrap", "--unshare-all", "--ro-bind", "/", "/", "/bin/true"});
    if (probe.status != 0) GTEST_SKIP() << "bubblewrap cannot create namespaces here: " << probe.errors;

    const fs::path input = write("communes.csv", sample);
    // Where the desktop's sans-serif face is one the sandbox configuration prefers too, the
    // picture is the same as outside, text included.
    const std::string family = systemSansSerifFamily();
    for (const int size : {256, 128}) {
        std::vector<std::string> arguments = sandbox(input, root_ / "out");
        auto command = execLine(std::to_string(size), "file:///tmp/gnome-desktop-file-to-thumbnail.csv",
                                "/tmp/thumbnail.png");
        command.front() = programInside();
        arguments.insert(arguments.end(), command.begin(), command.end());
        const Outcome result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.errors, "");  // in particular no complaint from fontconfig

        const int height = size * 3 / 4;
        auto png = readPNG(root_ / "out" / "thumbnail.png");
        ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(png.get()), size);
        EXPECT_GT(countPixels(png.get(), 1, 1, size - 1, height / 12, isHeaderText), size / 12) << size;
        // Only the picture, beside the mount point bubblewrap itself made for the input.
        EXPECT_EQ(outputFolder(), (std::set<std::string>{"gnome-desktop-file-to-thumbnail.csv", "thumbnail.png"}));
        fs::rename(root_ / "out" / "thumbnail.png", root_ / ("inside-" + std::to_string(size) + ".png"));

        if (family != "DejaVu Sans") continue;
        const fs::path outsidePicture = root_ / ("outside-" + std::to_string(size) + ".png");
        const Outcome outside = run(execLine(std::to_string(size), uriOf(input), outsidePicture));
        ASSERT_EQ(outside.status, 0) << outside.errors;
        auto reference = readPNG(outsidePicture);
        int different = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < size; ++x)
                if (pixelAt(png.get(), x, y).level() != pixelAt(reference.get(), x, y).level()) ++different;
        EXPECT_EQ(different, 0) << "at " << size << " pixels";
    }
    if (family != "DejaVu Sans") GTEST_SKIP() << "the desktop's sans-serif face is " << family;
}

TEST_F(CommandTest, AFailureInsideTheSandboxLeavesNothingBehind) {
    if (!fs::exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    const Outcome probe = run({"/usr/bin/bwrap", "--unshare-all", "--ro-bind", "/", "/", "/bin/true"});
    if (probe.status != 0) GTEST_SKIP() << "bubblewrap cannot create namespaces here: " << probe.errors;

    const fs::path input = write("broken.csv", std::string("PK\x03\x04\0\0", 6));
    std::vector<std::string> arguments = sandbox(input, root_ / "out");
    auto command = execLine("256", "file:///tmp/gnome-desktop-file-to-thumbnail.csv", "/tmp/thumbnail.png");
    command.front() = programInside();
    arguments.insert(arguments.end(), command.begin(), command.end());
    const Outcome result = run(arguments);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.errors.find("This file doesn’t look like text."), std::string::npos) << result.errors;
    EXPECT_EQ(outputFolder(), std::set<std::string>{"gnome-desktop-file-to-thumbnail.csv"});
}

}  // namespace
}  // namespace ruvel
