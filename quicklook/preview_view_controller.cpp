#include "preview_view_controller.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <variant>

#include "ruvel/dispatch/main_context_queue.hpp"
#include "ruvel/document.hpp"

namespace ruvel {
namespace {

namespace fs = std::filesystem;

using quicklook::ExtensionError;

const quicklook::ClassRegistration<PreviewViewController> registration("RuvelPreviewViewController");

// Ruvel Viewer beside this program (as installed), else on the search path; empty when there is none.
std::string viewerProgram() {
    std::error_code unknown;
    const fs::path self = fs::read_symlink("/proc/self/exe", unknown);
    if (!unknown) {
        const fs::path sibling = self.parent_path() / "ruvel-viewer";
        if (::access(sibling.c_str(), X_OK) == 0) return sibling.string();
    }
    gchar* found = g_find_program_in_path("ruvel-viewer");
    std::string program = found != nullptr ? found : "";
    g_free(found);
    return program;
}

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
        [view = previewView, outcome = std::move(outcome), handler = std::move(handler), url]() mutable {
            if (auto* snapshot = std::get_if<PreviewSnapshot>(&outcome)) {
                view->show(std::move(*snapshot));
                // The whole file is the viewer's, where it is installed.
                if (std::string viewer = viewerProgram(); !viewer.empty()) {
                    view->setOpenAction([viewer = std::move(viewer), file = url.string()] {
                        gchar* argv[] = {const_cast<gchar*>(viewer.c_str()), const_cast<gchar*>(file.c_str()), nullptr};
                        g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
                    });
                }
                handler(std::nullopt);
            } else {
                handler(std::get<ExtensionError>(std::move(outcome)));
            }
        });
}

}  // namespace ruvel
