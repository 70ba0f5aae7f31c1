#pragma once
// Standard input as a document's file, so that every host works at the end of a pipe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "ruvel/byte_buffer.hpp"

namespace ruvel {

// Reads `descriptor` (standard input) to its end: into memory up to `copyLimit` bytes, as the
// opener copies a file; a longer input goes into an unnamed temporary file, which is mapped and
// vanishes with the last mapping (or the process). Polls `isCancelled` while it waits for input
// (CSVError::cancelled when it says so); failures to read or to write the temporary file throw
// FileError naming standard input.
std::shared_ptr<ByteBuffer> readStandardInput(std::int64_t copyLimit, const std::function<bool()>& isCancelled = {},
                                              int descriptor = 0);

}  // namespace ruvel
