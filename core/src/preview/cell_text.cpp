#include <string>
#include <string_view>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/preview.hpp"

namespace ruvel::CellText {
namespace {

// Texts longer than this many UTF-8 bytes are cut before anything lays them out.
constexpr std::size_t longTextBytes = 2000;
// How many user-perceived characters a cut text keeps.
constexpr std::size_t keptCharacters = 1000;

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view returnSymbol = "\u23CE";

}  // namespace

std::string display(std::string_view text) {
    std::string cut;
    if (text.size() > longTextBytes) {
        // "…" says that something was left out, so a long text of few characters (700
        // accented letters, say) is kept whole and shown without one.
        const auto kept = unicode::firstCharacters(text, keptCharacters);
        if (kept.size() < text.size()) {
            cut = kept;
            cut += ellipsis;
            text = cut;
        }
    }
    if (text.find_first_of("\r\n\t") == std::string_view::npos) return unicode::showingInvisibleControls(text);
    // One pass does the replacements in their order: a CR LF pair first, then lone LFs and CRs.
    std::string result;
    result.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            result += returnSymbol;
        } else if (c == '\n') {
            result += returnSymbol;
        } else if (c == '\t') {
            result += ' ';
        } else {
            result += c;
        }
    }
    // Characters that reorder or hide text are shown as their codes.
    return unicode::showingInvisibleControls(result);
}

}  // namespace ruvel::CellText
