#include "test_bytes.hpp"
#include "ruvel/text_encoding.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "kernels/kernel_registry.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView view(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }
ByteView view(std::string_view text) { return test::bytesOf(text); }

std::string hex(ByteView bytes) {
    std::string out;
    // Two hex digits, a space and the terminating NUL fill the four chars exactly; a longer format
    // would be cut off by snprintf.
    char digits[4];
    for (auto b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        out += digits;
    }
    return out;
}

// The text ICU's converter `name` makes of `bytes`, as UTF-8 (ill-formed parts become U+FFFD).
std::string icuDecode(const char* name, ByteView bytes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    // The function returns a string, so a fatal ASSERT cannot be used here. If opening fails,
    // status keeps the error, and the ICU calls below return without converting because they check
    // it on entry.
    EXPECT_TRUE(U_SUCCESS(status)) << name;
    // ucnv_toUChars writes at most the capacity it is given, so the buffer is sized generously
    // from the byte count. The two extra units leave room for the terminator even when bytes is
    // empty.
    std::u16string units(bytes.size() * 2 + 2, u'\0');
    const int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                                         reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    // One UTF-16 unit needs at most three UTF-8 bytes, since a surrogate pair takes four bytes for
    // two units. The extra byte is for the terminator.
    std::string utf8(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t utf8Length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, units.data(), length, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << name;
    // Cuts the oversized buffer to the length ICU reported; without this the trailing NULs would
    // make each comparison fail.
    utf8.resize(static_cast<std::size_t>(utf8Length));
    return utf8;
}

TEST(CSVEncodingTest, CasesHaveTheirRawValuesNamesAndKinds) {
    struct Row {
        CSVEncoding encoding;
        std::string_view raw, name;
        bool utf16;
    };
    const Row rows[] = {
        {CSVEncoding::utf8, "utf8", "UTF-8", false},
        {CSVEncoding::utf16LittleEndian, "utf16LittleEndian", "UTF-16 (Little Endian)", true},
        {CSVEncoding::utf16BigEndian, "utf16BigEndian", "UTF-16 (Big Endian)", true},
        {CSVEncoding::windows1252, "windows1252", "Western (Windows 1252)", false},
        {CSVEncoding::isoLatin1, "isoLatin1", "Western (ISO Latin 1)", false},
        {CSVEncoding::macRoman, "macRoman", "Western (Mac OS Roman)", false},
    };
    const auto cases = allCases<CSVEncoding>();
    // Fatal on purpose: the loop indexes rows by the position in cases, so a new encoding without
    // a row here would read past the array.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(cases[i], row.encoding);
        EXPECT_EQ(rawValue(row.encoding), row.raw);
        EXPECT_EQ(displayName(row.encoding), row.name);
        EXPECT_EQ(isUTF16(row.encoding), row.utf16);
        EXPECT_EQ(encodedText(row.encoding), row.raw);
        // The stored text must survive a round trip, because it is the raw value that gets encoded
        // and read back, not the display name.
        EXPECT_EQ(decodedEncoding(encodedText(row.encoding)), row.encoding);
    }
    // Reading back is an exact match: a change of case, a hyphen, a trailing space or an empty
    // string gives no encoding at all instead of a near guess.
    for (std::string_view other : {"", "UTF8", "utf-8", "utf8 ", "Windows1252", "macroman"}) {
        EXPECT_EQ(decodedEncoding(other), std::nullopt) << other;
    }
    // Order counts as well as content here, and the UTF encodings must stay out of the list.
    const auto fallbacks = fallbackChoices();
    EXPECT_EQ(std::vector(fallbacks.begin(), fallbacks.end()),
              (std::vector{CSVEncoding::windows1252, CSVEncoding::isoLatin1, CSVEncoding::macRoman}));
}

