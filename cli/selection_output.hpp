#pragma once
// Writing a command's rows: on a terminal as the preview table, with the file's row numbers so a
// row can be found again; otherwise in an export format (CSV unless asked) to standard output.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ruvel/table.hpp"

namespace ruvel::cli {

struct RowOutput {
    std::optional<std::string> format;  // csv, tsv, json or markdown
};

// Whether the format text names a format; says which ones there are otherwise.
bool checkRowOutput(const RowOutput& output);

// Writes the rows at `positions` of `rows`, polling `isCancelled` every 8,192 rows (status 130
// when it says so). Returns the exit status.
int writeSelectedRows(const DataRows& rows, const std::vector<std::string>& names,
              std::span<const std::int32_t> positions, const RowOutput& output,
              const std::function<bool()>& isCancelled);

}  // namespace ruvel::cli
