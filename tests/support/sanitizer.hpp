#pragma once

// Whether this test program was built with a sanitizer, whose shadow memory and quarantine count
// in a program's peak resident memory and in a bound on its data segment: memory bounds measure
// the tool there and are skipped.

namespace ruvel::test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool underSanitizer = __has_feature(thread_sanitizer) || __has_feature(address_sanitizer);
#else
inline constexpr bool underSanitizer = false;
#endif

}  // namespace ruvel::test
