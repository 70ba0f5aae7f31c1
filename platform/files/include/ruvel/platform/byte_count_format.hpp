#pragma once
// File sizes as the desktop shows them: decimal units (1 kB = 1,000 bytes), one decimal place.

#include <cstdint>
#include <string>

namespace ruvel::platform {

// "0 bytes", "1 byte", "999 bytes", "1.0 kB", "1.2 MB", "3.4 GB", up to "18.4 EB". The count is
// rounded to the nearest tenth of its unit, halves upwards, computed on the exact integer; a
// value that rounds to 1000.0 of a unit is shown as 1.0 of the next one ("1.0 MB", never
// "1000.0 kB"). The texts are fixed English, the decimal mark is always ".".
std::string formatByteCount(std::uint64_t byteCount);

}  // namespace ruvel::platform
