/*
 * Turns what the user typed for a column into a 0-based index, or into a usage message when
 * nothing fits. columnArgument tries resolveColumn first and builds the message only on a miss,
 * then passes the whole of it through terminalSafe, because the argument and the header names both
 * come from outside.
 */
#include "column_argument.hpp"

#include <charconv>
#include <iostream>

#include "ruvel/platform/unicode.hpp"
#include "terminal.hpp"

namespace ruvel::cli {
namespace {

// A list of thousands of names helps nobody; the first ones and a count do.
constexpr std::size_t namesListed = 50;

}  // namespace

std::optional<std::int64_t> resolveColumn(std::string_view argument, const std::vector<std::string>& names) {
    const auto count = static_cast<std::int64_t>(names.size());
    for (std::int64_t i = 0; i < count; ++i) {
        if (names[i] == argument) return i;
    }
    // A separate pass, so that an exact match further along beats an earlier one that differs in
    // case: among "ID", "id" the argument "id" gives 1, not 0.
    const auto lowered = unicode::lowercased(argument);
    for (std::int64_t i = 0; i < count; ++i) {
        if (unicode::lowercased(names[i]) == lowered) return i;
    }
    // Tried last, so a header spelled "2" wins over position 2. The number must use up the whole
    // argument: with three columns "3" gives 2, while "0", "4" and "3x" give nothing.
    std::int64_t position = 0;
    const auto* end = argument.data() + argument.size();
    const auto [stop, error] = std::from_chars(argument.data(), end, position);
    if (!argument.empty() && error == std::errc() && stop == end && position >= 1 &&
        position <= count)
        return position - 1;
    return std::nullopt;
}

std::string unknownColumnMessage(std::string_view argument, const std::vector<std::string>& names,
                                 std::string_view option) {
    std::string message = "ruvel: " + std::string(option) + " \"" + std::string(argument) + "\" is not a column";
    if (names.empty()) return message + "; the file has no columns";
    message += " name or a position from 1 to " + std::to_string(names.size()) + "; the columns are: ";
    for (std::size_t i = 0; i < names.size() && i < namesListed; ++i) {
        if (i > 0) message += ", ";
        message += names[i];
    }
    // With 120 names, 50 are listed and the message ends in "and 70 more".
    if (names.size() > namesListed)
        message += " and " + unicode::formattedWithGrouping(static_cast<std::int64_t>(names.size() - namesListed)) +
                   " more";
    return message;
}

std::optional<std::int64_t> columnArgument(std::string_view argument, const std::vector<std::string>& names,
                                           std::string_view option) {
    if (auto column = resolveColumn(argument, names)) return column;
    std::cerr << terminalSafe(unknownColumnMessage(argument, names, option)) << '\n';
    return std::nullopt;
}

}  // namespace ruvel::cli
