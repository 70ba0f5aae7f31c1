#pragma once
// Byte helpers the tests share: a text's bytes as a view, and a view's bytes as a text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ruvel::test {

// The bytes of `text`, valid while `text` is.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace ruvel::test
