// The document session: opening for each purpose, rows readable while indexing goes on, one kind per
// column for every consumer, a change of one file seen by its document alone, following a file,
// and cancellation in every phase.

#include "ruvel/document.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "document/document_work.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "scratch_folder.hpp"
#include "test_bytes.hpp"

namespace ruvel {
namespace {

using test::ScratchFolder;

// "id,value\n" and `rows` rows: the value a number in the first `numbers` rows, a word after.
std::string numberedRows(int rows, int numbers = -1) {
    std::string text = "id,value\n";
    for (int i = 0; i < rows; ++i) {
        text += std::to_string(i) + "," + (numbers < 0 || i < numbers ? std::to_string(i * 7 % 1000) : "word") + "\n";
    }
    return text;
}

TEST(Document, OpensWithEachPurposesCopyLimit) {
    ScratchFolder folder;
    // Just over a thumbnail's limit and under every other purpose's.
    const auto file = folder.write("rows.csv", numberedRows(120000));
    ASSERT_GT(std::filesystem::file_size(file), std::uintmax_t(copyLimit(DocumentPurpose::thumbnail)));
    const struct {
        DocumentPurpose purpose;
        std::int64_t limit;
        bool copied;
    } cases[] = {
        {DocumentPurpose::preview, PreviewSnapshot::exactCountLimit, true},
        {DocumentPurpose::thumbnail, 1048576, false},
        {DocumentPurpose::wholeFile, 16777216, true},
        {DocumentPurpose::viewing, 16777216, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.purpose));
        EXPECT_EQ(copyLimit(c.purpose), c.limit);
        const auto document = Document::open(file, c.purpose);
        // A volume that clones gives a clone whatever the limit.
        if (document->isolation() != FileIsolation::clone) {
            EXPECT_EQ(document->isolation(), c.copied ? FileIsolation::copy : FileIsolation::mapped);
        }
        EXPECT_EQ(document->displayName(), file);
        EXPECT_TRUE(document->hasHeader());
        EXPECT_FALSE(document->changed());
    }
    // The user's choices reach the source and the header verdict.
    DocumentChoices choices;
    choices.load.delimiter = Delimiter::semicolon;
    choices.header = HeaderMode::never;
    const auto forced = Document::open(file, DocumentPurpose::wholeFile, choices);
    EXPECT_EQ(forced->source()->dialect().delimiter, Delimiter::semicolon);
    EXPECT_FALSE(forced->hasHeader());
    EXPECT_THROW(Document::open(folder.path() / "missing.csv", DocumentPurpose::preview), FileError);
}

TEST(Document, RowsAreReadableWhileIndexingGoesOn) {
    const auto text = numberedRows(200000);
    const auto document = Document::make(CSVSource::make(test::bytesOf(text), "csv", {}));
    std::mutex lock;
    std::condition_variable wake;
    bool reported = false;
    bool read = false;
    LongWork work;
    work.progress = [&](const WorkProgress& progress) {
        EXPECT_EQ(progress.phase, WorkPhase::indexing);
        std::unique_lock hold(lock);
        if (reported) return;
        reported = true;
        wake.notify_all();
        wake.wait(hold, [&] { return read; });
    };
    std::thread indexer([&] { EXPECT_TRUE(document->index(work)); });
    {
        std::unique_lock hold(lock);
        wake.wait(hold, [&] { return reported; });
        // Indexing stands at its first report: part of the rows are there, and say so.
        const auto progress = document->indexProgress();
        const auto rows = document->rows();
        EXPECT_FALSE(progress.isComplete);
        EXPECT_GT(rows.count(), 0);
        EXPECT_LT(rows.count(), 200000);
        EXPECT_EQ(rows.field(rows.count() - 1, 0), std::to_string(rows.count() - 1));
        read = true;
        wake.notify_all();
    }
    indexer.join();
    EXPECT_TRUE(document->indexProgress().isComplete);
    EXPECT_EQ(document->rows().count(), 200000);
}

TEST(Document, EveryConsumerTakesTheColumnsOneKind) {
    // Numbers in the first 1,500 rows, words after: a sample from the front alone would call it a
    // number column.
    const auto text = numberedRows(3000, 1500);
    const auto document = Document::make(CSVSource::make(test::bytesOf(text), "csv", {}));
    ASSERT_TRUE(document->index());
    const auto kinds = document->columnKinds();
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].type, ColumnType::number);
    EXPECT_EQ(kinds[1].type, ColumnType::text);

    EXPECT_EQ(document->sortKind(RowSort{1, true, std::nullopt, std::nullopt}).type, ColumnType::text);
    EXPECT_EQ(document->sortKind(RowSort{1, true, ColumnType::number, std::nullopt}).type, ColumnType::number);

    std::string json;
    const auto outcome = document->exportRows({ExportFormat::json, true, false}, {}, [&](std::string_view block) {
        json += block;
        return true;
    });
    ASSERT_EQ(outcome, WorkOutcome::done);
    EXPECT_NE(json.find(R"("value": "7")"), std::string::npos) << json.substr(0, 80);
    EXPECT_NE(json.find(R"("id": 1,)"), std::string::npos);

    const auto statistics = document->statistics(std::nullopt, std::nullopt, {}, processorThreads());
    ASSERT_TRUE(statistics);
    EXPECT_TRUE((*statistics)[0].numeric);
    EXPECT_FALSE((*statistics)[1].numeric);
    EXPECT_EQ(document->columnKinds(), kinds);  // decided once
}

