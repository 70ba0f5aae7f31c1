// Serving one thumbnail request: the principal class's one reply, drawn and badged, then written
// as PNG.
//
// The picture is drawn into a Cairo image surface whose transform is flipped once here, so the
// extension draws with the y axis up; the badge is drawn afterwards in the surface's own y-down
// coordinates.

#include "thumbnail_host.hpp"

#include <cairo.h>
#include <signal.h>

#include <cmath>
#include <exception>
#include <iostream>
#include <ostream>

#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel::quicklook {
namespace {

namespace fs = std::filesystem;

void report(std::ostream& errors, const BundleInfo& info, const ExtensionError& error) {
    errors << info.executable << ": " << error.description << '\n';
    if (error.recoverySuggestion && !error.recoverySuggestion->empty()) {
        errors << *error.recoverySuggestion << '\n';
    }
}

// Asks the principal class for its one reply.
QLThumbnailReply requestReply(const BundleInfo& info, const QLFileThumbnailRequest& request) {
    std::unique_ptr<Extension> instance = makeInstance(info.principalClass);
    auto* provider = dynamic_cast<QLThumbnailProvider*>(instance.get());
    if (provider == nullptr) {
        throw ThumbnailFailure{{"The extension's principal class " + info.principalClass +
                                    " is not a registered thumbnail provider.",
                                std::nullopt}};
    }
    bool answered = false;
    std::optional<QLThumbnailReply> reply;
    std::optional<ExtensionError> error;
    provider->provideThumbnail(request, [&](std::optional<QLThumbnailReply> r, std::optional<ExtensionError> e) {
        if (answered) return;  // only the first answer counts
        answered = true;
        reply = std::move(r);
        error = std::move(e);
    });
    if (error) throw ThumbnailFailure{*error};
    if (!reply) {
        throw ThumbnailFailure{{"The extension gave no thumbnail for " + request.fileURL.string() + ".", std::nullopt}};
    }
    return std::move(*reply);
}

using Cairo = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Draws the reply into the surface `canvas` makes for its size, then the badge over it.
Surface drawReply(QLThumbnailReply& reply, Size maximumSize, const ThumbnailCanvas& canvas) {
    const double width = std::floor(reply.contextSize.width);
    const double height = std::floor(reply.contextSize.height);
    if (!(width >= 1 && height >= 1)) {
        throw ThumbnailFailure{{"The thumbnail would be empty: choose a larger size.", std::nullopt}, exitUsage};
    }
    if (width > maximumSize.width || height > maximumSize.height) {
        throw ThumbnailFailure{{"The extension asked for a thumbnail larger than the size requested.", std::nullopt}};
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    Surface surface(canvas(w, h), cairo_surface_destroy);
    if (surface == nullptr || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface.get()) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_width(surface.get()) != w || cairo_image_surface_get_height(surface.get()) != h) {
        throw ThumbnailFailure{{"There is not enough memory for a thumbnail of this size.", std::nullopt}};
    }
    {
        Cairo cairo(cairo_create(surface.get()), cairo_destroy);
        // Whatever the canvas held before, the picture starts from transparent pixels.
        cairo_set_operator(cairo.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cairo.get());
        cairo_set_operator(cairo.get(), CAIRO_OPERATOR_OVER);
        cairo_translate(cairo.get(), 0, height);
        cairo_scale(cairo.get(), 1, -1);
        GraphicsContext context(cairo.get(), false);
        GraphicsContext::CurrentScope scope(context);
        const bool drawn = reply.drawing ? reply.drawing() : false;
        if (!drawn || cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
            throw ThumbnailFailure{{"The extension could not draw the thumbnail.", std::nullopt}};
        }
    }
    {
        Cairo cairo(cairo_create(surface.get()), cairo_destroy);
        drawExtensionBadge(cairo.get(), {width, height}, reply.extensionBadge);
    }
    cairo_surface_flush(surface.get());
    return surface;
}

cairo_surface_t* newImageSurface(int width, int height) {
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

}  // namespace

Surface renderThumbnail(const BundleInfo& info, const QLFileThumbnailRequest& request, const ThumbnailCanvas& canvas) {
    // A file truncated while the extension reads its mapping reads as zeros instead of killing
    // the process; the picture made from them is then dropped.
    // Any failure after such a read (the zeros may look like a file that is not text) is
    // reported as the change it is.
    platform::guardMappedFileReads();
    const unsigned long changesBefore = platform::mappedFileChanges();
    const auto changed = [&] { return platform::mappedFileChanges() != changesBefore; };
    const ThumbnailFailure fileChanged{
        {"The file changed while its thumbnail was being made.", "Try again once the program writing it has finished."}};
    try {
        QLThumbnailReply reply = requestReply(info, request);
        Surface surface = drawReply(reply, request.maximumSize, canvas);
        if (changed()) throw fileChanged;
        return surface;
    } catch (const ThumbnailFailure&) {
        if (changed()) throw fileChanged;
        throw;
    } catch (const std::exception& error) {
        if (changed()) throw fileChanged;
        throw ThumbnailFailure{{std::string("The thumbnail could not be made: ") + error.what(), std::nullopt}};
    } catch (...) {
        if (changed()) throw fileChanged;
        throw ThumbnailFailure{{"The thumbnail could not be made.", std::nullopt}};
    }
}

std::optional<ExtensionError> drawThumbnail(const BundleInfo& info, const QLFileThumbnailRequest& request,
                                            const ThumbnailCanvas& canvas) {
    try {
        renderThumbnail(info, request, canvas);
        return std::nullopt;
    } catch (const ThumbnailFailure& failure) {
        return failure.error;
    } catch (...) {
        return ExtensionError{"The thumbnail could not be made.", std::nullopt};
    }
}

int serveThumbnailRequest(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors) {
    const auto usage = [&info](std::ostream& to) {
        to << "usage: " << info.executable << " -s SIZE INPUT OUTPUT\n"
           << "Writes a PNG thumbnail of INPUT (a path or a file:// URI), at most SIZE by SIZE pixels, to OUTPUT.\n";
    };
    // Asked for, the usage is an answer, not an error.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        usage(std::cout);
        return 0;
    }
    const std::optional<ThumbnailCommand> command = parseThumbnailCommand(arguments);
    if (!command) {
        usage(errors);
        return exitUsage;
    }
    if (command->size < 1 || command->size > maximumThumbnailSize) {
        report(errors, info,
               {"The size must be a whole number of pixels from 1 to " + std::to_string(maximumThumbnailSize) + ".",
                std::nullopt});
        return exitUsage;
    }
    const std::optional<fs::path> input = pathFromInput(command->input);
    if (!input) {
        report(errors, info, {"Only local files can be shown as thumbnails: " + command->input, std::nullopt});
        return exitUsage;
    }
    // A picture beyond the file-size limit (ulimit -f) fails to be written, said as such, instead
    // of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        const double size = static_cast<double>(command->size);
        Surface surface = renderThumbnail(info, {*input, {size, size}}, newImageSurface);
        writePNG(surface.get(), command->output);
        return exitSuccess;
    } catch (const ThumbnailFailure& failure) {
        report(errors, info, failure.error);
        return failure.status;
    } catch (const std::exception& error) {
        report(errors, info, {std::string("The thumbnail could not be made: ") + error.what(), std::nullopt});
        return exitFailure;
    }
}

}  // namespace ruvel::quicklook