// Every byte of each single-byte encoding against ICU's converter for it.
TEST(DecodeTest, SingleByteEncodingsMatchICUForAllBytes) {
    const std::pair<CSVEncoding, const char*> encodings[] = {
        {CSVEncoding::windows1252, "windows-1252"}, {CSVEncoding::isoLatin1, "ISO-8859-1"}, {CSVEncoding::macRoman, "macintosh"}};
    for (const auto& [encoding, icuName] : encodings) {
        for (int byte = 0; byte < 256; ++byte) {
            // The braces build a one-element vector holding this byte; parentheses would build a
            // vector of that many zeros.
            const Bytes one{static_cast<std::uint8_t>(byte)};
            EXPECT_EQ(decode(encoding, view(one)), icuDecode(icuName, view(one)))
                << displayName(encoding) << " byte " << byte;
        }
    }
    // The bytes whose mapping is easiest to get wrong, spelled out.
    EXPECT_EQ(decode(CSVEncoding::windows1252, view(Bytes{0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x9F})),
              "\u20AC\u0081\u008D\u008F\u0090\u009D\u0178");
    // Latin-1 maps each byte to the code point of the same number, so 0x80 becomes the control
    // character U+0080, while Windows 1252 turns the same byte into the euro sign.
    EXPECT_EQ(decode(CSVEncoding::isoLatin1, view(Bytes{0x80, 0xFF})), "\u0080\u00FF");
    // Mac Roman places the euro sign at 0xDB, and 0xF0 goes to the private-use character U+F8FF,
    // which takes three bytes in UTF-8.
    EXPECT_EQ(decode(CSVEncoding::macRoman, view(Bytes{0x80, 0xDB, 0xF0, 0xC6, 0xBD, 0xFF})), "\u00C4\u20AC\uF8FF\u2206\u03A9\u02C7");
}

TEST(DecodeTest, LongerFieldsDecodeByteByByte) {
    std::mt19937 random(11);
    for (CSVEncoding encoding : fallbackChoices()) {
        for (int round = 0; round < 200; ++round) {
            Bytes bytes(random() % 40);
            // Two bytes in three are forced to ASCII and the rest can be anything, so about one in
            // six is above 0x7F. That mixes ASCII stretches with bytes that grow to two or three
            // in UTF-8.
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : random() % 128);
            std::string expected;
            // Joining one-byte results is a valid reference because these encodings carry no state
            // from one byte to the next, and the one-byte results are themselves compared with ICU
            // in the test above.
            for (auto b : bytes) expected += decode(encoding, ByteView(&b, 1));
            ASSERT_EQ(decode(encoding, view(bytes)), expected) << hex(view(bytes));
        }
        EXPECT_EQ(decode(encoding, view(std::string_view("plain, ascii\ttext"))), "plain, ascii\ttext");
        EXPECT_EQ(decode(encoding, ByteView{}), "");
    }
}

TEST(DecodeTest, UTF16FieldsRepairOddBytesAndLoneSurrogates) {
    // The bytes 41 00 form A; the leftover 42 has no partner and becomes one U+FFFD instead of
    // being dropped.
    EXPECT_EQ(decode(CSVEncoding::utf16LittleEndian, view(Bytes{0x41, 0x00, 0x42})), "A\uFFFD");
    // In little-endian order 00 D8 is the high surrogate D800. The unit after it is not a low
    // surrogate, so D800 alone is replaced and the A is kept.
    EXPECT_EQ(decode(CSVEncoding::utf16LittleEndian, view(Bytes{0x00, 0xD8, 0x41, 0x00})), "\uFFFDA");
    // D83D and DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as one four-byte
    // character and not as two replacements.
    EXPECT_EQ(decode(CSVEncoding::utf16BigEndian, view(Bytes{0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00})), "\u00E9\U0001F600");
    EXPECT_EQ(decode(CSVEncoding::utf16BigEndian, ByteView{}), "");
}

