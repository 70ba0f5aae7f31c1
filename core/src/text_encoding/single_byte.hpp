#pragma once
// Decoding of the three Western single-byte encodings through tables of their upper halves.

#include <cstdint>
#include <string>

#include "ruvel/byte_buffer.hpp"

namespace ruvel::detail {

enum class SingleByteTable { windows1252, isoLatin1, macRoman };

// The code point of byte 0x80 + index, index 0..127.
std::uint32_t upperHalfCodePoint(SingleByteTable table, std::uint8_t byte);
// `bytes` as UTF-8, one code point per byte; ASCII input is copied unchanged.
std::string decodeSingleByte(SingleByteTable table, ByteView bytes);

}  // namespace ruvel::detail
