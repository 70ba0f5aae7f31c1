#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "pixels.hpp"
#include "ruvel/quicklook/thumbnail.hpp"
#include "scratch_folder.hpp"

namespace ruvel::quicklook {
namespace {

namespace fs = std::filesystem;
using testing::countPixels;
using testing::Pixel;
using testing::pixelAt;

// What the test provider does for the current test.
std::function<void(const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler&)> behaviour;
// Empty until the provider is called; SetUp clears it so that a request from an earlier test
// cannot satisfy a check.
std::optional<QLFileThumbnailRequest> lastRequest;

class TestProvider : public QLThumbnailProvider {
public:
    void provideThumbnail(const QLFileThumbnailRequest& request, const Handler& handler) override {
        lastRequest = request;
        behaviour(request, handler);
    }
};
// The string must match the principal class named in `bundle`, since the host finds the class by
// that name and not by its C++ type.
const ClassRegistration<TestProvider> registration("TestThumbnailProvider");

// Registered, so an instance can be made, but the host's cast to QLThumbnailProvider gives null
// and the request fails.
class NotAProvider : public Extension {};
const ClassRegistration<NotAProvider> otherRegistration("TestNotAProvider");

const BundleInfo bundle{"Test", "test-thumbnail", ExtensionPoint::thumbnail, "TestThumbnailProvider", {"text/csv"}};

// A reply of the given size whose drawing paints black the bottom 5 rows of the y-up context.
QLThumbnailReply bottomBandReply(double width, double height) {
    // `width` is captured by value because the host calls the drawing only after this function has
    // returned.
    return QLThumbnailReply({width, height}, [width] {
        fillRect(makeRect(0, 0, width, 5), Color::white(0));
        return true;
    });
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = folder_ / "in put.csv";
        std::ofstream(input_) << "a,b\n1,2\n";
        output_ = folder_ / "out.png";
        lastRequest.reset();
        behaviour = [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
            handler(bottomBandReply(40, 30), std::nullopt);
        };
    }

    int run(std::vector<std::string> arguments, const BundleInfo& info = bundle) {
        // Clears the text of the previous run, so a test that calls run() in a loop sees only the
        // messages of the current case.
        errors_.str("");
        return runExtension(info, arguments, errors_);
    }
    std::set<std::string> folderContents() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }

    ruvel::test::ScratchFolder scratch_{"host-test"};
    const fs::path& folder_ = scratch_.path();
    fs::path input_, output_;
    std::ostringstream errors_;
};

TEST(InputPaths, LocalPathsAndFileURIs) {
    struct Case {
        std::string input;
        std::optional<fs::path> path;
    };
    // An absent path means the input is refused. `a:b.csv` is a plain path in spite of its colon,
    // the case of the `file` scheme does not matter, and `localhost` is accepted as host while
    // `server` is not. `%00` and `%2F` would decode to bytes that a file name cannot hold, and
    // `%zz` is not hexadecimal.
    const Case cases[] = {
        {"/tmp/a b.csv", fs::path("/tmp/a b.csv")},
        {"relative/x.csv", fs::path("relative/x.csv")},
        {"a:b.csv", fs::path("a:b.csv")},
        {"file:///tmp/a%20b.csv", fs::path("/tmp/a b.csv")},
        {"FILE:///tmp/x.csv", fs::path("/tmp/x.csv")},
        {"file://localhost/tmp/%C3%A9t%C3%A9.csv", fs::path("/tmp/été.csv")},
        {"file://server/tmp/x.csv", std::nullopt},
        {"smb://server/share/x.csv", std::nullopt},
        {"file:///tmp/a%00b.csv", std::nullopt},
        {"file:///tmp/a%2Fb.csv", std::nullopt},
        {"file:///tmp/a%zzb.csv", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pathFromInput(c.input), c.path) << c.input;
}

TEST_F(HostTest, DrawsTheReplyWithTheYAxisUpAndWritesThePNG) {
    ASSERT_EQ(run({"-s", "128", "file://" + input_.string(), output_.string()}), exitSuccess) << errors_.str();
    EXPECT_EQ(lastRequest->fileURL, input_);  // the URI's space was decoded by the host
    EXPECT_EQ(lastRequest->maximumSize, (Size{128, 128}));
    auto png = testing::readPNG(output_);
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    // SIZE is an upper bound: the reply asked for 40 by 30, and the picture is not scaled up to
    // 128.
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), 40);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), 30);
    EXPECT_EQ(pixelAt(png.get(), 20, 29).level(), 0);  // y = 0 is the bottom row
    EXPECT_EQ(pixelAt(png.get(), 20, 0).alpha, 0);     // untouched pixels stay transparent
    // The exact listing shows that the writer's temporary file is gone after the rename.
    EXPECT_EQ(folderContents(), (std::set<std::string>{"in put.csv", "out.png"}));
}

