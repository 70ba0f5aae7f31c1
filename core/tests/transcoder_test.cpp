/*
 * Checks the conversion of UTF-16 bytes to UTF-8 at three levels: the stateful UTF16Transcoder,
 * the conversion kernels, and the driver that cuts an input into chunks and reports through
 * callbacks. The central rule is that chunk borders must not show in the output: half a code unit
 * or a high surrogate is held until the next call, and the call marked as last turns what is left
 * over into U+FFFD. convertWhole gives the one-call result that chunked runs are measured against,
 * and Recorder logs the driver's callbacks so that their order can be compared.
 */
#include "ruvel/text_encoding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

#include "kernels/kernel_registry.hpp"
#include "text_encoding/kernels.hpp"

namespace ruvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView view(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Code units as bytes in the given order.
Bytes encodeUnits(const std::vector<std::uint16_t>& units, bool bigEndian) {
    Bytes bytes;
    for (auto unit : units) {
        // For 0xD83D the high byte is D8 and the low byte 3D, so little-endian output is 3D D8 and
        // big-endian output is D8 3D.
        const auto high = static_cast<std::uint8_t>(unit >> 8), low = static_cast<std::uint8_t>(unit & 0xFF);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

Bytes convertWhole(const Bytes& input, bool bigEndian) {
    UTF16Transcoder transcoder(bigEndian);
    Bytes out;
    // The final argument marks the end of the input. Without it, an odd byte or a high surrogate
    // at the end would stay pending and its U+FFFD would be missing from the result.
    transcoder.convert(view(input), out, true);
    return out;
}

TEST(UTF16TranscoderTest, CodeUnitsAndMalformedInput) {
    struct Case {
        std::vector<std::uint16_t> units;
        std::string expected;
    };
    const std::string r = "\uFFFD";
    // The first expected string passes its length of 3, because a plain literal would end at the
    // embedded zero.
    const Case cases[] = {
        {{0x0041, 0x0000, 0x007F}, std::string("A\0\x7F", 3)},
        {{0x0080, 0x07FF, 0x0800, 0xFFFF}, "\u0080\u07FF\u0800\uFFFF"},
        {{0xFEFF, 0x0041}, "\uFEFFA"},                    // a mark inside the text is a character
        {{0xD83D, 0xDE00}, "\U0001F600"},
        {{0xDBFF, 0xDFFF}, "\U0010FFFF"},
        {{0xDC00}, r},                                     // lone low surrogate
        {{0xD83D}, r},                                     // high surrogate at the end
        {{0xD83D, 0x0041}, r + "A"},
        {{0xD83D, 0xD83D, 0xDE00}, r + "\U0001F600"},     // a second high replaces the first
        {{0xDE00, 0xD83D}, r + r},
    };
    for (bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            EXPECT_EQ(convertWhole(encodeUnits(c.units, bigEndian), bigEndian), bytesOf(c.expected))
                << "unit count " << c.units.size() << " big-endian " << bigEndian;
        }
    }
    // An odd final byte, alone or after a pending high surrogate (whose replacement comes first).
    EXPECT_EQ(convertWhole(Bytes{0x41, 0x00, 0x42}, false), bytesOf("A" + r));
    // 3D D8 leaves the high surrogate D83D waiting, and 42 is half a unit. Both are unfinished at
    // the end, so each gets its own replacement.
    EXPECT_EQ(convertWhole(Bytes{0x3D, 0xD8, 0x42}, false), bytesOf(r + r));
    EXPECT_EQ(convertWhole(Bytes{0x42}, true), bytesOf(r));
}

TEST(UTF16TranscoderTest, StateCarriesAcrossChunks) {
    for (bool bigEndian : {false, true}) {
        UTF16Transcoder transcoder(bigEndian);
        Bytes out;
        const Bytes a = encodeUnits({0x0041}, bigEndian);
        // One byte is only half of a code unit, so nothing can be written yet and the byte has to
        // be kept in the transcoder.
        transcoder.convert(ByteView(a.data(), 1), out, false);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(transcoder.pendingByte);
        transcoder.convert(ByteView(a.data() + 1, 1), out, true);
        EXPECT_EQ(out, Bytes{0x41});

        out.clear();
        const Bytes pair = encodeUnits({0xD83D, 0xDE00}, bigEndian);
        // Two bytes complete a unit, but D83D needs its low half before the character is known. It
        // is held, because replacing it at once would break a pair that is split between chunks.
        transcoder.convert(ByteView(pair.data(), 2), out, false);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(transcoder.pendingHighSurrogate, 0xD83Du);
        // The same transcoder is used again after a call marked as last, which works because that
        // call left nothing pending.
        transcoder.convert(ByteView(pair.data() + 2, 2), out, true);
        EXPECT_EQ(out, (Bytes{0xF0, 0x9F, 0x98, 0x80}));
        EXPECT_FALSE(transcoder.pendingByte);
        EXPECT_FALSE(transcoder.pendingHighSurrogate);
    }
}

// Inputs made of ASCII runs (long enough for the eight-unit path), other characters, both
// surrogate halves, and sometimes an odd last byte.
Bytes generatedUTF16(std::mt19937& random, bool bigEndian) {
    std::vector<std::uint16_t> units;
    const int parts = static_cast<int>(random() % 16);
    for (int p = 0; p < parts; ++p) {
        switch (random() % 6) {
            case 0: for (unsigned n = random() % 40; n > 0; --n) units.push_back(static_cast<std::uint16_t>(random() % 0x80)); break;
            case 1: units.push_back(static_cast<std::uint16_t>(0x80 + random() % 0x780)); break;
            // Gives 0x800 to 0xD7FF, three-byte characters that stop just below the surrogates.
            case 2: units.push_back(static_cast<std::uint16_t>(0x800 + random() % 0xD000)); break;
            // High and low halves are drawn as separate parts, so a valid pair forms only when a
            // low one happens to follow a high one. Most halves stay alone and exercise the
            // replacement path.
            case 3: units.push_back(static_cast<std::uint16_t>(0xD800 + random() % 0x400)); break;
            case 4: units.push_back(static_cast<std::uint16_t>(0xDC00 + random() % 0x400)); break;
            default: units.push_back(static_cast<std::uint16_t>(random())); break;
        }
    }
    Bytes bytes = encodeUnits(units, bigEndian);
    if (random() % 4 == 0) bytes.push_back(static_cast<std::uint8_t>(random()));
    return bytes;
}

TEST(UTF16TranscoderTest, AnyChunkingGivesTheSameOutputAsOneCall) {
    std::mt19937 random(21);
    for (int round = 0; round < 3000; ++round) {
        const bool bigEndian = random() % 2;
        const Bytes input = generatedUTF16(random, bigEndian);
        const Bytes whole = convertWhole(input, bigEndian);

        UTF16Transcoder transcoder(bigEndian);
        Bytes chunked;
        std::size_t offset = 0;
        do {
            // The size runs from 0 to 19 and is limited to what remains, so empty chunks and odd
            // sizes that split code units both occur.
            const std::size_t size = std::min<std::size_t>(random() % 20, input.size() - offset);
            // At the end of the input, last is held back about one time in three. The next round
            // then passes an empty chunk, so leftovers must also be flushed by a final call that
            // brings no bytes. Looping until last is sent also gives an empty input its one call.
            const bool last = offset + size == input.size() && random() % 3 != 0;
            transcoder.convert(ByteView(input.data() + offset, size), chunked, last);
            offset += size;
            if (last) break;
        } while (true);
        ASSERT_EQ(chunked, whole) << "round " << round;
    }
}

TEST(UTF16TranscoderTest, EveryImplementationAgreesWithThePlainOne) {
    std::mt19937 random(22);
    for (int round = 0; round < 3000; ++round) {
        const bool bigEndian = random() % 2;
        const Bytes input = generatedUTF16(random, bigEndian);
        // Kernels work on whole code units, so an odd last byte is left out here.
        const std::size_t units = input.size() / 2;
        for (bool startPending : {false, true}) {
            const auto run = [&](auto kernel, std::optional<std::uint32_t>& pending) {
                // Starts as if an earlier chunk had ended in a high surrogate, so the kernel must
                // either join it to a leading low surrogate or replace it.
                if (startPending) pending = 0xD801;
                Bytes out(detail::utf8CapacityForUnits(units));
                // The kernel writes through a raw pointer and returns the end of its output, so
                // the buffer needs its full capacity beforehand and is cut to the written length
                // afterwards.
                out.resize(static_cast<std::size_t>(kernel(input.data(), units, bigEndian, pending, out.data()) - out.data()));
                return out;
            };
            std::optional<std::uint32_t> plainPending;
            const Bytes plain = run(detail::utf16ToUTF8Plain, plainPending);
            for (const auto& implementation : kernels::utf16Implementations()) {
                if (!implementation.runsOn(kernels::cpu())) continue;
                std::optional<std::uint32_t> pending;
                ASSERT_EQ(run(implementation.convert, pending), plain) << implementation.name << " round " << round;
                // Equal bytes are not enough: a high surrogate at the end goes to the next call
                // through pending, so a difference here would damage the following chunk.
                ASSERT_EQ(pending, plainPending) << implementation.name << " round " << round;
            }
        }
    }
}

// Records the calls the driver makes, in order.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<Bytes> written;
    // The default of -1 never equals the count, which starts at 0, so such a run is not cancelled.
    int cancelAtCheck = -1;  // the check (counted from 0) that reports cancellation
    int checks = 0;

    bool run(const Bytes& input, std::int64_t chunkSize, bool bigEndian = false) {
        return Transcoder::utf16ToUTF8(
            view(input), bigEndian, chunkSize,
            [this] {
                calls.push_back("check");
                // Compares the old count and then raises it, so a cancelAtCheck of 2 cancels at
                // the third check. The call is logged first, which is why a cancelled run still
                // ends in "check".
                return checks++ == cancelAtCheck;
            },
            [this](double fraction) { calls.push_back("progress " + std::to_string(fraction)); },
            [this](const Bytes& chunk) {
                calls.push_back("write");
                // Keeps its own copy of the chunk, so the record does not depend on what happens
                // to the driver's buffer later.
                written.push_back(chunk);
            });
    }
};

TEST(TranscoderTest, ChunksAreCheckedWrittenAndReportedInOrder) {
    Recorder recorder;
    EXPECT_TRUE(recorder.run({0x41, 0x00, 0x42, 0x00, 0x43, 0x00}, 3));
    // The first three bytes are 41 00 42, which write A and hold 42. The next three complete B and
    // add C, giving chunks of one and two characters, with progress at 3/6 and then 6/6.
    EXPECT_EQ(recorder.written, (std::vector<Bytes>{{0x41}, {0x42, 0x43}}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"check", "write", "progress 0.500000", "check", "write",
                                                         "progress 1.000000"}));
}