// Unicode's own example of maximal subparts, and the classic ill-formed forms.
TEST(DecodeTest, UTF8RepairReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        Bytes input;
        std::string expected;
    };
    const std::string r = "\uFFFD";
    // In the first case F1 80 80, E1 80 and C2 are each a valid start that breaks off, so each
    // gives one mark, while the stray bytes 80 and BF give one apiece. When the second byte is out
    // of range for its lead, as in E0 80 AF, nothing joins up and all three bytes are replaced
    // separately. F0 9F 98 is a good prefix cut by the end, so it gives a single mark.
    const Case cases[] = {
        {{0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}, "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {{0xC0, 0xAF}, r + r},
        {{0xE0, 0x80, 0xAF}, r + r + r},
        {{0xED, 0xA0, 0x80}, r + r + r},
        {{0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
        {{0xF0, 0x9F, 0x98}, r},
        {{0xF0, 0x9F, 0x98, 0x80}, "\U0001F600"},
        {{0xE2, 0x82, 0xAC, 0xFF, 0x41}, "\u20AC" + r + "A"},
        {{0xC3}, r},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(CSVEncoding::utf8, view(c.input)), c.expected) << hex(view(c.input));
}

// Random byte strings built to stress both paths: ASCII runs long enough for the word-at-a-time
// loops, well-formed characters, and stray bytes.
Bytes generatedUTF8(std::mt19937& random) {
    // Several pieces sit on range edges: ED 9F BF is U+D7FF, just below the surrogates, F4 8F BF
    // BF is U+10FFFF, and E0 A0 80 is U+0800, the first three-byte character. EF BF BD is U+FFFD
    // itself, which must pass through unchanged when it is already in the input.
    static const Bytes pieces[] = {{0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0xED, 0x9F, 0xBF},
                                   {0xEF, 0xBF, 0xBD}, {0xF4, 0x8F, 0xBF, 0xBF}, {0xE0, 0xA0, 0x80}};
    Bytes bytes;
    const int parts = static_cast<int>(random() % 12);
    for (int p = 0; p < parts; ++p) {
        switch (random() % 4) {
            case 0: bytes.insert(bytes.end(), random() % 40, static_cast<std::uint8_t>('a' + random() % 26)); break;
            case 1: {
                const Bytes& piece = pieces[random() % std::size(pieces)];
                bytes.insert(bytes.end(), piece.begin(), piece.end());
                break;
            }
            case 2: bytes.push_back(static_cast<std::uint8_t>(random())); break;
            default: {
                const Bytes& piece = pieces[random() % std::size(pieces)];
                // Appends a proper prefix of a character, from one byte up to all but the last: a
                // three-byte piece gives 1 + (0 or 1) bytes. Whatever part comes next then usually
                // breaks the sequence, and at the end of the input it stays cut.
                bytes.insert(bytes.end(), piece.begin(), piece.begin() + 1 + random() % (piece.size() - 1));
            }
        }
    }
    return bytes;
}

TEST(DecodeTest, UTF8RepairAgreesWithICUAndThePlainPath) {
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        const Bytes bytes = generatedUTF8(random);
        const std::string decoded = decode(CSVEncoding::utf8, view(bytes));
        ASSERT_EQ(decoded, icuDecode("UTF-8", view(bytes))) << hex(view(bytes));
        for (const auto& implementation : kernels::utf8Implementations()) {
            // A kernel may use instructions this processor lacks, and calling it would crash the
            // test run, so it is skipped here.
            if (!implementation.runsOn(kernels::cpu())) continue;
            // The kernel appends to the string it is given, so each one needs a fresh, empty
            // string.
            std::string repaired;
            implementation.appendRepaired(bytes.data(), bytes.size(), repaired);
            ASSERT_EQ(repaired, decoded) << implementation.name << " " << hex(view(bytes));
        }
    }
}

TEST(UTF8ValidityTest, WellFormedSequencesTable) {
    struct Case {
        Bytes bytes;
        bool whole;      // valid with truncated false
        bool truncated;  // valid with truncated true
    };
    // With truncated set, the bytes may be the front part of a longer input, so an unfinished last
    // character is accepted if it could still be completed. 41 E2 82 passes that way, but 41 E0 80
    // does not, because E0 must be followed by A0 to BF and no later byte can mend it.
    const Case cases[] = {
        {{}, true, true},
        {{0x41, 0x7F}, true, true},
        {{0xC2, 0x80}, true, true},
        {{0xDF, 0xBF}, true, true},
        {{0xC0, 0x80}, false, false},              // overlong
        {{0xC1, 0xBF}, false, false},
        {{0x80}, false, false},                    // lone continuation
        {{0xE0, 0xA0, 0x80}, true, true},
        {{0xE0, 0x9F, 0x80}, false, false},        // overlong
        {{0xED, 0x9F, 0xBF}, true, true},
        {{0xED, 0xA0, 0x80}, false, false},        // surrogate
        {{0xEE, 0x80, 0x80}, true, true},
        {{0xF0, 0x90, 0x80, 0x80}, true, true},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false, false},  // overlong
        {{0xF4, 0x8F, 0xBF, 0xBF}, true, true},
        {{0xF4, 0x90, 0x80, 0x80}, false, false},  // beyond U+10FFFF
        {{0xF5, 0x80, 0x80, 0x80}, false, false},
        {{0xFF}, false, false},
        {{0x41, 0xE2, 0x82}, false, true},         // cut at the end
        {{0x41, 0xF0}, false, true},               // a lone lead at the end
        {{0x41, 0xE0, 0x80}, false, false},        // cut, but the second byte is already out of range
        {{0x41, 0xF0, 0x9F, 0x41}, false, false},  // cut in the middle, not at the end
        {{0xC2, 0x41}, false, false},
    };
    for (const auto& c : cases) {
        for (bool truncated : {false, true}) {
            const bool expected = truncated ? c.truncated : c.whole;
            EXPECT_EQ(EncodingDetector::isValidUTF8(view(c.bytes), truncated), expected)
                << hex(view(c.bytes)) << " truncated " << truncated;
            EXPECT_EQ(detail::isValidUTF8Plain(c.bytes.data(), c.bytes.size(), truncated), expected)
                << hex(view(c.bytes)) << " truncated " << truncated;
        }
    }
}

