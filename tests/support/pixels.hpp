#pragma once
// Drawing into Cairo image surfaces and reading pixels back from them and from PNG files in tests.

#include <cairo.h>

#include <algorithm>
#include <array>
#include <optional>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "ruvel/quicklook/drawing.hpp"

namespace ruvel::quicklook::testing {

struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    // The mean of the three channels, for greys.
    int level() const { return (red + green + blue) / 3; }
};

using SurfacePointer = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

inline SurfacePointer makeSurface(int width, int height) {
    return {cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy};
}

inline SurfacePointer readPNG(const std::filesystem::path& path) {
    return {cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy};
}

// The pixel at column x and row y, counted from the top-left corner of the surface.
inline Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint32_t value = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    const int alpha = static_cast<int>(value >> 24);
    // Image surfaces hold premultiplied alpha.
    auto channel = [alpha](std::uint32_t c) {
        return alpha == 0 ? 0 : static_cast<int>((c * 255 + static_cast<std::uint32_t>(alpha) / 2) / static_cast<std::uint32_t>(alpha));
    };
    return {channel((value >> 16) & 0xFF), channel((value >> 8) & 0xFF), channel(value & 0xFF), alpha};
}

// How many pixels in the box [x0, x1) by [y0, y1) (surface rows from the top) satisfy `test`.
inline int countPixels(cairo_surface_t* surface, int x0, int y0, int x1, int y1,
                       const std::function<bool(const Pixel&)>& test) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (test(pixelAt(surface, x, y))) ++count;
        }
    }
    return count;
}

// Dark enough to be text on white or light grey.
inline bool isInk(const Pixel& pixel) { return pixel.alpha > 0 && pixel.level() < 160; }

// A white surface with a current graphics context over it: y-up as the host sets it up for an
// extension, or flipped.
class Canvas {
public:
    Canvas(int width, int height, bool flipped = false)
        : surface_(testing::makeSurface(width, height)), cairo_(cairo_create(surface_.get())), height_(height) {
        cairo_set_source_rgb(cairo_, 1, 1, 1);
        cairo_paint(cairo_);
        if (!flipped) {
            cairo_translate(cairo_, 0, height);
            cairo_scale(cairo_, 1, -1);
        }
        context_.emplace(cairo_, flipped);
        scope_.emplace(*context_);
    }
    ~Canvas() {
        scope_.reset();
        context_.reset();
        cairo_destroy(cairo_);
    }
    cairo_surface_t* surface() { return surface_.get(); }
    cairo_t* cairo() { return cairo_; }
    GraphicsContext& context() { return *context_; }

    // Bounds of the ink in the box [x0, x1) by [y0, y1) (surface rows from the top; the whole
    // surface by default): {minX, minY, maxX, maxY}, or all -1 when there is none.
    std::array<int, 4> inkBounds(int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
        std::array<int, 4> bounds{-1, -1, -1, -1};
        if (x1 < 0) x1 = cairo_image_surface_get_width(surface_.get());
        if (y1 < 0) y1 = height_;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (!isInk(pixelAt(surface_.get(), x, y))) continue;
                if (bounds[0] < 0) bounds = {x, y, x, y};
                bounds = {std::min(bounds[0], x), std::min(bounds[1], y), std::max(bounds[2], x), std::max(bounds[3], y)};
            }
        }
        return bounds;
    }

private:
    testing::SurfacePointer surface_;
    cairo_t* cairo_;
    int height_;
    std::optional<GraphicsContext> context_;
    std::optional<GraphicsContext::CurrentScope> scope_;
};

}  // namespace ruvel::quicklook::testing
