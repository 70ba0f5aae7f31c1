// Opening a file into a source: encoding detection or forcing, mark skipping, UTF-16 conversion
// (in memory up to 128 MiB, through a temporary file without a name beyond, mapped once written),
// then sniffing of the text records will be read from (sniffing/text_sniffing.hpp).

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ruvel/platform/path_extension.hpp"
#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/table.hpp"
#include "sniffing/text_sniffing.hpp"

namespace ruvel {

namespace {

constexpr std::int64_t inMemoryTranscodeLimit = 134217728;  // 128 MiB of UTF-16
constexpr std::int64_t textCheckLength = 8192;

std::shared_ptr<ByteBuffer> transcodeInMemory(ByteView bytes, bool bigEndian, const std::function<bool()>& isCancelled,
                                              const std::function<void(double)>& progress) {
    std::vector<std::uint8_t> output;
    output.reserve(bytes.size() / 2 + 16);
    const bool finished =
        Transcoder::utf16ToUTF8(bytes, bigEndian, defaultChunkSize, isCancelled, progress,
                                [&](const std::vector<std::uint8_t>& chunk) {
                                    output.insert(output.end(), chunk.begin(), chunk.end());
                                });
    if (!finished) throw CSVError::cancelled();
    return ByteBuffer::make(output);
}

std::shared_ptr<ByteBuffer> transcodeThroughFile(ByteView bytes, bool bigEndian,
                                                 const std::function<bool()>& isCancelled,
                                                 const std::function<void(double)>& progress) {
    // The converted text goes to a file that has no name from the start, so that no way of ending
    // the process (a kill, a crash, a bus error on the mapped input) leaves any of it behind; the
    // mapping made below holds it after the descriptor is closed. Failures name the temporary
    // folder: the file itself was never seen by anyone.
    const auto folder = platform::temporaryDirectory();
    std::error_code error;
    auto file = platform::UnnamedFile::create(folder, error);
    if (!file) throw FileError::converting(error.value(), {}, folder);
    const bool finished = Transcoder::utf16ToUTF8(
        bytes, bigEndian, defaultChunkSize, isCancelled, progress, [&](const std::vector<std::uint8_t>& chunk) {
            if (!file->write(chunk.data(), chunk.size(), error)) throw FileError::converting(error.value(), {}, folder);
        });
    if (!finished) throw CSVError::cancelled();
    try {
        return ByteBuffer::mapping(file->descriptor(), folder);
    } catch (const FileError& failure) {
        throw FileError::converting(failure.underlyingErrno().value_or(EIO), {}, folder);
    }
}

}  // namespace

// The pipeline shared by open, prepare and make.
struct SourcePreparation {
    static std::shared_ptr<CSVSource> run(std::shared_ptr<ByteBuffer> file, std::string_view fileExtension,
                                          const LoadOptions& options, std::optional<std::int64_t> transcodeLimit,
                                          const std::function<bool()>& isCancelled,
                                          const std::function<void(double)>& progress, bool convertInMemoryOnFailure) {
        if (!file) file = ByteBuffer::make(ByteView{});
        CSVSource::Fields f;
        f.fileBuffer = file;

        EncodingDetection detection;
        if (options.encoding) {
            detection.encoding = *options.encoding;
            detection.bomLength = EncodingDetector::bomLength(*options.encoding, file->bytes());
        } else if (options.thorough) {
            detection = EncodingDetector::detectThoroughly(file->bytes(), options.fallbackEncoding);
        } else {
            detection = EncodingDetector::detect(file->bytes(), options.fallbackEncoding);
        }
        f.fileEncoding = detection.encoding;
        f.encodingWasDetected = !options.encoding.has_value();
        f.hasBOM = detection.bomLength > 0;

        if (isUTF16(detection.encoding)) {
            ByteView content = file->bytes(detection.bomLength, file->count());
            if (transcodeLimit && *transcodeLimit < static_cast<std::int64_t>(content.size())) {
                // A negative limit is out of contract; it converts nothing, like 0. An odd limit
                // is lowered to whole code units.
                const std::int64_t limit = std::max<std::int64_t>(*transcodeLimit, 0);
                content = content.first(static_cast<std::size_t>(limit - limit % 2));
                f.isPartial = true;
            }
            f.buffer = transcode(content, detection.encoding == CSVEncoding::utf16BigEndian, isCancelled, progress,
                                 convertInMemoryOnFailure);
            f.dataStart = 0;
            f.decodeEncoding = CSVEncoding::utf8;
        } else {
            f.buffer = file;
            f.dataStart = detection.bomLength;
            f.decodeEncoding = detection.encoding;
            f.isPartial = false;
        }

        const auto sniffed = sniffing::sniffText(f.buffer->bytes(f.dataStart, f.buffer->count()), options,
                                                 fileExtension, f.decodeEncoding);
        f.dialect = sniffed.dialect;
        f.delimiterWasDetected = sniffed.delimiterWasDetected;
        f.looksLikeHeader = sniffed.looksLikeHeader;
        f.dataStart += sniffed.preamble.length;
        f.preamble = sniffed.preamble;
        f.isThorough = options.thorough;
        f.numberStyle = sniffed.numberStyle;
        f.numberStyleWasDetected = sniffed.numberStyleWasDetected;
        f.delimiterEvidence = sniffed.delimiterEvidence;
        return std::shared_ptr<CSVSource>(new CSVSource(std::move(f)));
    }

