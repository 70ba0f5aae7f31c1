#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "ruvel/platform/unicode.hpp"

namespace {

using namespace ruvel::unicode;
using namespace std::string_literals;

TEST(Lowercased, MapsFullDefaultCaseIncludingLengthChanges) {
    struct Case {
        std::string text, expected;
    };
    // The ASCII rows stay in the byte loop, while one non-ASCII character sends the whole text to
    // ICU, as in the row that mixes U+0130 with ASCII letters. Sigma depends on its position: only
    // at the end of a word does it become U+03C2 rather than U+03C3.
    const std::vector<Case> cases{
        {"", ""},
        {"HeLLo, World 42", "hello, world 42"},
        {"\u0130", "i\u0307"},              // capital I with dot: 2 bytes become 3
        {"ISTANBUL", "istanbul"},           // root locale: no Turkish dotless i
        {"\u0130STANBUL", "i\u0307stanbul"},
        {"\u1E9E", "\u00DF"},               // capital sharp s: 3 bytes become 2
        {"\u212A", "k"},                    // Kelvin sign becomes ASCII
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
        {"CAF\u00C9", "caf\u00E9"},
        {"\u65E5\u672C", "\u65E5\u672C"},   // no case: unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(lowercased(c.text), c.expected) << c.text;
}

TEST(Uppercased, MapsFullDefaultCaseIncludingLengthChanges) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases{
        {"psv 42", "PSV 42"},
        {"stra\u00DFe", "STRASSE"},  // sharp s: 2 bytes become 2 letters
        {"istanbul", "ISTANBUL"},      // root locale: no Turkish dotted capital
        {"\u00E9t\u00E9", "\u00C9T\u00C9"},
        {"\u65E5\u672C", "\u65E5\u672C"},
    };
    for (const auto& c : cases) EXPECT_EQ(uppercased(c.text), c.expected) << c.text;
}

TEST(Trimming, SpacesAndTabsButNeverLineBreaks) {
    struct Case {
        std::string text, spaces, whitespaceAndNewlines;
    };
    // Each row gives both trimmings, so a row whose last two columns differ holds a character that
    // only the wider set drops, such as a line feed. In the ill-formed rows trimming stops at the
    // first byte sequence that does not decode, even with a space behind it.
    const std::vector<Case> cases{
        {"", "", ""},
        {" \t x y \t ", "x y", "x y"},
        {"\u00A0value\u3000", "value", "value"},
        {"\u2007\u202F\u205F\u1680x\u2000\u200A", "x", "x"},
        {"\nx\n", "\nx\n", "x"},
        {" x\r\n", "x\r\n", "x"},
        {"\u0085\u2028\u2029\x0B\x0C x", "\u0085\u2028\u2029\x0B\x0C x", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not a space
        {" \u00A0 \t", "", ""},
        {"a \u00A0 b", "a \u00A0 b", "a \u00A0 b"},
        {" \xA0x\xC2 ", "\xA0x\xC2", "\xA0x\xC2"},  // ill-formed bytes stay
        {"\xE3\x80 x", "\xE3\x80 x", "\xE3\x80 x"},   // truncated U+3000 is not a space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmingSpaces(c.text), c.spaces) << c.text;
        EXPECT_EQ(trimmingWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines) << c.text;
    }
}

TEST(Characters, CountsExtendedGraphemeClusters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // CR LF is one cluster but LF CR is two, so "a\r\nb\n\r" gives a, CR LF, b, LF and CR: five.
    const std::vector<Case> cases{
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"a\r\nb\n\r", 5},
        {"e\u0301", 1},
        {"ab\u0301\u0308c", 3},
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},                // two flags
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},              // one family emoji
        {"\u1100\u1161\u11A8", 1},                                      // one Hangul syllable
        {"n\u0303u\u0308l\u0301l\u0300", 4},
        {"n\u0303u\u0308l\u0301l\u0300x\u0302", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << c.text;

    EXPECT_EQ(firstCharacters("e\u0301abc", 1), "e\u0301");
    // The byte walk counts a and b, then stops before c because a non-ASCII byte follows it. ICU
    // starts at c and supplies the third cluster, c with its accent, so the result is 2 + 3 = 5
    // bytes.
    EXPECT_EQ(firstCharacters("abc\u0301d", 3), "abc\u0301");
    EXPECT_EQ(firstCharacters("ab\r\ncd", 3), "ab\r\n");
    EXPECT_EQ(firstCharacters("ab", 5), "ab");
    EXPECT_EQ(firstCharacters("ab", 0), "");
}

// Cluster boundaries of `text` by ICU alone, the definition the fast path must agree with.
std::vector<std::size_t> referenceBoundaries(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<std::int64_t>(text.size()), &status);
    iterator->setText(&ut, status);
    std::vector<std::size_t> boundaries;
    // The first call to next() gives the end of the first cluster, so offset 0 is not recorded.
    // The size of the list is therefore the cluster count, and an empty text gives an empty list.
    for (auto p = iterator->next(); p != icu::BreakIterator::DONE; p = iterator->next()) {
        boundaries.push_back(static_cast<std::size_t>(p));
    }
    utext_close(&ut);
    return boundaries;
}

