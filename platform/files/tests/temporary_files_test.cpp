/*
 * Checks the form of generated temporary names, the choice of the temporary folder, and the life
 * of a TemporaryFile from its exclusive creation to its removal by its owner. The tests use the
 * real file system and the process environment, which the TMPDIR test puts back at its end.
 */
#include "ruvel/platform/temporary_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace ruvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFilesTest, NamesAreFreshUUIDsInTheTemporaryFolder) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = uuidString();
        ASSERT_EQ(uuid.size(), 36u);
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[at], '-') << uuid;
        // Position 14 holds the version, 4 for random UUIDs; position 19 begins with the variant
        // bits 10, which leaves 8, 9, A or B.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
    const fs::path path = temporaryPath("Ruvel-", ".csv");
    EXPECT_EQ(path.parent_path(), temporaryDirectory());
    // Six characters of prefix, 36 of UUID and four of suffix make 46.
    EXPECT_EQ(path.filename().string().size(), 6u + 36 + 4);
}

TEST(TemporaryFilesTest, TheTemporaryFolderFollowsTMPDIR) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(temporaryDirectory(), "/var/tmp");
    ::setenv("TMPDIR", "", 1);
    // An empty value falls back to /tmp.
    EXPECT_EQ(temporaryDirectory(), "/tmp");
    // A variable that was unset has to be removed again, as an empty one is not the same
    // environment.
    if (saved) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(TemporaryFilesTest, AFileIsCreatedExclusivelyAndRemovedWithItsOwner) {
    const fs::path path = temporaryPath("ruvel-temporary-test-", ".csv");
    std::error_code error;
    {
        // The owner lives only in this inner block, so the check after it sees what its destructor
        // did.
        auto file = TemporaryFile::create(path, error);
        ASSERT_TRUE(file) << error.message();
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        const std::string text = "a,b\n1,2\n";
        EXPECT_TRUE(file->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error));
        EXPECT_TRUE(file->close(error));
        EXPECT_TRUE(file->close(error)) << "closing twice is harmless";
        EXPECT_FALSE(file->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error));
        // Reading by path here also shows that close leaves the file in place; only the end of the
        // owner removes it.
        std::ifstream in(path);
        std::ostringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), text);

        EXPECT_FALSE(TemporaryFile::create(path, error)) << "an existing file is never reused";
        EXPECT_EQ(error, std::errc::file_exists);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(TemporaryFile::create(temporaryDirectory() / "no-such-folder" / "x", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace ruvel::platform
