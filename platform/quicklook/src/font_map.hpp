#pragma once
// The process-wide Pango font map used for all drawing, and what every text drawing shares.

#include <string>
#include <string_view>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;

namespace ruvel::quicklook {

// The desktop's fonts through fontconfig. When the system font configuration cannot be read or
// finds no fonts (as inside a thumbnailer sandbox without /etc/fonts), a configuration of our
// own finds the fonts under /usr/share/fonts instead, so the same faces are drawn.
PangoFontMap* fontMap();

// Whether fontMap() had to use the configuration of our own.
bool usesFallbackFontConfiguration();

// A new Pango context over fontMap() with the rendering options every picture is drawn with
// (grey antialiasing, slight hinting, unhinted metrics) and a left-to-right base direction.
// The caller releases it with g_object_unref.
PangoContext* makePangoContext();

// `text` as Pango accepts it: well-formed UTF-8 without zero bytes (both replaced by U+FFFD).
std::string drawableText(std::string_view text);

}  // namespace ruvel::quicklook