TEST(UTF8ValidityTest, EveryImplementationAgreesWithThePlainOne) {
    std::mt19937 random(3);
    for (int round = 0; round < 5000; ++round) {
        const Bytes bytes = generatedUTF8(random);
        for (bool truncated : {false, true}) {
            // Agreement is needed for both values of truncated, since the random inputs often end
            // in the middle of a character and the two answers then differ.
            const bool plain = detail::isValidUTF8Plain(bytes.data(), bytes.size(), truncated);
            for (const auto& implementation : kernels::utf8Implementations()) {
                if (!implementation.runsOn(kernels::cpu())) continue;
                ASSERT_EQ(implementation.isValid(bytes.data(), bytes.size(), truncated), plain)
                    << implementation.name << " " << hex(view(bytes)) << " truncated " << truncated;
            }
        }
    }
}

TEST(EncodingDetectionTest, RulesInOrder) {
    struct Case {
        Bytes bytes;
        EncodingDetection expected;
    };
    // No rule detects Mac Roman by itself, so seeing it in a result proves that the choice fell
    // through to the fallback.
    const auto fallback = CSVEncoding::macRoman;
    // The number in each result is the length of the mark to skip. The order of the rules shows in
    // 41 00 42 00 43 00 44 00: zero bytes are valid UTF-8, so the zero-byte rule has to come
    // before the validity check. With one byte fewer, the same text is taken as UTF-8.
    const Case cases[] = {
        {{}, {CSVEncoding::utf8, 0}},
        {{0xEF, 0xBB, 0xBF}, {CSVEncoding::utf8, 3}},
        {{0xEF, 0xBB, 0xBF, 0xFF}, {CSVEncoding::utf8, 3}},  // the mark decides, whatever follows
        {{0xEF, 0xBB}, {fallback, 0}},
        {{0xFE, 0xFF, 0x00, 0x41}, {CSVEncoding::utf16BigEndian, 2}},
        {{0xFF, 0xFE}, {CSVEncoding::utf16LittleEndian, 2}},
        {{0xFF, 0xFE, 0x00, 0x00}, {CSVEncoding::utf16LittleEndian, 2}},
        {{0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44, 0x00}, {CSVEncoding::utf16LittleEndian, 0}},
        {{0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44}, {CSVEncoding::utf8, 0}},  // too short for the zero-byte rule
        {{0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44}, {CSVEncoding::utf16BigEndian, 0}},
        {{0xFF}, {fallback, 0}},
        {{0x61, 0xE9, 0x62}, {fallback, 0}},  // Latin-1 é
        {{0x61, 0xC3, 0xA9, 0x62}, {CSVEncoding::utf8, 0}},
        {{0xC0, 0x80}, {fallback, 0}},
        {{0xED, 0xA0, 0x80}, {fallback, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodingDetector::detect(view(c.bytes), fallback), c.expected) << hex(view(c.bytes));
}

TEST(EncodingDetectionTest, OnlyTheSampleIsExamined) {
    const auto sample = static_cast<std::size_t>(EncodingDetector::sampleLength);
    const auto fallback = CSVEncoding::windows1252;

    // A character starting at the sample's last byte is cut by the sample, not by the file.
    Bytes longer(sample + 10, 'a');
    longer[sample - 1] = 0xE2;
    longer[sample] = 0x82;
    longer[sample + 1] = 0xAC;
    EXPECT_EQ(EncodingDetector::detect(view(longer), fallback), (EncodingDetection{CSVEncoding::utf8, 0}));

    // Here the input ends together with the sample, so the lone lead byte E2 really is incomplete.
    // The tolerance for cut characters must not apply, and the result is the fallback.
    Bytes exact(sample, 'a');
    exact[sample - 1] = 0xE2;
    EXPECT_EQ(EncodingDetector::detect(view(exact), fallback), (EncodingDetection{fallback, 0}));

    // Invalid bytes and zero bytes after the sample change nothing.
    Bytes tail(sample + 1000, 'a');
    std::fill(tail.begin() + static_cast<std::ptrdiff_t>(sample), tail.end(), 0x00);
    // If this byte were examined, the text would no longer be valid UTF-8 and the fallback would
    // be returned.
    tail[sample + 1] = 0xFF;
    EXPECT_EQ(EncodingDetector::detect(view(tail), fallback), (EncodingDetection{CSVEncoding::utf8, 0}));
}

// The zero-byte rule at its thresholds: 60 % of one side zero, under 5 % of the other side zero.
TEST(EncodingDetectionTest, UTF16WithoutMarkThresholds) {
    // 20 pairs: `highZeros` of them are (x, 00), `lowZeros` are (00, x), the rest (x, x).
    const auto make = [](int highZeros, int lowZeros, bool swap) {
        Bytes bytes;
        for (int k = 0; k < 20; ++k) {
            std::uint8_t first = 0x41, second = 0x42;
            if (k < highZeros) second = 0x00;
            else if (k < highZeros + lowZeros) first = 0x00;
            // Swapping the two bytes of each pair turns the little-endian pattern into its
            // big-endian mirror, so one table covers both orders.
            if (swap) std::swap(first, second);
            bytes.push_back(first);
            bytes.push_back(second);
        }
        return bytes;
    };
    struct Case {
        int highZeros, lowZeros;
        bool detected;
    };
    // Of 20 pairs, 12 make exactly 60 % and pass, while 11 make 55 % and fail. A single zero on
    // the other side is already 5 %, which is not under the limit, so 12/1 and even 19/1 are
    // refused.
    const Case cases[] = {{12, 0, true}, {11, 0, false}, {20, 0, true}, {19, 1, false}, {12, 1, false}, {0, 0, false}};
    for (const auto& c : cases) {
        const auto little = EncodingDetector::utf16WithoutBOM(view(make(c.highZeros, c.lowZeros, false)));
        const auto big = EncodingDetector::utf16WithoutBOM(view(make(c.highZeros, c.lowZeros, true)));
        EXPECT_EQ(little, c.detected ? std::optional(CSVEncoding::utf16LittleEndian) : std::nullopt) << c.highZeros << "/" << c.lowZeros;
        EXPECT_EQ(big, c.detected ? std::optional(CSVEncoding::utf16BigEndian) : std::nullopt) << c.highZeros << "/" << c.lowZeros;
    }
    // An odd last byte is ignored, whatever it is; all zeros is neither order.
    Bytes odd = make(20, 0, false);
    odd.push_back(0x00);
    EXPECT_EQ(EncodingDetector::utf16WithoutBOM(view(odd)), CSVEncoding::utf16LittleEndian);
    // Each side passes the 60 % test, but each also breaks the 5 % limit for the other.
    EXPECT_EQ(EncodingDetector::utf16WithoutBOM(view(Bytes(64, 0x00))), std::nullopt);
}

// The word-at-a-time zero counting against a per-pair count, over random lengths and contents.
TEST(EncodingDetectionTest, UTF16RuleMatchesAPerPairCount) {
    std::mt19937 random(9);
    for (int round = 0; round < 2000; ++round) {
        // Starts at eight bytes because shorter inputs are outside the zero-byte rule, which the
        // per-pair count below does not model.
        Bytes bytes(8 + random() % 200);
        const unsigned zeroEvery = 1 + random() % 4;
        const bool zeroFirst = random() % 2;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool first = i % 2 == 0;
            // The conditional applies to the whole "or" expression. On the favoured side a byte is
            // zero with a chance of about 0, 1/2, 2/3 or 3/4 for zeroEvery 1 to 4, which puts
            // inputs on both sides of the 60 % limit. Any byte is also zero about once in 50,
            // which sometimes breaks the 5 % limit.
            bytes[i] = (first == zeroFirst && random() % zeroEvery != 0) || random() % 50 == 0 ? 0 : 1 + random() % 255;
        }
        const auto pairs = static_cast<std::int64_t>(bytes.size() / 2);
        std::int64_t even = 0, odd = 0;
        for (std::int64_t k = 0; k < pairs; ++k) {
            even += bytes[2 * k] == 0;
            odd += bytes[2 * k + 1] == 0;
        }
        std::optional<CSVEncoding> expected;
        // Whole-number forms of the two limits, free of rounding: 10 * odd >= 6 * pairs means at
        // least 60 %, and 20 * even < pairs means under 5 %. With 100 pairs, 60 odd zeros and 4
        // even zeros pass, since 600 >= 600 and 80 < 100.
        if (10 * odd >= 6 * pairs && 20 * even < pairs) expected = CSVEncoding::utf16LittleEndian;
        else if (10 * even >= 6 * pairs && 20 * odd < pairs) expected = CSVEncoding::utf16BigEndian;
        ASSERT_EQ(EncodingDetector::utf16WithoutBOM(view(bytes)), expected) << hex(view(bytes));
    }
    // Longer than the word counters hold before they are summed: 300,000 pairs, 62 % with a zero
    // second byte, 4 % with a zero first byte.
    Bytes large;
    for (int k = 0; k < 300000; ++k) {
        // Repeats a pattern of 100 pairs: slots 0 to 3 have a zero first byte, slots 4 to 65 a
        // zero second byte, and the rest have none.
        const int slot = k % 100;
        large.push_back(slot < 4 ? 0x00 : 0x41);
        large.push_back(slot >= 4 && slot < 66 ? 0x00 : 0x42);
    }
    EXPECT_EQ(EncodingDetector::utf16WithoutBOM(view(large)), CSVEncoding::utf16LittleEndian);
    for (int k = 0; k < 300000; k += 100) large[2 * k + 2 * 66 + 1] = 0x00;  // 63 %: still, no overflow
    EXPECT_EQ(EncodingDetector::utf16WithoutBOM(view(large)), CSVEncoding::utf16LittleEndian);
    // One more zero per hundred pairs brings the first bytes to 15,000 zeros, and 20 * 15,000
    // equals the 300,000 pairs, so the strict comparison fails.
    for (int k = 0; k < 300000; k += 100) large[2 * k + 2 * 80] = 0x00;  // 5 % zero first bytes: refused
    EXPECT_EQ(EncodingDetector::utf16WithoutBOM(view(large)), std::nullopt);
}

TEST(EncodingDetectionTest, MarkLengthForAForcedEncoding) {
    const Bytes utf8Mark{0xEF, 0xBB, 0xBF, 0x41}, little{0xFF, 0xFE, 0x41, 0x00}, big{0xFE, 0xFF, 0x00, 0x41};
    EXPECT_EQ(EncodingDetector::bomLength(CSVEncoding::utf8, view(utf8Mark)), 3);
    // Two of the three mark bytes do not count as a mark, so nothing may be skipped.
    EXPECT_EQ(EncodingDetector::bomLength(CSVEncoding::utf8, view(Bytes{0xEF, 0xBB})), 0);
    EXPECT_EQ(EncodingDetector::bomLength(CSVEncoding::utf16LittleEndian, view(little)), 2);
    // The mark of the other byte order is not skipped when the encoding is forced.
    EXPECT_EQ(EncodingDetector::bomLength(CSVEncoding::utf16BigEndian, view(little)), 0);
    EXPECT_EQ(EncodingDetector::bomLength(CSVEncoding::utf16BigEndian, view(big)), 2);
    EXPECT_EQ(EncodingDetector::bomLength(CSVEncoding::utf16LittleEndian, ByteView{}), 0);
    // Single-byte encodings have no mark, so the same bytes are ordinary text there and must be
    // kept.
    for (CSVEncoding single : fallbackChoices()) {
        EXPECT_EQ(EncodingDetector::bomLength(single, view(utf8Mark)), 0);
        EXPECT_EQ(EncodingDetector::bomLength(single, view(little)), 0);
    }
}

// `text` (UTF-8) in a single-byte encoding, through the library's own decoding of each byte.
Bytes singleByte(std::string_view text, CSVEncoding encoding) {
    std::vector<std::pair<std::string, std::uint8_t>> table;
    for (int b = 0x80; b < 0x100; ++b) {
        const std::uint8_t byte = static_cast<std::uint8_t>(b);
        table.emplace_back(decode(encoding, ByteView(&byte, 1)), byte);
    }
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            out.push_back(static_cast<std::uint8_t>(text[i++]));
            continue;
        }
        bool found = false;
        for (const auto& [character, byte] : table) {
            if (text.compare(i, character.size(), character) == 0) {
                out.push_back(byte);
                i += character.size();
                found = true;
                break;
            }
        }
        if (!found) ADD_FAILURE() << "not in " << rawValue(encoding) << ": " << text.substr(i, 4);
        if (!found) ++i;
    }
    return out;
}

