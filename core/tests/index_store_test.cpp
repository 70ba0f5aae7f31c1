// The saved index: written and read back equal, used only for the file it was made from, extended
// where a file only grew, never trusted when damaged, kept within its capacity, whole when two
// processes save at once, in a private folder. Every test points XDG_CACHE_HOME at a scratch
// folder of its own.

#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/index_store.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "ruvel/document.hpp"
#include "saved_index/saved_index.hpp"
#include "scratch_folder.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Sets an environment variable for the life of a test, and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Rows with quoted fields holding delimiters and line breaks, `rows` of them.
std::string quotedRows(int rows) {
    std::string text = "id,name,note\n";
    for (int i = 0; i < rows; ++i) {
        text += std::to_string(i) + ",\"name " + std::to_string(i) + "\",\"line one\nline, two\"\n";
    }
    return text;
}

void writeFile(const fs::path& path, std::string_view text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | mode).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Waits until the file system's clock has moved past the file's times, so that its identity
// tells this version from the next (the document saves nothing for a file stamped in the tick it
// was opened in).
void settle(const fs::path& path) {
    const auto identity = platform::fileIdentity(path);
    ASSERT_TRUE(identity);
    const std::pair newest = std::max(std::pair<std::int64_t, std::int64_t>{identity->modifiedSeconds, identity->modifiedNanoseconds},
                                      std::pair<std::int64_t, std::int64_t>{identity->changedSeconds, identity->changedNanoseconds});
    for (int i = 0; i < 200; ++i) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (std::pair<std::int64_t, std::int64_t>{now.tv_sec, now.tv_nsec} > newest) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The offsets of `offsets` as 64-bit numbers.
std::vector<std::int64_t> offsetsOf(const RowOffsets& offsets) {
    std::vector<std::int64_t> all;
    for (std::int64_t i = 0; i < offsets.storedCount(); ++i) all.push_back(offsets.offset(i));
    return all;
}

class SavedIndexes : public ::testing::Test {
protected:
    ScratchFolder folder_;
    ScopedVariable cache_{"XDG_CACHE_HOME", (folder_.path() / "cache").string()};
    // Every file counts as large here.
    ScopedVariable threshold_{"RUVEL_CACHE_THRESHOLD", "1"};
    ScopedVariable off_{"RUVEL_NO_CACHE", std::nullopt};
    ScopedVariable size_{"RUVEL_CACHE_SIZE", std::nullopt};

    fs::path storeFolder() const { return folder_.path() / "cache" / "ruvel"; }
    std::vector<fs::path> storeFiles() const {
        std::vector<fs::path> files;
        if (!fs::exists(storeFolder())) return files;
        for (const auto& entry : fs::directory_iterator(storeFolder())) files.push_back(entry.path());
        return files;
    }
    fs::path storeFileFor(const fs::path& file, const DocumentChoices& choices = {}) const {
        return detail::IndexStore(IndexStoreSettings::fromEnvironment())
            .fileFor(fs::absolute(file).lexically_normal().string(), detail::choicesKey(choices));
    }

    struct Indexed {
        IndexOrigin origin = IndexOrigin::scanned;
        RowOffsets offsets;
        std::int64_t columns = 0;
    };
    // Opens and indexes `file` whole as the commands do.
    static Indexed indexed(const fs::path& file, DocumentChoices choices = {}) {
        const auto document = Document::open(file, DocumentPurpose::wholeFile, choices);
        EXPECT_TRUE(document->index());
        return {document->indexOrigin(), document->table()->index()->snapshot(), document->columnCount()};
    }
    // The index a fresh scan gives, the store left alone.
    static Indexed scanned(const fs::path& file) {
        DocumentChoices choices;
        choices.savedIndex = false;
        return indexed(file, choices);
    }
};

TEST_F(SavedIndexes, AreWrittenAndReadBackEqual) {
    // The store file's own form, in both offset widths: a wide one stands for a text over 4 GiB.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        detail::SavedIndexHeader header;
        header.path = "/data/orders.csv";
        header.choices = "encoding=detected";
        header.verdicts = "file=utf8";
        header.identity = {1, 2, wide ? (std::int64_t{5} << 30) : 1000, 3, 4, 5, 6};
        header.samples = std::vector<std::uint64_t>(detail::sampledBlockCount, 77);
        header.dataStart = 3;
        header.scanEnd = {0x3B, quoteByte, ScanState::quoted, 2, 4};
        header.widestRecord = 4;
        header.isWide = wide;
        RowOffsets offsets(wide);
        const std::vector<std::int64_t> starts{3, 10, 400, wide ? (std::int64_t{5} << 30) - 2 : 998};
        offsets.append(starts);
        header.count = offsets.storedCount();
        std::vector<std::uint8_t> file;
        detail::writeSavedIndex(header, offsets,
                                [&](std::span<const std::uint8_t> bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); });
        const auto readAt = [&](std::int64_t at, std::span<std::uint8_t> into) -> std::int64_t {
            const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(into.size()), static_cast<std::int64_t>(file.size()) - at);
            std::copy_n(file.begin() + at, n, into.begin());
            return n;
        };
        const auto read = detail::readSavedHeader(static_cast<std::int64_t>(file.size()), readAt);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, header);
        const auto back = detail::readSavedOffsets(*read, static_cast<std::int64_t>(file.size()), readAt, 0);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, offsets);
        // Read in place, as the store reads a mapping of the file.
        const auto inPlace = detail::readSavedOffsets(*read, std::span(file.data(), file.size()), nullptr);
        ASSERT_TRUE(inPlace);
        EXPECT_EQ(*inPlace, offsets);
    }

    // Through a document: the index saved after a full scan is the index the next opening takes.
    const auto file = folder_.write("orders.csv", quotedRows(3000));
    settle(file);
    const auto first = indexed(file);
    EXPECT_EQ(first.origin, IndexOrigin::scanned);
    const auto second = indexed(file);
    EXPECT_EQ(second.origin, IndexOrigin::saved);
    EXPECT_EQ(second.offsets, first.offsets);
    EXPECT_EQ(second.offsets.count(), 3001);
    EXPECT_EQ(second.columns, first.columns);
    // A count reads the saved index's header alone, and says what a count of the text says.
    DocumentChoices unsaved;
    unsaved.savedIndex = false;
    const auto counted = Document::open(file, DocumentPurpose::wholeFile);
    const auto tally = counted->countRecords();
    EXPECT_EQ(counted->indexOrigin(), IndexOrigin::saved);
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally, Document::open(file, DocumentPurpose::wholeFile, unsaved)->countRecords());
    EXPECT_EQ(counted->columnNames(), (std::vector<std::string>{"id", "name", "note"}));
    const auto entries = IndexStore::list(IndexStoreSettings::fromEnvironment());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].indexed, fs::absolute(file));
    EXPECT_EQ(entries[0].records, 3001);
    EXPECT_TRUE(entries[0].current);
}