TEST_F(HostTest, ReplacesAnExistingPicture) {
    std::ofstream(output_) << "old";
    ASSERT_EQ(run({"-s", "64", input_.string(), output_.string()}), exitSuccess) << errors_.str();
    EXPECT_GT(fs::file_size(output_), 3u);
}

TEST_F(HostTest, EveryFailureLeavesTheOutputFolderAsItWas) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::function<void(const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler&)> provider;
        int status;
        std::string message;
        BundleInfo info = bundle;
    };
    // A copy, because the loop below overwrites `behaviour` for each case.
    const auto normal = behaviour;
    const std::string in = input_.string(), out = output_.string();
    std::vector<Case> cases = {
        {"no size", {in, out}, normal, exitUsage, "usage: test-thumbnail -s SIZE INPUT OUTPUT"},
        {"size not a number", {"-s", "12x", in, out}, normal, exitUsage, "usage:"},
        {"extra operand", {"-s", "128", in, out, "more"}, normal, exitUsage, "usage:"},
        {"unknown option", {"-x", "-s", "128", in, out}, normal, exitUsage, "usage:"},
        {"size zero", {"-s", "0", in, out}, normal, exitUsage, "from 1 to 4096"},
        {"size too large", {"-s", "100000", in, out}, normal, exitUsage, "from 1 to 4096"},
        {"remote file", {"-s", "128", "sftp://host/x.csv", out}, normal, exitUsage, "Only local files"},
        {"provider error",
         {"-s", "128", in, out},
         [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
             handler(std::nullopt, ExtensionError{"This file doesn’t look like text.", "Export it as CSV."});
         },
         exitFailure,
         "test-thumbnail: This file doesn’t look like text.\nExport it as CSV.\n"},
        {"no answer", {"-s", "128", in, out}, [](auto&, auto&) {}, exitFailure, "gave no thumbnail"},
        {"provider throws",
         {"-s", "128", in, out},
         [](auto&, auto&) -> void { throw std::runtime_error("boom"); },
         exitFailure,
         "boom"},
        {"drawing fails",
         {"-s", "128", in, out},
         [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
             // The reply itself is accepted; the failure comes later, when drawReply calls the
             // drawing and gets false.
             handler(QLThumbnailReply({40, 30}, [] { return false; }), std::nullopt);
         },
         exitFailure,
         "could not draw"},
        {"drawing throws",
         {"-s", "128", in, out},
         [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
             // bad_alloc is not a ThumbnailFailure, so it reaches the handler for std::exception,
             // which adds what() to the general message.
             handler(QLThumbnailReply({40, 30}, []() -> bool { throw std::bad_alloc(); }), std::nullopt);
         },
         exitFailure,
         "could not be made"},
        {"empty context",
         {"-s", "128", in, out},
         [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
             // Zero height is refused before a surface is made. The status is the usage one, and
             // the message asks for a larger size.
             handler(bottomBandReply(1, 0), std::nullopt);
         },
         exitUsage,
         "would be empty"},
        {"context larger than asked",
         {"-s", "32", in, out},
         [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
             // The width of 40 is over the limit of 32 although the height of 30 fits; one side
             // too large is enough.
             handler(bottomBandReply(40, 30), std::nullopt);
         },
         exitFailure,
         "larger than the size requested"},
        {"missing output folder", {"-s", "128", in, (folder_ / "no" / "out.png").string()}, normal, exitFailure,
         "test-thumbnail: The file \u201cout.png\u201d couldn\u2019t be saved because the folder doesn\u2019t exist.\n"
         "Check that the folder exists, or choose another one.\n"},
        {"unknown principal class", {"-s", "128", in, out}, normal, exitFailure, "not a registered thumbnail provider",
         BundleInfo{"T", "test-thumbnail", ExtensionPoint::thumbnail, "Missing", {}}},
        {"principal class of another kind", {"-s", "128", in, out}, normal, exitFailure,
         "not a registered thumbnail provider",
         BundleInfo{"T", "test-thumbnail", ExtensionPoint::thumbnail, "TestNotAProvider", {}}},
    };
    // The output exists before `before` is taken, so the loop can check both that no file appears
    // or vanishes and that the old content survives.
    std::ofstream(output_) << "old";
    const auto before = folderContents();
    for (const Case& c : cases) {
        behaviour = c.provider;
        EXPECT_EQ(run(c.arguments, c.info), c.status) << c.name;
        EXPECT_NE(errors_.str().find(c.message), std::string::npos) << c.name << ": " << errors_.str();
        EXPECT_EQ(folderContents(), before) << c.name;
        std::ifstream file(output_);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "old") << c.name;
    }
}

