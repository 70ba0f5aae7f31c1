#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ruvel/export.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with everything in it at the end.
struct Scratch : test::ScratchFolder {
    Scratch() : test::ScratchFolder("export-test") {}
    const fs::path& folder = path();
};

using test::contents;

// The temporary stream closes at the end of the statement, so the text has been handed to the file
// when put returns.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits. Since stat follows links, a link gives the mode of its target.
    return info.st_mode & 07777;
}

const std::vector<std::string> names{"id", "note", "qty"};
const std::vector<ColumnKind> kinds{ColumnKind::text, ColumnKind::text, {ColumnType::number, DateOrder::monthFirst}};

// Rows 0, 3, 6 and so on hold a comma and quotes, which CSV has to quote and double; row 1 is
// simply 1, plain, 7.
std::vector<std::string> rowAt(std::int64_t i) {
    return {std::to_string(i), i % 3 == 0 ? "with, comma and \"quotes\"" : "plain", std::to_string(i * 7)};
}

std::vector<std::vector<std::string>> rowsUpTo(std::int64_t count) {
    std::vector<std::vector<std::string>> rows;
    for (std::int64_t i = 0; i < count; ++i) rows.push_back(rowAt(i));
    return rows;
}

TEST(ExportToFile, WritesEveryRowInOrderAndReportsProgressPerPoll) {
    Scratch scratch;
    const auto to = scratch.folder / "out.json";
    // The umask decides the mode of a new file: 0666 without the bits of 022 is 0644. It belongs
    // to the whole process, so it is restored before the first ASSERT could leave the test.
    const auto oldMask = ::umask(022);
    std::int64_t next = 0;
    std::vector<double> reported;
    const bool complete = TableWriter::write(
        ExportFormat::json, names, kinds, true, 20000,
        [&](std::int64_t i) {
            // Counting along proves that rows are asked for once each and in order; a skipped or
            // repeated index would differ from next.
            EXPECT_EQ(i, next++);
            return rowAt(i);
        },
        to, [] { return false; }, [&](double fraction) { reported.push_back(fraction); });
    ::umask(oldMask);
    ASSERT_TRUE(complete);
    EXPECT_EQ(next, 20000);
    // The reports come at rows 0, 8192 and 16384, then once at the end, so 20000 rows give 0,
    // 0.4096, 0.8192 and 1. The expected values use the same divisions, so exact comparison of
    // doubles works.
    EXPECT_EQ(reported, (std::vector<double>{0.0, 8192.0 / 20000, 16384.0 / 20000, 1.0}));
    // More than one block of 1 MiB, the same text as the whole-table rendering.
    const auto text = contents(to);
    EXPECT_GT(text.size(), 1u << 20);
    EXPECT_EQ(text, TableWriter::string(ExportFormat::json, names, kinds, rowsUpTo(20000), true));
    // A new file gets the usual mode under the umask, not a private temporary's 0600.
    EXPECT_EQ(modeOf(to), 0644u);
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"out.json"}));
}

TEST(ExportToFile, NoRowsStillGivesAFile) {
    Scratch scratch;
    for (const auto& [format, expected] : {std::pair{ExportFormat::json, std::string("[]\n")},
                                           std::pair{ExportFormat::csv, std::string()}}) {
        // Both formats write to the same path, so the empty CSV has to replace the "[]" left by
        // the JSON round. With no rows the only progress report is the final 1.0, and the empty
        // braces pass no cancellation check.
        const auto to = scratch.folder / "empty";
        std::vector<double> reported;
        ASSERT_TRUE(TableWriter::write(format, names, kinds, false, 0, rowAt, to, {},
                                       [&](double fraction) { reported.push_back(fraction); }));
        EXPECT_EQ(contents(to), expected);
        EXPECT_EQ(reported, std::vector<double>{1.0});
    }
}

// A caller that appends rows itself may mix text already in the format with rows through the
// writer; both go to the file in row order, between the format's opening and closing text.
TEST(ExportToFile, RowsTheCallerAppendsGoInAsGiven) {
    Scratch scratch;
    const auto to = scratch.folder / "mixed.csv";
    const auto appendRow = [](std::int64_t i, TableWriter& writer, std::string& into) {
        if (i % 2 == 0) {
            into += "\"kept\",as,is\n";
        } else {
            // The span refers to a temporary vector, which lives until the end of this statement
            // and so outlasts the call.
            writer.write(std::span<const std::string>(rowAt(i)), into);
        }
    };
    ASSERT_TRUE(TableWriter::write(ExportFormat::csv, names, kinds, true, 3, appendRow, to));
    EXPECT_EQ(contents(to), "id,note,qty\n\"kept\",as,is\n1,plain,7\n\"kept\",as,is\n");
    // The blocks are joined before comparing, so the check does not depend on where the stream
    // splits them.
    std::string streamed;
    ASSERT_TRUE(TableWriter::stream(ExportFormat::csv, names, kinds, true, 3, appendRow, [&](std::string_view block) {
        streamed += block;
        return true;
    }));
    EXPECT_EQ(streamed, contents(to));
}

