// Opening a document, indexing and counting it, its columns' names and kinds, and whether its file
// changed underneath.

#include "ruvel/document.hpp"

#include <time.h>

#include <algorithm>
#include <unordered_map>

#include "document/document_work.hpp"
#include "document/standard_input.hpp"
#include "ruvel/platform/file_identity.hpp"
#include "ruvel/values.hpp"
#include "saved_index/saved_index.hpp"
#include "table/record_counting.hpp"

namespace ruvel {

struct Document::OpenedVersion {
    std::filesystem::path path;
    std::optional<platform::FileIdentity> identity;
};

std::int64_t copyLimit(DocumentPurpose purpose) {
    switch (purpose) {
    case DocumentPurpose::preview: return PreviewSnapshot::exactCountLimit;
    case DocumentPurpose::thumbnail: return PreviewSnapshot::plainTranscodeLimit;
    case DocumentPurpose::wholeFile: return 16777216;
    case DocumentPurpose::viewing: return 16777216;
    }
    return FileOpener::defaultCopyLimit;
}

std::optional<std::int64_t> transcodeLimit(DocumentPurpose purpose) {
    switch (purpose) {
    case DocumentPurpose::preview: return PreviewSnapshot::countingTranscodeLimit;
    case DocumentPurpose::thumbnail: return PreviewSnapshot::plainTranscodeLimit;
    case DocumentPurpose::wholeFile:
    case DocumentPurpose::viewing: return std::nullopt;
    }
    return std::nullopt;
}

Document::Document(std::shared_ptr<CSVSource> source, DocumentChoices choices, std::filesystem::path displayName,
                   FileIsolation isolation)
    : source_(std::move(source)),
      table_(CSVTable::make(source_)),
      choices_(std::move(choices)),
      displayName_(std::move(displayName)),
      isolation_(isolation) {}

Document::~Document() = default;

namespace {

// A time as the file system gives it, seconds and nanoseconds, in the order of time.
using FileTime = std::pair<std::int64_t, std::int64_t>;

// The file system's clock as it stamps files: the coarse real-time clock.
FileTime fileClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return {now.tv_sec, now.tv_nsec};
}

}  // namespace

// What the saved index needs of a document whose index it may take and save: absent when the store
// is turned off, the file is below its threshold, it is a UTF-16 file converted (indexed in a
// conversion made anew at every opening), or the file changed while it was opened. A file stamped
// with the very tick its identity was taken in could be written again within that tick and keep its
// times: its identity does not tell its versions apart, so the store leaves it alone too.
struct Document::SavedIndexUse {
    std::string path;  // absolute
    platform::FileIdentity identity;
    IndexStoreSettings settings;
};

namespace {

// The saved index's use for a document of `source`, opened at `path` with `identity` taken at
// `takenAt` (see Document::SavedIndexUse); absent when the store leaves it alone.
template <class Use>
std::shared_ptr<const Use> savedIndexUse(const CSVSource& source, const std::filesystem::path& path,
                                         const platform::FileIdentity& identity, FileTime takenAt) {
    auto settings = IndexStoreSettings::fromEnvironment();
    if (!settings.enabled || identity.size < settings.threshold) return nullptr;
    if (FileTime{identity.modifiedSeconds, identity.modifiedNanoseconds} >= takenAt ||
        FileTime{identity.changedSeconds, identity.changedNanoseconds} >= takenAt) {
        return nullptr;
    }
    if (source.buffer() != source.fileBuffer() || source.fileSize() != identity.size) return nullptr;
    if (platform::fileIdentity(path) != identity) return nullptr;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) return nullptr;
    return std::make_shared<const Use>(Use{absolute.lexically_normal().string(), identity, std::move(settings)});
}

}  // namespace

