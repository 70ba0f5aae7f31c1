// `ruvel preview`: the first rows of a file as the quick preview shows them, in the terminal.

#include <algorithm>
#include <iostream>

#include "commands.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "preview_table.hpp"
#include "ruvel/preview.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// What the preview extension asks for.
constexpr std::int64_t previewRows = 500;
constexpr std::int64_t previewColumns = 200;
// Lines around the rows: header, rule, summary, detail, up to two notes and the next prompt.
constexpr std::int64_t linesAroundRows = 7;

}  // namespace

int runPreview(const PreviewOptions& options) {
    LoadOptions load;
    if (!parseLoadOptions(std::nullopt, options.fallbackEncoding, std::nullopt, load)) return 2;

    return reportingFailures([&]() -> int {
        const auto maxRows = std::max<std::int64_t>(previewRows, options.rows.value_or(0));
        const auto maxColumns = std::max<std::int64_t>(previewColumns, options.columns.value_or(0));
        const auto snapshot = PreviewSnapshot::load(options.file, maxRows, maxColumns, true, load.fallbackEncoding);

        PreviewLayout layout;
        layout.styled = wantsStyle(1);
        layout.columns = options.columns;
        layout.rows = static_cast<std::int64_t>(snapshot.rows.size());
        if (const auto size = terminalSize(1)) {
            layout.width = size->columns;
            layout.rows = std::max<std::int64_t>(size->rows - linesAroundRows, 1);
        }
        if (options.rows) layout.rows = *options.rows;

        for (const auto& line : previewLines(snapshot, layout)) std::cout << line << '\n';
        return 0;
    });
}

}  // namespace ruvel::cli
