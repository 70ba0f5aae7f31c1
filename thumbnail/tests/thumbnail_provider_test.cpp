#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pixels.hpp"
#include "ruvel/table.hpp"
#include "thumbnail_provider.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using quicklook::ExtensionError;
using quicklook::QLThumbnailReply;
using quicklook::Size;
using quicklook::testing::Canvas;

TEST(ThumbnailProvider, ContextIsTheLargest4By3RectangleThatFits) {
    struct Case {
        Size maximum, context;
    };
    // Covers a limit set by width, one set by height and sizes that need rounding down: 1 by 1
    // keeps its width, but the height of 0.75 becomes 0.
    const Case cases[] = {
        {{512, 512}, {512, 384}}, {{400, 150}, {200, 150}}, {{256, 256}, {256, 192}},
        {{100, 100}, {100, 75}},  {{200, 100}, {133, 100}}, {{1, 1}, {1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThumbnailProvider::contextSize(c.maximum), c.context) << c.maximum.width << "x" << c.maximum.height;
    }
}

TEST(ThumbnailProvider, BadgeIsTheUpperCasedExtension) {
    // A dot in a folder name or at the very end yields no extension, hence "CSV". Upper-casing
    // goes beyond ASCII and may lengthen the text, as "ß" becomes "SS".
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/data.tsv", "TSV"},  {"/tmp/data", "CSV"},       {"x.Csv", "CSV"},
        {"a.tar.psv", "PSV"},      {"/tmp/dir.d/file", "CSV"}, {"data.", "CSV"},
        {"données.été", "ÉTÉ"},   {"straße.ß", "SS"},
    };
    for (auto [file, badge] : cases) EXPECT_EQ(ThumbnailProvider::badge(file), badge) << file;
}

class ProviderTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) { return scratch_.write(name, content); }

    struct Answer {
        int count = 0;
        std::optional<QLThumbnailReply> reply;
        std::optional<ExtensionError> error;
    };
    // Capturing the local answer by reference works only because the handler is called before
    // provideThumbnail returns. The provider is gone once ask returns, so a reply has to be
    // drawable without it.
    Answer ask(const fs::path& file, Size maximum = {512, 512}) {
        Answer answer;
        ThumbnailProvider provider;
        provider.provideThumbnail({file, maximum}, [&](std::optional<QLThumbnailReply> reply,
                                                       std::optional<ExtensionError> error) {
            ++answer.count;
            answer.reply = std::move(reply);
            answer.error = std::move(error);
        });
        return answer;
    }

    ruvel::test::ScratchFolder scratch_{"provider-test"};
    const fs::path& folder_ = scratch_.path();
};

TEST_F(ProviderTest, RepliesWithASnapshotDrawnLater) {
    const fs::path file = write("data.tsv", "name\tamount\nalpha\t1\nbeta\t2\n");
    Answer answer = ask(file, {400, 150});
    ASSERT_EQ(answer.count, 1);
    ASSERT_TRUE(answer.reply);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.reply->contextSize, (Size{200, 150}));
    EXPECT_EQ(answer.reply->extensionBadge, "TSV");

    fs::remove(file);  // the reply holds its own copy of what it draws
    // Drawing takes no target argument, so the canvas has to exist before drawing() is called.
    Canvas canvas(200, 150);
    ASSERT_TRUE(answer.reply->drawing());
    // 12.5-pixel lines: the header band is grey, with the names drawn in it.
    EXPECT_NEAR(quicklook::testing::pixelAt(canvas.surface(), 100, 6).level(), 240, 1);
    // inkBounds starts with -1 where it finds no ink. The ranges begin inside the border, and the
    // second starts at 14 to miss the rule below the header.
    EXPECT_GE(canvas.inkBounds(1, 1, 199, 12)[0], 0);
    EXPECT_GE(canvas.inkBounds(1, 14, 199, 25)[0], 0);  // first data row
}

TEST_F(ProviderTest, AFileWithoutRecordsGivesAWhitePicture) {
    Answer answer = ask(write("empty", ""));
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(answer.reply->extensionBadge, "CSV");
    Canvas canvas(512, 384);
    ASSERT_TRUE(answer.reply->drawing());
    EXPECT_EQ(quicklook::testing::countPixels(canvas.surface(), 0, 0, 512, 384,
                                              [](const quicklook::testing::Pixel& p) { return p.level() != 255; }),
              0);
}

TEST_F(ProviderTest, OpeningErrorsAreTheAnswer) {
    // The bytes contain zeros, so the string is built with an explicit length; sizeof counts the
    // literal's closing zero, which is taken off.
    constexpr char pngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0";
    const std::string png(pngStart, sizeof pngStart - 1);
    struct Case {
        fs::path file;
        std::string description;
        std::optional<std::string> recovery;
    };
    const Case cases[] = {
        {write("picture.csv", png), CSVError::notText().errorDescription(), CSVError::notText().recoverySuggestion()},
        {folder_ / "missing.csv", "The file “missing.csv” couldn’t be opened because there is no such file.",
         "Check that the file still exists and has not been moved or renamed."},
        {folder_, "It’s a folder, not a file.", "Choose a file instead of a folder."},
    };
    for (const Case& c : cases) {
        Answer answer = ask(c.file);
        EXPECT_EQ(answer.count, 1) << c.file;
        EXPECT_FALSE(answer.reply) << c.file;
        ASSERT_TRUE(answer.error) << c.file;
        // The description only has to contain the expected text, while the recovery suggestion
        // must match exactly.
        EXPECT_NE(answer.error->description.find(c.description), std::string::npos) << answer.error->description;
        EXPECT_EQ(answer.error->recoverySuggestion, c.recovery) << c.file;
    }
}

}  // namespace
}  // namespace ruvel
