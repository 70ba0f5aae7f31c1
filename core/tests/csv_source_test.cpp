#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "scratch_folder.hpp"
#include "test_bytes.hpp"
#include "ruvel/table.hpp"

namespace {

namespace fs = std::filesystem;
using ruvel::ByteBuffer;
using ruvel::CSVEncoding;
using ruvel::CSVError;
using ruvel::CSVSource;
using ruvel::Delimiter;
using ruvel::HeaderMode;
using ruvel::LineEnding;
using ruvel::LoadOptions;

using ruvel::test::bytesOf;

using ruvel::test::textOf;

// ASCII text as UTF-16 in the given byte order, optionally with a mark.
std::string utf16(std::string_view ascii, bool bigEndian, bool mark) {
    std::string out;
    if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Each character becomes a 16-bit unit with a zero high byte: 'a' is 00 61 in big endian and
    // 61 00 in little endian. Bytes above 0x7F would not come out as the characters they stand for
    // in UTF-8.
    for (char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

// The text of everything from dataStart on in the source's buffer.
std::string dataText(const CSVSource& source) {
    // dataStart is an offset into buffer(), not into the file, so it must not be applied to
    // fileBuffer() after a conversion.
    return textOf(source.buffer()->bytes(source.dataStart(), source.buffer()->count()));
}

using ruvel::test::ScratchFolder;
using ruvel::test::TemporaryFolderOverride;

TEST(CSVErrorTexts, AreTheUserFacingOnes) {
    EXPECT_EQ(CSVError::notText().errorDescription(), "This file doesn\u2019t look like text.");
    EXPECT_EQ(CSVError::notText().recoverySuggestion(),
              "Ruvel opens comma-, tab-, semicolon- and pipe-separated text files. Spreadsheets such as .xlsx and "
              ".numbers files need to be exported as CSV first.");
    EXPECT_EQ(CSVError::cancelled().errorDescription(), "Opening the file was cancelled.");
    EXPECT_EQ(CSVError::cancelled().recoverySuggestion(), std::nullopt);
    EXPECT_STREQ(CSVError::cancelled().what(), "Opening the file was cancelled.");
    // Later cases compare a caught error with the expected one, which would prove nothing if all
    // errors were equal.
    EXPECT_NE(CSVError::notText(), CSVError::cancelled());
}

TEST(HeaderModeResolve, FollowsTheChoice) {
    // Both detection results are tried, so a forced choice that merely agreed with one of them
    // would be noticed.
    for (bool detected : {false, true}) {
        EXPECT_EQ(resolve(HeaderMode::automatic, detected), detected);
        EXPECT_TRUE(resolve(HeaderMode::always, detected));
        EXPECT_FALSE(resolve(HeaderMode::never, detected));
    }
    EXPECT_EQ(ruvel::fromRawValue<HeaderMode>(std::string_view("never")), HeaderMode::never);
    // Raw values are matched by exact case, and an unknown one gives nothing instead of a default.
    EXPECT_EQ(ruvel::fromRawValue<HeaderMode>(std::string_view("Always")), std::nullopt);
}

TEST(CSVSourceOpen, EmptyFile) {
    ScratchFolder folder;
    const auto source = CSVSource::open(folder.write("empty.tsv", ""));
    EXPECT_EQ(source->fileEncoding(), CSVEncoding::utf8);
    EXPECT_TRUE(source->encodingWasDetected());
    EXPECT_FALSE(source->hasBOM());
    EXPECT_EQ(source->buffer()->count(), 0);
    EXPECT_EQ(source->fileSize(), 0);
    // There is no content to judge, so the tab comes from the .tsv extension; without an
    // extension, as below, it is a comma.
    EXPECT_EQ(source->dialect(), (ruvel::Dialect{Delimiter::tab, LineEnding::none}));
    EXPECT_FALSE(source->looksLikeHeader());
    EXPECT_FALSE(source->isPartial());
    EXPECT_EQ(CSVSource::make({}, "", LoadOptions{})->dialect().delimiter, Delimiter::comma);
}

TEST(CSVSourceOpen, RejectsBinaryOnlyByItsFirst8KiB) {
    ScratchFolder folder;
    std::string early = "a,b\n1,2\n";
    // Overwrites the comma of the second line, well inside the part that is examined.
    early[5] = '\0';
    std::string late = std::string(9000, 'x') + "\n";
    // Offset 8,500 lies past the first 8,192 bytes, so the zero byte is not seen and the file is
    // accepted.
    late[8500] = '\0';
    // The length of 8 is needed because the literal contains zero bytes; without it the string
    // would end after 5.
    std::string zip = std::string("PK\x03\x04\x14\x00\x06\x00", 8) + std::string(200, '\0') + "[Content_Types].xml";

    for (const auto& [name, content] : {std::pair{"early.csv", early}, std::pair{"zip.xlsx", zip}}) {
        try {
            CSVSource::open(folder.write(name, content));
            ADD_FAILURE() << name << " was accepted";
        } catch (const CSVError& error) {
            EXPECT_EQ(error, CSVError::notText()) << name;
        }
    }
    EXPECT_NO_THROW(CSVSource::open(folder.write("late.csv", late)));
    // prepare leaves the check to its caller.
    EXPECT_NO_THROW(CSVSource::prepare(ByteBuffer::make(bytesOf(early)), "csv", LoadOptions{}));
}

TEST(CSVSourceOpen, MissingFileAndFolderFailWithFileErrors) {
    ScratchFolder folder;
    // Files that cannot be read raise FileError, while unsuitable content raises CSVError, so a
    // caller can tell the two apart by type.
    EXPECT_THROW(CSVSource::open(folder.path() / "absent.csv"), ruvel::FileError);
    EXPECT_THROW(CSVSource::open(folder.path()), ruvel::FileError);
}

TEST(CSVSourceOpen, UTF16IsConvertedWithOrWithoutMark) {
    const std::string text = "name,age\nbob,42\n";
    for (bool bigEndian : {false, true}) {
        for (bool mark : {false, true}) {
            SCOPED_TRACE(std::string(bigEndian ? "big" : "little") + (mark ? " with mark" : " without mark"));
            const std::string file = utf16(text, bigEndian, mark);
            const auto source = CSVSource::make(bytesOf(file), "csv", LoadOptions{});
            EXPECT_EQ(source->fileEncoding(), bigEndian ? CSVEncoding::utf16BigEndian : CSVEncoding::utf16LittleEndian);
            EXPECT_EQ(source->hasBOM(), mark);
            // fileEncoding names what is on disk, decodeEncoding what buffer() holds after the
            // conversion.
            EXPECT_EQ(source->decodeEncoding(), CSVEncoding::utf8);
            // The conversion drops the mark, so the data starts at 0 even where the file had one.
            EXPECT_EQ(source->dataStart(), 0);
            EXPECT_EQ(textOf(source->buffer()->bytes()), text);
            EXPECT_EQ(textOf(source->fileBuffer()->bytes()), file);
            // The size is that of the original bytes: the 16 characters take 32 bytes, or 34 with
            // a mark, while the converted buffer has 16.
            EXPECT_EQ(source->fileSize(), static_cast<std::int64_t>(file.size()));
            EXPECT_TRUE(source->looksLikeHeader());
            EXPECT_EQ(source->dialect().lineEnding, LineEnding::lf);
            EXPECT_FALSE(source->isPartial());
        }
    }
}

// Opening takes the same cancellation and progress as preparing, so no host repeats its steps.
TEST(CSVSourceOpen, PassesCancellationAndProgressToTheConversion) {
    ScratchFolder folder;
    const fs::path path = folder.write("wide.psv", utf16("name|age\nbob|42\n", false, true));
    std::vector<double> reports;
    const auto source = CSVSource::open(path, LoadOptions{}, std::nullopt, [] { return false; },
                                        [&](double fraction) { reports.push_back(fraction); });
    EXPECT_EQ(textOf(source->buffer()->bytes()), "name|age\nbob|42\n");
    EXPECT_EQ(source->dialect().delimiter, Delimiter::pipe);
    // The whole file fits into one chunk, so there is a single report, at the end.
    EXPECT_EQ(reports, std::vector<double>{1.0});
    EXPECT_THROW(CSVSource::open(path, LoadOptions{}, std::nullopt, [] { return true; }), CSVError);
    // Bytes the caller read already take the same road, the text check included.
    EXPECT_THROW(CSVSource::open(ByteBuffer::make(bytesOf(std::string("a\0b", 3))), path, LoadOptions{}), CSVError);
}

TEST(CSVSourcePrepare, TranscodeLimitConvertsWholeCodeUnits) {
    const std::string content = "abcdefghij";  // 20 bytes of UTF-16 after the mark
    const auto file = ByteBuffer::make(bytesOf(utf16(content, false, true)));
    // Each row has a limit in bytes, the expected text and whether something was left out. The
    // mark does not count towards the limit, and an odd byte is dropped: 7 bytes hold three whole
    // units, "abc". At 20 the limit equals the content, so the source is not partial.
    const std::vector<std::tuple<std::int64_t, std::string, bool>> cases = {
        {7, "abc", true}, {8, "abcd", true}, {0, "", true}, {19, "abcdefghi", true},
        {20, content, false}, {21, content, false},
    };
    for (const auto& [limit, expected, partial] : cases) {
        const auto source = CSVSource::prepare(file, "txt", LoadOptions{}, limit);
        EXPECT_EQ(dataText(*source), expected) << limit;
        EXPECT_EQ(source->isPartial(), partial) << limit;
    }
    // A limit never makes a non-UTF-16 file partial.
    EXPECT_FALSE(CSVSource::prepare(ByteBuffer::make(bytesOf(content)), "", LoadOptions{}, 3)->isPartial());
}

TEST(CSVSourcePrepare, ForcedEncodingSkipsOnlyItsOwnMark) {
    const std::string file = "\xEF\xBB\xBFid,name\n1,x\n";
    // Under a forced Windows-1252 the three bytes of the UTF-8 mark are ordinary characters, so
    // they stay part of the data.
    const auto forced = CSVSource::make(bytesOf(file), "csv", LoadOptions{.encoding = CSVEncoding::windows1252});
    EXPECT_EQ(forced->fileEncoding(), CSVEncoding::windows1252);
    EXPECT_FALSE(forced->encodingWasDetected());
    EXPECT_FALSE(forced->hasBOM());
    EXPECT_EQ(forced->dataStart(), 0);
    EXPECT_EQ(forced->decodeEncoding(), CSVEncoding::windows1252);
    // Compares the pointers, not the bytes: without a conversion both names lead to the same
    // buffer.
    EXPECT_EQ(forced->buffer(), forced->fileBuffer());  // never copied

    const auto detected = CSVSource::make(bytesOf(file), "csv", LoadOptions{});
    EXPECT_EQ(detected->fileEncoding(), CSVEncoding::utf8);
    EXPECT_TRUE(detected->hasBOM());
    EXPECT_EQ(detected->dataStart(), 3);

    // A UTF-16 mark of the other byte order is content, not a mark.
    const std::string bigWithLittleMark = "\xFF\xFE" + utf16("a,b\n", true, false);
    // Read as big endian, the bytes FF FE are the unit FFFE and not the mark FEFF, so they are
    // converted like any other character.
    const auto big = CSVSource::make(bytesOf(bigWithLittleMark), "", LoadOptions{.encoding = CSVEncoding::utf16BigEndian});
    EXPECT_FALSE(big->hasBOM());
    // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
    // would become part of \xBE.
    EXPECT_EQ(dataText(*big), "\xEF\xBF\xBE" "a,b\n");  // U+FFFE then the text
}

TEST(CSVSourcePrepare, ForcedDelimiterAndExtensionHint) {
    const std::string lines = "a;b;c\nd;e;f\n";
    // The choice holds although no line contains a pipe and the semicolons fit a table.
    const auto forced = CSVSource::make(bytesOf(lines), "csv", LoadOptions{.delimiter = Delimiter::pipe});
    EXPECT_EQ(forced->dialect().delimiter, Delimiter::pipe);
    EXPECT_EQ(forced->delimiterByte(), 0x7C);
    EXPECT_FALSE(forced->delimiterWasDetected());

    const auto sniffed = CSVSource::make(bytesOf(lines), "csv", LoadOptions{});
    // What the content shows outweighs the comma that the csv extension would suggest.
    EXPECT_EQ(sniffed->dialect().delimiter, Delimiter::semicolon);
    EXPECT_TRUE(sniffed->delimiterWasDetected());

    // One column: the extension's hint decides, in any letter case.
    EXPECT_EQ(CSVSource::make(bytesOf("a\nb\n"), "TSV", LoadOptions{})->dialect().delimiter, Delimiter::tab);
    ScratchFolder folder;
    EXPECT_EQ(CSVSource::open(folder.write("list.psv", "a\r\nb\r\n"))->dialect(),
              (ruvel::Dialect{Delimiter::pipe, LineEnding::crlf}));
}

TEST(CSVSourcePrepare, FallbackEncodingDecodesTheHeaderSample) {
    // 0xE9 is é in Latin-1, but in UTF-8 it opens a sequence of three bytes that a comma cannot
    // continue. The text is therefore not valid UTF-8, and the fallback encoding applies.
    const std::string latin = "caf\xE9,prix\nth\xE9,2\n";
    const auto source = CSVSource::make(bytesOf(latin), "csv", LoadOptions{.fallbackEncoding = CSVEncoding::isoLatin1});
    EXPECT_EQ(source->fileEncoding(), CSVEncoding::isoLatin1);
    EXPECT_EQ(source->decodeEncoding(), CSVEncoding::isoLatin1);
    EXPECT_TRUE(source->looksLikeHeader());
}

TEST(CSVSourcePrepare, CancellationOnlyConcernsUTF16) {
    int polls = 0;
    const auto cancelNow = [&] {
        ++polls;
        return true;
    };
    const auto file16 = ByteBuffer::make(bytesOf(utf16("a,b\n1,2\n", false, true)));
    try {
        CSVSource::prepare(file16, "csv", LoadOptions{}, std::nullopt, cancelNow);
        ADD_FAILURE() << "not cancelled";
    } catch (const CSVError& error) {
        EXPECT_EQ(error, CSVError::cancelled());
    }
    // The first true ends the conversion, and the callback is not asked again.
    EXPECT_EQ(polls, 1);

    polls = 0;
    const auto file8 = ByteBuffer::make(bytesOf("a,b\n1,2\n"));
    // The callback would cancel at once, but a UTF-8 file needs no conversion, so it is never
    // asked and the very same buffer comes back.
    EXPECT_EQ(CSVSource::prepare(file8, "csv", LoadOptions{}, std::nullopt, cancelNow)->buffer(), file8);
    EXPECT_EQ(polls, 0);
}

TEST(CSVSourcePrepare, ReportsProgressPerChunk) {
    // 10 MiB of UTF-16: chunks of 4, 4 and 2 MiB.
    std::string text;
    while (text.size() < 5 * 1024 * 1024) text += "abc,def\n";
    text.resize(5 * 1024 * 1024);
    const auto file = ByteBuffer::make(bytesOf(utf16(text, false, false)));
    std::vector<double> reports;
    const auto source =
        CSVSource::prepare(file, "csv", LoadOptions{}, std::nullopt, {}, [&](double f) { reports.push_back(f); });
    // Each report is the share of the input done so far: 4/10, 8/10 and 10/10. The exact
    // comparison works because dividing the byte counts rounds to the same doubles as these
    // literals.
    EXPECT_EQ(reports, (std::vector<double>{0.4, 0.8, 1.0}));
    EXPECT_EQ(source->buffer()->count(), static_cast<std::int64_t>(text.size()));
}

// UTF-16 input just over 128 MiB goes through a temporary file in TMPDIR, which never outlives
// the conversion.
class LargeUTF16 : public ::testing::Test {
protected:
    // Whole lines of "ab,cd\n" in UTF-16LE (12 bytes each), just over 128 MiB.
    static constexpr std::size_t size = (134217728 / 12 + 1) * 12;

    // Built once for the whole suite because of its size; the tests only read it. 134,217,728 / 12
    // rounds down to 11,184,810, and one more line makes 134,217,732 bytes, just 4 over 128 MiB.
    static void SetUpTestSuite() {
        std::vector<std::uint8_t> bytes(size);
        const std::string line = utf16("ab,cd\n", false, false);
        // The size is a multiple of the 12-byte line, so the last copy ends exactly at the end of
        // the vector.
        for (std::size_t i = 0; i < size; i += line.size()) std::memcpy(&bytes[i], line.data(), line.size());
        file = ByteBuffer::make(bytes);
    }
    // Static storage would otherwise hold the 128 MiB until the program ends.
    static void TearDownTestSuite() { file.reset(); }

    // Compares the length, the first two lines and the last one instead of all 64 MiB. The count
    // is half the input, since each two-byte unit becomes one ASCII byte.
    static void expectConverted(const CSVSource& source) {
        EXPECT_EQ(source.buffer()->count(), static_cast<std::int64_t>(size / 2));
        EXPECT_EQ(textOf(source.buffer()->bytes(0, 12)), "ab,cd\nab,cd\n");
        EXPECT_EQ(textOf(source.buffer()->bytes(source.buffer()->count() - 6, source.buffer()->count())), "ab,cd\n");
        EXPECT_EQ(source.dialect(), (ruvel::Dialect{Delimiter::comma, LineEnding::lf}));
        EXPECT_EQ(source.fileEncoding(), CSVEncoding::utf16LittleEndian);
        EXPECT_FALSE(source.hasBOM());
    }

    static inline std::shared_ptr<ByteBuffer> file;
    // Made anew for each test, and before the test body points TMPDIR elsewhere, so it lies in the
    // usual temporary folder.
    ScratchFolder folder;
};

// The descriptors of `process` open on files without a name in `folder` (an O_TMPFILE reads as
// "folder/#inode (deleted)"; a file unlinked after its creation as "folder/name (deleted)").
std::vector<fs::path> unnamedFilesIn(const fs::path& folder, const std::string& process = "self") {
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a process that has ended or may not be inspected gives an empty list
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd", error)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(entry.path(), unreadable);
        const std::string text = target.string();
        // For "/tmp/x/#12 (deleted)" the parent is "/tmp/x", which must equal the folder as
        // written. The /proc entry is returned instead of the target, because stat on it still
        // reaches the open file while the target path leads nowhere.
        if (!unreadable && target.parent_path() == folder && text.ends_with(" (deleted)")) found.push_back(entry.path());
    }
    return found;
}

TEST_F(LargeUTF16, ConvertsThroughAPrivateTemporaryFileWithoutAName) {
    TemporaryFolderOverride tmp(folder.path());
    int reports = 0;
    bool checked = false;
    const auto source = CSVSource::prepare(file, "csv", LoadOptions{}, std::nullopt, {}, [&](double) {
        // Later reports are only counted; the first comes while most of the input is still to be
        // converted.
        if (reports++ != 0) return;
        // Mid-conversion: the folder shows nothing, while the process writes a private file there.
        EXPECT_TRUE(folder.entries().empty());
        const auto unnamed = unnamedFilesIn(folder.path());
        // Inside the callback an ASSERT leaves only the lambda, and the conversion goes on. That
        // is why `checked` is set on the last line and tested afterwards.
        ASSERT_EQ(unnamed.size(), 1u);
        struct stat status {};
        ASSERT_EQ(::stat(unnamed[0].c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(reports, 33);  // 32 full chunks of 4 MiB and the last 4 bytes
    EXPECT_TRUE(folder.entries().empty());
    // A mapping stays valid after its descriptor is closed, so the source can be used without
    // keeping the file open.
    EXPECT_TRUE(unnamedFilesIn(folder.path()).empty()) << "the descriptor is closed once mapped";
    EXPECT_EQ(source->buffer()->backing(), ByteBuffer::Backing::mapped);
    expectConverted(*source);
}

// However the process ends mid-conversion, even by a signal it cannot catch, nothing is left in
// the temporary folder.
TEST_F(LargeUTF16, NoWayOfDyingLeavesATemporaryFile) {
    // SIGTERM could be handled by a clean-up routine, SIGKILL cannot, so the second shows that
    // nothing depends on code running at the end.
    for (const int death : {SIGTERM, SIGKILL}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The child gets the large input through the fork, without building it again.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::setenv("TMPDIR", folder.path().c_str(), 1);
            int reports = 0;
            try {
                CSVSource::prepare(file, "csv", LoadOptions{}, std::nullopt, {}, [&](double) {
                    // Stops at the second of 33 reports, when the temporary file is in use and far
                    // from complete.
                    if (++reports != 2) return;
                    (void)!::write(ready[1], "x", 1);
                    for (;;) ::pause();  // halfway through, until the signal ends the process
                });
            } catch (...) {
            }
            ::_exit(3);
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own writing end, so a child that dies early makes this read
        // return 0 instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never got halfway";
        ::close(ready[0]);
        // Shows that the file really existed in this folder before the signal; without this, the
        // empty folder below could also mean that it was written elsewhere.
        EXPECT_EQ(unnamedFilesIn(folder.path(), std::to_string(child)).size(), 1u) << "converting in the folder";
        ::kill(child, death);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must die by the signal itself; an exit with status 3 would mean that prepare
        // returned or threw.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == death) << status;
        EXPECT_TRUE(folder.entries().empty()) << "after signal " << death;
    }
}

TEST_F(LargeUTF16, CancellationRemovesTheTemporaryFile) {
    TemporaryFolderOverride tmp(folder.path());
    int polls = 0;
    try {
        // Two polls let the conversion go on and the third stops it, so the cancellation arrives
        // after work has begun.
        CSVSource::prepare(file, "csv", LoadOptions{}, std::nullopt, [&] { return ++polls == 3; });
        ADD_FAILURE() << "not cancelled";
    } catch (const CSVError& error) {
        EXPECT_EQ(error, CSVError::cancelled());
    }
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(LargeUTF16, UnusableTemporaryFolderFailsPrepareButNotMake) {
    // Only a name: the folder is never created, so no temporary file can be opened in it.
    const fs::path missing = folder.path() / "missing";
    TemporaryFolderOverride tmp(missing);
    try {
        CSVSource::prepare(file, "csv", LoadOptions{});
        ADD_FAILURE() << "no error";
    } catch (const ruvel::FileError& error) {
        // Preparing knows no name: the error names none, and its opener names its own file.
        EXPECT_TRUE(error.path().empty());
        EXPECT_EQ(error.operation(), ruvel::FileError::Operation::converting);
        EXPECT_EQ(error.underlyingErrno(), ENOENT);
        EXPECT_EQ(error.description(), "The file couldn\u2019t be converted. The temporary folder \u201c" +
                                            missing.string() + "\u201d (TMPDIR) doesn\u2019t exist.");
        // naming gives the error the opener's path, and the description then quotes the file name.
        // rfind with position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(error.naming("/data/orders.csv").description().rfind("The file \u201corders.csv\u201d couldn\u2019t be converted. ", 0), 0u);
    }
    // make cannot report the failure; it converts in memory instead.
    const auto made = CSVSource::make(file->bytes(), "csv", LoadOptions{});
    // Heap backing shows that the result came from memory and not from a mapped temporary file.
    EXPECT_EQ(made->buffer()->backing(), ByteBuffer::Backing::heap);
    expectConverted(*made);
    // Neither call may have created the absent folder to help itself.
    EXPECT_FALSE(fs::exists(missing));
}

// Cyrillic text as UTF-16 little-endian without a mark: every letter's high byte is 0x04, and only
// the delimiters, digits and line breaks have a zero byte.
std::string cyrillicUTF16() {
    const std::u16string text = u"Имя;Город\nИван;Москва\nОльга;Тверь\n";
    std::string bytes;
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

TEST(CSVSourceOpen, AForcedUTF16EncodingIsJudgedInItsOwnUnits) {
    ScratchFolder folder;
    const auto path = folder.write("cyrillic.csv", cyrillicUTF16());
    EXPECT_THROW(CSVSource::open(path), CSVError);  // zero bytes, and too few for the usual UTF-16 rule
    LoadOptions forced;
    forced.encoding = CSVEncoding::utf16LittleEndian;
    const auto source = CSVSource::open(path, forced);
    EXPECT_EQ(dataText(*source), "Имя;Город\nИван;Москва\nОльга;Тверь\n");
    EXPECT_EQ(source->dialect().delimiter, Delimiter::semicolon);
    EXPECT_TRUE(source->looksLikeHeader());
    LoadOptions thorough;
    thorough.thorough = true;
    EXPECT_EQ(CSVSource::open(path, thorough)->fileEncoding(), CSVEncoding::utf16LittleEndian);

    // A forced UTF-16 encoding still refuses what holds a zero code unit.
    std::string zip = std::string("PK\x03\x04\x14\x00\x06\x00", 8) + std::string(200, '\0');
    EXPECT_THROW(CSVSource::open(folder.write("zip.csv", zip), forced), CSVError);
    EXPECT_THROW(CSVSource::open(folder.write("zip2.csv", zip), thorough), CSVError);
}

TEST(CSVSourceOpen, PreamblesAreLeftOutBeforeSniffing) {
    struct Case {
        const char* name;
        std::string text;
        LoadOptions options;
        std::string data;
        Delimiter delimiter;
        bool header;
    };
    LoadOptions skipTwo;
    skipTwo.skipLines = 2;
    LoadOptions comments;
    comments.commentPrefix = "#";
    LoadOptions forcedPipe;
    forcedPipe.delimiter = Delimiter::pipe;
    const std::vector<Case> cases{
        {"sep line", "sep=;\r\nname;age\r\nbob;42\r\n", {}, "name;age\r\nbob;42\r\n", Delimiter::semicolon, true},
        // A .csv name and commas in the text: the sep line still names the delimiter.
        {"sep line over commas", "sep=|\nx,y|z\n1,2|3\n", {}, "x,y|z\n1,2|3\n", Delimiter::pipe, true},
        {"a forced delimiter beats the sep line", "sep=;\na|b\n1|2\n", forcedPipe, "a|b\n1|2\n", Delimiter::pipe,
         true},
        {"title lines", "Sales report\nQ3 2024\nregion,total\nnorth,12\n", skipTwo, "region,total\nnorth,12\n",
         Delimiter::comma, true},
        {"comment lines", "# exported 2024-01-01\n# by tool\nid;score\n1;2.5\n", comments, "id;score\n1;2.5\n",
         Delimiter::semicolon, true},
        {"no preamble", "a,b\n1,2\n", comments, "a,b\n1,2\n", Delimiter::comma, true},
    };
    for (const auto& c : cases) {
        for (bool mark : {false, true}) {
            const std::string file = (mark ? "\xEF\xBB\xBF" : "") + c.text;
            const auto source = CSVSource::make(bytesOf(file), "csv", c.options);
            EXPECT_EQ(dataText(*source), c.data) << c.name;
            EXPECT_EQ(source->dataStart(), static_cast<std::int64_t>(file.size() - c.data.size())) << c.name;
            EXPECT_EQ(source->dialect().delimiter, c.delimiter) << c.name;
            EXPECT_EQ(source->looksLikeHeader(), c.header) << c.name;
            EXPECT_EQ(source->hasBOM(), mark) << c.name;
        }
    }
    // In a UTF-16 file the preamble is left out of the converted text.
    const auto converted = CSVSource::make(bytesOf(utf16("sep=;\nname;age\nbob;42\n", false, true)), "csv", {});
    EXPECT_EQ(dataText(*converted), "name;age\nbob;42\n");
    EXPECT_EQ(converted->preamble().separator, Delimiter::semicolon);
    // Without the sep line's rule the line would be the header of a one-column table.
    EXPECT_EQ(converted->dialect().delimiter, Delimiter::semicolon);
}

TEST(CSVSourceOpen, AThoroughOpeningReadsMoreAndDetectsTheNumberStyle) {
    // Semicolons, decimal commas in every data record, Windows-1252 and a .csv name: the usual
    // opening takes the comma and no number style; the thorough one the semicolon and the commas.
    std::string text = "Nom;Montant;Date\n";
    for (int i = 0; i < 200; ++i) text += "Dupr\xE9;" + std::to_string(i) + ",50;01.02.2024\n";
    const auto usual = CSVSource::make(bytesOf(text), "csv", {});
    EXPECT_EQ(usual->dialect().delimiter, Delimiter::comma);
    EXPECT_EQ(usual->numberStyle(), ruvel::NumberStyle::standard);
    EXPECT_FALSE(usual->numberStyleWasDetected());
    EXPECT_FALSE(usual->isThorough());
    EXPECT_EQ(usual->delimiterEvidence().records, 100);

    LoadOptions thorough;
    thorough.thorough = true;
    const auto careful = CSVSource::make(bytesOf(text), "csv", thorough);
    EXPECT_EQ(careful->dialect().delimiter, Delimiter::semicolon);
    EXPECT_EQ(careful->numberStyle(), ruvel::NumberStyle::decimalComma);
    EXPECT_TRUE(careful->numberStyleWasDetected());
    EXPECT_TRUE(careful->looksLikeHeader());
    EXPECT_TRUE(careful->isThorough());
    EXPECT_EQ(careful->fileEncoding(), CSVEncoding::windows1252);
    EXPECT_EQ(careful->delimiterEvidence(), (ruvel::Sniffer::DelimiterEvidence{3, 201, 201}));

    // A chosen style is used as it is, by either opening.
    LoadOptions chosen;
    chosen.delimiter = Delimiter::semicolon;
    chosen.numberStyle = ruvel::NumberStyle::decimalComma;
    const auto asked = CSVSource::make(bytesOf("1,5;2,5\n3,5;4,5\n"), "txt", chosen);
    EXPECT_EQ(asked->numberStyle(), ruvel::NumberStyle::decimalComma);
    EXPECT_FALSE(asked->numberStyleWasDetected());
    EXPECT_FALSE(asked->looksLikeHeader());
    chosen.numberStyle.reset();
    EXPECT_TRUE(CSVSource::make(bytesOf("1,5;2,5\n3,5;4,5\n"), "txt", chosen)->looksLikeHeader());
}

}  // namespace