// `text` (UTF-8) as UTF-16 without a mark.
Bytes utf16Bytes(std::string_view text, bool bigEndian) {
    std::u16string units(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    Bytes out;
    for (int32_t i = 0; i < length; ++i) {
        const auto u = static_cast<std::uint16_t>(units[static_cast<std::size_t>(i)]);
        const auto high = static_cast<std::uint8_t>(u >> 8), low = static_cast<std::uint8_t>(u & 0xFF);
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    }
    return out;
}

// Tables as people write them in Western languages; what matters is how their high bytes read.
const std::vector<std::string> westernTables{
    "Nom;Prénom;Ville;Remarque\nDupré;Amélie;Genève;très bien, à revoir\nMüller;Jürgen;Zürich;déjà payé\n"
    "Lefèvre;Hélène;Besançon;reçu à l’accueil\nGarçon;Noël;Orléans;coût élevé\n",
    "Name,Straße,Ort,Betrag\nJürgen Größ,Hauptstraße 5,München,12 €\nÖzlem Yilmaz,Bäckerweg 2,Köln,8 €\n"
    "Ärzte GmbH,Lindenallee 9,Düsseldorf,100 €\n",
    "nombre|ciudad|año|nota\nJosé Núñez|Málaga|2021|¿señal?\nMaría Peña|León|2022|¡sí!\nÍñigo|Cádiz|2020|añadido\n",
    "Title,Author,Notes\n\"Don’t Stop\",O’Brien,“great” – loved it\n\"It’s here\",D’Arcy,short… but “fine”\n"
    "\"We’re done\",McCann,it’s the end — really\n",
    "cliente;cidade;observação\nJoão;São Paulo;não pagou\nConceição;Brasília;atenção à entrega\nAntônio;Belém;ação\n",
};

TEST(ThoroughDetectionTest, TellsMacRomanFromTheOtherWesternEncodings) {
    for (const std::string& text : westernTables) {
        for (const auto encoding : {CSVEncoding::windows1252, CSVEncoding::macRoman}) {
            const Bytes bytes = singleByte(text, encoding);
            for (const auto fallback : fallbackChoices()) {
                const auto detected = EncodingDetector::detectThoroughly(view(bytes), fallback);
                EXPECT_EQ(detected.bomLength, 0);
                // Windows-1252 and ISO Latin 1 read text without bytes 0x80-0x9F alike: the text
                // read back is what counts.
                EXPECT_EQ(decode(detected.encoding, view(bytes)), text)
                    << rawValue(encoding) << " read as " << rawValue(detected.encoding) << " (fallback "
                    << rawValue(fallback) << ")";
            }
            // The usual detection never answers Mac OS Roman unless it is the fallback.
            EXPECT_EQ(EncodingDetector::detect(view(bytes), CSVEncoding::windows1252).encoding, CSVEncoding::windows1252);
        }
    }
    // Text without high bytes is UTF-8 whatever the fallback; ties among the single-byte readings
    // go to the fallback.
    EXPECT_EQ(EncodingDetector::detectThoroughly(view("a,b\n1,2\n"), CSVEncoding::macRoman).encoding, CSVEncoding::utf8);
    EXPECT_EQ(EncodingDetector::singleByteEncoding(view("a,b\n"), CSVEncoding::macRoman), CSVEncoding::macRoman);
    EXPECT_EQ(EncodingDetector::singleByteEncoding(view("a,b\n"), CSVEncoding::utf8), CSVEncoding::windows1252);
    EXPECT_EQ(EncodingDetector::singleByteEncoding({}, CSVEncoding::isoLatin1), CSVEncoding::isoLatin1);
}

TEST(ThoroughDetectionTest, ReadsTheWholeText) {
    const auto sample = static_cast<std::size_t>(EncodingDetector::sampleLength);
    // A Latin-1 é well past the sample: the usual detection sees UTF-8, the thorough one does not.
    Bytes late(sample * 2, 'a');
    late[sample + 5000] = 0xE9;
    EXPECT_EQ(EncodingDetector::detect(view(late), CSVEncoding::windows1252).encoding, CSVEncoding::utf8);
    EXPECT_EQ(EncodingDetector::detectThoroughly(view(late), CSVEncoding::windows1252).encoding,
              CSVEncoding::windows1252);
    // A character cut by the end of the file is not UTF-8; one cut by the sample's end is.
    Bytes cut(sample + 10, 'a');
    cut[sample - 1] = 0xE2;
    cut[sample] = 0x82;
    cut[sample + 1] = 0xAC;
    EXPECT_EQ(EncodingDetector::detectThoroughly(view(cut), CSVEncoding::windows1252).encoding, CSVEncoding::utf8);
    cut.back() = 0xE2;
    EXPECT_NE(EncodingDetector::detectThoroughly(view(cut), CSVEncoding::windows1252).encoding, CSVEncoding::utf8);
    // Marks decide as usual.
    EXPECT_EQ(EncodingDetector::detectThoroughly(view(Bytes{0xEF, 0xBB, 0xBF, 0xFF}), CSVEncoding::macRoman),
              (EncodingDetection{CSVEncoding::utf8, 3}));
    EXPECT_EQ(EncodingDetector::detectThoroughly(view(Bytes{0xFF, 0xFE}), CSVEncoding::macRoman),
              (EncodingDetection{CSVEncoding::utf16LittleEndian, 2}));
}

TEST(ThoroughDetectionTest, RecognisesUTF16WithoutMarkInAnyScript) {
    const std::vector<std::string> tables{
        "Имя;Город;Сумма\nИван Петров;Москва;1200\nОльга Смирнова;Санкт-Петербург;350\n",
        "Όνομα,Πόλη,Ποσό\nΓιώργος Παπαδόπουλος,Αθήνα,120\nΕλένη Νικολάου,Θεσσαλονίκη,75\n",
        "名前,都市,金額\n山田太郎,東京,1200\n鈴木花子,大阪,800\n",
        "姓名\t城市\n张伟\t北京\n王芳\t上海\n",
        "Name,City\nAda,London\n",  // Latin, which the usual rule finds too
    };
    for (const std::string& text : tables) {
        for (bool bigEndian : {false, true}) {
            const Bytes bytes = utf16Bytes(text, bigEndian);
            const auto expected = bigEndian ? CSVEncoding::utf16BigEndian : CSVEncoding::utf16LittleEndian;
            EXPECT_EQ(EncodingDetector::detectThoroughly(view(bytes), CSVEncoding::windows1252),
                      (EncodingDetection{expected, 0}))
                << text;
            EXPECT_TRUE(EncodingDetector::looksLikeText(view(bytes), expected));
        }
    }
    // What is not UTF-16 stays as it was: UTF-8 and single-byte text, and bytes of no text.
    for (const std::string& text : westernTables) {
        EXPECT_EQ(EncodingDetector::utf16InAnyScript(view(text)), std::nullopt);
        EXPECT_EQ(EncodingDetector::utf16InAnyScript(view(singleByte(text, CSVEncoding::macRoman))), std::nullopt);
    }
    std::mt19937 random(16);
    Bytes noise(4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(EncodingDetector::utf16InAnyScript(view(noise)), std::nullopt);
    Bytes zip = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x00};
    EXPECT_EQ(EncodingDetector::utf16InAnyScript(view(zip)), std::nullopt);
    EXPECT_FALSE(EncodingDetector::looksLikeText(view(zip), CSVEncoding::utf16LittleEndian));
    EXPECT_FALSE(EncodingDetector::looksLikeText(view(zip), CSVEncoding::utf8));
    EXPECT_TRUE(EncodingDetector::looksLikeText({}, CSVEncoding::utf16BigEndian));
}

}  // namespace
}  // namespace ruvel
