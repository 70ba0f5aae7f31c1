// Strict parsers for the typed values of field texts.
//
// Each grammar is read over the UTF-8 bytes in one forward pass with an index into the bytes; the
// length checks come first because these run on every value of every column examined. Numbers
// are rebuilt as a canonical text ("-1234.5e3") in a stack buffer and converted by
// std::from_chars, which rounds correctly and never consults the process locale.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "ruvel/platform/unicode.hpp"
#include "ruvel/values.hpp"

namespace ruvel::ValueParser {
namespace {

constexpr std::size_t maxNumberLength = 64;
constexpr std::size_t minDateLength = 6;
constexpr std::size_t maxDateLength = 40;

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

bool isDateSeparator(std::uint8_t byte) { return byte == '-' || byte == '.' || byte == '/'; }

ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `bytes` without leading and trailing bytes for which `drop` holds.
template <class Drop>
ByteView trimmed(ByteView bytes, Drop drop) {
    std::size_t start = 0;
    std::size_t end = bytes.size();
    while (start < end && drop(bytes[start])) ++start;
    while (end > start && drop(bytes[end - 1])) --end;
    return bytes.subspan(start, end - start);
}

// The length of the currency symbol at `at`, or 0: "$", "¥", "£" or "€".
std::size_t currencyLength(ByteView s, std::size_t at, std::size_t end) {
    if (at >= end) return 0;
    if (s[at] == '$') return 1;
    if (at + 1 < end && s[at] == 0xC2 && (s[at + 1] == 0xA5 || s[at + 1] == 0xA3)) return 2;
    if (at + 2 < end && s[at] == 0xE2 && s[at + 1] == 0x82 && s[at + 2] == 0xAC) return 3;
    return 0;
}

// A run of ASCII digits starting at `at`, read up to `end`; returns where it stops.
std::size_t digitsEnd(ByteView s, std::size_t at, std::size_t end) {
    while (at < end && isDigit(s[at])) ++at;
    return at;
}

int valueOf(ByteView s, std::size_t from, std::size_t to) {
    int value = 0;
    for (std::size_t i = from; i < to; ++i) value = value * 10 + (s[i] - '0');
    return value;
}

bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return isLeapYear(year) ? 29 : 28;
        default:
            return 31;
    }
}

}  // namespace

