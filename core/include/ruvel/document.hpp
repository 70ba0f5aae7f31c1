#pragma once
// The life of one opened file, for any host: opening it as isolated as its purpose allows,
// indexing it while its rows stay readable, one kind per column, the rows a user selects (sorted,
// searched), and what is made of them (a count, an export, statistics), each as a long piece of
// work with progress, cancellation and a phase name; which memory of the file stays resident;
// whether the file changed underneath; following the file at its path; and the text a host shows
// for a failure. A command, a window or a thumbnailer turns a user's words into these requests and
// the answers into output; none of them repeats a step of its own.
//
// The library starts no thread: work runs on the thread that asks for it, and work that can use
// more cores takes the threads a host lends it (ThreadLender).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/dispatch/queue.hpp"
#include "ruvel/enumeration.hpp"
#include "ruvel/export.hpp"
#include "ruvel/file_safety.hpp"
#include "ruvel/index_store.hpp"
#include "ruvel/operations.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"

namespace ruvel {

// MARK: Opening

// What a host opens a file for. Each purpose has its own copy limit: how much of a file that
// cannot be cloned is copied into memory, shielding it from later changes, before it is mapped
// instead (a truncation underneath then shows as a change, see Document::changed).
enum class DocumentPurpose {
    // The first rows of a file, counted exactly up to 64 MiB: a file read whole anyway is copied
    // whole (64 MiB), so that a file being rewritten is shown as it was when opened.
    preview,
    // A thumbnail's few rows: a small file is copied (1 MiB), a larger one mapped and read no
    // further than its first rows.
    thumbnail,
    // Reading every byte once (information, counting, export, search, sort, statistics) in memory
    // that stays flat whatever the file's size: up to 16 MiB copied.
    wholeFile,
    // A viewer that keeps the file open for long and shows its first rows at once: up to 16 MiB
    // copied, a larger file mapped (never read into memory whole, nor waited for). A mapping keeps
    // the file it opened when another is renamed over its path or it is removed; a write in place
    // or a truncation shows in bytesChanged().
    viewing,
};

template <>
struct EnumerationTraits<DocumentPurpose> {
    static constexpr std::array cases{DocumentPurpose::preview, DocumentPurpose::thumbnail,
                                      DocumentPurpose::wholeFile, DocumentPurpose::viewing};
    static constexpr std::array<std::string_view, 4> rawValues{"preview", "thumbnail", "wholeFile", "viewing"};
};

// The copy limit of `purpose`, in bytes; standard input is held in memory up to it too.
std::int64_t copyLimit(DocumentPurpose purpose);
// How much of a UTF-16 file is converted for `purpose` (absent: all of it).
std::optional<std::int64_t> transcodeLimit(DocumentPurpose purpose);

// The user's choices for reading a file: encoding, fallback encoding and delimiter (LoadOptions),
// and whether the first record is a header.
struct DocumentChoices {
    LoadOptions load;
    HeaderMode header = HeaderMode::automatic;
    // Whether indexing a large file whole takes the index saved by an earlier opening of the same
    // file with the same choices, and saves one for the next (see index_store.hpp). Only documents
    // opened from a path for wholeFile or viewing do, never for a UTF-16 file that is converted,
    // and none while IndexStoreSettings::fromEnvironment() turns the store off (RUVEL_NO_CACHE).
    bool savedIndex = true;
    bool operator==(const DocumentChoices&) const = default;
};

// Where a document's index came from.
enum class IndexOrigin {
    scanned,   // the text was scanned
    saved,     // a saved index of the file as it is
    extended,  // a saved index of the file before it grew, with only the part it grew by scanned
};

template <>
struct EnumerationTraits<IndexOrigin> {
    static constexpr std::array cases{IndexOrigin::scanned, IndexOrigin::saved, IndexOrigin::extended};
    static constexpr std::array<std::string_view, 3> rawValues{"scanned", "saved", "extended"};
};

// The path that stands for standard input, and the name it goes by in messages.
inline constexpr std::string_view standardInputName = "-";
inline constexpr std::string_view standardInputDisplayName = "standard input";

// How a file's records differ from its first one (the header, or the first row): how many have
// fewer fields or more (blank lines aside), the line the first of each begins on, and the line
// of a quote left open whose field takes in the rest of the file. Lines count from 1 at the top
// of the file.
struct RecordShapes {
    std::int64_t fields = 0;  // the first record's field count
    std::int64_t shorter = 0;
    std::int64_t firstShorterLine = 0;
    std::int64_t longer = 0;
    std::int64_t firstLongerLine = 0;
    std::optional<std::int64_t> unclosedQuoteLine;
    bool operator==(const RecordShapes&) const = default;
};

// MARK: Long work

// The names of the phases of long work, as a host shows them.
namespace WorkPhase {
inline constexpr std::string_view converting = "Converting";
inline constexpr std::string_view indexing = "Indexing";
inline constexpr std::string_view counting = "Counting";
inline constexpr std::string_view sorting = "Sorting";
inline constexpr std::string_view searching = "Searching";
inline constexpr std::string_view summarising = "Summarising";
inline constexpr std::string_view writing = "Writing";
}  // namespace WorkPhase

// How far a phase got: the fraction of it done, and for indexing and counting the records found
// so far; for a search by select(), the matching rows found so far.
struct WorkProgress {
    std::string_view phase;
    double fraction = 0;
    std::optional<std::int64_t> records;
    bool operator==(const WorkProgress&) const = default;
};

// How often work that waits (for input, for a file to appear or settle) looks at cancellation.
inline constexpr std::chrono::milliseconds waitPollInterval{100};

// A host's side of a long piece of work: polled for cancellation and told the progress between
// chunks (never per row or byte), both on the working thread. Either may be empty.
struct LongWork {
    std::function<bool()> isCancelled;
    std::function<void(const WorkProgress&)> progress;
};

// Threads a host lends to work that can use more than one (formatting an export, summarising
// columns). Empty (no threads): the work runs on the calling thread alone.
struct ThreadLender {
    // How many threads besides the calling one the host lends at most.
    std::size_t threads = 0;
    // Runs `helper` on exactly `helpers` (at most `threads`) threads of the host's, all at the same
    // time as the calling thread runs `own`, and returns once every one of them has returned.
    std::function<void(std::size_t helpers, const std::function<void()>& helper, const std::function<void()>& own)> run;
};

// A lender for hosts without a pool of their own: a new thread per helper, as many as the machine
// has processors besides the calling thread's, each holding off the process's stop signals
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT), which stay the calling thread's to take: a host that lists a
// temporary file for removal while it holds them off is never stopped by a helper taking one.
ThreadLender processorThreads();

