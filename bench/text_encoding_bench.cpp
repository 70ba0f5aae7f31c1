// Throughput of the text encodings: UTF-8 validation, field decoding in the single-byte
// encodings, UTF-16 to UTF-8 conversion of large inputs and encoding detection, each beside a
// plain copy of the same bytes measured in the same run. Every benchmark checks its result inside
// the timed loop.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ruvel/text_encoding.hpp"

namespace {

using namespace ruvel;
using Bytes = std::vector<std::uint8_t>;

ByteView view(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

// CSV-like UTF-8 text: ASCII fields with one accented word in about every `accentEvery` fields.
Bytes utf8Text(std::size_t size, int accentEvery) {
    static const char* const words[] = {"alpha", "1234.5", "2024-03-15", "Springfield", "true", "42"};
    std::mt19937 random(1);
    std::string text;
    while (text.size() < size) {
        text += random() % accentEvery == 0 ? "Müller-Lüdenscheid" : words[random() % 6];
        text += random() % 8 == 0 ? '\n' : ',';
    }
    text.resize(size);
    // Never end inside a character.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.back() = 'x';
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.back() = 'x';
    return Bytes(text.begin(), text.end());
}

void copyBaseline(benchmark::State& state, const Bytes& input) {
    Bytes target(input.size());
    for (auto _ : state) {
        std::memcpy(target.data(), input.data(), input.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        if (target[input.size() / 2] != input[input.size() / 2]) state.SkipWithError("copy differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

// --- UTF-8 validation of a detection sample (256 KiB) ---

const Bytes& validationSample(bool accented) {
    static const Bytes ascii = utf8Text(262144, 1000000);
    static const Bytes mixed = utf8Text(262144, 2);
    return accented ? mixed : ascii;
}

void BM_ValidateUTF8_Memcpy(benchmark::State& state) { copyBaseline(state, validationSample(state.range(0))); }
void BM_ValidateUTF8(benchmark::State& state) {
    const Bytes& sample = validationSample(state.range(0));
    for (auto _ : state) {
        if (!EncodingDetector::isValidUTF8(view(sample), true)) state.SkipWithError("sample judged invalid");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sample.size()));
}
BENCHMARK(BM_ValidateUTF8_Memcpy)->Arg(0)->Arg(1)->ArgName("accented");
BENCHMARK(BM_ValidateUTF8)->Arg(0)->Arg(1)->ArgName("accented");

// --- Decoding fields in a single-byte encoding ---

// 4096 fields of 8 to 40 bytes; `highShare` of the bytes (in percent) are 0x80 or above.
struct Fields {
    Bytes bytes;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

const Fields& fields(int highShare) {
    static std::vector<std::pair<int, Fields>> cache;
    for (auto& [share, made] : cache) {
        if (share == highShare) return made;
    }
    std::mt19937 random(static_cast<unsigned>(highShare));
    Fields made;
    for (int f = 0; f < 4096; ++f) {
        const std::size_t length = 8 + random() % 33;
        made.ranges.emplace_back(made.bytes.size(), length);
        for (std::size_t i = 0; i < length; ++i) {
            const bool high = static_cast<int>(random() % 100) < highShare;
            made.bytes.push_back(static_cast<std::uint8_t>(high ? 0xC0 + random() % 64 : 'a' + random() % 26));
        }
    }
    cache.emplace_back(highShare, std::move(made));
    return cache.back().second;
}

// Baseline: each field copied into its own std::string, as the all-ASCII path does.
void BM_DecodeFields_StringCopy(benchmark::State& state) {
    const Fields& input = fields(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t total = 0;
        for (auto [offset, length] : input.ranges) {
            std::string text(reinterpret_cast<const char*>(input.bytes.data() + offset), length);
            total += text.size();
            benchmark::DoNotOptimize(text.data());
        }
        if (total != input.bytes.size()) state.SkipWithError("lost bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.bytes.size()));
}

void decodeFields(benchmark::State& state, CSVEncoding encoding) {
    const Fields& input = fields(static_cast<int>(state.range(0)));
    // The expected length: ASCII stays one byte; every upper-half byte becomes two or three.
    std::size_t expected = 0;
    for (auto [offset, length] : input.ranges) expected += decode(encoding, ByteView(input.bytes.data() + offset, length)).size();
    for (auto _ : state) {
        std::size_t total = 0;
        for (auto [offset, length] : input.ranges) {
            std::string text = decode(encoding, ByteView(input.bytes.data() + offset, length));
            total += text.size();
            benchmark::DoNotOptimize(text.data());
        }
        if (total != expected) state.SkipWithError("decoded length changed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.bytes.size()));
}
void BM_DecodeFields_Windows1252(benchmark::State& state) { decodeFields(state, CSVEncoding::windows1252); }
void BM_DecodeFields_ISOLatin1(benchmark::State& state) { decodeFields(state, CSVEncoding::isoLatin1); }
void BM_DecodeFields_MacRoman(benchmark::State& state) { decodeFields(state, CSVEncoding::macRoman); }
// highShare 0: pure ASCII (the copy path); 5: mostly ASCII with accents; 80: mostly accented.
BENCHMARK(BM_DecodeFields_StringCopy)->Arg(0)->Arg(5)->Arg(80)->ArgName("highPercent");
BENCHMARK(BM_DecodeFields_Windows1252)->Arg(0)->Arg(5)->Arg(80)->ArgName("highPercent");
BENCHMARK(BM_DecodeFields_ISOLatin1)->Arg(0)->Arg(5)->Arg(80)->ArgName("highPercent");
BENCHMARK(BM_DecodeFields_MacRoman)->Arg(0)->Arg(5)->Arg(80)->ArgName("highPercent");

// --- UTF-16 to UTF-8 conversion of a large text (64 MiB of UTF-16) ---

// Little-endian UTF-16 of CSV-like text; `nonASCII` picks Cyrillic and CJK words over Latin ones.
const Bytes& utf16Text(bool nonASCII) {
    static Bytes made[2];
    Bytes& text = made[nonASCII];
    if (!text.empty()) return text;
    const std::u16string latin[] = {u"alpha", u"1234.5", u"2024-03-15", u"Springfield", u"Zürich", u"true"};
    const std::u16string other[] = {u"Москва", u"東京都", u"Ελλάδα", u"서울", u"1234", u"\U0001F600ok"};
    std::mt19937 random(2);
    const std::size_t size = 64u << 20;
    text.reserve(size + 64);
    while (text.size() < size) {
        const std::u16string& word = nonASCII ? other[random() % 6] : latin[random() % 6];
        for (char16_t unit : word + (random() % 8 == 0 ? u"\n" : u",")) {
            text.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            text.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    text.resize(size);
    return text;
}

std::size_t expectedUTF8Length(const Bytes& input) {
    std::size_t total = 0;
    Transcoder::utf16ToUTF8(
        view(input), false, Transcoder::defaultChunkSize, [] { return false; }, [](double) {},
        [&](const Bytes& chunk) { total += chunk.size(); });
    return total;
}

void BM_UTF16ToUTF8_Memcpy(benchmark::State& state) { copyBaseline(state, utf16Text(state.range(0))); }
void BM_UTF16ToUTF8(benchmark::State& state) {
    const Bytes& input = utf16Text(state.range(0));
    const std::size_t expected = expectedUTF8Length(input);
    for (auto _ : state) {
        std::size_t total = 0;
        const bool finished = Transcoder::utf16ToUTF8(
            view(input), false, Transcoder::defaultChunkSize, [] { return false; }, [](double) {},
            [&](const Bytes& chunk) {
                total += chunk.size();
                benchmark::DoNotOptimize(chunk.data());
            });
        if (!finished || total != expected) state.SkipWithError("conversion lost bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_UTF16ToUTF8_Memcpy)->Arg(0)->Arg(1)->ArgName("nonASCII")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UTF16ToUTF8)->Arg(0)->Arg(1)->ArgName("nonASCII")->Unit(benchmark::kMillisecond);

// --- Detection of a file's start ---

// 0: an ASCII CSV file; 1: UTF-8 with accents; 2: Windows-1252 (falls back at its first accent);
// 3: UTF-16 without a mark. Each is 1 MiB, of which detection reads the first 256 KiB.
const Bytes& detectionInput(int which) {
    static Bytes made[4];
    Bytes& bytes = made[which];
    if (!bytes.empty()) return bytes;
    switch (which) {
        case 0: bytes = utf8Text(1 << 20, 1000000); break;
        case 1: bytes = utf8Text(1 << 20, 2); break;
        case 2:
            bytes = utf8Text(1 << 20, 1000000);
            bytes[5000] = 0xE9;
            break;
        default: bytes.assign(utf16Text(false).begin(), utf16Text(false).begin() + (1 << 20));
    }
    return bytes;
}

const CSVEncoding detectedAs[] = {CSVEncoding::utf8, CSVEncoding::utf8, CSVEncoding::windows1252,
                                  CSVEncoding::utf16LittleEndian};

void BM_Detect_Memcpy(benchmark::State& state) {
    const Bytes& input = detectionInput(static_cast<int>(state.range(0)));
    copyBaseline(state, Bytes(input.begin(), input.begin() + EncodingDetector::sampleLength));
}
void BM_Detect(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Bytes& input = detectionInput(which);
    for (auto _ : state) {
        if (EncodingDetector::detect(view(input), CSVEncoding::windows1252).encoding != detectedAs[which]) {
            state.SkipWithError("wrong encoding");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * EncodingDetector::sampleLength);
}
BENCHMARK(BM_Detect_Memcpy)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