TEST(ExportToFile, ReplacingKeepsTheModeAndALinkStaysALink) {
    Scratch scratch;
    const auto to = scratch.folder / "data.csv";
    // The mode set on this file, 0640, differs from the 0644 a new file gets under a umask of 022,
    // so a replacement that forgot the old mode would show.
    put(to, "old\n");
    ::chmod(to.c_str(), 0640);
    ASSERT_TRUE(TableWriter::write(ExportFormat::csv, names, kinds, true, 2, rowAt, to));
    EXPECT_EQ(contents(to), "id,note,qty\n0,\"with, comma and \"\"quotes\"\"\",0\n1,plain,7\n");
    EXPECT_EQ(modeOf(to), 0640u);

    const auto link = scratch.folder / "link.csv";
    // The target is relative and resolves against the link's own folder. Writing through the link
    // must change data.csv and leave the link in place; replacing the path by a plain rename would
    // turn the link into a file.
    fs::create_symlink("data.csv", link);
    ASSERT_TRUE(TableWriter::write(ExportFormat::tsv, names, kinds, false, 1, rowAt, link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(to), "0\t\"with, comma and \"\"quotes\"\"\"\t0\n");
    EXPECT_EQ(modeOf(to), 0640u);
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"data.csv", "link.csv"}));
}

TEST(ExportToFile, CancellingLeavesTheDestinationAsItWasAndNoTemporary) {
    Scratch scratch;
    // At the first poll: no row is asked for and no file appears.
    const auto fresh = scratch.folder / "fresh.csv";
    bool asked = false;
    EXPECT_FALSE(TableWriter::write(
        ExportFormat::csv, names, kinds, true, 100,
        [&](std::int64_t i) {
            asked = true;
            return rowAt(i);
        },
        fresh, [] { return true; }));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(scratch.entries().empty());

    // At a later poll, with an old file in place: a block has already been written by then.
    const auto old = scratch.folder / "old.csv";
    put(old, "old contents\n");
    // The first three polls let the export go on and the fourth stops it. At one poll per 8192
    // rows that is before row 24576, well short of the 100000 asked for.
    int polls = 0;
    EXPECT_FALSE(TableWriter::write(ExportFormat::csv, names, kinds, true, 100000, rowAt, old,
                                    [&] { return ++polls == 4; }));
    EXPECT_EQ(contents(old), "old contents\n");
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"old.csv"});
}

TEST(ExportToFile, FailingMidWriteLeavesTheOldFileAndNoTemporary) {
    Scratch scratch;
    const auto to = scratch.folder / "data.csv";
    const std::string old = "the old file\n";
    put(to, old);

    // A full disk, as a file size limit of 1 MiB on a 5 MiB export.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit limit = oldLimit;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    try {
        TableWriter::write(ExportFormat::csv, names, kinds, true, 150000, rowAt, to);
        ADD_FAILURE() << "the write should fail";
    } catch (const FileError& error) {
        // The error must name the destination the caller gave, not a temporary file the text went
        // to.
        EXPECT_EQ(error.path(), to);
        EXPECT_EQ(error.underlyingErrno(), EFBIG);
        EXPECT_NE(std::string(error.what()).find("data.csv"), std::string::npos) << error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(contents(to), old);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"data.csv"});

    // A row that cannot be produced: the caller's exception passes through, the same way.
    EXPECT_THROW(TableWriter::write(
                     ExportFormat::json, names, kinds, true, 50000,
                     [](std::int64_t i) {
                         // Row 30000 lies beyond 1 MiB of JSON, since the first 20000 rows already
                         // exceed that, so the exception arrives in the middle of a long export.
                         if (i == 30000) throw std::runtime_error("row lost");
                         return rowAt(i);
                     },
                     to),
                 std::runtime_error);
    EXPECT_EQ(contents(to), old);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"data.csv"});
}

TEST(ExportToFile, DestinationsThatCannotBeWrittenNameThemselves) {
    Scratch scratch;
    fs::create_directory(scratch.folder / "folder.csv");
    // One path has a parent folder that does not exist, the other is itself a folder. The listing
    // after the loop shows that neither the missing parent nor a temporary file was created.
    for (const auto& to : {scratch.folder / "missing" / "out.csv", scratch.folder / "folder.csv"}) {
        try {
            TableWriter::write(ExportFormat::csv, names, kinds, true, 3, rowAt, to);
            ADD_FAILURE() << to;
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), to);
            EXPECT_NE(std::string(error.what()).find(to.filename().string()), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"folder.csv"});
    EXPECT_TRUE(fs::is_empty(scratch.folder / "folder.csv"));
}

}  // namespace
}  // namespace ruvel
