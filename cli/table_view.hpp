#pragma once
// The full-screen table over a document (`ruvel view`, and the pager of sort, search and
// preview): the preview's table look with the header and row numbers kept in view, scrolled,
// searched, filtered, sorted and summarised while the document is still being indexed, and
// following the file as it changes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ruvel/document.hpp"

namespace ruvel::cli {

struct ViewRequest {
    std::shared_ptr<Document> document;
    // Already indexed as far as it is to be (the pager of a command that indexed it): the view
    // starts no indexing of its own.
    bool indexed = false;
    // Index at most this many records (the preview's rows).
    std::optional<std::int64_t> indexLimit;
    // The sort and the filter the view opens with, and the rows they selected when already made.
    RowSelection selection;
    std::optional<SelectedRows> selected;
    // Follow the file at this path, opened again with the document's choices when it changes;
    // `follower` watched it before the document was opened, so that no change is missed.
    std::optional<std::filesystem::path> follows;
    std::shared_ptr<FileFollower> follower;
    // Start at the end of the file, following it as it grows (as the key F does).
    bool followEnd = false;
    // Said in the status line beside the row count ("Showing 500 of about 12,000 rows").
    std::string note;
};

// Shows the view until the user quits. Returns the exit status: 0 after q, 130 after Ctrl-C, 1
// when there is no terminal to show it on (said on standard error).
int showTable(ViewRequest request);

}  // namespace ruvel::cli