std::shared_ptr<Document> Document::open(const std::filesystem::path& path, DocumentPurpose purpose,
                                         const DocumentChoices& choices, const LongWork& work) {
    const bool standardInput = path == standardInputName;
    // A pipe or a file with no size to go by is read to its end, as standard input is.
    const bool stream = !standardInput && readsAsStream(path);
    // Taken before the bytes are read, so that a write while they are read shows; the clock's
    // time before it, for the saved index (see SavedIndexUse).
    const FileTime identityTakenAt = fileClockNow();
    auto version = std::make_shared<OpenedVersion>();
    if (!standardInput && !stream) *version = {path, platform::fileIdentity(path)};
    OpenedFile opened;
    if (standardInput) {
        opened = {readStandardInput(copyLimit(purpose), work.isCancelled), FileIsolation::copy};
    } else if (stream) {
        opened = {readStream(path, copyLimit(purpose), work.isCancelled), FileIsolation::copy};
    } else {
        opened = FileOpener::open(path, true, copyLimit(purpose));
    }
    const auto& bytes = *opened.buffer;
    // Standard input has no extension to hint at the delimiter.
    const std::filesystem::path name = standardInput ? std::filesystem::path(standardInputDisplayName) : path;
    const auto stopped = [&] { return (work.isCancelled && work.isCancelled()) || bytes.readFailed(); };
    std::shared_ptr<CSVSource> source;
    try {
        source = CSVSource::open(opened.buffer, name, choices.load, transcodeLimit(purpose), stopped,
                                 detail::phaseProgress(work, WorkPhase::converting));
    } catch (...) {
        // Zeros read from a file that shrank may look like anything: the change is the failure.
        if (bytes.readFailed()) throw FileChangedError();
        throw;
    }
    std::shared_ptr<Document> document(new Document(std::move(source), choices, name, opened.isolation));
    const auto identity = version->identity;
    if (identity) document->openedVersion_ = std::move(version);
    document->checkUnchanged();
    // A copy or a clone, read whole, no longer depends on the file; a mapping reads it until the end.
    if (opened.isolation != FileIsolation::mapped) document->openedVersion_.reset();
    if (choices.savedIndex && identity &&
        (purpose == DocumentPurpose::wholeFile || purpose == DocumentPurpose::viewing)) {
        document->savedIndexUse_ =
            savedIndexUse<SavedIndexUse>(*document->source_, path, *identity, identityTakenAt);
    }
    return document;
}

std::shared_ptr<Document> Document::make(std::shared_ptr<CSVSource> source, const DocumentChoices& choices) {
    return std::shared_ptr<Document>(new Document(std::move(source), choices, {}, FileIsolation::copy));
}

bool Document::hasHeader() const { return resolve(choices_.header, source_->looksLikeHeader()); }

bool Document::readFailed() const { return source_->fileBuffer()->readFailed() || source_->buffer()->readFailed(); }

bool Document::changed() const {
    if (readFailed()) return true;
    {
        // A saved index read in place whose store file was cut short under it is not to be
        // trusted either.
        std::lock_guard hold(lock_);
        if (savedOffsets_ && savedOffsets_->readFailed()) return true;
        if (savedMapped_ && savedMapped_->mappedReadFailed()) return true;
    }
    return openedVersion_ && platform::fileIdentity(openedVersion_->path) != openedVersion_->identity;
}

bool Document::bytesChanged() const {
    if (readFailed()) return true;
    if (isolation_ != FileIsolation::mapped || !openedVersion_ || !openedVersion_->identity) return false;
    const auto now = platform::fileIdentity(openedVersion_->path);
    const auto& then = *openedVersion_->identity;
    // Another file at the path (or none) leaves the mapped one as it was.
    if (!now || now->device != then.device || now->inode != then.inode) return false;
    return *now != then;
}

void Document::checkUnchanged() const {
    if (changed()) throw FileChangedError();
}

std::function<bool()> Document::stopping(const LongWork& work) const {
    return [this, &work] { return (work.isCancelled && work.isCancelled()) || changed(); };
}

std::function<void(const IndexProgress&)> Document::scanning(const LongWork& work, std::string_view phase,
                                                             bool releasesPages) {
    // Where the pages given back so far end: each chunk gives back only what the scan passed since.
    auto released = std::make_shared<std::int64_t>(0);
    return [this, &work, phase, releasesPages, released](const IndexProgress& p) {
        {
            std::lock_guard hold(lock_);
            indexed_ = p;
        }
        if (releasesPages) {
            // Bytes behind the scan are not read again soon: their memory can go.
            const auto& text = *source_->buffer();
            const auto start = source_->dataStart();
            const auto passed = start + static_cast<std::int64_t>(p.fraction * double(text.count() - start));
            if (passed > *released) {
                text.releaseResidentPages(*released, passed);
                // Kept on a boundary of whole pages, so that the page the scan is in is given back
                // by the next chunk.
                *released = passed & ~std::int64_t{65535};
            }
        }
        if (work.progress) work.progress(WorkProgress{phase, p.fraction, p.records});
    };
}

