// The thumbnailer's command line, as file managers call it: `-s SIZE INPUT OUTPUT`.

#include <charconv>
#include <vector>

#include "host_arguments.hpp"
#include "thumbnail_host.hpp"

namespace ruvel::quicklook {

// Checks the form of the arguments, not the range: a size of 0 or 100000 parses here, and
// serveThumbnailRequest then turns it down with a message of its own.
std::optional<ThumbnailCommand> parseThumbnailCommand(std::span<const std::string> arguments) {
    ThumbnailCommand command;
    std::optional<long> size;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string_view value;
        if (argument == "-s" || argument == "--size") {
            if (i + 1 >= arguments.size()) return std::nullopt;
            value = arguments[++i];
        } else if (argument.rfind("--size=", 0) == 0) {
            value = std::string_view(argument).substr(7);
        } else {
            if (!takeOperands(arguments, i, operands)) return std::nullopt;
            continue;
        }
        long parsed = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // from_chars stops at the first character it cannot use, so "12x" gives 12 with `end` at
        // the x and is refused. An empty value gives an error code. The test of `size` refuses a
        // second size, even one equal to the first.
        if (error != std::errc() || end != value.data() + value.size() || size) return std::nullopt;
        size = parsed;
    }
    if (!size || operands.size() != 2 || operands[0].empty() || operands[1].empty()) return std::nullopt;
    command.size = *size;
    command.input = operands[0];
    command.output = operands[1];
    return command;
}

}  // namespace ruvel::quicklook