std::optional<double> number(ByteView bytes) {
    const ByteView s = trimmed(bytes, [](std::uint8_t b) { return b == ' ' || b == '\t'; });
    if (s.empty() || s.size() > maxNumberLength) return std::nullopt;

    std::size_t i = 0;
    std::size_t end = s.size();
    bool negative = false;
    bool signOrParenthesis = false;
    if (s[0] == '(') {
        if (end < 2 || s[end - 1] != ')') return std::nullopt;
        i = 1;
        --end;
        if (i < end && (s[i] == '-' || s[i] == '+')) return std::nullopt;
        negative = true;
        signOrParenthesis = true;
    } else if (s[0] == '-') {
        negative = true;
        signOrParenthesis = true;
        i = 1;
    } else if (s[0] == '+') {
        i = 1;
    }
    i += currencyLength(s, i, end);
    if (!signOrParenthesis && i < end && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i < end && s[end - 1] == '%') --end;

    // The canonical text: sign, integer digits without commas, fraction, exponent. It is never
    // longer than the input plus a sign and a leading zero.
    char canonical[maxNumberLength + 4];
    std::size_t length = 0;
    if (negative) canonical[length++] = '-';

    // Integer part, with optional grouping: 1 to 3 digits, then groups of exactly 3.
    const std::size_t integerStart = i;
    std::size_t integerDigits = 0;
    std::size_t group = 0;
    bool grouped = false;
    bool nonZero = false;
    // The digits as one integer while they fit (at most 19), for the exact conversion below.
    std::uint64_t mantissa = 0;
    std::size_t mantissaDigits = 0;
    const auto take = [&](std::uint8_t digit) {
        nonZero = nonZero || digit != '0';
        canonical[length++] = static_cast<char>(digit);
        if (++mantissaDigits <= 19) mantissa = mantissa * 10 + (digit - '0');
    };
    while (i < end) {
        if (isDigit(s[i])) {
            take(s[i]);
            ++integerDigits;
            ++group;
            ++i;
        } else if (s[i] == ',') {
            if (group == 0 || (grouped ? group != 3 : group > 3)) return std::nullopt;
            if (i + 1 >= end || !isDigit(s[i + 1])) return std::nullopt;
            grouped = true;
            group = 0;
            ++i;
        } else {
            break;
        }
    }
    if (grouped && group != 3) return std::nullopt;
    if (integerDigits > 1 && s[integerStart] == '0') return std::nullopt;
    if (integerDigits == 0) canonical[length++] = '0';

    std::size_t fractionDigits = 0;
    if (i < end && s[i] == '.') {
        canonical[length++] = '.';
        ++i;
        while (i < end && isDigit(s[i])) {
            take(s[i]);
            ++fractionDigits;
            ++i;
        }
        if (fractionDigits == 0) --length;  // "5." is 5
    }
    if (integerDigits + fractionDigits == 0) return std::nullopt;

    std::int64_t exponent = 0;
    if (i < end && (s[i] == 'e' || s[i] == 'E')) {
        canonical[length++] = 'e';
        ++i;
        bool negativeExponent = false;
        if (i < end && (s[i] == '+' || s[i] == '-')) {
            negativeExponent = s[i] == '-';
            canonical[length++] = static_cast<char>(s[i++]);
        }
        const std::size_t exponentStart = i;
        while (i < end && isDigit(s[i])) {
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
            canonical[length++] = static_cast<char>(s[i++]);
        }
        if (i == exponentStart) return std::nullopt;
        if (negativeExponent) exponent = -exponent;
    }
    if (i != end) return std::nullopt;

    // Most values have few digits: an integer below 2^53 times or divided by an exact power of
    // ten up to 10^22 is correctly rounded by one multiplication or division.
    static constexpr double powersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::int64_t scale = exponent - static_cast<std::int64_t>(fractionDigits);
    if (mantissaDigits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double value = static_cast<double>(mantissa);
        value = scale < 0 ? value / powersOf10[-scale] : value * powersOf10[scale];
        return negative ? -value : value;
    }

    double value = 0;
    const auto [stop, error] = std::from_chars(canonical, canonical + length, value);
    if (stop != canonical + length) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Beyond the range of a double: infinity when too large, zero when too small, as strtod
        // gives. Only the exponent can put a number of at most 64 bytes out of range.
        const std::string_view text(canonical, length);
        const bool tiny = !nonZero || text.find("e-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> number(std::string_view text) { return number(bytesOf(text)); }

std::optional<double> decimalCommaNumber(ByteView bytes) {
    const ByteView s = trimmed(bytes, [](std::uint8_t b) { return b == ' ' || b == '\t'; });
    if (s.empty() || s.size() > maxNumberLength) return std::nullopt;
    std::size_t end = s.size();

    // A space (or a no-break space) before a trailing "%" or currency symbol, as French writes them.
    const auto dropSpaceBefore = [&] {
        if (end >= 1 && s[end - 1] == ' ') {
            --end;
        } else if (end >= 2 && s[end - 2] == 0xC2 && s[end - 1] == 0xA0) {
            end -= 2;
        } else if (end >= 3 && s[end - 3] == 0xE2 && s[end - 2] == 0x80 && s[end - 1] == 0xAF) {
            end -= 3;
        }
    };
    bool trailingCurrency = false;
    std::size_t symbol = 0;
    for (std::size_t length = 1; length <= 3 && symbol == 0; ++length) {
        if (end > length && currencyLength(s, end - length, end) == length) symbol = length;
    }
    if (symbol > 0) {
        end -= symbol;
        trailingCurrency = true;
        dropSpaceBefore();
    } else if (s[end - 1] == '%') {
        --end;
        dropSpaceBefore();
        if (end == 0) return std::nullopt;
        // Kept for `number`, which ignores it but refuses a lone one.
    }
    const bool percent = !trailingCurrency && end < s.size() && s[s.size() - 1] == '%';

    // The same text in the standard rule's form: the decimal comma becomes a full stop, and each
    // group separator a comma; `number` then checks the grouping, signs and digits.
    char standard[maxNumberLength + 1];
    std::size_t length = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t b = s[i];
        if (b == ',') {
            standard[length++] = '.';
        } else if (b == '.' || b == ' ') {
            standard[length++] = ',';
        } else if (b == 0xC2 && i + 1 < end && s[i + 1] == 0xA0) {
            standard[length++] = ',';
            i += 1;
        } else if (b == 0xE2 && i + 2 < end && s[i + 1] == 0x80 && s[i + 2] == 0xAF) {
            standard[length++] = ',';
            i += 2;
        } else {
            if (trailingCurrency && currencyLength(s, i, end) > 0) return std::nullopt;  // "€5 €"
            standard[length++] = static_cast<char>(b);
        }
    }
    if (percent) standard[length++] = '%';
    return number(ByteView{reinterpret_cast<const std::uint8_t*>(standard), length});
}

std::optional<double> decimalCommaNumber(std::string_view text) { return decimalCommaNumber(bytesOf(text)); }

std::optional<double> number(std::string_view text, NumberStyle style) {
    return style == NumberStyle::decimalComma ? decimalCommaNumber(text) : number(text);
}

std::optional<double> date(ByteView bytes, DateOrder order) {
    const ByteView s = trimmed(bytes, [](std::uint8_t b) { return b == ' '; });
    const std::size_t n = s.size();
    if (n < minDateLength || n > maxDateLength) return std::nullopt;

    // Date: A S B S C.
    const std::size_t aEnd = digitsEnd(s, 0, n);
    const std::size_t aDigits = aEnd;
    if (aDigits == 0 || aDigits == 3 || aDigits > 4) return std::nullopt;
    if (aEnd >= n || !isDateSeparator(s[aEnd])) return std::nullopt;
    const std::uint8_t separator = s[aEnd];
    const std::size_t bStart = aEnd + 1;
    const std::size_t bEnd = digitsEnd(s, bStart, n);
    const std::size_t bDigits = bEnd - bStart;
    if (bDigits == 0 || bDigits > 2) return std::nullopt;
    if (bEnd >= n || s[bEnd] != separator) return std::nullopt;
    const std::size_t cStart = bEnd + 1;
    const std::size_t cEnd = digitsEnd(s, cStart, n);
    const std::size_t cDigits = cEnd - cStart;

    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    const int a = valueOf(s, 0, aEnd);
    const int b = valueOf(s, bStart, bEnd);
    if (aDigits == 4) {
        if (cDigits == 0 || cDigits > 2) return std::nullopt;
        year = a;
        month = b;
        day = valueOf(s, cStart, cEnd);
    } else {
        if (cDigits != 2 && cDigits != 4) return std::nullopt;
        year = valueOf(s, cStart, cEnd);
        if (cDigits == 2) year += year <= 69 ? 2000 : 1900;
        month = order == DateOrder::monthFirst ? a : b;
        day = order == DateOrder::monthFirst ? b : a;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    const double dayStart = static_cast<double>(daysFromCivil(year, month, day)) * 86400.0;

    std::size_t i = cEnd;
    if (i == n) return dayStart;

    // Time: H:MM[:SS[.fff]] [AM|PM] [zone].
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
    while (i < n && s[i] == ' ') ++i;
    const std::size_t hourEnd = digitsEnd(s, i, n);
    if (hourEnd == i || hourEnd - i > 2) return std::nullopt;
    int hour = valueOf(s, i, hourEnd);
    i = hourEnd;
    if (i >= n || s[i] != ':') return std::nullopt;
    ++i;
    const std::size_t minuteEnd = digitsEnd(s, i, n);
    if (minuteEnd - i != 2) return std::nullopt;
    const int minute = valueOf(s, i, minuteEnd);
    if (minute > 59) return std::nullopt;
    i = minuteEnd;

    double seconds = 0;
    if (i < n && s[i] == ':') {
        ++i;
        const std::size_t secondEnd = digitsEnd(s, i, n);
        if (secondEnd - i != 2) return std::nullopt;
        const int second = valueOf(s, i, secondEnd);
        if (second > 60) return std::nullopt;  // 60 allows a leap second
        seconds = second;
        i = secondEnd;
        if (i < n && (s[i] == '.' || s[i] == ',')) {
            ++i;
            const std::size_t fractionEnd = digitsEnd(s, i, n);
            if (fractionEnd == i) return std::nullopt;
            double factor = 0.1;
            for (; i < fractionEnd; ++i, factor /= 10) seconds += (s[i] - '0') * factor;
        }
    }
    while (i < n && s[i] == ' ') ++i;

    if (i + 1 < n && (s[i] == 'A' || s[i] == 'a' || s[i] == 'P' || s[i] == 'p') &&
        (s[i + 1] == 'M' || s[i + 1] == 'm')) {
        if (hour < 1 || hour > 12) return std::nullopt;
        const bool pm = s[i] == 'P' || s[i] == 'p';
        if (hour == 12) hour = pm ? 12 : 0;
        else if (pm) hour += 12;
        i += 2;
        while (i < n && s[i] == ' ') ++i;
    }
    if (hour > 23) return std::nullopt;

    double offset = 0;
    if (i < n && s[i] == 'Z') {
        ++i;
    } else if (i < n && (s[i] == '+' || s[i] == '-')) {
        const double sign = s[i] == '+' ? 1 : -1;
        ++i;
        if (i + 2 > n || !isDigit(s[i]) || !isDigit(s[i + 1])) return std::nullopt;
        const int offsetHours = valueOf(s, i, i + 2);
        i += 2;
        if (i < n && s[i] == ':') ++i;
        int offsetMinutes = 0;
        if (i + 2 <= n && isDigit(s[i]) && isDigit(s[i + 1])) {
            offsetMinutes = valueOf(s, i, i + 2);
            i += 2;
        }
        // A single minute digit ("+05:3") is left unread and so rejected below: ignoring it
        // would silently give the wrong offset.
        offset = sign * (offsetHours * 3600.0 + offsetMinutes * 60.0);
    }
    if (i != n) return std::nullopt;

    return dayStart + (seconds + hour * 3600.0 + minute * 60.0 - offset);
}

std::optional<double> date(std::string_view text, DateOrder order) {
    return date(bytesOf(text), order);
}

std::optional<bool> firstComponentExceeds12(std::string_view text) {
    const ByteView s = bytesOf(text);
    int first = 0;
    int components = 0;
    std::size_t digits = 0;
    int value = 0;
    for (const std::uint8_t byte : s) {
        if (isDigit(byte)) {
            if (++digits == 5) return std::nullopt;
            value = value * 10 + (byte - '0');
        } else if (isDateSeparator(byte)) {
            if (digits == 0) return std::nullopt;
            if (components == 0) first = value;
            if (++components == 2) return first >= 32 ? std::nullopt : std::optional(first > 12);
            digits = 0;
            value = 0;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<bool> boolean(std::string_view text) {
    // Every character lower-cases to at least one byte and is at most four bytes long, so a text
    // of more than 20 bytes cannot become a five-letter word.
    if (text.size() < 2 || text.size() > 20) return std::nullopt;
    std::string_view word = text;
    std::string lower;
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    char buffer[5];
    if (ascii) {
        if (text.size() > 5) return std::nullopt;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        word = std::string_view(buffer, text.size());
    } else {
        lower = unicode::lowercased(text);
        word = lower;
    }
    if (word == "true" || word == "yes") return true;
    if (word == "false" || word == "no") return false;
    return std::nullopt;
}

bool isNullToken(std::string_view text) {
    if (text.empty()) return false;
    const auto isToken = [](std::string_view key) {
        for (const auto token : nullTokens) {
            if (token == key) return true;
        }
        return false;
    };
    // Between two ASCII characters there is always a character boundary, except inside CR LF:
    // five leading ASCII bytes without a CR start at least five characters.
    if (text.size() > 4) {
        bool fiveCharacters = true;
        for (std::size_t i = 0; i < 5; ++i) {
            fiveCharacters = fiveCharacters && static_cast<unsigned char>(text[i]) < 0x80 && text[i] != '\r';
        }
        if (fiveCharacters) return false;
    } else {
        bool ascii = true;
        for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            char lower[4];
            for (std::size_t i = 0; i < text.size(); ++i) {
                lower[i] = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] + 32) : text[i];
            }
            return isToken(std::string_view(lower, text.size()));
        }
    }
    if (unicode::firstCharacters(text, 4).size() < text.size()) return false;
    return isToken(unicode::normalizedNFC(unicode::lowercased(text)));
}

}  // namespace ruvel::ValueParser
