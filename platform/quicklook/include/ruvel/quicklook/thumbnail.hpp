#pragma once
// Thumbnail requests as the host hands them to an extension's principal class, and the reply
// that tells the host how large a picture to make and how to draw it.
//
// Command form served by the host (the freedesktop thumbnailer convention):
//   EXECUTABLE -s SIZE INPUT OUTPUT
// INPUT is a path or a file:// URI; the picture fits in SIZE by SIZE pixels and is written to
// OUTPUT as PNG: into OUTPUT itself when it is an existing file (the caller may hold it open), else
// renamed into place whole. On any failure OUTPUT holds no picture: a new one is not made, an
// existing one is left as it was or, once writing into it began, empty.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ruvel/quicklook/drawing.hpp"
#include "ruvel/quicklook/extension.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace ruvel::quicklook {

// What to make a thumbnail of, and the largest size it may have.
struct QLFileThumbnailRequest {
    std::filesystem::path fileURL;
    Size maximumSize;
};

// A picture of `contextSize` pixels, drawn by `drawing` into the current graphics context (y axis
// up), with the extension badge the host draws over it. `drawing` returns whether it succeeded.
struct QLThumbnailReply {
    QLThumbnailReply(Size contextSize, std::function<bool()> drawing)
        : contextSize(contextSize), drawing(std::move(drawing)) {}

    Size contextSize;
    std::function<bool()> drawing;
    std::string extensionBadge;
};

// The base of a thumbnail extension's principal class.
class QLThumbnailProvider : public Extension {
public:
    using Handler = std::function<void(std::optional<QLThumbnailReply>, std::optional<ExtensionError>)>;
    // Answers through `handler` exactly once: a reply and no error, or no reply and an error.
    virtual void provideThumbnail(const QLFileThumbnailRequest& request, const Handler& handler) = 0;
};

// Makes the picture a thumbnail is drawn into: an ARGB32 Cairo image surface of `width` by
// `height` pixels (it may draw into memory its caller owns), or null when there is none. The host
// releases its reference once the picture is drawn.
using ThumbnailCanvas = std::function<cairo_surface_t*(int width, int height)>;

// The thumbnail the command writes, drawn into memory for hosts that hand the picture on
// themselves (a file manager's own plug-in): asks the principal class of `info` for its reply to
// `request` and draws it with the badge into the surface `canvas` makes for the reply's size.
// Answers with the error that stopped it, or nothing when the picture is drawn.
std::optional<ExtensionError> drawThumbnail(const BundleInfo& info, const QLFileThumbnailRequest& request,
                                            const ThumbnailCanvas& canvas);

// The local path a thumbnailer input names: a plain path unchanged, or the percent-decoded path
// of a file:// URI (host empty or "localhost"). Absent for other schemes and malformed URIs.
std::optional<std::filesystem::path> pathFromInput(std::string_view input);

// Draws the extension badge as the host does: a small label centred near the bottom edge of a
// y-down Cairo context of the given size. Nothing is drawn where the label would not fit.
void drawExtensionBadge(cairo_t* cairo, Size contextSize, std::string_view badge);

}  // namespace ruvel::quicklook