TEST_F(SavedIndexes, AreUsedOnlyForTheFileAsItWas) {
    const std::string text = quotedRows(2000);
    struct Case {
        const char* change;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"shorter", [&](const fs::path& f) { fs::resize_file(f, text.size() - 10); }},
        {"same size, rewritten", [&](const fs::path& f) {
             std::string changed = text;
             changed[text.size() / 2] = changed[text.size() / 2] == 'x' ? 'y' : 'x';
             writeFile(f, changed);
         }},
        {"times only", [&](const fs::path& f) {
             const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ::utimensat(AT_FDCWD, f.c_str(), times, 0);
         }},
        {"replaced by rename", [&](const fs::path& f) {
             const fs::path next = f.string() + ".new";
             writeFile(next, text);
             fs::rename(next, f);
         }},
        // Grown, but a sampled block before the old end (the first) is not what it was.
        {"grown, beginning changed", [&](const fs::path& f) {
             std::string changed = text + "1,\"a\",b\n";
             changed[20] = changed[20] == 'x' ? 'y' : 'x';
             writeFile(f, changed);
         }},
        // Grown, but its last sampled block changed: the old end was rewritten.
        {"grown, end changed", [&](const fs::path& f) {
             std::string changed = text;
             changed[text.size() - 3] = 'Z';
             writeFile(f, changed + "1,\"a\",b\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        IndexStore::clear(IndexStoreSettings::fromEnvironment());
        const auto file = folder_.write("changing.csv", text);
        settle(file);
        EXPECT_EQ(indexed(file).origin, IndexOrigin::scanned);
        ASSERT_EQ(indexed(file).origin, IndexOrigin::saved);
        c.make(file);
        settle(file);
        const auto after = indexed(file);
        EXPECT_EQ(after.origin, IndexOrigin::scanned);
        EXPECT_EQ(after.offsets, scanned(file).offsets);
        // ... and the fresh index replaced the old one.
        EXPECT_EQ(indexed(file).origin, IndexOrigin::saved);
    }

    // Each choice has an index of its own.
    const auto file = folder_.write("choices.csv", text);
    settle(file);
    DocumentChoices semicolons;
    semicolons.load.delimiter = Delimiter::semicolon;
    EXPECT_EQ(indexed(file).origin, IndexOrigin::scanned);
    EXPECT_EQ(indexed(file, semicolons).origin, IndexOrigin::scanned);
    EXPECT_EQ(indexed(file, semicolons).origin, IndexOrigin::saved);
    EXPECT_EQ(indexed(file, semicolons).columns, 1);
    EXPECT_EQ(indexed(file).columns, 3);
}

TEST_F(SavedIndexes, AFileThatGrewIsScannedOnlyWhereItGrew) {
    // Where the old end falls: between records, inside a quoted field (with a line break and a
    // doubled quote before the end), inside an unquoted field, between CR and LF, and just after
    // a quote that may close the field or begin a doubled one.
    const std::string rows = quotedRows(1500);
    struct Case {
        const char* end;
        std::string before;
        std::string grown;
    };
    const Case cases[] = {
        {"between records", rows, "7,\"x\",y\n8,z,w\n"},
        {"inside quotes", rows + "9,\"open ,\n\"\"field", " still, open\n\",end\n10,a,b\n"},
        {"inside an unquoted field", rows + "11,abc", "def,ghi\n12,a,b\n"},
        {"between CR and LF", rows + "13,a,b\r", "\n14,a,b\r\n"},
        {"after a quote", rows + "15,\"q\"", "\"more\",x,y\n16,a,b,c,d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        const auto file = folder_.write("growing.csv", c.before);
        settle(file);
        ASSERT_EQ(indexed(file).origin, IndexOrigin::scanned);
        writeFile(file, c.grown, std::ios::app);
        settle(file);
        const auto grown = indexed(file);
        EXPECT_EQ(grown.origin, IndexOrigin::extended);
        const auto fresh = scanned(file);
        EXPECT_EQ(offsetsOf(grown.offsets), offsetsOf(fresh.offsets));
        EXPECT_EQ(grown.offsets, fresh.offsets);
        EXPECT_EQ(grown.columns, fresh.columns);
        // Saved again, grown: read back across the end of the part saved first.
        const auto again = indexed(file);
        EXPECT_EQ(again.origin, IndexOrigin::saved);
        EXPECT_EQ(again.offsets, fresh.offsets);
        fs::remove(file);
    }
}

TEST_F(SavedIndexes, AGrowingFileKeepsItsSavedIndexAndSavesOnlyTheGrowth) {
    const auto file = folder_.write("log.csv", quotedRows(4000));
    settle(file);
    ASSERT_EQ(indexed(file).origin, IndexOrigin::scanned);
    const auto base = storeFileFor(file);
    const auto growth = fs::path(base).replace_extension(".grown.index");
    const auto bytesOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string saved = bytesOf(base);
    // Grown, opened, and opened again, twice: the base stays as it was saved, the growth beside it
    // holds the rest, and both read back as a fresh scan.
    for (const char* more : {"7,\"x\",y\n8,z,w\n", "9,\"two\nlines\",y\n"}) {
        SCOPED_TRACE(more);
        writeFile(file, more, std::ios::app);
        settle(file);
        const auto fresh = scanned(file);
        const auto grown = indexed(file);
        EXPECT_EQ(grown.origin, IndexOrigin::extended);
        EXPECT_EQ(grown.offsets, fresh.offsets);
        EXPECT_EQ(bytesOf(base), saved);
        EXPECT_TRUE(fs::exists(growth));
        const auto again = indexed(file);
        EXPECT_EQ(again.origin, IndexOrigin::saved);
        EXPECT_EQ(again.offsets, fresh.offsets);
    }
    const std::string oldGrowth = bytesOf(growth);
    // Listed as one saved index of the file as it is now.
    const auto entries = IndexStore::list(IndexStoreSettings::fromEnvironment());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].current);
    EXPECT_EQ(entries[0].indexedSize, static_cast<std::int64_t>(fs::file_size(file)));
    EXPECT_EQ(entries[0].records, scanned(file).offsets.storedCount());
    EXPECT_EQ(entries[0].bytes, static_cast<std::int64_t>(saved.size() + oldGrowth.size()));

    // A damaged growth of this base is not taken, nor the base without it: the file is scanned
    // and saved whole again.
    std::string flipped = oldGrowth;
    flipped[flipped.size() - 3] ^= 0x10;
    writeFile(growth, flipped);
    const auto fresh = scanned(file);
    const auto repaired = indexed(file);
    EXPECT_EQ(repaired.origin, IndexOrigin::scanned);
    EXPECT_EQ(repaired.offsets, fresh.offsets);
    EXPECT_FALSE(fs::exists(growth));
    EXPECT_EQ(indexed(file).origin, IndexOrigin::saved);

    // Grown by more than a quarter: saved whole again, the growth removed.
    writeFile(file, quotedRows(2000), std::ios::app);
    settle(file);
    const auto large = scanned(file);
    EXPECT_EQ(indexed(file).origin, IndexOrigin::extended);
    EXPECT_NE(bytesOf(base), saved);
    EXPECT_FALSE(fs::exists(growth));
    // A growth of the base it replaced is not taken for this one.
    writeFile(growth, oldGrowth);
    const auto whole = indexed(file);
    EXPECT_EQ(whole.origin, IndexOrigin::saved);
    EXPECT_EQ(whole.offsets, large.offsets);

    // A growth whose file changed since (here: cut back) leaves neither it nor the base taken.
    const auto cut = fs::file_size(file) - 5;
    writeFile(file, "1,a,b\n", std::ios::app);
    settle(file);
    EXPECT_EQ(indexed(file).origin, IndexOrigin::extended);
    ASSERT_TRUE(fs::exists(growth));
    fs::resize_file(file, cut);
    writeFile(file, "1,a,b\n", std::ios::app);
    settle(file);
    const auto changed = indexed(file);
    EXPECT_EQ(changed.origin, IndexOrigin::scanned);
    EXPECT_EQ(changed.offsets, scanned(file).offsets);
}

TEST_F(SavedIndexes, AStoreFileCutShortUnderAGrownIndexIsAChange) {
    platform::guardMappedFileReads();
    const auto file = folder_.write("log.csv", quotedRows(4000));
    settle(file);
    ASSERT_EQ(indexed(file).origin, IndexOrigin::scanned);
    writeFile(file, "7,\"x\",y\n", std::ios::app);
    settle(file);
    const auto document = Document::open(file, DocumentPurpose::wholeFile);
    ASSERT_TRUE(document->index());
    ASSERT_EQ(document->indexOrigin(), IndexOrigin::extended);
    EXPECT_FALSE(document->changed());
    // The offsets mapped from the store file read as zeros once it is cut short, and say so.
    ASSERT_EQ(::truncate(storeFileFor(file).c_str(), 0), 0);
    const auto offsets = document->table()->index()->snapshot();
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < offsets.storedCount(); ++i) sum += offsets.offset(i);
    EXPECT_GT(sum, 0);
    EXPECT_TRUE(document->changed());
}

