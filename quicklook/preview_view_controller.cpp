/*
 * Turns a file into either a snapshot or an error value on the calling thread, then hands it to
 * the main queue, where the view is filled before the handler runs. Exceptions end at the catch
 * clauses, so the queued task has just two outcomes to tell apart. The constructor makes the table
 * view, and loadView later attaches its widget.
 */
#include "preview_view_controller.hpp"

#include <exception>
#include <variant>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/dispatch/main_context_queue.hpp"
#include "ruvel/table.hpp"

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
        outcome = PreviewSnapshot::load(url, maxRows, maxColumns, true, CSVEncoding::windows1252);
    } catch (const CSVError& error) {
        outcome = ExtensionError{error.errorDescription(), error.recoverySuggestion()};
    } catch (const FileError& error) {
        outcome = ExtensionError{error.description(), error.recoverySuggestion()};
    } catch (const std::exception& error) {
        outcome = ExtensionError{error.what(), std::nullopt};
    }
    // The task holds its own reference to the view, so the view outlives a controller destroyed in
    // the meantime. The lambda is mutable because it moves the result out of its capture.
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
