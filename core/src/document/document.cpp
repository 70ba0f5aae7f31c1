// Opening a document, indexing and counting it, its columns' names and kinds, and whether its file
// changed underneath.

#include "ruvel/document.hpp"

#include <algorithm>

#include "document/document_work.hpp"
#include "document/standard_input.hpp"
#include "ruvel/platform/file_identity.hpp"
#include "ruvel/values.hpp"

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
    case DocumentPurpose::viewing: return FileOpener::defaultCopyLimit;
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

std::shared_ptr<Document> Document::open(const std::filesystem::path& path, DocumentPurpose purpose,
                                         const DocumentChoices& choices, const LongWork& work) {
    const bool standardInput = path == standardInputName;
    // A pipe or a file with no size to go by is read to its end, as standard input is.
    const bool stream = !standardInput && readsAsStream(path);
    // Taken before the bytes are read, so that a write while they are read shows.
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
    if (version->identity) document->openedVersion_ = std::move(version);
    document->checkUnchanged();
    // A copy or a clone, read whole, no longer depends on the file; a mapping reads it until the end.
    if (opened.isolation != FileIsolation::mapped) document->openedVersion_.reset();
    return document;
}

std::shared_ptr<Document> Document::make(std::shared_ptr<CSVSource> source, const DocumentChoices& choices) {
    return std::shared_ptr<Document>(new Document(std::move(source), choices, {}, FileIsolation::copy));
}

bool Document::hasHeader() const { return resolve(choices_.header, source_->looksLikeHeader()); }

bool Document::readFailed() const { return source_->fileBuffer()->readFailed() || source_->buffer()->readFailed(); }

bool Document::changed() const {
    if (readFailed()) return true;
    return openedVersion_ && platform::fileIdentity(openedVersion_->path) != openedVersion_->identity;
}

void Document::checkUnchanged() const {
    if (changed()) throw FileChangedError();
}

std::function<bool()> Document::stopping(const LongWork& work) const {
    return [this, &work] { return (work.isCancelled && work.isCancelled()) || changed(); };
}

std::function<void(const IndexProgress&)> Document::scanning(const LongWork& work, std::string_view phase,
                                                             bool releasesPages) {
    return [this, &work, phase, releasesPages](const IndexProgress& p) {
        {
            std::lock_guard hold(lock_);
            indexed_ = p;
        }
        if (releasesPages) {
            // Bytes behind the scan are not read again soon: their memory can go.
            const auto& text = *source_->buffer();
            const auto start = source_->dataStart();
            text.releaseResidentPages(0, start + static_cast<std::int64_t>(p.fraction * double(text.count() - start)));
        }
        if (work.progress) work.progress(WorkProgress{phase, p.fraction, p.records});
    };
}

bool Document::index(const LongWork& work, const RowSelection& next, std::optional<std::int64_t> limit) {
    return guarded([&] {
        // A selection reads every row again right away: giving the pages back would only fault
        // them in again, and the memory reaches the file's size either way.
        const bool releases = next.isEverything() && !limit;
        startTable();
        const bool complete = table_->buildIndex(limit, defaultChunkSize, stopping(work),
                                                 scanning(work, WorkPhase::indexing, releases));
        std::lock_guard hold(lock_);
        indexed_.records = table_->recordCount();
        indexed_.isComplete = complete && !limit;
        if (indexed_.isComplete) indexed_.fraction = 1;
        return complete;
    });
}

void Document::startTable() {
    // A table indexes once: indexing again starts over on a new one.
    if (tableUsed_) table_ = CSVTable::make(source_);
    tableUsed_ = true;
    std::lock_guard hold(lock_);
    indexed_ = {};
    tally_.reset();
}

IndexProgress Document::indexProgress() const {
    std::lock_guard hold(lock_);
    return indexed_;
}

std::optional<RecordTally> Document::countRecords(const LongWork& work) {
    return guarded([&]() -> std::optional<RecordTally> {
        startTable();
        auto tally = table_->countRecords(defaultChunkSize, stopping(work), scanning(work, WorkPhase::counting, true));
        std::lock_guard hold(lock_);
        tally_ = tally;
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

std::int64_t Document::namedColumnCount() const {
    return std::min(table_->namedColumnCount(hasHeader()), columnCount());
}

std::vector<ColumnKind> Document::columnKinds() {
    const auto count = columnCount();
    std::lock_guard hold(lock_);
    const auto decided = static_cast<std::int64_t>(kinds_.size());
    if (decided >= count) return std::vector<ColumnKind>(kinds_.begin(), kinds_.begin() + count);
    // One pass over the sample rows, each split once, for every column not yet decided.
    const DataRows rows(table_, hasHeader());
    const std::int64_t total = rows.count();
    const std::int64_t taken = std::min(total, kindSampleRows);
    // Numbers are read as the file writes them (decimal commas when chosen or detected).
    std::vector<TypeInference::Accumulator> accumulators(static_cast<std::size_t>(count - decided),
                                                         TypeInference::Accumulator(source_->numberStyle()));
    std::vector<bool> settled(accumulators.size(), false);
    // Each row's fields are split one at a time, never kept together: a row of millions of fields
    // costs the accumulators alone.
    const auto delimiter = source_->delimiterByte();
    const auto encoding = source_->decodeEncoding();
    std::vector<std::uint8_t> scratch;
    for (std::int64_t i = 0; i < taken; ++i) {
        std::size_t k = 0;
        RecordParser::forEachField(rows.raw(i * total / taken), delimiter, scratch, decided, [&](ByteView bytes) {
            if (!settled[k] && !accumulators[k].add(bytes.empty() ? std::string() : decode(encoding, bytes)))
                settled[k] = true;
            return ++k < accumulators.size();
        });
        // A row without a column has a blank cell there.
        for (; k < accumulators.size(); ++k) {
            if (!settled[k] && !accumulators[k].add(std::string_view())) settled[k] = true;
        }
    }
    for (const auto& accumulator : accumulators) kinds_.push_back(accumulator.result());
    return kinds_;
}

PreviewSnapshot Document::previewSnapshot(std::int64_t maxRows, std::int64_t maxColumns, bool countRows,
                                          std::int64_t countLimit, std::int64_t scanLimit) const {
    return guarded([&] { return PreviewSnapshot::make(source_, maxRows, maxColumns, countRows, countLimit, scanLimit); });
}

}  // namespace ruvel