TEST_F(SavedIndexes, ADamagedStoreFileIsIgnoredAndReplaced) {
    const auto file = folder_.write("orders.csv", quotedRows(2000));
    settle(file);
    const auto fresh = indexed(file);
    const auto store = storeFileFor(file);
    ASSERT_TRUE(fs::exists(store));
    std::string good;
    {
        std::ifstream in(store, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto path = fs::absolute(file).lexically_normal().string();
    const auto header = detail::readSavedHeader(
        static_cast<std::int64_t>(good.size()), [&](std::int64_t at, std::span<std::uint8_t> into) -> std::int64_t {
            const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(into.size()), static_cast<std::int64_t>(good.size()) - at);
            std::copy_n(good.begin() + at, n, into.begin());
            return n;
        });
    ASSERT_TRUE(header);
    // A store file crafted with consistent checksums but offsets that do not fit the file.
    const auto crafted = [&](std::vector<std::int64_t> starts) {
        RowOffsets offsets(false);
        offsets.append(starts);
        auto h = *header;
        h.count = offsets.storedCount();
        std::string bytes;
        detail::writeSavedIndex(h, offsets, [&](std::span<const std::uint8_t> piece) {
            bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        });
        return bytes;
    };
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    const auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        return bytes;
    };
    const struct {
        const char* damage;
        std::string bytes;
    } cases[] = {
        {"truncated in the offsets", good.substr(0, good.size() - 100)},
        {"truncated in the header", good.substr(0, 40)},
        {"empty", ""},
        {"a bit flipped in the header", flipped(30)},
        {"a bit flipped in the offsets", flipped(good.size() - 50)},
        {"a bit flipped in the checksum", flipped(good.size() - 2)},
        {"longer", good + "x"},
        {"an offset past the end", crafted({0, 13, 60, size + 5})},
        {"an offset at the end", crafted({0, 13, 60, size})},
        {"offsets going back", crafted({0, 60, 13, 90})},
        {"an offset repeated", crafted({0, 13, 13, 90})},
        {"not a store file", "id,name\n1,2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        writeFile(store, c.bytes);
        const auto again = indexed(file);
        EXPECT_EQ(again.origin, IndexOrigin::scanned);
        EXPECT_EQ(again.offsets, fresh.offsets);
        // The scan saved a sound index in its place.
        EXPECT_EQ(indexed(file).origin, IndexOrigin::saved);
    }
    // The crafted form itself reads back when the offsets are the file's own: the checks above
    // refused the offsets, not the crafting.
    writeFile(store, crafted(offsetsOf(fresh.offsets)));
    EXPECT_EQ(indexed(file).origin, IndexOrigin::saved);
}

TEST_F(SavedIndexes, TheCapacityEvictsTheLeastRecentlyUsed) {
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(folder_.write("file" + std::to_string(i) + ".csv", quotedRows(2000 + i)));
        settle(files.back());
    }
    // Room for three store files of this size.
    const auto one = [&] {
        indexed(files[0]);
        return static_cast<std::int64_t>(fs::file_size(storeFileFor(files[0])));
    }();
    ScopedVariable capacity("RUVEL_CACHE_SIZE", std::to_string(3 * one + one / 2));
    indexed(files[1]);
    indexed(files[2]);
    // Ages the store files apart, the first the oldest; then the first is used again, which makes
    // the second the least recently used.
    for (int i = 0; i < 3; ++i) {
        const timespec times[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, storeFileFor(files[static_cast<std::size_t>(i)]).c_str(), times, 0), 0);
    }
    EXPECT_EQ(indexed(files[0]).origin, IndexOrigin::saved);
    indexed(files[3]);
    EXPECT_TRUE(fs::exists(storeFileFor(files[0])));
    EXPECT_FALSE(fs::exists(storeFileFor(files[1])));
    EXPECT_TRUE(fs::exists(storeFileFor(files[2])));
    EXPECT_TRUE(fs::exists(storeFileFor(files[3])));
    EXPECT_LE(IndexStore::size(IndexStoreSettings::fromEnvironment()), 3 * one + one / 2);

    // An index larger than the whole store is not saved.
    ScopedVariable tiny("RUVEL_CACHE_SIZE", "1K");
    fs::remove(storeFileFor(files[1]));
    EXPECT_EQ(indexed(files[1]).origin, IndexOrigin::scanned);
    EXPECT_FALSE(fs::exists(storeFileFor(files[1])));
}

