#pragma once
// One pattern for every enumeration of the library: a traits specialisation lists the cases in
// declaration order beside their raw values, and these helpers derive the rest from it.
//
//   template <> struct EnumerationTraits<Delimiter> {
//       static constexpr std::array cases{Delimiter::comma, ...};
//       static constexpr std::array rawValues{',', ...};
//   };

#include <array>
#include <cstddef>
#include <optional>

namespace ruvel {

template <class E>
struct EnumerationTraits;  // specialised beside each enumeration

// All cases of E, in declaration order.
template <class E>
constexpr auto allCases() {
    return EnumerationTraits<E>::cases;
}

// The fixed raw value (text or byte) of a case.
template <class E>
constexpr auto rawValue(E value) {
    return EnumerationTraits<E>::rawValues[static_cast<std::size_t>(value)];
}

// The case whose raw value equals `raw` exactly, or nothing.
template <class E, class Raw>
constexpr std::optional<E> fromRawValue(const Raw& raw) {
    const auto& raws = EnumerationTraits<E>::rawValues;
    for (std::size_t i = 0; i < raws.size(); ++i) {
        if (raws[i] == raw) return EnumerationTraits<E>::cases[i];
    }
    return std::nullopt;
}

}  // namespace ruvel
