#include "opening.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// One progress line per phase, shown for work larger than ProgressLine's threshold.
class PhaseLine {
public:
    explicit PhaseLine(std::int64_t workSize) : workSize_(workSize) {}
    void setWorkSize(std::int64_t workSize) { workSize_ = workSize; }
    void update(const WorkProgress& progress) {
        if (!line_ || progress.phase != phase_) {
            line_.reset();
            line_.emplace(workSize_);
            phase_ = progress.phase;
        }
        std::string text = std::string(progress.phase) + "\u2026 " + std::to_string(int(progress.fraction * 100)) + "%";
        if (progress.records) text += ", " + unicode::formattedWithGrouping(*progress.records) + " records";
        line_->update(text);
    }
    void clear() { line_.reset(); }

private:
    std::int64_t workSize_;
    std::optional<ProgressLine> line_;
    std::string_view phase_;
};

bool savedIndexesDeclined = false;

// What a command opens a file with: the choices (less the saved indexes when declined), Ctrl-C
// cancelling the work while this lives, and the phase shown as a progress line. The file's size
// is known before opening (not for standard input): it decides whether the conversion shows its
// progress; then the text's size does.
struct CommandWork {
    CommandWork(const std::filesystem::path& path, const DocumentChoices& asked)
        : choices(asked), line(sizeBefore(path)) {
        if (savedIndexesDeclined) choices.savedIndex = false;
        work.isCancelled = [this] { return token->isCancelled(); };
        work.progress = [this](const WorkProgress& progress) { line.update(progress); };
    }
    CommandWork(const CommandWork&) = delete;
    CommandWork& operator=(const CommandWork&) = delete;

    static std::int64_t sizeBefore(const std::filesystem::path& path) {
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(path, sizeError);
        return sizeError ? 0 : std::int64_t(size);
    }

    DocumentChoices choices;
    std::shared_ptr<CancellationToken> token = CancellationToken::make();
    InterruptCancels interrupts{token};
    PhaseLine line;
    LongWork work;
};

}  // namespace

void printFailure(const FailureText& failure) {
    // The texts may name the file: as every text from outside, it is shown, not obeyed.
    std::cerr << "ruvel: " << terminalSafe(failure.description) << '\n';
    if (failure.recoverySuggestion && !failure.recoverySuggestion->empty())
        std::cerr << terminalSafe(*failure.recoverySuggestion) << '\n';
}

int reportingFailures(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        printFailure(currentFailureText());
        return 1;
    }
}

void declineSavedIndexes() { savedIndexesDeclined = true; }

int withDocument(const std::filesystem::path& path, DocumentPurpose purpose, const DocumentChoices& asked,
                 const std::function<int(Document&, const LongWork&)>& body) {
    CommandWork command(path, asked);
    std::shared_ptr<Document> document;
    try {
        document = Document::open(path, purpose, command.choices, command.work);
        command.line.setWorkSize(document->source()->buffer()->count());
        const int status = body(*document, command.work);
        command.line.clear();
        return status;
    } catch (const CSVError& error) {
        // Ctrl-C while the file (or standard input) is read is a cancellation like any other.
        command.line.clear();
        const bool changed = document && document->changed();
        printFailure(currentFailureText(changed));
        return !changed && error == CSVError::cancelled() ? 130 : 1;
    } catch (...) {
        command.line.clear();
        printFailure(currentFailureText(document && document->changed()));
        return 1;
    }
}

std::shared_ptr<Document> openDocument(const std::filesystem::path& path, DocumentPurpose purpose,
                                       const DocumentChoices& asked) {
    CommandWork command(path, asked);
    return Document::open(path, purpose, command.choices, command.work);
}

int exitStatus(WorkOutcome outcome) {
    switch (outcome) {
    case WorkOutcome::done: return 0;
    case WorkOutcome::cancelled: std::cerr << "ruvel: Cancelled; nothing was written.\n"; return 130;
    case WorkOutcome::tooManyRows:
        std::cerr << "ruvel: The file has more rows than can be sorted or searched (2,147,483,647).\n";
        return 1;
    }
    return 1;
}

}  // namespace ruvel::cli
