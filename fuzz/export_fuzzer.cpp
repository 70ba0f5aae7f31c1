// Export round trips: rows of arbitrary field texts written as CSV or TSV and opened again give
// back the same fields (each row cut or padded to the column count, the names first when the
// header is written). For every format, streaming in blocks gives the same text as writing whole.
//
// The input is a table: records separated by 0x1E, fields by 0x1F, the first record being the
// column names; each field is made valid UTF-8 as every text the library hands out is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "ruvel/export.hpp"
#include "ruvel/table.hpp"

using namespace ruvel;
using ruvel::fuzzing::FuzzInput;

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find(separator, from);
        const auto part = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        parts.push_back(decode(CSVEncoding::utf8, fuzzing::bytesOf(part)));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const ExportFormat format = allCases<ExportFormat>()[input.below(4)];
    const bool includeHeader = input.flag();
    const std::string_view text = input.restText();

    std::vector<std::vector<std::string>> rows;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\x1e', from);
        rows.push_back(split(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from),
                             '\x1f'));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    const std::vector<std::string> names = rows.front();
    rows.erase(rows.begin());
    std::vector<ColumnKind> kinds;
    for (std::size_t c = 0; c < names.size(); ++c) {
        std::vector<std::string_view> column;
        for (const auto& row : rows) column.push_back(c < row.size() ? std::string_view(row[c]) : std::string_view());
        kinds.push_back(TypeInference::infer(column));
    }

    const std::string whole = TableWriter::string(format, names, kinds, rows, includeHeader);
    std::string streamed;
    const bool delivered = TableWriter::stream(
        format, names, kinds, includeHeader, static_cast<std::int64_t>(rows.size()),
        [&](std::int64_t i) { return rows[static_cast<std::size_t>(i)]; },
        [&](std::string_view block) {
            streamed.append(block);
            return true;
        });
    RUVEL_FUZZ_CHECK(delivered && streamed == whole);
    RUVEL_FUZZ_CHECK(EncodingDetector::isValidUTF8(fuzzing::bytesOf(whole), false));
    if (format != ExportFormat::csv && format != ExportFormat::tsv) return 0;

    std::vector<std::vector<std::string>> expected;
    if (includeHeader) expected.push_back(names);
    for (auto row : rows) {
        row.resize(names.size());
        expected.push_back(std::move(row));
    }
    LoadOptions options;
    options.encoding = CSVEncoding::utf8;
    options.delimiter = format == ExportFormat::csv ? Delimiter::comma : Delimiter::tab;
    const auto table = CSVTable::make(CSVSource::make(fuzzing::bytesOf(whole), fileExtension(format), options));
    RUVEL_FUZZ_CHECK(table->buildIndex());
    RUVEL_FUZZ_CHECK(table->recordCount() == static_cast<std::int64_t>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        RUVEL_FUZZ_CHECK(table->record(static_cast<std::int64_t>(i)) == expected[i]);
    }
    return 0;
}
