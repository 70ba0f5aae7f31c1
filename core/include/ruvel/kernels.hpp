#pragma once
// Which implementation of each inner loop this process runs.
//
// The record scanner, UTF-8 validation, UTF-16 conversion and the row search each come in a
// plain form, which
// defines what they do and builds on every processor, and faster forms for particular
// instruction sets. One is chosen per family, once, at first use: the fastest this processor
// runs. Two environment variables change the choice, for tests and benchmarks:
//   RUVEL_PLAIN_KERNELS=1          every family runs its plain form;
//   RUVEL_KERNELS=avx2[,sse2...]   each family runs the first named implementation it has and
//                                  this processor runs; a family with none of them keeps its
//                                  default.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/enumeration.hpp"

namespace ruvel {

// The families of inner loops that have more than one implementation.
enum class KernelFamily { recordScanner, utf8Validation, utf16Conversion, rowSearch };

template <>
struct EnumerationTraits<KernelFamily> {
    static constexpr std::array cases{KernelFamily::recordScanner, KernelFamily::utf8Validation,
                                      KernelFamily::utf16Conversion, KernelFamily::rowSearch};
    static constexpr std::array<std::string_view, 4> rawValues{"recordScanner", "utf8Validation", "utf16Conversion",
                                                               "rowSearch"};
};

// "Record scanner", "UTF-8 validation", "UTF-16 conversion", "Row search".
std::string_view displayName(KernelFamily family);

namespace Kernels {
// The name of the implementation `family` runs in this process: "plain", "words", "sse2",
// "ssse3", "avx2" or "avx512".
std::string_view selected(KernelFamily family);
// The implementations of `family` this processor can run, plain first and the fastest last.
std::vector<std::string_view> available(KernelFamily family);
// One line naming the selected implementation of every family, as in
// "recordScanner=avx2 utf8Validation=words utf16Conversion=ssse3 rowSearch=avx2".
std::string summary();
}  // namespace Kernels

}  // namespace ruvel
