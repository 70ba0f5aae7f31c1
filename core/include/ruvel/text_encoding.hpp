#pragma once
// The six text encodings Ruvel reads, decoding of field bytes, encoding detection and streaming
// UTF-16 to UTF-8 conversion. All text the library produces is UTF-8.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvel/byte_buffer.hpp"
#include "ruvel/enumeration.hpp"

namespace ruvel {

enum class CSVEncoding { utf8, utf16LittleEndian, utf16BigEndian, windows1252, isoLatin1, macRoman };

template <>
struct EnumerationTraits<CSVEncoding> {
    static constexpr std::array cases{CSVEncoding::utf8,        CSVEncoding::utf16LittleEndian,
                                      CSVEncoding::utf16BigEndian, CSVEncoding::windows1252,
                                      CSVEncoding::isoLatin1,   CSVEncoding::macRoman};
    static constexpr std::array<std::string_view, 6> rawValues{
        "utf8", "utf16LittleEndian", "utf16BigEndian", "windows1252", "isoLatin1", "macRoman"};
};

// "UTF-8", "UTF-16 (Little Endian)", "Western (Windows 1252)", ...
std::string_view displayName(CSVEncoding encoding);
bool isUTF16(CSVEncoding encoding);
// The encodings a user may pick for files that are neither UTF-8 nor UTF-16.
constexpr std::array<CSVEncoding, 3> fallbackChoices() {
    return {CSVEncoding::windows1252, CSVEncoding::isoLatin1, CSVEncoding::macRoman};
}
// Storage form of an encoding: its raw-value text. Reading refuses any other text.
std::string encodedText(CSVEncoding encoding);
std::optional<CSVEncoding> decodedEncoding(std::string_view text);

// The bytes of one field as UTF-8 text. Never fails: what cannot be decoded becomes U+FFFD.
std::string decode(CSVEncoding encoding, ByteView bytes);

// The outcome of detection: the encoding and the length of the byte-order mark it found.
struct EncodingDetection {
    CSVEncoding encoding = CSVEncoding::utf8;
    std::int64_t bomLength = 0;
    bool operator==(const EncodingDetection&) const = default;
};

namespace EncodingDetector {
// How many leading bytes detection inspects beyond the mark.
inline constexpr std::int64_t sampleLength = 262144;

// Byte-order marks, then UTF-16 without a mark, then UTF-8 validity, else `fallback`.
EncodingDetection detect(ByteView bytes, CSVEncoding fallback);
// The length of a mark at the start of `bytes` that matches `encoding` (3, 2 or 0).
std::int64_t bomLength(CSVEncoding of, ByteView in);
// Whether `bytes` is well-formed UTF-8; with `truncated`, a character cut at the end still counts.
bool isValidUTF8(ByteView bytes, bool truncated);
// UTF-16 recognised by its zero bytes, for a sample of at least 8 bytes.
std::optional<CSVEncoding> utf16WithoutBOM(ByteView sample);

// A thorough detection, for a host that asks for it: marks as `detect` has them; UTF-16 without a
// mark by `utf16WithoutBOM` or, in a script other than Latin, by `utf16InAnyScript`, both over the
// first sampleLength bytes; UTF-8 when the whole of `bytes` is well-formed; otherwise the Western
// encoding `singleByteEncoding` reads best over the whole of `bytes`. Reads every byte once, at
// the speed of memory.
EncodingDetection detectThoroughly(ByteView bytes, CSVEncoding fallback);
// UTF-16 without a mark whatever its script (Cyrillic, Greek, CJK, ...), for a sample of at least
// 8 bytes: read in one byte order, it holds no zero code unit, no control character but tab, CR
// and LF, no unpaired surrogate, and enough ASCII (its delimiters and line breaks) to be a table.
// The byte order with more ASCII wins when both read so.
std::optional<CSVEncoding> utf16InAnyScript(ByteView sample);
// Which of windows1252, isoLatin1 and macRoman reads the high bytes of `bytes` most like real
// Western text (accented letters inside words, quotes and dashes between them; no control
// characters, mathematical symbols or capitals inside lower-case words). Ties, and text without
// high bytes, go to `fallback` when it is one of the three, else to the earlier of them.
CSVEncoding singleByteEncoding(ByteView bytes, CSVEncoding fallback);
// Whether the text of `bytes` in `encoding` looks like text: for UTF-16, no zero code unit after
// a matching mark; for the others, no zero byte.
bool looksLikeText(ByteView bytes, CSVEncoding encoding);
}  // namespace EncodingDetector

// The state of one incremental UTF-16 to UTF-8 conversion: chunks split anywhere give the same
// output as the whole input, carrying an odd byte and an unpaired high surrogate between calls.
struct UTF16Transcoder {
    bool bigEndian = false;
    std::optional<std::uint8_t> pendingByte;
    std::optional<std::uint32_t> pendingHighSurrogate;

    explicit UTF16Transcoder(bool bigEndian) : bigEndian(bigEndian) {}
    // Appends the UTF-8 of every code unit `input` completes; `isFinal` flushes what is pending.
    void convert(ByteView input, std::vector<std::uint8_t>& into, bool isFinal);

private:
    void handle(std::uint32_t unit, std::vector<std::uint8_t>& into);
};

namespace Transcoder {
// The chunk size used for whole files, and in place of a `chunkSize` below 1.
using ruvel::defaultChunkSize;

// Converts `input` chunk by chunk (`chunkSize` input bytes, may be odd; below 1 means
// defaultChunkSize), handing each chunk's UTF-8 to `write`. Polls `isCancelled` before each chunk
// and reports end/total after each, 1.0 last. Returns false when cancelled; rethrows what `write`
// throws. An empty input returns true without calling anything.
bool utf16ToUTF8(ByteView input, bool bigEndian, std::int64_t chunkSize,
                 const std::function<bool()>& isCancelled, const std::function<void(double)>& progress,
                 const std::function<void(const std::vector<std::uint8_t>&)>& write);
}  // namespace Transcoder

}  // namespace ruvel
