// Opening a file into a source: encoding detection or forcing, mark skipping, UTF-16 conversion
// (in memory up to 128 MiB, through a temporary file without a name beyond, mapped once written), then sniffing of dialect and header on a 64 KiB
// sample of the text records will be read from.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ruvel/platform/temporary_files.hpp"
#include "ruvel/table.hpp"

namespace ruvel {

namespace {

constexpr std::int64_t transcodeChunkSize = 4194304;    // 4 MiB of UTF-16 per chunk
constexpr std::int64_t inMemoryTranscodeLimit = 134217728;  // 128 MiB of UTF-16
constexpr std::int64_t textCheckLength = 8192;
constexpr std::int64_t headerSampleRecords = 50;

std::shared_ptr<ByteBuffer> transcodeInMemory(ByteView bytes, bool bigEndian, const std::function<bool()>& isCancelled,
                                              const std::function<void(double)>& progress) {
    std::vector<std::uint8_t> output;
    output.reserve(bytes.size() / 2 + 16);
    const bool finished =
        Transcoder::utf16ToUTF8(bytes, bigEndian, transcodeChunkSize, isCancelled, progress,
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
        bytes, bigEndian, transcodeChunkSize, isCancelled, progress, [&](const std::vector<std::uint8_t>& chunk) {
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

        const std::int64_t count = f.buffer->count();
        const ByteView sample =
            f.buffer->bytes(f.dataStart, std::min(f.dataStart + Sniffer::sampleLength, count));
        const bool truncated = f.dataStart + Sniffer::sampleLength < count;

        const Delimiter delimiter = options.delimiter
                                        ? *options.delimiter
                                        : Sniffer::delimiter(sample, truncated, delimiterHint(fileExtension));
        f.delimiterWasDetected = !options.delimiter.has_value();
        f.dialect = Dialect{delimiter, Sniffer::lineEnding(sample)};

        const std::uint8_t delimiterByte = rawValue(delimiter);
        std::vector<std::vector<std::string>> records;
        for (const ByteRange& range :
             Sniffer::recordRanges(sample, delimiterByte, headerSampleRecords, truncated)) {
            records.push_back(RecordParser::fields(
                sample.subspan(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.count())),
                delimiterByte, f.decodeEncoding));
        }
        f.looksLikeHeader = Sniffer::hasHeader(records);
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
                                           std::optional<std::int64_t> transcodeLimit) {
    auto file = ByteBuffer::mapping(url);
    checkLooksLikeText(*file);
    std::string extension = url.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    try {
        return SourcePreparation::run(std::move(file), extension, options, transcodeLimit, {}, {}, false);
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

void CSVSource::checkLooksLikeText(const ByteBuffer& buffer) {
    const ByteView head = buffer.bytes(0, std::min(buffer.count(), textCheckLength));
    if (isUTF16(EncodingDetector::detect(head, CSVEncoding::windows1252).encoding)) return;
    if (!head.empty() && std::memchr(head.data(), 0, head.size()) != nullptr) throw CSVError::notText();
}

std::int64_t CSVSource::fileSize() const { return f_.fileBuffer ? f_.fileBuffer->count() : 0; }

std::uint8_t CSVSource::delimiterByte() const { return rawValue(f_.dialect.delimiter); }

}  // namespace ruvel