// MARK: Failures

// Thrown by a document's work when a read of its file failed because the file changed underneath
// (see Document::changed): what was made is not to be trusted.
struct FileChangedError : std::runtime_error {
    FileChangedError() : std::runtime_error("The file changed while it was being read.") {}
};

// What a host shows for a failure: a description and what the user can do about it.
struct FailureText {
    std::string description;
    std::optional<std::string> recoverySuggestion;
    bool operator==(const FailureText&) const = default;
};

// The text for `error`: FileError's, CSVError's and FileChangedError's own texts, any other
// error's what(). With `fileChanged`, any failure is told as the change that caused it.
FailureText failureText(const std::exception& error, bool fileChanged = false);
// The same for the exception being handled (call it inside a catch block).
FailureText currentFailureText(bool fileChanged = false);

// MARK: Requests

// Rows ordered by a column: its kind as asked, else the document's kind for it; dates read in the
// order asked, else the kind's.
struct RowSort {
    std::int64_t column = 0;
    bool ascending = true;
    std::optional<ColumnType> type;
    std::optional<DateOrder> dateOrder;
    bool operator==(const RowSort&) const = default;
};

// Rows that hold a text, in any letter case, in one column or any: in `column` and `columns` when
// either is given, else in any; the whole field being the text with `exact`; the rows that do not
// with `invert`.
struct RowSearch {
    std::string query;
    std::optional<std::int64_t> column = std::nullopt;
    std::vector<std::int64_t> columns = {};
    bool exact = false;
    bool invert = false;
    bool operator==(const RowSearch&) const = default;
    // The matcher for this search.
    RowMatcher matcher() const;
};

