#pragma once
// The preview extension's principal class, registered with the runtime as
// "RuvelPreviewViewController": opens the file, takes a snapshot of its first 500 rows and 200
// columns (counting rows exactly up to 64 MiB of text) and shows it in a PreviewTableView.

#include <cstdint>
#include <memory>

#include "preview_table_view.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/quicklook/preview.hpp"

namespace ruvel {

class PreviewViewController : public quicklook::ViewController, public quicklook::QLPreviewingController {
public:
    static constexpr std::int64_t maxRows = PreviewSnapshot::previewRows;
    static constexpr std::int64_t maxColumns = PreviewSnapshot::previewColumns;
    static constexpr quicklook::Size contentSize{800, 560};

    // Makes previewView. Main thread only, as every view.
    PreviewViewController();

    std::shared_ptr<PreviewTableView> previewView;

    // Opens the file and builds the snapshot on the calling thread, then queues one task on the
    // main queue that shows the snapshot and calls `handler` with no error, or calls it with the
    // error opening threw (leaving the view empty).
    void preparePreviewOfFile(const std::filesystem::path& url, CompletionHandler handler) override;

protected:
    void loadView() override;
};

}  // namespace ruvel