    static std::shared_ptr<ByteBuffer> transcode(ByteView bytes, bool bigEndian, const std::function<bool()>& isCancelled,
                                                 const std::function<void(double)>& progress,
                                                 bool convertInMemoryOnFailure) {
        // Callers may pass empty callbacks; the converter calls its callbacks unconditionally.
        const std::function<bool()> cancelled = [&] { return isCancelled && isCancelled(); };
        const std::function<void(double)> report = [&](double fraction) {
            if (progress) progress(fraction);
        };
        if (static_cast<std::int64_t>(bytes.size()) <= inMemoryTranscodeLimit) {
            return transcodeInMemory(bytes, bigEndian, cancelled, report);
        }
        try {
            return transcodeThroughFile(bytes, bigEndian, cancelled, report);
        } catch (const FileError&) {
            if (!convertInMemoryOnFailure) throw;
        }
        // make has no way to report the failure: it converts in memory instead, which costs memory
        // in proportion to the input but always gives a usable source.
        return transcodeInMemory(bytes, bigEndian, cancelled, report);
    }
};

std::shared_ptr<CSVSource> CSVSource::open(const std::filesystem::path& url, const LoadOptions& options,
                                           std::optional<std::int64_t> transcodeLimit,
                                           const std::function<bool()>& isCancelled,
                                           const std::function<void(double)>& progress) {
    return open(ByteBuffer::mapping(url), url, options, transcodeLimit, isCancelled, progress);
}

std::shared_ptr<CSVSource> CSVSource::open(std::shared_ptr<ByteBuffer> file, const std::filesystem::path& url,
                                           const LoadOptions& options, std::optional<std::int64_t> transcodeLimit,
                                           const std::function<bool()>& isCancelled,
                                           const std::function<void(double)>& progress) {
    if (!file) file = ByteBuffer::make(ByteView{});
    checkLooksLikeText(*file, options);
    try {
        return SourcePreparation::run(std::move(file), platform::pathExtension(url), options, transcodeLimit,
                                      isCancelled, progress, false);
    } catch (const FileError& error) {
        // Preparing knows the bytes, not their name: a failed conversion is told of this file.
        if (error.path().empty()) throw error.naming(url);
        throw;
    }
}

std::shared_ptr<CSVSource> CSVSource::prepare(std::shared_ptr<ByteBuffer> file, std::string_view fileExtension,
                                              const LoadOptions& options, std::optional<std::int64_t> transcodeLimit,
                                              const std::function<bool()>& isCancelled,
                                              const std::function<void(double)>& progress) {
    return SourcePreparation::run(std::move(file), fileExtension, options, transcodeLimit, isCancelled, progress,
                                  false);
}

std::shared_ptr<CSVSource> CSVSource::make(ByteView bytes, std::string_view fileExtension, const LoadOptions& options) {
    return SourcePreparation::run(ByteBuffer::make(bytes), fileExtension, options, std::nullopt, {}, {}, true);
}

void CSVSource::checkLooksLikeText(const ByteBuffer& buffer) { checkLooksLikeText(buffer, LoadOptions{}); }

void CSVSource::checkLooksLikeText(const ByteBuffer& buffer, const LoadOptions& options) {
    const ByteView head = buffer.bytes(0, std::min(buffer.count(), textCheckLength));
    // A UTF-16 encoding the user named is judged in its own code units: Cyrillic, Greek or CJK
    // text has zero bytes only beside its ASCII, never a whole zero unit.
    if (options.encoding && isUTF16(*options.encoding)) {
        if (!EncodingDetector::looksLikeText(head, *options.encoding)) throw CSVError::notText();
        return;
    }
    if (isUTF16(EncodingDetector::detect(head, CSVEncoding::windows1252).encoding)) return;
    if (options.thorough && !options.encoding && EncodingDetector::utf16InAnyScript(head)) return;
    if (!EncodingDetector::looksLikeText(head, CSVEncoding::windows1252)) throw CSVError::notText();
}

std::int64_t CSVSource::fileSize() const { return f_.fileBuffer ? f_.fileBuffer->count() : 0; }

std::uint8_t CSVSource::delimiterByte() const { return rawValue(f_.dialect.delimiter); }

}  // namespace ruvel