// A window of the columns' kinds and names is the slice of the whole answer, whether it is the
// first thing asked (deciding the kinds) or asked after: blank columns at the end included, and a
// window reaching past the last column cut there.
TEST(Document, AWindowOfKindsAndNamesIsTheSliceOfTheWhole) {
    const std::string text = "id,name,,amount,e,\n1,ann,x,7.5,,\n2,bo,,8,,\n3,cy,,,,\n";
    for (const bool windowFirst : {true, false}) {
        DocumentChoices choices;
        choices.header = HeaderMode::always;
        const auto document = Document::make(CSVSource::make(test::bytesOf(text), "csv", {}), choices);
        ASSERT_TRUE(document->index());
        const auto early = windowFirst ? document->columnKinds(3, 2) : std::vector<ColumnKind>();
        const auto kinds = document->columnKinds();
        const auto names = document->columnNames();
        ASSERT_EQ(kinds.size(), 6u);
        EXPECT_EQ(kinds[3].type, ColumnType::number);
        EXPECT_EQ(kinds[5].type, ColumnType::empty);
        EXPECT_EQ(names[2], "Column 3");
        if (windowFirst) {
            EXPECT_EQ(early, std::vector<ColumnKind>(kinds.begin() + 3, kinds.begin() + 5));
        }
        for (std::int64_t first = 0; first <= 7; ++first) {
            for (std::int64_t count = 0; count <= 7; ++count) {
                const auto from = static_cast<std::size_t>(std::min<std::int64_t>(first, 6));
                const auto to = static_cast<std::size_t>(std::min<std::int64_t>(6, first + count));
                const auto end = std::max(from, to);
                EXPECT_EQ(document->columnKinds(first, count), std::vector<ColumnKind>(kinds.begin() + from, kinds.begin() + end))
                    << first << " " << count;
                EXPECT_EQ(document->columnNames(first, count), std::vector<std::string>(names.begin() + from, names.begin() + end))
                    << first << " " << count;
            }
        }
    }
}

TEST(Document, AFileTruncatedUnderOneDocumentLeavesTheOtherWhole) {
    platform::guardMappedFileReads();
    ScratchFolder folder;
    const auto text = numberedRows(200000);
    const auto shrinking = folder.write("shrinking.csv", text);
    const auto steady = folder.write("steady.csv", text);
    // Thumbnails map files over 1 MiB, so that a truncation reaches the document.
    const auto first = Document::open(shrinking, DocumentPurpose::thumbnail);
    const auto second = Document::open(steady, DocumentPurpose::thumbnail);
    if (first->isolation() != FileIsolation::mapped || second->isolation() != FileIsolation::mapped)
        GTEST_SKIP() << "this volume clones files";
    std::filesystem::resize_file(shrinking, 4096);
    EXPECT_THROW(first->index(), FileChangedError);
    EXPECT_TRUE(first->changed());
    EXPECT_TRUE(second->index());
    EXPECT_FALSE(second->changed());
    EXPECT_EQ(second->rows().count(), 200000);
    const auto failure = failureText(FileChangedError());
    EXPECT_EQ(failure.description, "The file changed while it was being read.");
    EXPECT_EQ(failureText(std::runtime_error("other"), true), failure);
}