TEST(Characters, AgreeWithPlainIcuOnGeneratedTexts) {
    // The pieces are chosen to interact when joined: CR with LF, marks and the joiner with what
    // precedes them, regional indicators in pairs, Hangul parts into syllables. No piece starts
    // with a continuation byte, so "\xC3" stays a truncated sequence whatever follows it.
    const std::vector<std::string> pieces{"a", "Z", " ", "\r", "\n", "\t", "\u0301", "\u0308",
                                          "\u00E9", "\u200D", "\U0001F469", "\U0001F1EB",
                                          "\u1100", "\u1161", "\u0915\u094D", "\xFF", "\xC3"};
    // The standard fixes the output of mt19937 for a given seed, so a failing round comes back on
    // the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        const auto boundaries = referenceBoundaries(text);
        ASSERT_EQ(characterCount(text), boundaries.size()) << text;
        // Runs one past the cluster count to cover asking for more than there is. For "a\r\n" the
        // boundaries are 1 and 3, so k = 0, 1, 2, 3 must take 0, 1, 3 and 3 bytes.
        for (std::size_t k = 0; k <= boundaries.size() + 1; ++k) {
            const std::size_t taken = std::min(k, boundaries.size());
            const std::size_t expected = taken == 0 ? 0 : boundaries[taken - 1];
            ASSERT_EQ(firstCharacters(text, k).size(), expected) << text << " k=" << k;
        }
    }
}

TEST(Normalization, CanonicallyEquivalentTextsGiveTheSameKey) {
    const std::vector<std::pair<std::string, std::string>> equivalent{
        {"e\u0301", "\u00E9"},
        {"A\u030A", "\u00C5"},
        {"\u212B", "\u00C5"},  // Angstrom sign
        {"Cafe\u0301 menu", "Caf\u00E9 menu"},
        {"plain ascii", "plain ascii"},
    };
    for (const auto& [a, b] : equivalent) {
        EXPECT_EQ(normalizedNFC(a), normalizedNFC(b)) << a;
        // The second text of each pair is already composed, so it must come back byte for byte;
        // equal keys alone would not show which form was chosen.
        EXPECT_EQ(normalizedNFC(b), b);
    }
    EXPECT_NE(normalizedNFC("\u00E9"), normalizedNFC("e"));
}

// Several threads that normalize at the same time, the first calls of the process among them
// (each test runs in a process of its own), each get the normalized text.
TEST(Normalization, ThreadsNormalizingAtOnceEachGetTheKey) {
    // One slot per thread, and the vector does not grow while they run, so the threads write
    // without a lock.
    std::vector<std::string> keys(4);
    {
        // jthread joins in its destructor, so closing this scope waits for every write before the
        // keys are read below.
        std::vector<std::jthread> threads;
        for (auto& key : keys) threads.emplace_back([&key] { key = normalizedNFC("Cafe\u0301"); });
    }
    for (const auto& key : keys) EXPECT_EQ(key, "Caf\u00E9");
}