// The rows a consumer works on: all data rows in file order, or sorted, or searched, or both (the
// search keeps the sorted order).
struct RowSelection {
    std::optional<RowSort> sort;
    std::optional<RowSearch> search;
    bool isEverything() const { return !sort && !search; }
    bool operator==(const RowSelection&) const = default;
};

// A selection made: the data-row positions in order, or absent for every row in file order.
struct SelectedRows {
    std::optional<std::vector<std::int32_t>> positions;
};

// How a selection or a consumer ended.
enum class WorkOutcome {
    done,
    cancelled,
    // More rows than a row order holds (RowOrder::maxRows) were to be sorted or searched.
    tooManyRows,
};

// An export of selected rows.
struct ExportRequest {
    ExportFormat format = ExportFormat::csv;
    // A line of column names first, when the document has a header (CSV and TSV).
    bool includeHeader = true;
    // Records of a comma-separated UTF-8 file are copied byte for byte into CSV, which reads back
    // to the same fields, instead of being split and quoted again.
    bool copiesRecords = false;
    bool operator==(const ExportRequest&) const = default;
};

// MARK: The document

// One opened file and the work done on it. Shared through std::shared_ptr; readers may call the
// row accessors on other threads while index() runs on one.
class Document : public std::enable_shared_from_this<Document> {
public:
    // Opens `path` (standardInputName: standard input, read to its end) for `purpose`: through
    // FileOpener as isolated as the volume and the purpose's copy limit allow, checked to look
    // like text, then prepared with `choices` (a UTF-16 file converted as far as the purpose
    // converts, in the phase "Converting"). Throws FileError and CSVError as CSVSource::open does
    // (CSVError::cancelled when `work` cancelled it), and FileChangedError when the file shrank
    // or was written while it was read.
    static std::shared_ptr<Document> open(const std::filesystem::path& path, DocumentPurpose purpose,
                                          const DocumentChoices& choices = {}, const LongWork& work = {});
    // A document over a source already prepared (bytes a host holds itself).
    static std::shared_ptr<Document> make(std::shared_ptr<CSVSource> source, const DocumentChoices& choices = {});

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    const std::shared_ptr<CSVSource>& source() const { return source_; }
    const std::shared_ptr<CSVTable>& table() const { return table_; }
    // The name the file goes by in messages: its path, or "standard input".
    const std::filesystem::path& displayName() const { return displayName_; }
    // How the bytes were shielded from later changes (a copy for standard input).
    FileIsolation isolation() const { return isolation_; }
    const DocumentChoices& choices() const { return choices_; }
    // Whether the first record is a header: the user's choice, else the sniffer's verdict.
    bool hasHeader() const;

    // Whether this document's bytes are no longer the file it opened: a read of them failed
    // because the file shrank underneath it, or, for a file read in place (mapped), the file at
    // its path is no longer the one opened as it was then (its size, modification or change time,
    // device or inode differ: rewritten in place, or replaced). What was made from the bytes since
    // is not to be trusted. A copy or a clone is checked so once, when it has been read. Another
    // document's file does not show here.
    bool changed() const;
    // Throws FileChangedError when changed().
    void checkUnchanged() const;
    // Whether the bytes the rows are read from are no longer the file as it was opened: a read of
    // them failed (the file shrank underneath), or, for a file read in place (mapped), the very file
    // mapped was written since (the file at the path is the same one, with another size or time).
    // Unlike changed(), a file replaced by another renamed over its path, or removed, leaves a
    // mapping's bytes as they were: the rows read from them are still the file as opened. Always
    // false for a copy or a clone.
    bool bytesChanged() const;

    // MARK: Indexing