// A mapped file (a thumbnail maps anything over 1 MiB) of 5,000 wide rows: fewer than one poll
// interval of an export, so a change after its first poll is found only by a check of its own.
std::filesystem::path wideRows(const ScratchFolder& folder) {
    std::string text = "id,text\n";
    for (int i = 0; i < 5000; ++i) text += std::to_string(i) + "," + std::string(400, char('a' + i % 26)) + "\n";
    const auto file = folder.write("wide.csv", text);
    // A rewrite must fall on a later tick of the file system's clock than the file's making.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return file;
}

TEST(Document, AFileChangedAfterTheLastPollNeverReplacesTheDestination) {
    platform::guardMappedFileReads();
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"truncated", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 4096); }},
        // Other bytes of the same size, written in place as a program saving in place does.
        {"rewritten at the same size", [](const std::filesystem::path& file) {
             const auto size = std::filesystem::file_size(file);
             std::string other = "id,text\n";
             while (other.size() < size) other += "9,zzzz\n";
             other.resize(size);
             std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write(other.data(), std::streamsize(size));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto file = wideRows(folder);
        const auto document = Document::open(file, DocumentPurpose::thumbnail);
        if (document->isolation() != FileIsolation::mapped) GTEST_SKIP() << "this volume clones files";
        ASSERT_TRUE(document->index());
        const auto destination = folder.write("out.csv", "old");
        bool changed = false;
        LongWork work{{}, [&](const WorkProgress& progress) {
                          if (progress.phase != WorkPhase::writing || changed) return;
                          changed = true;
                          c.change(file);
                      }};
        EXPECT_THROW(document->exportRows({}, {}, destination, work), FileChangedError);
        EXPECT_TRUE(changed);
        std::ifstream in(destination);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "old");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << "a temporary was left";
        // Every later answer says so too.
        EXPECT_TRUE(document->changed());
        EXPECT_THROW(document->statistics(std::nullopt, std::nullopt), FileChangedError);
    }
}

