// Integers with the digit grouping of the process locale, through ICU's number formatting.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "ruvel/platform/unicode.hpp"

namespace ruvel::unicode {
namespace {

// The locale name as the C library would choose it for numbers, without its encoding
// (".UTF-8") or modifier ("@euro").
std::string numericLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            const std::string_view name(value);
            return std::string(name.substr(0, name.find_first_of(".@")));
        }
    }
    return {};
}

std::string commaGrouped(std::int64_t value) {
    // The magnitude as unsigned so that the most negative value has one too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    if (value < 0) out += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The formatter for the last locale asked for; making one loads locale data, so it is kept.
struct CachedFormatter {
    std::mutex lock;
    std::string name;
    std::optional<icu::number::LocalizedNumberFormatter> formatter;
};

}  // namespace

std::string formattedWithGrouping(std::int64_t value) {
    const std::string name = numericLocaleName();
    if (name.empty() || name == "C" || name == "POSIX") return commaGrouped(value);

    static CachedFormatter cache;
    std::lock_guard guard(cache.lock);
    if (!cache.formatter || cache.name != name) {
        const icu::Locale locale(name.c_str());
        if (locale.isBogus()) return commaGrouped(value);
        cache.formatter = icu::number::NumberFormatter::withLocale(locale);
        cache.name = name;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString formatted = cache.formatter->formatInt(value, status).toString(status);
    if (U_FAILURE(status) || formatted.isEmpty()) return commaGrouped(value);
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

}  // namespace ruvel::unicode
