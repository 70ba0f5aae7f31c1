#pragma once
// Reading pixels back from Cairo image surfaces and PNG files in tests.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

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

}  // namespace ruvel::quicklook::testing
