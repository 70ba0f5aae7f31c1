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
// file's size: only files up to 16 MiB are copied.
inline constexpr std::int64_t infoCopyLimit = 16777216;
// `ruvel preview` reads up to 64 MiB to count rows exactly: a file it reads whole anyway is copied
// whole, so that a file being rewritten (as under --watch) is shown as it was when opened.
inline constexpr std::int64_t previewCopyLimit = PreviewSnapshot::exactCountLimit;

// A path of "-" reads standard input, held in memory up to `copyLimit` bytes too.
std::shared_ptr<CSVSource> openSource(const std::filesystem::path& path, const LoadOptions& options,
                                      std::int64_t copyLimit, std::optional<std::int64_t> transcodeLimit,
                                      const std::function<bool()>& isCancelled = {},
                                      const std::function<void(double)>& progress = {});

}  // namespace ruvel::cli
