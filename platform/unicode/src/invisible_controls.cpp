// Format characters that change how text around them looks without showing themselves: the
// bidirectional embeddings, overrides and isolates reorder what follows them (a file named
// "\u202Etxt.exe" reads as "exe.txt"), and the zero-width characters hide inside words. Shown as
// their code ("<U+202E>"), they can be seen for what they are.

#include <cstdint>
#include <string>
#include <string_view>

#include "ruvel/platform/unicode.hpp"

namespace ruvel::unicode {
namespace {

// Every character concerned is three bytes in UTF-8, led by E2 or EF.
bool isShownControl(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The joiners hold letters of joining scripts and emoji sequences together; between two
// characters beyond ASCII they do that job and are left alone.
bool isJoiner(char32_t c) { return c == 0x200C || c == 0x200D; }

}  // namespace

std::string showingInvisibleControls(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::string shown;
    std::size_t copied = 0;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (s[i] != 0xE2 && s[i] != 0xEF) continue;
        if ((s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) continue;
        const char32_t c = (char32_t(s[i] & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | char32_t(s[i + 2] & 0x3F);
        if (!isShownControl(c)) continue;
        if (isJoiner(c) && i > 0 && s[i - 1] >= 0x80 && i + 3 < n && s[i + 3] >= 0xC0) continue;
        if (shown.empty()) shown.reserve(n + 16);
        shown.append(text, copied, i - copied);
        static constexpr char hex[] = "0123456789ABCDEF";
        shown += "<U+";
        for (int shift = 12; shift >= 0; shift -= 4) shown.push_back(hex[(c >> shift) & 0xF]);
        shown.push_back('>');
        i += 2;
        copied = i + 1;
    }
    if (copied == 0) return std::string(text);
    shown.append(text, copied, std::string_view::npos);
    return shown;
}

}  // namespace ruvel::unicode