bool Document::index(const LongWork& work, const RowSelection& next, std::optional<std::int64_t> limit) {
    return guarded([&] {
        // A selection reads every row again right away: giving the pages back would only fault
        // them in again, and the memory reaches the file's size either way.
        const bool releases = next.isEverything() && !limit;
        {
            std::lock_guard hold(lock_);
            pagesGivenBack_ = releases;
        }
        startTable();
        if (!limit && savedIndexUse_) {
            if (const auto done = indexFromStore(work, releases)) return *done;
        }
        const bool complete = table_->buildIndex(limit, defaultChunkSize, stopping(work),
                                                 scanning(work, WorkPhase::indexing, releases));
        {
            std::lock_guard hold(lock_);
            indexed_.records = table_->recordCount();
            indexed_.isComplete = complete && !limit;
            if (indexed_.isComplete) indexed_.fraction = 1;
        }
        if (complete && !limit && savedIndexUse_) saveIndex();
        return complete;
    });
}

std::optional<bool> Document::indexFromStore(const LongWork& work, bool releasesPages) {
    const auto& use = *savedIndexUse_;
    const detail::IndexStore store(use.settings);
    const auto& text = *source_->buffer();
    // Room for the records the whole text can hold, as a fresh index reserves it.
    auto found = store.find(use.path, detail::choicesKey(choices_), use.identity, text.bytes(),
                            detail::verdictsKey(*source_), text.count() / 2 + 2);
    if (!found) return std::nullopt;
    auto& saved = *found;
    const auto& index = table_->index();
    bool complete = true;
    {
        std::lock_guard hold(lock_);
        savedMapped_ = saved.index.offsets;
    }
    if (saved.fit == detail::IndexStore::Fit::same) {
        saved.index.offsets.finish(text.count(), std::nullopt);
        index->adopt(std::move(saved.index.offsets), saved.index.header.widestRecord);
        scanning(work, WorkPhase::indexing, false)(IndexProgress{1.0, index->count(), true});
    } else {
        // Only the part the file grew by is scanned, from the state the scan was in where it ended.
        index->adopt(std::move(saved.index.offsets), saved.index.header.scanEnd.widestRecord);
        complete = table_->resumeIndex(saved.index.header.scanEnd, saved.index.header.identity.size, defaultChunkSize,
                                       stopping(work), scanning(work, WorkPhase::indexing, releasesPages));
    }
    {
        std::lock_guard hold(lock_);
        origin_ = saved.fit == detail::IndexStore::Fit::same ? IndexOrigin::saved : IndexOrigin::extended;
        savedOffsets_ = saved.mapping;
        savedBaseCount_ = saved.base.count;
        savedBaseSum_ = saved.base.sum;
        indexed_.records = table_->recordCount();
        indexed_.isComplete = complete;
        if (complete) indexed_.fraction = 1;
    }
    if (complete && saved.fit == detail::IndexStore::Fit::grown) saveIndex();
    return complete;
}

std::optional<RecordTally> Document::tallyFromStore(const LongWork& work) {
    const auto& use = *savedIndexUse_;
    const auto& text = *source_->buffer();
    const auto found = detail::IndexStore(use.settings)
                           .find(use.path, detail::choicesKey(choices_), use.identity, text.bytes(),
                                 detail::verdictsKey(*source_), 0, false);
    if (!found) return std::nullopt;
    // The first record, for the column names, as counting indexes it.
    if (!table_->buildIndex(1, defaultChunkSize, stopping(work), {})) return std::nullopt;
    RecordTally tally;
    tally.records = found->index.header.count;
    // countRecords's rules, over the widest record the complete index saw.
    tally.fields = std::min(std::max(found->index.header.widestRecord, table_->fieldCount()), CSVTable::maxFields);
    tally.columns = std::min(tally.fields, CSVTable::maxColumns);
    {
        std::lock_guard hold(lock_);
        origin_ = IndexOrigin::saved;
    }
    scanning(work, WorkPhase::counting, false)(IndexProgress{1.0, tally.records, true});
    return tally;
}

