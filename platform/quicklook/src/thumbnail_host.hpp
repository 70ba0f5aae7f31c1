#pragma once
// Serving a thumbnail request from the command line, by job: the command's arguments
// (thumbnail_command.cpp), a file:// URI or path to a local path (file_input.cpp), the request to
// the principal class and the drawing (thumbnail_host.cpp), the badge (extension_badge.cpp) and
// the PNG delivered (thumbnail_png.cpp).

#include <cairo.h>

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ruvel/quicklook/extension.hpp"
#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel::quicklook {

// Largest SIZE the command accepts: a 4096 by 4096 picture is 64 MiB of pixels.
inline constexpr long maximumThumbnailSize = 4096;

// Parses `-s SIZE INPUT OUTPUT`, draws the thumbnail (renderThumbnail) and delivers the PNG
// (writePNG). Returns an exit status; errors go to `errors`.
int serveThumbnailRequest(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors);

// A failure that ends a request: what to tell the user, and the exit status.
struct ThumbnailFailure {
    ExtensionError error;
    int status = exitFailure;
};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Asks the principal class for its reply to `request` and draws it with the badge into the
// surface `canvas` makes for the reply's size, with mapped reads of a file that shrinks guarded.
// Throws ThumbnailFailure, also when the file changed while it was read.
Surface renderThumbnail(const BundleInfo& info, const QLFileThumbnailRequest& request, const ThumbnailCanvas& canvas);

// `-s SIZE INPUT OUTPUT` (also --size N, --size=N, and -- before the operands).
struct ThumbnailCommand {
    long size = 0;
    std::string input;
    std::filesystem::path output;
};

// The command, or absent when the arguments do not make one (a usage error).
std::optional<ThumbnailCommand> parseThumbnailCommand(std::span<const std::string> arguments);

// Encodes `surface` as PNG and delivers it at `output`: written into `output` itself when that is
// an existing regular file (its caller may hold it open), else through a hidden temporary renamed
// into place. A failure leaves no partial picture: an existing file is left empty, a new one is not
// made. Throws ThumbnailFailure.
void writePNG(cairo_surface_t* surface, const std::filesystem::path& output);

}  // namespace ruvel::quicklook