    // Indexes the text on the calling thread in the phase "Indexing" (records counted as it goes),
    // or only its first `limit` records; the rows found so far are readable meanwhile from other
    // threads (rows(), indexProgress()). Whether the memory of the scanned bytes stays resident
    // is the document's choice, after what comes next: kept for a selection that reads every row
    // again at once, given back as the scan goes otherwise. True when complete (up to `limit`);
    // false when cancelled. Throws FileChangedError. Indexing again (or counting) starts over on a new
    // table, so call it again only when no other thread is reading rows.
    bool index(const LongWork& work = {}, const RowSelection& next = {},
               std::optional<std::int64_t> limit = std::nullopt);
    // How far indexing got: safe from any thread.
    IndexProgress indexProgress() const;
    // Where the last index() took its index from (or countRecords() its count).
    IndexOrigin indexOrigin() const;

    // Counts every record and the columns without keeping record offsets (memory stays flat),
    // in the phase "Counting", giving the scanned bytes' memory back as it goes; indexes the
    // first record only. A saved index of the file as it is answers at once (indexOrigin() then
    // says `saved`), from its header alone. Absent when cancelled. Throws FileChangedError.
    std::optional<RecordTally> countRecords(const LongWork& work = {});
    // How the records differ from the first. After a count that scanned the text and found every
    // record as wide as every other with no quote left open, at once; otherwise reads every record
    // once more, as countRecords does (memory flat, in the phase "Counting"). Absent when
    // cancelled. Throws FileChangedError.
    std::optional<RecordShapes> recordShapes(const LongWork& work = {});

    // The data rows indexed so far (header skipped), fixed when called.
    DataRows rows() const;
    // The column count: every field of the widest record indexed, or counted by countRecords. Unlike a
    // table's column count (CSVTable::columnCount) it is not capped at CSVTable::maxColumns: what
    // reads whole rows (export, sorting, searching, statistics) sees every field of every row.
    std::int64_t columnCount() const;
    // The columns' names (the header's fields, "Column N" where missing), columnCount of them.
    std::vector<std::string> columnNames() const;
    // The first `count` of them (fewer when there are fewer columns), reading no more of the header.
    std::vector<std::string> columnNames(std::int64_t count) const;
    // The names of the columns `first` to `first + count` (exclusive; fewer past the last column),
    // reading no header field before `first`.
    std::vector<std::string> columnNames(std::int64_t first, std::int64_t count) const;
    // How many of the first columns the header names (up to its last name that is not blank); the
    // others are "Column N".
    std::int64_t namedColumnCount() const;

    // How many rows, spread evenly over the rows indexed, a column's kind is inferred from.
    static constexpr std::int64_t kindSampleRows = 1000;
    // One kind per column, decided once and then kept: inferred from up to kindSampleRows rows
    // spread evenly through the rows indexed when first asked (all of them in a smaller table; a
    // column found blank is `empty`). Columns found later are decided the same way when first
    // asked. Used by sort, export and statistics alike.
    std::vector<ColumnKind> columnKinds();
    // The kinds of the columns `first` to `first + count` (exclusive; fewer past the last column),
    // decided as columnKinds decides them: what a view of a few columns of millions needs.
    std::vector<ColumnKind> columnKinds(std::int64_t first, std::int64_t count);
    // The same without the blank (`empty`) columns at the end, which a writer takes as text
    // anyway: a record of millions of empty fields costs nothing per field.
    std::vector<ColumnKind> columnKindsBeforeBlankEnd();

    // MARK: Selecting

