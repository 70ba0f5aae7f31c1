#pragma once
// The bounded picture of a file that the preview and the thumbnail show, and the one-line form
// in which a field's text is shown in a cell.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/scanning.hpp"
#include "ruvel/text_encoding.hpp"
#include "ruvel/values.hpp"

namespace ruvel {

class CSVSource;

// Column names, one kind per column, the first data rows as text, the (exact or estimated) total
// of data rows, and the file's encoding, delimiter and size. A plain value: it holds nothing of
// the file, source or table it was built from.
struct PreviewSnapshot {
    std::vector<std::string> columnNames;
    std::vector<ColumnKind> kinds;
    bool hasHeader = false;
    std::vector<std::vector<std::string>> rows;
    std::int64_t totalRows = 0;
    bool totalIsEstimate = false;
    CSVEncoding encoding = CSVEncoding::utf8;
    Delimiter delimiter = Delimiter::comma;
    std::int64_t fileSize = 0;

    bool operator==(const PreviewSnapshot&) const = default;

    // What the quick preview shows: the first 500 data rows and 200 columns.
    static constexpr std::int64_t previewRows = 500;
    static constexpr std::int64_t previewColumns = 200;
    // The most text indexed completely to count rows exactly (64 MiB).
    static constexpr std::int64_t exactCountLimit = 67108864;
    // How much of a UTF-16 file load converts: 16 MiB when counting rows, 1 MiB otherwise.
    static constexpr std::int64_t countingTranscodeLimit = 16777216;
    static constexpr std::int64_t plainTranscodeLimit = 1048576;
    // The most text a snapshot that does not count exactly indexes looking for its rows: 64 MiB
    // for the preview, 16 MiB for the thumbnail. Far more than the first rows of any ordinary file
    // take; it bounds the time spent on a file whose first records never end.
    static constexpr std::int64_t previewScanLimit = 67108864;
    static constexpr std::int64_t thumbnailScanLimit = 16777216;

    // Builds a snapshot of at most maxRows rows and maxColumns columns (and never more than 2,048).
    // Indexes the whole text only when countRows is set and the text is at most countLimit bytes;
    // otherwise the header, maxRows records and one more, estimating the total from their average
    // length (scaled up to the whole file when only a prefix of a UTF-16 file was converted).
    // Kinds are inferred from the shown rows only. Negative limits count as 0. Never throws.
    // Otherwise indexing stops after about scanLimit bytes: the rows are the records found by then
    // and the one being read when it stopped (as far as it was read), and the total is estimated
    // from the bytes read. The first record is the header when `hasHeader` says so, or, without
    // it, when the source's verdict says so.
    static PreviewSnapshot make(const std::shared_ptr<CSVSource>& source, std::int64_t maxRows,
                                std::int64_t maxColumns, bool countRows, std::int64_t countLimit,
                                std::int64_t scanLimit = previewScanLimit,
                                std::optional<bool> hasHeader = std::nullopt);
    // Opens the file (16 MiB transcode limit when counting, 1 MiB otherwise) and makes a snapshot
    // with `scanLimit` (the preview's unless said).
    // Throws what opening throws.
    static PreviewSnapshot load(const std::filesystem::path& url, std::int64_t maxRows, std::int64_t maxColumns,
                                bool countRows, CSVEncoding fallback, std::int64_t scanLimit = previewScanLimit);

    // "Showing 500 of about 12,000 rows", "42 rows", "Header only, no rows", ... Counts are grouped
    // as the process locale groups digits (LC_ALL, LC_NUMERIC, LANG), by commas under C or POSIX.
    std::string summary() const;
    // What the file is, in one line: "6 columns · Comma-separated · UTF-8 · 3.0 kB" (the shown
    // columns, the delimiter's adjective, the encoding's name, the size as the desktop shows it).
    std::string detail() const;

    // A count rounded to two significant digits, halves away from zero (12,500 gives 13,000);
    // counts below 100 unchanged.
    static std::int64_t roundForDisplay(std::int64_t count);
};

namespace CellText {
// The one-line text a cell shows for a field: texts over 2,000 UTF-8 bytes cut to their first
// 1,000 user-perceived characters and "…", line breaks shown as "⏎", tabs as spaces.
std::string display(std::string_view text);
}  // namespace CellText

}  // namespace ruvel
