/*
 * Compares the text formatByteCount gives with fixed strings for counts from 0 to the largest
 * 64-bit value, with rows on both sides of the points where the plural, the rounding or the unit
 * changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ruvel/platform/byte_count_format.hpp"

namespace {

struct Case {
    std::uint64_t bytes;
    const char* text;
};

TEST(ByteCountFormat, FormatsInDecimalUnitsWithOneDecimal) {
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"},  // halves round up, on the exact count
        {1234, "1.2 kB"},
        {999'949, "999.9 kB"},
        {999'950, "1.0 MB"},  // carried into the next unit, never "1000.0 kB"
        {1'048'576, "1.0 MB"},
        {1'234'567, "1.2 MB"},
        {67'108'864, "67.1 MB"},
        {3'400'000'000, "3.4 GB"},
        {999'950'000'000, "1.0 TB"},
        {1'500'000'000'000'000, "1.5 PB"},
        {std::numeric_limits<std::uint64_t>::max(), "18.4 EB"},
    };
    for (const auto& c : cases) {
        // The count is printed on failure, as the rows share one source line.
        EXPECT_EQ(ruvel::platform::formatByteCount(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
