/*
 * Checks how FileError turns an errno and a path into a kind, a kept errno and a message, for
 * opening through fromErrno and folder and for saving through writing. The two directions differ
 * in what becomes of the errno: opening drops it where the kind already tells the cause, while
 * saving keeps it even then. In both, a number that isn't an errno is expected back as EIO.
 */
#include "ruvel/platform/file_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace ruvel {
namespace {

TEST(FileErrorTest, ErrnosMapToKinds) {
    struct Case {
        int error;
        FileError::Kind kind;
        // Set just for the unknown kind: EIO and ENOMEM stay as they came, while 99999 and -3
        // become EIO.
        std::optional<int> kept;
    };
    const Case cases[] = {
        {EPERM, FileError::Kind::noPermission, std::nullopt},
        {EACCES, FileError::Kind::noPermission, std::nullopt},
        {ENOENT, FileError::Kind::noSuchFile, std::nullopt},
        {EIO, FileError::Kind::unknown, EIO},
        {ENOMEM, FileError::Kind::unknown, ENOMEM},
        {99999, FileError::Kind::unknown, EIO},  // not a POSIX code
        {-3, FileError::Kind::unknown, EIO},
    };
    for (const auto& c : cases) {
        const FileError error = FileError::fromErrno(c.error, "/tmp/x/data.csv");
        EXPECT_EQ(error.kind(), c.kind) << c.error;
        EXPECT_EQ(error.underlyingErrno(), c.kept) << c.error;
        EXPECT_EQ(error.path(), "/tmp/x/data.csv");
        // The message quotes only the last component, data.csv, although path() still gives the
        // whole path.
        EXPECT_NE(error.description().find("\u201cdata.csv\u201d"), std::string::npos) << error.description();
        EXPECT_FALSE(error.recoverySuggestion().empty());
    }
    EXPECT_EQ(FileError::fromErrno(EACCES, "data.csv").description(),
              "The file \u201cdata.csv\u201d couldn\u2019t be opened because you don\u2019t have permission to view it.");
    EXPECT_EQ(FileError::folder("/tmp/stuff").description(),
              "The file \u201cstuff\u201d couldn\u2019t be opened. It\u2019s a folder, not a file.");
    EXPECT_EQ(FileError::folder("/tmp/stuff").recoverySuggestion(), "Choose a file instead of a folder.");
}

TEST(FileErrorTest, WritingErrorsKeepTheirErrnoAndSpeakOfSaving) {
    struct Case {
        int error;
        FileError::Kind kind;
        // Not optional here, as even a noPermission or noSuchFile error keeps its number when
        // saving.
        int kept;
        const char* description;
    };
    // EISDIR and ENOSPC share the unknown kind but expect different sentences, so the description
    // has to depend on the errno as well.
    const Case cases[] = {
        {EACCES, FileError::Kind::noPermission, EACCES,
         "The file \u201cout.csv\u201d couldn\u2019t be saved because you don\u2019t have permission."},
        {ENOENT, FileError::Kind::noSuchFile, ENOENT,
         "The file \u201cout.csv\u201d couldn\u2019t be saved because the folder doesn\u2019t exist."},
        {EISDIR, FileError::Kind::unknown, EISDIR,
         "The file \u201cout.csv\u201d couldn\u2019t be saved. It\u2019s a folder, not a file."},
        {ENOSPC, FileError::Kind::unknown, ENOSPC,
         "The file \u201cout.csv\u201d couldn\u2019t be saved (No space left on device)."},
        {99999, FileError::Kind::unknown, EIO, "The file \u201cout.csv\u201d couldn\u2019t be saved (Input/output error)."},
    };
    for (const auto& c : cases) {
        const FileError error = FileError::writing(c.error, "/tmp/x/out.csv");
        EXPECT_EQ(error.kind(), c.kind) << c.error;
        EXPECT_EQ(error.underlyingErrno(), c.kept) << c.error;
        EXPECT_EQ(error.operation(), FileError::Operation::writing);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_FALSE(error.recoverySuggestion().empty());
    }
    // The loop asks only that a suggestion exists; a full disk must get this exact one.
    EXPECT_EQ(FileError::writing(ENOSPC, "out.csv").recoverySuggestion(),
              "Make room on the disk, or choose a location on another one, then try again.");
}

}  // namespace
}  // namespace ruvel