TEST_F(HostTest, OnlyTheFirstAnswerCounts) {
    behaviour = [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
        handler(bottomBandReply(40, 30), std::nullopt);
        // Had this second answer counted, its error would have made the run end with exitFailure.
        handler(std::nullopt, ExtensionError{"late", std::nullopt});
    };
    EXPECT_EQ(run({"-s", "128", input_.string(), output_.string()}), exitSuccess) << errors_.str();
}

// The road a file manager's own plug-in takes: the same reply and badge drawn into memory the
// caller owns (KIO's QImage), stale pixels cleared, and failures answered rather than thrown.
TEST_F(HostTest, DrawsIntoTheCallersMemoryWhatTheCommandWrites) {
    behaviour = [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
        QLThumbnailReply reply = bottomBandReply(40, 30);
        reply.extensionBadge = "CSV";
        handler(std::move(reply), std::nullopt);
    };
    ASSERT_EQ(run({"-s", "64", input_.string(), output_.string()}), exitSuccess) << errors_.str();
    auto png = testing::readPNG(output_);

    std::vector<std::uint32_t> memory(40 * 30, 0xFF123456u);  // stale, opaque pixels
    std::pair<int, int> asked;
    const auto error = drawThumbnail(bundle, {input_, {64, 64}}, [&](int width, int height) {
        asked = {width, height};
        return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory.data()),
                                                   CAIRO_FORMAT_ARGB32, width, height, width * 4);
    });
    ASSERT_EQ(error, std::nullopt) << error->description;
    EXPECT_EQ(asked, (std::pair<int, int>{40, 30}));
    auto drawn = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory.data()),
                                                     CAIRO_FORMAT_ARGB32, 40, 30, 40 * 4);
    int differing = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const Pixel a = pixelAt(png.get(), x, y), b = pixelAt(drawn, x, y);
            differing += a.red != b.red || a.green != b.green || a.blue != b.blue || a.alpha != b.alpha;
        }
    }
    cairo_surface_destroy(drawn);
    EXPECT_EQ(differing, 0);

    const std::optional<ExtensionError> noCanvas =
        drawThumbnail(bundle, {input_, {64, 64}}, [](int, int) { return static_cast<cairo_surface_t*>(nullptr); });
    ASSERT_TRUE(noCanvas.has_value());
    EXPECT_EQ(noCanvas->description, "There is not enough memory for a thumbnail of this size.");
    behaviour = [](const QLFileThumbnailRequest&, const QLThumbnailProvider::Handler& handler) {
        handler(std::nullopt, ExtensionError{"Not text.", "Pick another."});
    };
    int canvases = 0;
    const auto refused = drawThumbnail(bundle, {input_, {64, 64}}, [&](int width, int height) {
        ++canvases;
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    });
    EXPECT_EQ(refused, (ExtensionError{"Not text.", "Pick another."}));
    EXPECT_EQ(canvases, 0);
}

