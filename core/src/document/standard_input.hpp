#pragma once
// Standard input as a document's file, so that every host works at the end of a pipe.

#include <cstdint>
#include <filesystem>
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

// Whether the file at `path` is read as standard input is, to its end, rather than taken at its
// size: a named pipe or a socket (a shell's <(...), /dev/stdin on a pipe), or a regular file that
// says it is empty (the kernel's /proc and /sys files, whose size says nothing of what they hold).
bool readsAsStream(const std::filesystem::path& path);
// Reads the file at `path` as standard input is read; failures name the path. Opening a named pipe
// waits for no writer: reading waits for its input, polling `isCancelled`.
std::shared_ptr<ByteBuffer> readStream(const std::filesystem::path& path, std::int64_t copyLimit,
                                       const std::function<bool()>& isCancelled = {});

}  // namespace ruvel
