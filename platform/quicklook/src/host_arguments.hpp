// The end of both hosts' argument loops: what an argument that is none of their options means.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ruvel::quicklook {

// "--" makes every later argument an operand (and moves `i` to the end), any other "-x" is an
// unknown option (false), and anything else is an operand.
inline bool takeOperands(std::span<const std::string> arguments, std::size_t& i, std::vector<std::string>& operands) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
        operands.insert(operands.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
        i = arguments.size();
        return true;
    }
    if (argument.size() > 1 && argument[0] == '-') return false;
    operands.push_back(argument);
    return true;
}

}  // namespace ruvel::quicklook