// White picture of the given size with a badge, read back.
testing::SurfacePointer badged(int width, int height, const std::string& badge) {
    auto surface = testing::makeSurface(width, height);
    // No flip here: the badge is drawn in the surface's own y-down coordinates, as drawReply does
    // it.
    cairo_t* cairo = cairo_create(surface.get());
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    drawExtensionBadge(cairo, {double(width), double(height)}, badge);
    cairo_destroy(cairo);
    return surface;
}

TEST(Badge, IsALegibleLabelNearTheBottomEdge) {
    for (int width : {128, 256, 512}) {
        // At width 128 the height is 96, so the bottom fifth starts at row 76, the upper part that
        // must stay clear ends before row 57, and more than 61 dark pixels are needed.
        const int height = width * 3 / 4;
        auto surface = badged(width, height, "TSV");
        auto dark = [](const Pixel& p) { return p.level() < 110; };
        auto light = [](const Pixel& p) { return p.level() > 200; };
        // The label: dark, in the bottom fifth, centred, leaving the rest of the picture alone.
        const int labelPixels = countPixels(surface.get(), 0, height * 4 / 5, width, height, dark);
        EXPECT_GT(labelPixels, width * height / 200) << width;
        EXPECT_EQ(countPixels(surface.get(), 0, 0, width, height * 3 / 5, dark), 0) << width;
        EXPECT_EQ(countPixels(surface.get(), 0, height * 4 / 5, width / 4, height, dark), 0) << width;
        EXPECT_LT(pixelAt(surface.get(), width / 2, height - height / 25 - 2).level(), 200) << width;
        // White letters inside the label's box.
        int left = width, right = 0, top = height, bottom = 0;
        // The bounds start inside out (left at `width`, right at 0), so the first dark pixel pulls
        // all four onto itself and later ones can only widen the box.
        for (int y = height * 4 / 5; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!dark(pixelAt(surface.get(), x, y))) continue;
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        EXPECT_NEAR((left + right) / 2.0, width / 2.0, 2) << width;
        const int letters = countPixels(surface.get(), left, top, right, bottom, light);
        EXPECT_GT(letters, (right - left) * (bottom - top) / 20) << width;
    }
}

TEST(Badge, NothingIsDrawnWithoutATextOrWhereItCannotFit) {
    // The first case has room but no text; the second has a text but only 16 by 12 pixels.
    for (auto [width, height, badge] : {std::tuple{128, 96, std::string()}, std::tuple{16, 12, std::string("CSV")}}) {
        auto surface = badged(width, height, badge);
        EXPECT_EQ(countPixels(surface.get(), 0, 0, width, height, [](const Pixel& p) { return p.level() < 250; }), 0);
    }
}

TEST(Badge, ALongExtensionIsCutToTheWidth) {
    auto surface = badged(128, 96, std::string(60, 'X'));
    auto dark = [](const Pixel& p) { return p.level() < 110; };
    // Dark pixels in the bottom fifth show that the label was shortened and not dropped; the next
    // two checks keep the outer 2 columns on either side free of it.
    EXPECT_GT(countPixels(surface.get(), 0, 76, 128, 96, dark), 0);
    EXPECT_EQ(countPixels(surface.get(), 0, 0, 2, 96, dark), 0);
    EXPECT_EQ(countPixels(surface.get(), 126, 0, 128, 96, dark), 0);
}

}  // namespace
}  // namespace ruvel::quicklook
