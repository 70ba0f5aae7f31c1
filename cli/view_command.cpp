// `ruvel view`: the whole file as a full-screen table, shown from its first rows while it is
// indexed, following the file as it changes.

#include <iostream>

#include "commands.hpp"
#include "opening.hpp"
#include "table_view.hpp"
#include "terminal.hpp"

namespace ruvel::cli {

int runView(const ViewOptions& options) {
    auto chosen = documentChoices(options.loading.encoding, options.loading.fallbackEncoding, options.loading.delimiter,
                                  options.loading.opening);
    if (!chosen) return 2;
    DocumentChoices& choices = *chosen;
    const bool standardInput = options.file == standardInputName;
    if (options.follow && standardInput) {
        std::cerr << "ruvel: --follow needs a file to follow, not standard input\n";
        return 2;
    }
    return reportingFailures([&]() -> int {
        ViewRequest request;
        if (!standardInput) {
            // Watched before it is read, so that a change made meanwhile is not missed.
            request.follows = std::filesystem::path(options.file);
            request.follower = FileFollower::make(*request.follows);
            request.follower->watch();
        }
        request.document = openDocument(options.file, DocumentPurpose::viewing, choices);
        request.followEnd = options.follow;
        return showTable(std::move(request));
    });
}

}  // namespace ruvel::cli