    // The rows of `selection` over the rows indexed (index() first), in the phases "Sorting" and
    // "Searching". Throws FileChangedError.
    WorkOutcome select(const RowSelection& selection, SelectedRows& into, const LongWork& work = {});
    // The rows of `within`, an earlier selection (a sort, say), that hold `search`, in the order of
    // `within`, in the phase "Searching": the rows are not sorted again. Throws FileChangedError.
    WorkOutcome select(const RowSearch& search, const SelectedRows& within, SelectedRows& into,
                       const LongWork& work = {});
    // The kind a sort compares `column` as: `sort`'s type and date order where given, else the
    // document's kind for the column (a blank column sorts as text).
    ColumnKind sortKind(const RowSort& sort);
    // How many data rows hold `search`'s text, found in one pass over the text without an index
    // (its bytes given back behind the pass), in the phase "Searching", keeping nothing per row:
    // memory stays flat however many rows match, and any number of rows is counted. Needs no
    // index; the column, when given, must be one of the header's (indexing only the first record
    // finds them).
    WorkOutcome countMatching(const RowSearch& search, std::int64_t& count, const LongWork& work = {});

    // MARK: Consuming

    // Writes the `selected` rows as `request` says, to `deliver` in blocks of about 1 MiB, in the
    // phase "Writing"; formatting is shared with the threads `lender` lends. Rows read in file
    // order give their bytes' memory back behind them. `done` when complete; `cancelled` when
    // `work` cancelled it or `deliver` returned false. Throws FileChangedError.
    WorkOutcome exportRows(const ExportRequest& request, const SelectedRows& selected,
                           const std::function<bool(std::string_view)>& deliver, const LongWork& work = {},
                           const ThreadLender& lender = {});
    // The same into a file `to`, replaced in one step once complete and left as it was otherwise:
    // the writer looks at cancellation and at changed() once more after the last row, just
    // before the new file takes `to`'s place, so a change of the file while it was read never
    // replaces `to`. `to` may be the document's own file. Throws FileError when it cannot be
    // written.
    WorkOutcome exportRows(const ExportRequest& request, const SelectedRows& selected, const std::filesystem::path& to,
                           const LongWork& work = {}, const ThreadLender& lender = {});

    // Statistics of `columns` (absent: every column), with the document's kinds, over the
    // `selected` rows (absent: every data row in file order), in the phase "Summarising", on the
    // calling thread and those `lender` lends (one column per thread at most). Every row in file
    // order needs no index: the rows are found as the pass goes and only the first rows are
    // indexed (for names and kinds); when a row further down is wider than those, the document
    // indexes the whole text and summarises again, so that every column is named. A selection
    // needs the index (index() and select() first). Absent when cancelled. Throws
    // FileChangedError.
    std::optional<std::vector<ColumnStatistics>> statistics(const std::optional<std::vector<std::int64_t>>& columns,
                                                            const std::optional<SelectedRows>& selected,
                                                            const LongWork& work = {},
                                                            const ThreadLender& lender = {},
                                                            std::size_t topValues = StatisticsCalculator::topValueCount);

    // The snapshot the preview and the thumbnail show, as PreviewSnapshot::make makes it from
    // this document's source. Throws FileChangedError.
    PreviewSnapshot previewSnapshot(std::int64_t maxRows, std::int64_t maxColumns, bool countRows,
                                    std::int64_t countLimit, std::int64_t scanLimit) const;

private:
    Document(std::shared_ptr<CSVSource> source, DocumentChoices choices, std::filesystem::path displayName,
             FileIsolation isolation);
    // `work`'s cancellation, which a change of the file also stops.
    std::function<bool()> stopping(const LongWork& work) const;
    // Runs `body`, a piece of this document's work; a failure or an answer after the file changed
    // becomes FileChangedError. With `afterwards` false, an answer is checked for failed reads
    // alone: the body checked the file itself at its end (a write that may replace that file).
    template <class Body>
    auto guarded(Body&& body, bool afterwards = true) const -> decltype(body());
    // Whether a read of the bytes failed (the file shrank underneath them).
    bool readFailed() const;
    // Scans the text with the given progress and page release, for index() and countRecords().
    std::function<void(const IndexProgress&)> scanning(const LongWork& work, std::string_view phase,
                                                       bool releasesPages);