// A mapped document's bytes are the file as opened until that very file is written or cut short
// in place; another file renamed over the path, or the file's removal, leaves the mapping's rows as
// they were read (the document as a whole is still told changed).
TEST(Document, AMappingsBytesChangeOnlyWithTheFileItMaps) {
    platform::guardMappedFileReads();
    const struct {
        const char* name;
        std::function<void(const ScratchFolder&, const std::filesystem::path&)> change;
        bool bytesChanged;
    } cases[] = {
        {"appended", [](const ScratchFolder&, const std::filesystem::path& file) {
             std::ofstream(file, std::ios::app) << "5000,more\n";
         }, true},
        {"rewritten at the same size", [](const ScratchFolder&, const std::filesystem::path& file) {
             std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write("id,txt", 6);
         }, true},
        {"truncated and read", [](const ScratchFolder&, const std::filesystem::path& file) {
             std::filesystem::resize_file(file, 0);
         }, true},
        {"renamed over", [](const ScratchFolder& folder, const std::filesystem::path& file) {
             std::filesystem::rename(folder.write("next.csv", "a\n1\n"), file);
         }, false},
        {"removed", [](const ScratchFolder&, const std::filesystem::path& file) { std::filesystem::remove(file); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto file = wideRows(folder);
        // Over a thumbnail's copy limit; the same for a viewer past its own.
        const auto document = Document::open(file, DocumentPurpose::thumbnail);
        if (document->isolation() != FileIsolation::mapped) GTEST_SKIP() << "this volume clones files";
        ASSERT_TRUE(document->index());
        EXPECT_FALSE(document->bytesChanged());
        c.change(folder, file);
        // The last row read after the change: through a mapping cut short, a failed read.
        const auto last = document->rows().fields(4999);
        EXPECT_TRUE(document->changed());
        EXPECT_EQ(document->bytesChanged(), c.bytesChanged);
        if (!c.bytesChanged) {
            EXPECT_EQ(last.at(0), "4999") << "the mapping keeps the file it opened";
        }
    }
}

TEST(Document, WritingOverItsOwnFileIsNoChange) {
    ScratchFolder folder;
    const auto file = wideRows(folder);
    const auto document = Document::open(file, DocumentPurpose::thumbnail);
    ASSERT_TRUE(document->index());
    SelectedRows selected;
    ASSERT_EQ(document->select({RowSort{0, false, std::nullopt, std::nullopt}, std::nullopt}, selected), WorkOutcome::done);
    EXPECT_EQ(document->exportRows({}, selected, file), WorkOutcome::done);
    std::ifstream in(file);
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    EXPECT_EQ(first.substr(0, 5), "4999,");
}

// A search within an earlier sort keeps the rows the sort and search asked together keep, in the
// same order, and stops when cancelled.
TEST(Document, ASearchWithinASortIsTheSortedSearch) {
    ScratchFolder folder;
    const auto document = Document::open(wideRows(folder), DocumentPurpose::wholeFile);
    ASSERT_TRUE(document->index());
    const RowSort sort{0, false, std::nullopt, std::nullopt};
    SelectedRows sorted, together, within;
    ASSERT_EQ(document->select({sort, std::nullopt}, sorted), WorkOutcome::done);
    for (const RowSearch& search : {RowSearch{.query = "9"}, RowSearch{.query = "9", .invert = true},
                                    RowSearch{.query = "no such text"}}) {
        ASSERT_EQ(document->select({sort, search}, together), WorkOutcome::done);
        ASSERT_EQ(document->select(search, sorted, within), WorkOutcome::done);
        EXPECT_EQ(within.positions, together.positions) << search.query;
    }
    EXPECT_EQ(document->select(RowSearch{.query = "9"}, sorted, within, LongWork{[] { return true; }, {}}),
              WorkOutcome::cancelled);
}

// A search tells the matching rows found so far as it goes, in file order and within a sort alike,
// ending on the count of the rows it gives.
TEST(Document, ASearchCountsItsMatchesAsItGoes) {
    ScratchFolder folder;
    const auto document = Document::open(folder.write("rows.csv", numberedRows(100000)), DocumentPurpose::wholeFile);
    ASSERT_TRUE(document->index());
    SelectedRows sorted;
    ASSERT_EQ(document->select({RowSort{1, true, std::nullopt, std::nullopt}, std::nullopt}, sorted), WorkOutcome::done);
    const RowSearch search{.query = "7"};
    for (const bool withinSort : {false, true}) {
        SCOPED_TRACE(withinSort ? "within a sort" : "in file order");
        std::vector<std::int64_t> counts;
        LongWork work{{}, [&](const WorkProgress& progress) {
                          if (progress.phase == WorkPhase::searching && progress.records) counts.push_back(*progress.records);
                      }};
        SelectedRows found;
        ASSERT_EQ(withinSort ? document->select(search, sorted, found, work) : document->select({std::nullopt, search}, found, work),
                  WorkOutcome::done);
        const auto total = static_cast<std::int64_t>(found.positions->size());
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.back(), total);
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
        EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [&](std::int64_t c) { return c > 0 && c < total; }))
            << "a count told before the end";
    }
}

// The count's scan folds the narrowest record beside the widest, so that recordShapes answers at
// once when every record is as wide as the others; whatever it answers must be what the full pass
// over the records finds (a document that never counted takes that pass).
TEST(Document, RecordShapesAfterACountAreThoseOfTheFullPass) {
    const struct {
        std::string text;
        RecordShapes shapes;
    } cases[] = {
        {"a,b,c\n1,2,3\n4,5,6\n", {3, 0, 0, 0, 0, std::nullopt}},
        {"a,b,c\r\n1,\"2,\r\n2\",3\r\n\r\n4,5,6", {3, 0, 0, 0, 0, std::nullopt}},
        {"a,b,c\n1,2,3\n4,5", {3, 1, 3, 0, 0, std::nullopt}},
        {"a,b,c\n1,2\n\"x\ny\",2,3,4\n5,6\n7,8,9,10\n", {3, 2, 2, 2, 3, std::nullopt}},
        {"a,b,c\n1,2,3\n\"open,4,5\n6,7,8\n", {3, 1, 3, 0, 0, 3}},
        {"a,b,c\n1,2\n\"open\n", {3, 2, 2, 0, 0, 3}},
        {"only\n", {1, 0, 0, 0, 0, std::nullopt}},
        {"x;y\n1;2;3\n", {2, 0, 0, 1, 2, std::nullopt}},
    };
    ScratchFolder folder;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto file = folder.write("shapes" + std::to_string(n++) + ".csv", c.text);
        const auto counted = Document::open(file, DocumentPurpose::wholeFile);
        ASSERT_TRUE(counted->countRecords());
        EXPECT_EQ(counted->recordShapes(), c.shapes);
        EXPECT_EQ(Document::open(file, DocumentPurpose::wholeFile)->recordShapes(), c.shapes);
    }
}

