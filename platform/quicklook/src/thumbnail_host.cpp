// Serving one thumbnail request: command line, principal class, drawing, badge, PNG.
//
// The picture is drawn into a Cairo image surface whose transform is flipped once here, so the
// extension draws with the y axis up; the badge is drawn afterwards in the surface's own y-down
// coordinates. The PNG replaces OUTPUT atomically: a file manager must never find a partial
// picture.

#include "thumbnail_host.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <ostream>

#include "font_map.hpp"
#include "ruvel/platform/atomic_file_writer.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel::quicklook {
namespace {

namespace fs = std::filesystem;

struct Failure {
    ExtensionError error;
    int status = exitFailure;
};

void report(std::ostream& errors, const BundleInfo& info, const ExtensionError& error) {
    errors << info.executable << ": " << error.description << '\n';
    if (error.recoverySuggestion && !error.recoverySuggestion->empty()) {
        errors << *error.recoverySuggestion << '\n';
    }
}

struct Command {
    long size = 0;
    std::string input;
    fs::path output;
};

std::optional<Command> parseCommand(std::span<const std::string> arguments) {
    Command command;
    std::optional<long> size;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string_view value;
        if (argument == "-s" || argument == "--size") {
            if (i + 1 >= arguments.size()) return std::nullopt;
            value = arguments[++i];
        } else if (argument.rfind("--size=", 0) == 0) {
            value = std::string_view(argument).substr(7);
        } else if (argument == "--") {
            operands.insert(operands.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return std::nullopt;
        } else {
            operands.push_back(argument);
            continue;
        }
        long parsed = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error != std::errc() || end != value.data() + value.size() || size) return std::nullopt;
        size = parsed;
    }
    if (!size || operands.size() != 2 || operands[0].empty() || operands[1].empty()) return std::nullopt;
    command.size = *size;
    command.input = operands[0];
    command.output = operands[1];
    return command;
}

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

ExtensionError writeError(const FileError& error) { return {error.description(), error.recoverySuggestion()}; }

void writePNG(cairo_surface_t* surface, const fs::path& output) {
    try {
        platform::AtomicFileWriter writer(output);
        PNGSink sink{writer, nullptr};
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFile, &sink);
        if (sink.error) std::rethrow_exception(sink.error);
        if (status != CAIRO_STATUS_SUCCESS) {
            throw Failure{{std::string("The thumbnail could not be encoded as PNG: ") + cairo_status_to_string(status) +
                               ".",
                           std::nullopt}};
        }
        writer.commit();
    } catch (const FileError& error) {
        throw Failure{writeError(error)};
    }
}