    // columnKinds, and without the blank columns at the end.
    // The kinds of the columns `first` to `first + count` (exclusive), deciding them as columnKinds does.
    std::vector<ColumnKind> decidedKinds(bool withoutBlankEnd, std::int64_t first, std::int64_t count);
    // A fresh table for index() and countRecords(), the first one used as it is.
    void startTable();
    // index() from the saved index of this file, when there is one that fits: true or false as
    // index() answers, absent when there is none.
    std::optional<bool> indexFromStore(const LongWork& work, bool releasesPages);
    // countRecords() from the saved index of this file as it is, read no further than its header;
    // absent when there is none.
    std::optional<RecordTally> tallyFromStore(const LongWork& work);
    // Saves the complete index, when the file is still the one opened.
    void saveIndex() const;

    std::shared_ptr<CSVSource> source_;
    std::shared_ptr<CSVTable> table_;
    bool tableUsed_ = false;
    DocumentChoices choices_;
    std::filesystem::path displayName_;
    FileIsolation isolation_;
    // The file's path and identity as opened, while they are compared (see changed()).
    struct OpenedVersion;
    std::shared_ptr<const OpenedVersion> openedVersion_;

    // For the saved index: the file's path and identity when opened, and the store's settings;
    // null when the store is not to be used for this document.
    struct SavedIndexUse;
    std::shared_ptr<const SavedIndexUse> savedIndexUse_;

    mutable std::mutex lock_;
    IndexProgress indexed_;
    IndexOrigin origin_ = IndexOrigin::scanned;
    // The store file's mapping a saved index is read from in place, while the table uses it.
    std::shared_ptr<const ByteBuffer> savedOffsets_;
    // A saved index mapped in from its store file beneath the offsets appended after it.
    std::optional<RowOffsets> savedMapped_;
    // The whole saved index the index began with (its offsets' count and checksum; 0 for none),
    // which a save after the file grew extends with a growth of its own instead of rewriting.
    std::int64_t savedBaseCount_ = 0;
    std::uint64_t savedBaseSum_ = 0;
    std::optional<RecordTally> tally_;
    // What the last count's scan found of the records' shapes when every record has as many
    // fields as the first and no quote was left open: recordShapes answers from it at once.
    std::optional<RecordShapes> countedShapes_;
    // The kinds decided for the first kindsDecided_ columns, without the blank ones at the end.
    std::vector<ColumnKind> kinds_;
    std::int64_t kindsDecided_ = 0;
    // Whether the last indexing gave the scanned bytes' memory back: the kinds' sample, spread
    // through the file, then gives back what it read too.
    bool pagesGivenBack_ = false;
};

// MARK: Following

// Follows the file at a path for a host that shows it again whenever it changes: written or
// grown, replaced by a file renamed over it (which is then followed), or deleted (the path is then
// looked at until a file appears there again). The host's thread waits; a burst of changes is
// waited out until the file has been quiet for a spell (or, written without pause, for at most
// the longest wait).
class FileFollower {
public:
    // How long a file must stay unchanged before it is read again, the longest wait while it keeps
    // changing, and how often a missing file's path and cancellation are looked at.
    static constexpr std::chrono::milliseconds quietSpell{100};
    static constexpr std::chrono::milliseconds longestWait{1000};
    static constexpr std::chrono::milliseconds pollInterval = waitPollInterval;

    static std::shared_ptr<FileFollower> make(const std::filesystem::path& path);
    ~FileFollower();
    FileFollower(const FileFollower&) = delete;
    FileFollower& operator=(const FileFollower&) = delete;

    // Starts watching the file found at the path now. Call it before each reading of the file, so
    // that a change made during the reading is not missed and a file renamed over the old one is
    // the one followed. False when there is no file to watch (waitForChange then waits for one to
    // appear).
    bool watch();
    // Waits until the file changed and settled since watch(), or a file appeared at the path.
    // False when `isCancelled` said so (polled every pollInterval) or stop() was called.
    bool waitForChange(const std::function<bool()>& isCancelled);
    // Ends the wait of another thread at once (it returns false), and every later one: a host
    // closing its window joins its follower's thread without waiting for the next poll.
    void stop();

    struct State;

private:
    explicit FileFollower(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace ruvel