// A record copied as it is must read back as the writer's row would: in a ragged file only the
// records as wide as the widest are copied, whatever their quotes (a quote after text, text after
// a closing quote, a delimiter or line break inside quotes, one left open at the end).
TEST(Document, CopiedRecordsReadBackAsWrittenOnesInRaggedFiles) {
    std::mt19937 random(7);
    const char* pieces[] = {"word", "", "\"a,b\"", "\"say \"\"hi\"\"\"", "\"two\nlines\"", "5'10\"", "\"a\"b", "\"\""};
    ScratchFolder folder;
    for (int round = 0; round < 60; ++round) {
        std::string text = "a,b,c\n";
        const int records = 1 + static_cast<int>(random() % 30);
        for (int r = 0; r < records; ++r) {
            // Up to twelve fields, so that eight bytes of delimiters lie side by side too.
            const int fields = 1 + static_cast<int>(random() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 5 : 12));
            for (int f = 0; f < fields; ++f) text += std::string(f > 0 ? "," : "") + pieces[random() % std::size(pieces)];
            text += random() % 4 ? "\n" : "\r\n";
        }
        if (round % 7 == 6) text += "x,\"open";
        SCOPED_TRACE(testing::PrintToString(text));
        const auto file = folder.write("ragged.csv", text);
        DocumentChoices choices;
        choices.load.delimiter = Delimiter::comma;
        choices.header = HeaderMode::always;
        const auto document = Document::open(file, DocumentPurpose::wholeFile, choices);
        ASSERT_TRUE(document->index());
        // In file order and in a sort's order, which reads the rows ahead.
        RowSelection descending;
        descending.sort = RowSort{};
        descending.sort->ascending = false;
        SelectedRows sorted;
        ASSERT_EQ(document->select(descending, sorted), WorkOutcome::done);
        for (const auto& selected : {SelectedRows{}, sorted}) {
            std::vector<std::vector<std::string>> read[2];
            for (const bool copies : {false, true}) {
                const auto written = folder.path() / (copies ? "copied.csv" : "written.csv");
                ASSERT_EQ(document->exportRows({ExportFormat::csv, true, copies}, selected, written), WorkOutcome::done);
                const auto back = Document::open(written, DocumentPurpose::wholeFile, choices);
                ASSERT_TRUE(back->index());
                const auto rows = back->rows();
                for (std::int64_t r = 0; r < rows.count(); ++r) read[copies].push_back(rows.fields(r));
            }
            ASSERT_EQ(read[1], read[0]);
            for (const auto& row : read[1]) ASSERT_EQ(static_cast<std::int64_t>(row.size()), document->columnCount());
        }
    }
}

// The whole-text check shared out in pieces answers as the check of the whole text does, for texts
// whose sequences, valid or broken, fall across the pieces' nominal starts in every way.
TEST(Document, TheSharedUTF8CheckAnswersAsTheWholeTextsCheck) {
    std::mt19937 random(11);
    const std::string fragments[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC3",
                                     "\xE2\x82", "\x80\x80\x80\x80", "\xC0\xAF", "\xED\xA0\x80", "\xFF"};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> helped{false};
    ThreadLender lender = processorThreads();
    lender.threads = 3;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 24);
        // Mostly valid texts, with one broken fragment in some.
        for (int f = 0; f < count; ++f) text += fragments[random() % 4];
        if (round % 2 == 1) text.insert(random() % (text.size() + 1), fragments[4 + random() % 7]);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const bool expected = EncodingDetector::isValidUTF8(ByteView(bytes, text.size()), false);
        for (const std::size_t piece : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(testing::PrintToString(text) + " in pieces of " + std::to_string(piece));
            ThreadLender watched = lender;
            watched.run = [&](std::size_t helpers, const std::function<void()>& helper, const std::function<void()>& own) {
                lender.run(helpers, [&] {
                    if (std::this_thread::get_id() != caller) helped = true;
                    helper();
                }, own);
            };
            ASSERT_EQ(detail::isValidUTF8Shared(bytes, text.size(), watched, piece), expected);
        }
    }
    EXPECT_TRUE(helped.load());
}

