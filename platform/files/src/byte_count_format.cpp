#include "ruvel/platform/byte_count_format.hpp"

#include <array>
#include <string_view>

namespace ruvel::platform {

std::string formatByteCount(std::uint64_t byteCount) {
    if (byteCount < 1000) {
        return std::to_string(byteCount) + (byteCount == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<std::string_view, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
    // tenthDivisor is a tenth of the unit (100 for kB); integer arithmetic keeps 1,050 bytes at
    // exactly 1.05 kB, which binary floating point would not.
    std::uint64_t tenthDivisor = 100;
    for (std::size_t unit = 0;; ++unit, tenthDivisor *= 1000) {
        std::uint64_t tenths = byteCount / tenthDivisor;
        const std::uint64_t remainder = byteCount % tenthDivisor;
        if (remainder >= tenthDivisor - remainder) ++tenths;  // remainder ≥ half, without overflow
        if (tenths >= 10000 && unit + 1 < units.size()) continue;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + std::string(units[unit]);
    }
}

}  // namespace ruvel::platform