TEST_F(SavedIndexes, TwoProcessesSavingAtOnceLeaveOneWholeStoreFile) {
    const auto file = folder_.write("shared.csv", quotedRows(40000));
    settle(file);
    const auto fresh = scanned(file);
    // Two processes index the file and save its index, again and again, at the same time.
    std::vector<pid_t> children;
    for (int k = 0; k < 2; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int round = 0; round < 10; ++round) {
                const auto store = storeFileFor(file);
                ::unlink(store.c_str());
                const auto document = Document::open(file, DocumentPurpose::wholeFile);
                if (!document->index()) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One store file, whole, and no unfinished save beside it.
    ASSERT_EQ(storeFiles().size(), 1u);
    const auto again = indexed(file);
    EXPECT_EQ(again.origin, IndexOrigin::saved);
    EXPECT_EQ(again.offsets, fresh.offsets);
}

TEST_F(SavedIndexes, LiveInAPrivateFolderAndOnlyWhereAllowed) {
    const auto file = folder_.write("orders.csv", quotedRows(500));
    settle(file);
    // A folder that was made open to others is made private.
    fs::create_directories(storeFolder());
    ::chmod(storeFolder().c_str(), 0755);
    indexed(file);
    struct stat status {};
    ASSERT_EQ(::stat(storeFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(storeFiles().size(), 1u);
    // Nothing is written beside the user's file.
    std::size_t besideFile = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path())) besideFile += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(besideFile, 1u);

    EXPECT_GT(IndexStore::clear(IndexStoreSettings::fromEnvironment()), 0);
    EXPECT_TRUE(storeFiles().empty());

    // Where the store is not used: turned off, below the threshold, a converted UTF-16 file, a
    // purpose that reads only the first rows, a document that asks not to.
    const auto utf16 = folder_.path() / "utf16.csv";
    {
        std::string bytes = "\xFF\xFE";
        for (const char c : quotedRows(200)) bytes += std::string{c, '\0'};
        writeFile(utf16, bytes);
    }
    settle(utf16);
    DocumentChoices declined;
    declined.savedIndex = false;
    const struct {
        const char* where;
        const char* variable;
        const char* value;
        fs::path file;
        DocumentPurpose purpose;
        DocumentChoices choices;
    } cases[] = {
        {"RUVEL_NO_CACHE", "RUVEL_NO_CACHE", "1", file, DocumentPurpose::wholeFile, {}},
        {"below the threshold", "RUVEL_CACHE_THRESHOLD", "64M", file, DocumentPurpose::wholeFile, {}},
        {"UTF-16", "RUVEL_CACHE_THRESHOLD", "1", utf16, DocumentPurpose::wholeFile, {}},
        {"preview", "RUVEL_CACHE_THRESHOLD", "1", file, DocumentPurpose::preview, {}},
        {"thumbnail", "RUVEL_CACHE_THRESHOLD", "1", file, DocumentPurpose::thumbnail, {}},
        {"declined", "RUVEL_CACHE_THRESHOLD", "1", file, DocumentPurpose::viewing, declined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ScopedVariable set(c.variable, c.value);
        for (int twice = 0; twice < 2; ++twice) {
            const auto document = Document::open(c.file, c.purpose, c.choices);
            ASSERT_TRUE(document->index());
            EXPECT_EQ(document->indexOrigin(), IndexOrigin::scanned);
        }
        EXPECT_TRUE(storeFiles().empty());
    }
    // A viewer's document uses it as the commands' does.
    indexed(file);
    const auto viewed = Document::open(file, DocumentPurpose::viewing);
    ASSERT_TRUE(viewed->index());
    EXPECT_EQ(viewed->indexOrigin(), IndexOrigin::saved);
}

TEST(IndexStoreSettings, ComeFromTheEnvironment) {
    ScopedVariable home("HOME", "/home/someone");
    const struct {
        std::optional<std::string> cache, off, size, threshold;
        fs::path folder;
        bool enabled;
        std::int64_t capacity, from;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/home/someone/.cache/ruvel", true, 1 << 30, 64 << 20},
        {"/var/cache/me", "0", "2G", "1M", "/var/cache/me/ruvel", true, std::int64_t{2} << 30, 1 << 20},
        {"relative/cache", "1", "lots", "", "/home/someone/.cache/ruvel", false, 1 << 30, 64 << 20},
        {"", "", "512k", "100", "/home/someone/.cache/ruvel", true, 512 << 10, 100},
    };
    for (const auto& c : cases) {
        ScopedVariable cache("XDG_CACHE_HOME", c.cache);
        ScopedVariable off("RUVEL_NO_CACHE", c.off);
        ScopedVariable size("RUVEL_CACHE_SIZE", c.size);
        ScopedVariable threshold("RUVEL_CACHE_THRESHOLD", c.threshold);
        const auto settings = IndexStoreSettings::fromEnvironment();
        EXPECT_EQ(settings.folder, c.folder);
        EXPECT_EQ(settings.enabled, c.enabled);
        EXPECT_EQ(settings.capacity, c.capacity);
        EXPECT_EQ(settings.threshold, c.from);
    }
}

}  // namespace
}  // namespace ruvel