// Asks the principal class for its one reply.
QLThumbnailReply requestReply(const BundleInfo& info, const QLFileThumbnailRequest& request) {
    std::unique_ptr<Extension> instance = makeInstance(info.principalClass);
    auto* provider = dynamic_cast<QLThumbnailProvider*>(instance.get());
    if (provider == nullptr) {
        throw Failure{{"The extension's principal class " + info.principalClass + " is not a registered thumbnail provider.",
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
    if (error) throw Failure{*error};
    if (!reply) throw Failure{{"The extension gave no thumbnail for " + request.fileURL.string() + ".", std::nullopt}};
    return std::move(*reply);
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Cairo = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

Surface drawReply(QLThumbnailReply& reply, Size maximumSize) {
    const double width = std::floor(reply.contextSize.width);
    const double height = std::floor(reply.contextSize.height);
    if (!(width >= 1 && height >= 1)) {
        throw Failure{{"The thumbnail would be empty: choose a larger size.", std::nullopt}, exitUsage};
    }
    if (width > maximumSize.width || height > maximumSize.height) {
        throw Failure{{"The extension asked for a thumbnail larger than the size requested.", std::nullopt}};
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw Failure{{"There is not enough memory for a thumbnail of this size.", std::nullopt}};
    }
    {
        Cairo cairo(cairo_create(surface.get()), cairo_destroy);
        cairo_translate(cairo.get(), 0, height);
        cairo_scale(cairo.get(), 1, -1);
        GraphicsContext context(cairo.get(), false);
        GraphicsContext::CurrentScope scope(context);
        const bool drawn = reply.drawing ? reply.drawing() : false;
        if (!drawn || cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
            throw Failure{{"The extension could not draw the thumbnail.", std::nullopt}};
        }
    }
    {
        Cairo cairo(cairo_create(surface.get()), cairo_destroy);
        drawExtensionBadge(cairo.get(), {width, height}, reply.extensionBadge);
    }
    cairo_surface_flush(surface.get());
    return surface;
}

}  // namespace

int serveThumbnailRequest(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors) {
    const std::optional<Command> command = parseCommand(arguments);
    if (!command) {
        errors << "usage: " << info.executable << " -s SIZE INPUT OUTPUT\n"
               << "Writes a PNG thumbnail of INPUT (a path or a file:// URI), at most SIZE by SIZE pixels, to OUTPUT.\n";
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
    // A file truncated while the extension reads its mapping reads as zeros instead of killing
    // the process; the picture made from them is then dropped.
    // Any failure after such a read (the zeros may look like a file that is not text) is
    // reported as the change it is.
    platform::guardMappedFileReads();
    const unsigned long changesBefore = platform::mappedFileChanges();
    const auto changed = [&] { return platform::mappedFileChanges() != changesBefore; };
    const Failure fileChanged{
        {"The file changed while its thumbnail was being made.", "Try again once the program writing it has finished."}};
    try {
        const double size = static_cast<double>(command->size);
        const QLFileThumbnailRequest request{*input, {size, size}};
        QLThumbnailReply reply = requestReply(info, request);
        Surface surface = drawReply(reply, request.maximumSize);
        if (changed()) throw fileChanged;
        writePNG(surface.get(), command->output);
        return exitSuccess;
    } catch (const Failure& failure) {
        report(errors, info, changed() ? fileChanged.error : failure.error);
        return changed() ? fileChanged.status : failure.status;
    } catch (const std::exception& error) {
        report(errors, info,
               changed() ? fileChanged.error
                         : ExtensionError{std::string("The thumbnail could not be made: ") + error.what(), std::nullopt});
        return exitFailure;
    } catch (...) {
        report(errors, info, changed() ? fileChanged.error : ExtensionError{"The thumbnail could not be made.", std::nullopt});
        return exitFailure;
    }
}

std::optional<fs::path> pathFromInput(std::string_view input) {
    if (input.empty()) return std::nullopt;
    const std::string text(input);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    const std::size_t colon = text.find(':');
    const bool fileScheme = colon == 4 && g_ascii_strncasecmp(text.c_str(), "file", 4) == 0;
    if (!fileScheme) {
        // Any other "scheme://" names something that is not a local path.
        const std::size_t separator = text.find("://");
        if (separator != std::string::npos && separator > 0 && g_ascii_isalpha(text[0]) &&
            text.find('/') > separator) {
            return std::nullopt;
        }
        return fs::path(text);
    }
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
    const bool local = host == nullptr || host[0] == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
    std::optional<fs::path> result;
    if (path != nullptr && local) result = fs::path(path);
    g_free(path);
    g_free(host);
    return result;
}

void drawExtensionBadge(cairo_t* cairo, Size contextSize, std::string_view badge) {
    if (badge.empty() || cairo == nullptr) return;
    const double width = contextSize.width;
    const double height = contextSize.height;
    // Scales with the picture; 9 pixels at the least keeps three capitals readable at 128 wide.
    const double fontSize = std::clamp(width * 0.065, 9.0, 32.0);
    const double paddingX = fontSize * 0.45;
    const double paddingY = fontSize * 0.2;
    const double margin = std::max(2.0, height * 0.04);

    PangoContext* pango = makePangoContext();
    pango_cairo_update_context(cairo, pango);
    PangoLayout* layout = pango_layout_new(pango);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "sans-serif");
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    const std::string text = drawableText(badge);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

    const double maxTextWidth = width - 2 * margin - 2 * paddingX;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    const double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    const double labelHeight = textHeight + 2 * paddingY;
    if (maxTextWidth >= fontSize && labelHeight <= height * 0.5) {
        if (textWidth > maxTextWidth) {
            pango_layout_set_width(layout, static_cast<int>(maxTextWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            textWidth = maxTextWidth;
        }
        const double labelWidth = textWidth + 2 * paddingX;
        const double x = std::round((width - labelWidth) / 2);
        const double y = std::round(height - margin - labelHeight);
        const double radius = labelHeight * 0.3;

        cairo_save(cairo);
        cairo_new_sub_path(cairo);
        cairo_arc(cairo, x + labelWidth - radius, y + radius, radius, -M_PI / 2, 0);
        cairo_arc(cairo, x + labelWidth - radius, y + labelHeight - radius, radius, 0, M_PI / 2);
        cairo_arc(cairo, x + radius, y + labelHeight - radius, radius, M_PI / 2, M_PI);
        cairo_arc(cairo, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(cairo);
        cairo_set_source_rgba(cairo, 0.33, 0.33, 0.33, 0.92);
        cairo_fill(cairo);
        cairo_set_source_rgb(cairo, 1, 1, 1);
        cairo_move_to(cairo, x + paddingX, y + paddingY);
        pango_cairo_show_layout(cairo, layout);
        cairo_restore(cairo);
    }
    g_object_unref(layout);
    g_object_unref(pango);
}

}  // namespace ruvel::quicklook
