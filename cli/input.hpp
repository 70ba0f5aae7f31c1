#pragma once
// Standard input as a command's file, named "-", so that every command works at the end of a pipe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "ruvel/byte_buffer.hpp"

namespace ruvel::cli {

// The file name that stands for standard input.
inline constexpr std::string_view standardInputName = "-";

// Reads `descriptor` (standard input) to its end: into memory up to `copyLimit` bytes, as the
// opener copies a file; a longer input goes into an unnamed temporary file, which is mapped and
// vanishes with the last mapping (or the process). Polls `isCancelled` while it waits for input
// (CSVError::cancelled when it says so); failures to read or to write the temporary file throw
// FileError naming standard input.
std::shared_ptr<ByteBuffer> readStandardInput(std::int64_t copyLimit, const std::function<bool()>& isCancelled = {},
                                              int descriptor = 0);

}  // namespace ruvel::cli
