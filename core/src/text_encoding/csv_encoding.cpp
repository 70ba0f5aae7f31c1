/*
 * Names the supported encodings, converts them to and from their raw text values, and decodes
 * bytes to UTF-8. Decoding takes one of three paths: the repairing UTF-8 kernel, the UTF-16
 * transcoder, or a lookup table for the single-byte encodings.
 */
#include "kernels/kernel_registry.hpp"
#include "ruvel/text_encoding.hpp"
#include "text_encoding/single_byte.hpp"

namespace ruvel {

std::string_view displayName(CSVEncoding encoding) {
    switch (encoding) {
        case CSVEncoding::utf8: return "UTF-8";
        case CSVEncoding::utf16LittleEndian: return "UTF-16 (Little Endian)";
        case CSVEncoding::utf16BigEndian: return "UTF-16 (Big Endian)";
        case CSVEncoding::windows1252: return "Western (Windows 1252)";
        case CSVEncoding::isoLatin1: return "Western (ISO Latin 1)";
        case CSVEncoding::macRoman: return "Western (Mac OS Roman)";
    }
    return "UTF-8";
}

bool isUTF16(CSVEncoding encoding) {
    return encoding == CSVEncoding::utf16LittleEndian || encoding == CSVEncoding::utf16BigEndian;
}

// The raw value is itself the text form, so changing one stops decodedEncoding from recognising
// text written earlier.
std::string encodedText(CSVEncoding encoding) { return std::string(rawValue(encoding)); }

std::optional<CSVEncoding> decodedEncoding(std::string_view text) { return fromRawValue<CSVEncoding>(text); }

std::string decode(CSVEncoding encoding, ByteView bytes) {
    if (bytes.empty()) return {};
    switch (encoding) {
        case CSVEncoding::utf8: {
            const auto* in = bytes.data();
            std::string text;
            text.reserve(bytes.size());
            // Each ill-formed stretch becomes U+FFFD, three bytes long, so a single stray byte
            // triples and the text can outgrow the space reserved above.
            kernels::utf8().appendRepaired(in, bytes.size(), text);
            return text;
        }
        case CSVEncoding::utf16LittleEndian:
        case CSVEncoding::utf16BigEndian: {
            UTF16Transcoder transcoder(encoding == CSVEncoding::utf16BigEndian);
            std::vector<std::uint8_t> utf8;
            // A UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair four for its
            // two units; 10 input bytes reserve 5 * 3 + 6 = 21.
            utf8.reserve(bytes.size() / 2 * 3 + 6);
            transcoder.convert(bytes, utf8, true);
            return std::string(utf8.begin(), utf8.end());
        }
        case CSVEncoding::windows1252:
            return detail::decodeSingleByte(detail::SingleByteTable::windows1252, bytes);
        case CSVEncoding::isoLatin1:
            return detail::decodeSingleByte(detail::SingleByteTable::isoLatin1, bytes);
        case CSVEncoding::macRoman:
            // The table covers all 256 bytes, so this never needs the repairing UTF-8 fallback.
            return detail::decodeSingleByte(detail::SingleByteTable::macRoman, bytes);
    }
    return {};
}

}  // namespace ruvel
