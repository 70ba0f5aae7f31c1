#pragma once
// How the command opens a file, the way a host application does: read isolated from later changes
// as far as the volume allows, checked to look like text, then prepared (encoding, UTF-16
// conversion, sniffing) with cancellation and progress.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ruvel/file_safety.hpp"
#include "ruvel/preview.hpp"
#include "ruvel/table.hpp"

namespace ruvel::cli {

// What each command lets the opener copy into memory when the file cannot be cloned. A clone
// protects for nothing; a copy protects too, but costs a read of the whole file and its size in
// memory; above the limit the file is mapped and a truncation underneath is caught as a change.
//
// `ruvel info` reads every byte to count records and must keep its memory flat whatever the
// file's size: only files up to 16 MiB are copied (and it keeps no record offsets).
inline constexpr std::int64_t infoCopyLimit = 16777216;
// `ruvel preview` reads up to 64 MiB to count rows exactly: a file it reads whole anyway is copied
// whole, so that a file being rewritten (as under --watch) is shown as it was when opened.
inline constexpr std::int64_t previewCopyLimit = PreviewSnapshot::exactCountLimit;
// `ruvel export`, `ruvel sort` and `ruvel search` read every byte, like info, and keep their
// memory flat the same way.
inline constexpr std::int64_t rowsCopyLimit = infoCopyLimit;
// `ruvel stats` reads every byte too, and keeps its memory flat the same way.
inline constexpr std::int64_t statsCopyLimit = infoCopyLimit;

// A path of "-" reads standard input, held in memory up to `copyLimit` bytes too.
std::shared_ptr<CSVSource> openSource(const std::filesystem::path& path, const LoadOptions& options,
                                      std::int64_t copyLimit, std::optional<std::int64_t> transcodeLimit,
                                      const std::function<bool()>& isCancelled = {},
                                      const std::function<void(double)>& progress = {});

// The file opened through openSource, for commands that read it all: a progress line on a
// terminal while a large file is converted.
std::shared_ptr<CSVSource> openWholeSource(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled);

// What indexing does with the memory of the bytes it has scanned. `released`: gives it back as it
// goes, for work that then reads the rows in file order and gives them back behind it, so that a
// large file is never resident as a whole. `kept`: keeps it, for work that reads every row again
// at once or in another order (a search, a sort), which would only fault the same pages back in;
// its memory reaches the file's size either way.
enum class IndexedPages { released, kept };

// The file opened through openWholeSource and indexed completely, for commands that read it all: a
// progress line on a terminal while a large file is converted and indexed, and the scanned bytes'
// memory as `pages` says. Null when `isCancelled` stopped the indexing; throws as openSource does
// (CSVError::cancelled when it stopped the conversion).
std::shared_ptr<CSVTable> openIndexedTable(const std::filesystem::path& path, const LoadOptions& options,
                                           std::int64_t copyLimit, const std::function<bool()>& isCancelled,
                                           IndexedPages pages);

// A table whose records were counted, not indexed: only its first record is indexed.
struct CountedTable {
    std::shared_ptr<CSVTable> table;
    RecordTally tally;
};

// The file opened through openWholeSource and its records counted (CSVTable::countRecords) in
// memory that stays flat whatever the file's size, with the same progress line and page release
// as openIndexedTable. Absent when `isCancelled` stopped the counting; throws as openSource does.
std::optional<CountedTable> openCountedTable(const std::filesystem::path& path, const LoadOptions& options,
                                             std::int64_t copyLimit, const std::function<bool()>& isCancelled);

class ChangeCheck;

// What a command that reads a whole file works on: the table, indexed, and whether its work is to
// stop, because of Ctrl-C or because the file changed underneath (`reading` tells which).
struct IndexedFile {
    std::shared_ptr<CSVTable> table;
    std::function<bool()> isCancelled;
    const ChangeCheck& reading;
};

// Runs `work` with Ctrl-C cancelling it (and a file shrinking underneath it: the ChangeCheck tells)
// and returns its exit status; failures it throws are said on standard error with status 1, as
// reportingFailures does.
int withReading(const std::function<int(const std::function<bool()>& isCancelled, const ChangeCheck& reading)>& work);

// Opens and indexes `path` through openIndexedTable, Ctrl-C cancelling, and returns what `work`
// returns: the command's exit status. A cancelled indexing is status 130; failures, thrown by the
// opening or by `work`, are said on standard error with status 1, as reportingFailures does.
int withIndexedFile(const std::filesystem::path& path, const LoadOptions& options, std::int64_t copyLimit,
                    IndexedPages pages, const std::function<int(const IndexedFile&)>& work);

}  // namespace ruvel::cli