TEST(TranscoderTest, EmptyInputCallsNothing) {
    Recorder recorder;
    // An empty input counts as success, not cancellation, yet makes no check, write or progress
    // call.
    EXPECT_TRUE(recorder.run({}, 4));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(TranscoderTest, CancellationStopsBeforeTheNextChunk) {
    const Bytes input = encodeUnits({'a', 'b', 'c', 'd'}, false);
    Recorder first;
    first.cancelAtCheck = 0;
    EXPECT_FALSE(first.run(input, 2));
    EXPECT_EQ(first.calls, std::vector<std::string>{"check"});

    Recorder second;
    second.cancelAtCheck = 2;
    EXPECT_FALSE(second.run(input, 2));
    // Each two-byte chunk holds one letter, so checks 0 and 1 let a and b through and check 2
    // stops the run before c.
    EXPECT_EQ(second.written, (std::vector<Bytes>{{'a'}, {'b'}}));
    EXPECT_EQ(second.calls.back(), "check");
}

TEST(TranscoderTest, AThrowingWriteStopsTheRunAndPropagates) {
    const Bytes input = encodeUnits({'a', 'b', 'c', 'd'}, false);
    int writes = 0, progressCalls = 0;
    EXPECT_THROW(Transcoder::utf16ToUTF8(
                     view(input), false, 2, [] { return false; }, [&](double) { ++progressCalls; },
                     [&](const Bytes&) {
                         if (++writes == 2) throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    EXPECT_EQ(writes, 2);
    // Progress follows a successful write, so the chunk whose write throws is not reported and
    // only the first one counts.
    EXPECT_EQ(progressCalls, 1);
}

// Odd chunk sizes split code units and surrogate pairs; a size below 1 or beyond the input still
// converts everything, and a huge one reserves nothing beyond the input's needs.
TEST(TranscoderTest, AnyChunkSizeConvertsTheWholeInput) {
    std::mt19937 random(8);
    for (int round = 0; round < 300; ++round) {
        const bool bigEndian = random() % 2;
        const Bytes input = generatedUTF16(random, bigEndian);
        const Bytes whole = convertWhole(input, bigEndian);
        for (std::int64_t chunkSize : {std::int64_t{1}, std::int64_t{3}, std::int64_t{7}, std::int64_t{0},
                                       std::int64_t{-5}, std::numeric_limits<std::int64_t>::max()}) {
            Recorder recorder;
            ASSERT_TRUE(recorder.run(input, chunkSize, bigEndian));
            Bytes joined;
            for (const auto& chunk : recorder.written) joined.insert(joined.end(), chunk.begin(), chunk.end());
            ASSERT_EQ(joined, whole) << "chunk size " << chunkSize;
            // An empty input makes no calls, and back() on an empty vector is undefined.
            if (!input.empty()) {
                ASSERT_EQ(recorder.calls.back(), "progress 1.000000");
            }
        }
    }
}

}  // namespace
}  // namespace ruvel
