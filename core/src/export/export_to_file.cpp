// Streaming an export in blocks, and into a file. The rows go into a temporary file in the
// destination's folder (one with no name where the file system allows), on the same file system,
// in blocks of about 1 MiB; only a complete file is renamed over the destination. Cancellation,
// an error or a signal leaves the destination as it was and no temporary behind.

#include <algorithm>

#include "ruvel/export.hpp"
#include "ruvel/platform/atomic_file_writer.hpp"

namespace ruvel {
namespace {

constexpr std::size_t blockSize = 1048576;
constexpr std::int64_t rowsPerPoll = 8192;

}  // namespace

bool TableWriter::stream(TableWriter writer, std::int64_t rowCount, const RowAppender& appendRow,
                         const std::function<bool(std::string_view)>& deliver,
                         const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    rowCount = std::max<std::int64_t>(rowCount, 0);
    std::string buffer;
    // A block closes at the first row that takes it to 1 MiB, so it is one row longer at most; a
    // row written cell by cell hands its text on as it grows.
    buffer.reserve(blockSize + blockSize / 4);
    writer.spill_ = [&deliver](std::string& text) {
        const bool taken = deliver(text);
        text.clear();
        return taken;
    };
    writer.begin(buffer);
    for (std::int64_t i = 0; i < rowCount; ++i) {
        if (i % rowsPerPoll == 0) {
            if (isCancelled && isCancelled()) return false;
            if (progress) progress(double(i) / double(rowCount));
        }
        appendRow(i, writer, buffer);
        if (writer.spillFailed_) return false;
        if (buffer.size() >= blockSize) {
            if (!deliver(buffer)) return false;
            buffer.clear();
        }
    }
    writer.end(buffer);
    return deliver(buffer);
}

bool TableWriter::stream(ExportFormat format, const std::vector<std::string>& names,
                         const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                         const RowAppender& appendRow, const std::function<bool(std::string_view)>& deliver,
                         const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    return stream(TableWriter(format, names, kinds, includeHeader), rowCount, appendRow, deliver, isCancelled,
                  progress);
}

bool TableWriter::write(TableWriter writer, std::int64_t rowCount, const RowAppender& appendRow,
                        const std::filesystem::path& to, const std::function<bool()>& isCancelled,
                        const std::function<void(double)>& progress) {
    platform::AtomicFileWriter file(to, {true, isCancelled});
    if (file.cancelled()) return false;  // waiting for a named pipe's reader
    const auto deliver = [&file](std::string_view block) {
        file.write(block);
        return true;
    };
    // Cancelled: the writer goes away uncommitted and removes the temporary.
    if (!stream(std::move(writer), rowCount, appendRow, deliver, isCancelled, progress)) return false;
    // The rows after the last poll were read since: a last poll, after every row is in the file
    // and just before it takes the destination's place, so that what stops the writing (a host's
    // cancellation, the input found changed) also stops a last few rows from being committed.
    if (isCancelled && isCancelled()) return false;
    file.commit();
    if (progress) progress(1.0);
    return true;
}

bool TableWriter::write(ExportFormat format, const std::vector<std::string>& names,
                        const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                        const RowAppender& appendRow, const std::filesystem::path& to,
                        const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    return write(TableWriter(format, names, kinds, includeHeader), rowCount, appendRow, to, isCancelled, progress);
}

namespace {

// Each row's fields, through the writer.
TableWriter::RowAppender appendingFields(const std::function<std::vector<std::string>(std::int64_t)>& row) {
    return [&row](std::int64_t i, TableWriter& writer, std::string& into) {
        const auto fields = row(i);
        writer.write(std::span<const std::string>(fields), into);
    };
}

}  // namespace

bool TableWriter::stream(ExportFormat format, const std::vector<std::string>& names,
                         const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                         const std::function<std::vector<std::string>(std::int64_t)>& row,
                         const std::function<bool(std::string_view)>& deliver,
                         const std::function<bool()>& isCancelled, const std::function<void(double)>& progress) {
    return stream(format, names, kinds, includeHeader, rowCount, appendingFields(row), deliver, isCancelled, progress);
}

bool TableWriter::write(ExportFormat format, const std::vector<std::string>& names,
                        const std::vector<ColumnKind>& kinds, bool includeHeader, std::int64_t rowCount,
                        const std::function<std::vector<std::string>(std::int64_t)>& row,
                        const std::filesystem::path& to, const std::function<bool()>& isCancelled,
                        const std::function<void(double)>& progress) {
    return write(format, names, kinds, includeHeader, rowCount, appendingFields(row), to, isCancelled, progress);
}

}  // namespace ruvel
