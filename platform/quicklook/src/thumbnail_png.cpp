// The thumbnail's PNG: cairo encodes straight into an atomic writer, so a file manager never finds
// a partial picture at OUTPUT, and nothing is left behind when encoding or writing fails.

#include <exception>

#include "ruvel/platform/atomic_file_writer.hpp"
#include "thumbnail_host.hpp"

namespace ruvel::quicklook {
namespace {

// Streams cairo's PNG output into the writer; a write error is kept to be thrown after cairo
// returns, since it cannot pass through cairo's C frames.
struct PNGSink {
    platform::AtomicFileWriter& writer;
    std::exception_ptr error;
};

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PNGSink*>(closure);
    try {
        sink->writer.write(std::span<const std::uint8_t>(data, length));
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        sink->error = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

}  // namespace

void writePNG(cairo_surface_t* surface, const std::filesystem::path& output) {
    try {
        platform::AtomicFileWriter writer(output);
        PNGSink sink{writer, nullptr};
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFile, &sink);
        if (sink.error) std::rethrow_exception(sink.error);
        if (status != CAIRO_STATUS_SUCCESS) {
            throw ThumbnailFailure{{std::string("The thumbnail could not be encoded as PNG: ") +
                                        cairo_status_to_string(status) + ".",
                                    std::nullopt}};
        }
        writer.commit();
    } catch (const FileError& error) {
        throw ThumbnailFailure{{error.description(), error.recoverySuggestion()}};
    }
}

}  // namespace ruvel::quicklook