TEST(Document, EveryPhaseStopsWhenCancelled) {
    std::string utf16 = "\xFF\xFE";
    for (char c : numberedRows(200000)) utf16 += std::string{c, '\0'};
    ScratchFolder folder;
    const auto wide = folder.write("wide.csv", utf16);
    std::set<std::string_view> phases;
    LongWork watching{{}, [&](const WorkProgress& progress) { phases.insert(progress.phase); }};
    LongWork cancelling{[] { return true; }, {}};

    try {
        Document::open(wide, DocumentPurpose::wholeFile, {}, cancelling);
        ADD_FAILURE() << "opening went on";
    } catch (const CSVError& error) {
        EXPECT_EQ(error, CSVError::cancelled());
    }
    const auto document = Document::open(wide, DocumentPurpose::wholeFile, {}, watching);
    EXPECT_FALSE(document->countRecords(cancelling));
    EXPECT_TRUE(document->countRecords(watching));
    EXPECT_FALSE(document->index(cancelling));
    ASSERT_TRUE(document->index(watching));

    SelectedRows selected;
    const RowSelection sorting{RowSort{1, true, std::nullopt, std::nullopt}, std::nullopt};
    const RowSelection searching{std::nullopt, RowSearch{.query = "7"}};
    EXPECT_EQ(document->select(sorting, selected, cancelling), WorkOutcome::cancelled);
    EXPECT_EQ(document->select(searching, selected, cancelling), WorkOutcome::cancelled);
    std::int64_t count = 0;
    EXPECT_EQ(document->countMatching({"7", std::nullopt}, count, cancelling), WorkOutcome::cancelled);
    EXPECT_EQ(document->exportRows({}, {}, [](std::string_view) { return true; }, cancelling), WorkOutcome::cancelled);
    EXPECT_EQ(document->exportRows({}, {}, folder.path() / "out.csv", cancelling, processorThreads()),
              WorkOutcome::cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.csv"));
    EXPECT_FALSE(document->statistics(std::nullopt, std::nullopt, cancelling, processorThreads()));

    EXPECT_EQ(document->select(sorting, selected, watching), WorkOutcome::done);
    EXPECT_EQ(document->select(searching, selected, watching), WorkOutcome::done);
    EXPECT_EQ(document->countMatching({"7", std::nullopt}, count, watching), WorkOutcome::done);
    EXPECT_EQ(count, std::int64_t(selected.positions->size()));
    EXPECT_EQ(document->exportRows({}, {}, [](std::string_view) { return true; }, watching, processorThreads()),
              WorkOutcome::done);
    EXPECT_TRUE(document->statistics(std::nullopt, std::nullopt, watching, processorThreads()));
    EXPECT_EQ(phases, (std::set<std::string_view>{WorkPhase::converting, WorkPhase::counting, WorkPhase::indexing,
                                                  WorkPhase::sorting, WorkPhase::searching, WorkPhase::writing,
                                                  WorkPhase::summarising}));
}

TEST(FileFollower, FollowsWritesRenamesAndAFileThatComesBack) {
    ScratchFolder folder;
    const auto path = folder.write("followed.csv", "a,b\n1,2\n");
    const auto follower = FileFollower::make(path);
    const struct {
        const char* name;
        std::function<void()> change;
        bool watchable;  // a file is there to watch afterwards
    } cases[] = {
        {"grown", [&] { std::ofstream(path, std::ios::app) << "3,4\n"; }, true},
        {"rewritten", [&] { std::ofstream(path, std::ios::trunc) << "x\n"; }, true},
        {"renamed over", [&] {
             const auto next = folder.write("next.csv", "c\n");
             std::filesystem::rename(next, path);
         }, true},
        {"deleted", [&] { std::filesystem::remove(path); }, false},
        {"back again", [&] { folder.write("followed.csv", "d\n"); }, true},
    };
    const auto soon = [] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        return [deadline] { return std::chrono::steady_clock::now() > deadline; };
    };
    ASSERT_TRUE(follower->watch());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread changer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c.change();
        });
        EXPECT_TRUE(follower->waitForChange(soon()));
        changer.join();
        EXPECT_EQ(follower->watch(), c.watchable);
    }
    // Nothing changes: the wait ends only when cancelled.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(follower->waitForChange([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); }));
    // Or stopped from another thread, for good: a wait that is never cancelled returns.
    std::thread stopper([&] { follower->stop(); });
    EXPECT_FALSE(follower->waitForChange({}));
    stopper.join();
    EXPECT_FALSE(follower->waitForChange({}));
}

}  // namespace
}  // namespace ruvel