TEST(Search, FindsQueriesUnderFullCaseFolding) {
    struct Case {
        std::string text, query;
        bool found;
    };
    // One non-ASCII side is enough to leave the byte comparison, which is how the Kelvin sign
    // matches a plain "k". Folding removes case but not accents, so "CAFE" is not found in "café".
    const std::vector<Case> cases{
        {"valid", "ID", true},
        {"CAF\u00C9 NOIR", "caf\u00E9", true},
        {"Stra\u00DFe", "STRASSE", true},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03C3", true},  // final and medial sigma fold alike
        {"\u212A", "k", true},
        {"abc", "abd", false},
        {"abc", "", false},
        {"", "", false},
        {"", "a", false},
        {"caf\u00E9", "CAFE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsIgnoringCase(c.text, c.query), c.found) << c.text << " / " << c.query;
    }
    EXPECT_EQ(caseFolded("Stra\u00DFe \u212A ABC"), "strasse k abc");
    EXPECT_EQ(caseFolded("\u0130"), "i\u0307");
}

// Sets and restores the three locale variables around each test.
class Grouping : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
            const char* value = std::getenv(name);
            // The value is copied because later changes to the environment may invalidate the
            // pointer from getenv. An unset variable is kept apart from an empty one, so that
            // TearDown can restore either.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Grouping, FollowsTheProcessLocaleWithCommasWhereThereIsNone) {
    EXPECT_EQ(formattedWithGrouping(1234567), "1,234,567");  // nothing set

    struct Case {
        const char *variable, *locale;
        std::int64_t value;
        std::string expected;
    };
    // The suffix is cut at the first '.' or '@', so "C.UTF-8" counts as C and "de_DE@euro" as
    // de_DE. Consecutive rows with different locales also make the cached formatter be replaced.
    // The last row has no positive counterpart in 64 signed bits, so its magnitude must be taken
    // as unsigned.
    const std::vector<Case> cases{
        {"LANG", "en_US.UTF-8", 1234567, "1,234,567"},
        {"LANG", "de_DE.UTF-8", 1234567, "1.234.567"},
        {"LANG", "de_DE@euro", -12345, "-12.345"},
        {"LANG", "C", 1234567, "1,234,567"},
        {"LANG", "C.UTF-8", 999, "999"},
        {"LANG", "POSIX", -1000, "-1,000"},
        {"LANG", "en_US", 0, "0"},
        {"LC_NUMERIC", "de_DE", 1000, "1.000"},
        {"LC_ALL", "en_US", 1000, "1,000"},
        {"LANG", "C", std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        setenv(c.variable, c.locale, 1);
        EXPECT_EQ(formattedWithGrouping(c.value), c.expected) << c.variable << "=" << c.locale;
        // Cleared after each row, or a leftover LC_NUMERIC or LC_ALL would override a later row's
        // LANG.
        unsetenv(c.variable);
    }
}

TEST_F(Grouping, TakesLcAllBeforeLcNumericBeforeLang) {
    // Neighbouring levels get locales with different separators, so the output shows which
    // variable was read. With LC_ALL emptied at the end, the comma comes from LC_NUMERIC again.
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_NUMERIC", "en_US.UTF-8", 1);
    EXPECT_EQ(formattedWithGrouping(1234), "1,234");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(formattedWithGrouping(1234), "1.234");
    setenv("LC_ALL", "", 1);  // empty counts as unset
    EXPECT_EQ(formattedWithGrouping(1234), "1,234");
}

TEST(DisplayWidth, CountsWideCharactersTwiceAndMarksNotAtAll) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    // Widths add up per code point, not per cluster: the jamo row is 2 + 0 + 0, and the tab and
    // line feed add nothing.
    const std::vector<Case> cases{
        {"", 0},
        {"abc", 3},
        {"a\tb\n", 2},
        {"\u65E5\u672C\u8A9E", 6},
        {"\uD55C\uAD6D", 4},
        {"\u1100\u1161\u11A8", 2},  // conjoining jamo: one wide syllable
        {"\uFF21\uFF22", 4},        // full-width Latin
        {"e\u0301", 1},
        {"n\u0303\u20DD", 1},       // nonspacing and enclosing marks
        {"a\u200Bb\u200D", 2},
        {"\U0001F600", 2},
        {"caf\u00E9", 4},
        {"\xFF", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// Characters that reorder or hide text are shown as their codes; joiners doing their job (between
// letters of a joining script, inside an emoji sequence) and everything else stay as they are.
TEST(InvisibleControls, BidiAndZeroWidthCharactersAreShownAsTheirCodes) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\u202Etxt.exe", "<U+202E>txt.exe"},
        {"a\u202Ab\u202Bc\u202Cd\u202De", "a<U+202A>b<U+202B>c<U+202C>d<U+202D>e"},
        {"\u2066x\u2067y\u2068z\u2069", "<U+2066>x<U+2067>y<U+2068>z<U+2069>"},
        {"pass\u200Bword\u200E\u200F\u2060", "pass<U+200B>word<U+200E><U+200F><U+2060>"},
        {"in\uFEFFside", "in<U+FEFF>side"},
        {"\uFEFF", "<U+FEFF>"},
        {"a\u200Db", "a<U+200D>b"},              // a joiner beside ASCII joins nothing
        {"\u200C", "<U+200C>"},
        {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},  // an emoji sequence
        {"\u0645\u200C\u0645", "\u0645\u200C\u0645"},                   // a joining script
        {"\u2028\u2010\u00E9\uFFFD\u20AC", "\u2028\u2010\u00E9\uFFFD\u20AC"},  // neighbours of the ranges
        {"\xE2\x80", "\xE2\x80"},                // cut short: left for the callers' own checks
    };
    for (const auto& c : cases) EXPECT_EQ(showingInvisibleControls(c.text), c.shown) << c.text;
}

TEST(Robustness, ArbitraryBytesNeverBreakAnyFunction) {
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 16, '\0');
        for (auto& byte : text) byte = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : random());
        const auto spaces = trimmingSpaces(text);
        const auto lines = trimmingWhitespaceAndNewlines(text);
        ASSERT_NE(text.find(spaces), std::string::npos);
        ASSERT_LE(lines.size(), spaces.size());
        ASSERT_LE(characterCount(text), text.size());
        ASSERT_EQ(firstCharacters(text, characterCount(text)), text);
        ASSERT_LE(displayWidth(text), 2 * text.size());
        (void)lowercased(text);
        (void)uppercased(text);
        (void)normalizedNFC(text);
        (void)caseFolded(text);
        ASSERT_TRUE(text.empty() || containsIgnoringCase(text, text));
        ASSERT_GE(showingInvisibleControls(text).size(), text.size());
    }
}

}  // namespace
