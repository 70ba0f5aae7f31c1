#pragma once
// Preview requests: the view controller a preview extension's principal class is, the previewing
// protocol the host calls, and the main queue on which view work runs.
//
// Command form served by the host (a quick-look panel of our own, a GTK 4 window):
//   EXECUTABLE [--describe] [--screenshot PNG] FILE
// FILE is a path or a file:// URI. The window is titled with the file's name and sized as the
// controller prefers; Escape or Space closes it and Ctrl+C copies the selection. When the file
// changes, a new instance of the principal class prepares a new preview, which replaces the shown
// one once ready, as quick-look panels refresh. The main queue, on which the principal class does
// its view work, is a dispatch::MainContextQueue of the default GLib main context. With --describe
// or --screenshot the window closes itself once it has drawn the preview (or the error): the first
// prints the visible widget tree with bounds and texts, the second writes a PNG of the window.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "ruvel/quicklook/drawing.hpp"
#include "ruvel/quicklook/extension.hpp"

typedef struct _GtkWidget GtkWidget;

namespace ruvel::quicklook {

// A controller that owns one view. The view is made by `loadView` on first use of `view()`.
class ViewController : public Extension {
public:
    ViewController() = default;
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The controller's view, loading it first if needed. Main thread only.
    GtkWidget* view();
    // The size the host gives the view when it first shows it, in pixels.
    Size preferredContentSize;

protected:
    // Must set the view with setView.
    virtual void loadView() = 0;
    // Keeps a reference to `view` (sinking a floating one) as the controller's view.
    void setView(GtkWidget* view);

private:
    GtkWidget* view_ = nullptr;
};

// The protocol a preview extension's principal class adopts.
class QLPreviewingController {
public:
    using CompletionHandler = std::function<void(std::optional<ExtensionError>)>;
    virtual ~QLPreviewingController() = default;
    // Called on a worker thread. Prepares the preview of the file and calls `handler` exactly once,
    // on the main queue (the default GLib main context): with no error once the view shows the
    // file, or with what went wrong.
    virtual void preparePreviewOfFile(const std::filesystem::path& url, CompletionHandler handler) = 0;
};

// Serves a preview request: parses the arguments, runs the principal class and shows its view.
// Returns an exit status; errors go to `errors`.
int servePreviewRequest(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors);

}  // namespace ruvel::quicklook