void Document::saveIndex() const {
    const auto& use = *savedIndexUse_;
    const auto& scanEnd = table_->scanEnd();
    const auto& text = *source_->buffer();
    // Saved only while the file is still the one opened: a change since would not show in an
    // identity taken before it.
    if (!scanEnd || changed() || platform::fileIdentity(use.path) != use.identity) return;
    auto samples = detail::sampleChecksums(text.bytes(), use.identity.size);
    if (!samples || changed()) return;
    const auto offsets = table_->index()->snapshot();
    detail::SavedIndexHeader header;
    header.path = use.path;
    header.choices = detail::choicesKey(choices_);
    header.verdicts = detail::verdictsKey(*source_);
    header.identity = use.identity;
    header.samples = std::move(*samples);
    header.dataStart = source_->dataStart();
    header.scanEnd = *scanEnd;
    header.widestRecord = table_->index()->maxFieldCount();
    header.isWide = offsets.isWide();
    header.count = offsets.storedCount();
    std::int64_t baseCount = 0;
    std::uint64_t baseSum = 0;
    {
        std::lock_guard hold(lock_);
        baseCount = savedBaseCount_;
        baseSum = savedBaseSum_;
    }
    // Grown since the whole saved index it began with: only the offsets past it are saved, beside
    // it, while they stay a small part of the whole (a quarter of the base); then the whole again.
    const std::int64_t grownBy = header.count - baseCount;
    if (baseCount > 0 && grownBy > 0 && grownBy <= baseCount / 4) {
        header.baseCount = baseCount;
        header.baseSum = baseSum;
        header.count = grownBy;
    }
    detail::IndexStore(use.settings).save(header, offsets);
}

void Document::startTable() {
    // A table indexes once: indexing again starts over on a new one.
    if (tableUsed_) table_ = CSVTable::make(source_);
    tableUsed_ = true;
    std::lock_guard hold(lock_);
    indexed_ = {};
    origin_ = IndexOrigin::scanned;
    savedOffsets_.reset();
    savedMapped_.reset();
    savedBaseCount_ = 0;
    savedBaseSum_ = 0;
    tally_.reset();
    countedShapes_.reset();
}

IndexProgress Document::indexProgress() const {
    std::lock_guard hold(lock_);
    return indexed_;
}

IndexOrigin Document::indexOrigin() const {
    std::lock_guard hold(lock_);
    return origin_;
}

std::optional<RecordTally> Document::countRecords(const LongWork& work) {
    return guarded([&]() -> std::optional<RecordTally> {
        startTable();
        if (savedIndexUse_) {
            if (auto tally = tallyFromStore(work)) {
                std::lock_guard hold(lock_);
                tally_ = tally;
                return tally;
            }
        }
        detail::CountedShapes counted;
        auto tally = detail::countRecordsWith(*table_, defaultChunkSize, stopping(work),
                                              scanning(work, WorkPhase::counting, true), 0, &counted);
        std::lock_guard hold(lock_);
        tally_ = tally;
        if (tally && counted.shortest == counted.widest && !counted.endedInQuotes) {
            countedShapes_ = RecordShapes{};
            countedShapes_->fields = counted.widest;
        }
        return tally;
    });
}

DataRows Document::rows() const { return DataRows(table_, hasHeader()); }

std::int64_t Document::columnCount() const {
    std::lock_guard hold(lock_);
    if (tally_) return tally_->fields;
    return table_->fieldCount();
}

std::vector<std::string> Document::columnNames() const { return table_->columnNames(hasHeader(), columnCount()); }

std::vector<std::string> Document::columnNames(std::int64_t count) const {
    return table_->columnNames(hasHeader(), std::min(std::max<std::int64_t>(count, 0), columnCount()));
}

std::vector<std::string> Document::columnNames(std::int64_t first, std::int64_t count) const {
    first = std::clamp<std::int64_t>(first, 0, columnCount());
    return table_->columnNames(hasHeader(), first, std::min(std::max<std::int64_t>(count, 0), columnCount() - first));
}

std::int64_t Document::namedColumnCount() const {
    return std::min(table_->namedColumnCount(hasHeader()), columnCount());
}

namespace {
// Columns whose kinds are inferred with a state each; past them, only columns holding values.
constexpr std::size_t denseKindColumns = 65536;
}  // namespace

std::vector<ColumnKind> Document::columnKinds() { return decidedKinds(false, 0, INT64_MAX); }

std::vector<ColumnKind> Document::columnKinds(std::int64_t first, std::int64_t count) {
    return decidedKinds(false, std::max<std::int64_t>(first, 0), std::max<std::int64_t>(count, 0));
}

std::vector<ColumnKind> Document::columnKindsBeforeBlankEnd() { return decidedKinds(true, 0, INT64_MAX); }

