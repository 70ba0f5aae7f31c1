#pragma once
// The COLUMN argument of the commands that work on one column: a header name, matched exactly and
// then without regard to case, or a 1-based position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvel::cli {

// The 0-based column that `argument` names among `names` (the table's column names, in order):
// the first name equal to it, else the first equal to it under Unicode lower-casing, else the
// position it spells in decimal digits (1 to names.size()). Absent when none fits.
std::optional<std::int64_t> resolveColumn(std::string_view argument, const std::vector<std::string>& names);

// resolveColumn, and on an unknown column a usage message on standard error that lists the
// names; the caller then exits with status 2. `option` names where the argument came from in
// that message ("COLUMN", "--column").
std::optional<std::int64_t> columnArgument(std::string_view argument, const std::vector<std::string>& names,
                                           std::string_view option = "COLUMN");

// The usage message for an unknown column, without a line end.
std::string unknownColumnMessage(std::string_view argument, const std::vector<std::string>& names,
                                 std::string_view option);

}  // namespace ruvel::cli
