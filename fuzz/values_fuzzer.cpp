// Values on arbitrary text: numbers, dates and booleans parse the same from bytes as from text and
// never give NaN; and type inference over the lines of the input gives a kind that every
// non-blank, non-null line matches.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "ruvel/values.hpp"

using namespace ruvel;
using ruvel::fuzzing::FuzzInput;

namespace {

// Folds only the bytes A to Z, whatever the locale, so "YES" becomes "yes" and non-ASCII bytes
// pass through unchanged.
std::string lowercasedASCII(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

void checkValue(std::string_view text) {
    const auto bytes = fuzzing::bytesOf(text);
    const auto number = ValueParser::number(text);
    RUVEL_FUZZ_CHECK(number == ValueParser::number(bytes));
    // Only NaN is barred for a number, so an infinity passes; dates below must be finite.
    if (number) RUVEL_FUZZ_CHECK(!std::isnan(*number));
    for (const auto order : allCases<DateOrder>()) {
        const auto date = ValueParser::date(text, order);
        RUVEL_FUZZ_CHECK(date == ValueParser::date(bytes, order));
        if (date) RUVEL_FUZZ_CHECK(std::isfinite(*date));
    }
    // The whole text is compared, so accepting " true" with its space would fail; a text that
    // gives no boolean is not checked.
    if (const auto truth = ValueParser::boolean(text)) {
        const std::string lowered = lowercasedASCII(text);
        RUVEL_FUZZ_CHECK(*truth ? (lowered == "true" || lowered == "yes") : (lowered == "false" || lowered == "no"));
    }
    if (ValueParser::isNullToken(text)) RUVEL_FUZZ_CHECK(text.size() <= 4);
    // The result is dropped: the call just exercises the function on this text.
    ValueParser::firstComponentExceeds12(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkValue(input);

    // One text per line.
    std::vector<std::string_view> texts;
    // Yields one text more than there are newlines: "a\n" gives "a" and "", and empty input gives
    // one empty text.
    for (std::size_t from = 0;;) {
        const std::size_t end = input.find('\n', from);
        texts.push_back(input.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    for (const auto text : texts) checkValue(text);

    const ColumnKind kind = TypeInference::infer(texts);
    TypeInference::Accumulator accumulator;
    bool sawValue = false;
    for (const auto text : texts) {
        // Added before the skip, so the accumulator gets the same texts as infer, blanks included,
        // and the two results can be compared.
        accumulator.add(text);
        if (fuzzing::isBlankOrNull(text)) continue;
        sawValue = true;
        RUVEL_FUZZ_CHECK(TypeInference::matches(text, kind));
    }
    RUVEL_FUZZ_CHECK(accumulator.result() == kind);
    // Holds both ways: the type is empty exactly when no line carried a value.
    RUVEL_FUZZ_CHECK(sawValue == (kind.type != ColumnType::empty));
    return 0;
}
