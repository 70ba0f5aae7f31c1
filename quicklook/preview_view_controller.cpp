#include "preview_view_controller.hpp"

#include <exception>
#include <variant>

#include "ruvel/dispatch/main_context_queue.hpp"
#include "ruvel/document.hpp"

namespace ruvel {
namespace {

using quicklook::ExtensionError;

const quicklook::ClassRegistration<PreviewViewController> registration("RuvelPreviewViewController");

}  // namespace

PreviewViewController::PreviewViewController() : previewView(PreviewTableView::make()) {}

void PreviewViewController::loadView() {
    setView(previewView->widget());
    preferredContentSize = contentSize;
}

void PreviewViewController::preparePreviewOfFile(const std::filesystem::path& url, CompletionHandler handler) {
    std::variant<PreviewSnapshot, ExtensionError> outcome;
    try {
        // Counting rows converts up to 16 MiB of a UTF-16 file and counts exactly up to 64 MiB.
        const auto document = Document::open(url, DocumentPurpose::preview);
        outcome = document->previewSnapshot(maxRows, maxColumns, true, PreviewSnapshot::exactCountLimit,
                                            PreviewSnapshot::previewScanLimit);
    } catch (...) {
        auto failure = currentFailureText();
        outcome = ExtensionError{std::move(failure.description), std::move(failure.recoverySuggestion)};
    }
    dispatch::MainContextQueue::make()->async(
        [view = previewView, outcome = std::move(outcome), handler = std::move(handler)]() mutable {
            if (auto* snapshot = std::get_if<PreviewSnapshot>(&outcome)) {
                view->show(std::move(*snapshot));
                handler(std::nullopt);
            } else {
                handler(std::get<ExtensionError>(std::move(outcome)));
            }
        });
}

}  // namespace ruvel
