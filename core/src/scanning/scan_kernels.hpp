#pragma once
// The interchangeable bodies of RecordScanner::scan. `plain` is the byte-at-a-time state machine
// and the definition of the scan; the vector kernels must give identical results (returned
// offset, starts, state, fieldCount, widestRecord) for every input and every split.

#include <cstdint>
#include <vector>

#include "ruvel/scanning.hpp"

namespace ruvel::scanning {

enum class ScanKernel { plain, avx2, avx512 };

using ScanFunction = std::int64_t (*)(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                                      std::int64_t to, std::vector<std::int64_t>& starts, std::int64_t maxStarts);

std::int64_t scanPlain(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                       std::vector<std::int64_t>& starts, std::int64_t maxStarts);
std::int64_t scanAVX2(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                      std::vector<std::int64_t>& starts, std::int64_t maxStarts);
std::int64_t scanAVX512(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                        std::vector<std::int64_t>& starts, std::int64_t maxStarts);

// Whether this CPU (and operating system) can run `kernel`.
bool isAvailable(ScanKernel kernel);
// The kernel RecordScanner::scan uses: the widest available one, or `plain` when the
// environment variable RUVEL_PLAIN_KERNELS is set to anything but "" or "0". Chosen once.
ScanKernel selectedKernel();
// Runs `kernel`, which must be available.
std::int64_t scanWith(ScanKernel kernel, RecordScanner& scanner, const std::uint8_t* base, std::int64_t from,
                      std::int64_t to, std::vector<std::int64_t>& starts, std::int64_t maxStarts);

}  // namespace ruvel::scanning
