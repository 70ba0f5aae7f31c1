#pragma once
// The interchangeable bodies of the record scanner. `scanPlain` is the byte-at-a-time state
// machine and the definition of the scan; the vector kernels must give identical results
// (returned offset, starts, state, fieldCount, widestRecord) for every input, every split and
// either offset width. kernels/kernel_registry.cpp lists them and chooses one.

#include <cstdint>

#include "kernels/kernel_registry.hpp"

namespace ruvel::scanning {

using kernels::StartsOut;

// Each is instantiated for 4-byte and 8-byte offsets.
template <class Offset>
std::int64_t scanPlain(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                       StartsOut<Offset>& starts);
#if RUVEL_X86
template <class Offset>
std::int64_t scanAVX2(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                      StartsOut<Offset>& starts);
template <class Offset>
std::int64_t scanAVX512(RecordScanner& scanner, const std::uint8_t* base, std::int64_t from, std::int64_t to,
                        StartsOut<Offset>& starts);
#endif

}  // namespace ruvel::scanning