std::vector<ColumnKind> Document::decidedKinds(bool withoutBlankEnd, std::int64_t first, std::int64_t wanted) {
    const auto count = columnCount();
    std::lock_guard hold(lock_);
    // Kinds are kept up to the last column that is not blank: the blank ones past it (a record of
    // millions of empty fields) are made only in the answer, and only those asked for.
    const auto answer = [this, withoutBlankEnd, first, wanted](std::int64_t columns) {
        if (withoutBlankEnd) columns = std::min(columns, static_cast<std::int64_t>(kinds_.size()));
        const std::int64_t from = std::min(first, columns);
        const std::int64_t to = from + std::min(wanted, columns - from);
        const auto kept = static_cast<std::int64_t>(kinds_.size());
        std::vector<ColumnKind> kinds;
        kinds.reserve(static_cast<std::size_t>(to - from));
        if (from < kept) kinds.assign(kinds_.begin() + from, kinds_.begin() + std::min(to, kept));
        kinds.resize(static_cast<std::size_t>(to - from), TypeInference::Accumulator(source_->numberStyle()).result());
        return kinds;
    };
    const auto decided = kindsDecided_;
    if (decided >= count) return answer(count);
    // One pass over the sample rows, each split once, for every column not yet decided.
    const DataRows rows(table_, hasHeader());
    const std::int64_t total = rows.count();
    const std::int64_t taken = std::min(total, kindSampleRows);
    // Numbers are read as the file writes them (decimal commas when chosen or detected). The
    // first columns have a state each; the columns past them (a record of millions of fields)
    // only once a sample row holds a value there, as a column blank in every sample row is
    // `empty` and a blank cell changes no state.
    const TypeInference::Accumulator fresh(source_->numberStyle());
    const auto undecided = static_cast<std::size_t>(count - decided);
    const std::size_t dense = std::min<std::size_t>(undecided, denseKindColumns);
    std::vector<TypeInference::Accumulator> accumulators(dense, fresh);
    std::unordered_map<std::size_t, TypeInference::Accumulator> sparse;
    std::vector<bool> settled(dense, false);
    // Each row's fields are split one at a time, never kept together: a row of millions of fields
    // costs the states alone.
    const auto delimiter = source_->delimiterByte();
    const auto encoding = source_->decodeEncoding();
    std::vector<std::uint8_t> scratch;
    // The sample rows lie all through the file, and reading each brings its neighbourhood into
    // memory (the kernel maps the pages around a fault): after a scan that gave its pages back,
    // the sample gives back what it read as it goes, or the whole file would be resident until
    // the work reached it.
    const ByteBuffer& text = *source_->buffer();
    std::int64_t releasedTo = source_->dataStart();
    for (std::int64_t i = 0; i < taken; ++i) {
        const ByteView raw = rows.raw(i * total / taken);
        if (pagesGivenBack_ && i % 32 == 0 && raw.data() != nullptr) {
            const std::int64_t at = raw.data() - text.base();
            if (at > releasedTo) {
                text.releaseResidentPages(releasedTo, at);
                releasedTo = at & ~std::int64_t{65535};
            }
        }
        std::size_t k = 0;
        RecordParser::forEachField(raw, delimiter, scratch, decided, [&](ByteView bytes) {
            if (!bytes.empty()) {
                if (k < dense) {
                    if (!settled[k] && !accumulators[k].add(decode(encoding, bytes))) settled[k] = true;
                } else {
                    sparse.try_emplace(k, fresh).first->second.add(decode(encoding, bytes));
                }
            }
            return ++k < undecided;
        });
    }
    const ColumnKind blank = fresh.result();
    kinds_.resize(static_cast<std::size_t>(decided), blank);
    for (const auto& accumulator : accumulators) kinds_.push_back(accumulator.result());
    std::size_t last = 0;
    for (const auto& [k, accumulator] : sparse) last = std::max(last, k + 1);
    if (last > dense) kinds_.resize(static_cast<std::size_t>(decided) + last, blank);
    for (const auto& [k, accumulator] : sparse) kinds_[static_cast<std::size_t>(decided) + k] = accumulator.result();
    while (!kinds_.empty() && kinds_.back() == blank) kinds_.pop_back();
    kinds_.shrink_to_fit();
    kindsDecided_ = count;
    if (pagesGivenBack_ && taken > 0) text.releaseResidentPages(releasedTo, text.count());
    return answer(count);
}

PreviewSnapshot Document::previewSnapshot(std::int64_t maxRows, std::int64_t maxColumns, bool countRows,
                                          std::int64_t countLimit, std::int64_t scanLimit) const {
    return guarded([&] { return PreviewSnapshot::make(source_, maxRows, maxColumns, countRows, countLimit, scanLimit, hasHeader()); });
}

}  // namespace ruvel
