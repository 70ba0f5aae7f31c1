#include "font_map.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>
#include <string>

namespace ruvel::quicklook {
namespace {

// Aliases an empty configuration lacks: without them "sans-serif" would match whichever face
// fontconfig scores first, often a serif or monospaced one.
constexpr const char* fallbackRules = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>/var/cache/fontconfig</cachedir>
  <alias binding="same"><family>sans-serif</family>
    <prefer><family>DejaVu Sans</family><family>Noto Sans</family><family>Liberation Sans</family>
      <family>Cantarell</family><family>FreeSans</family></prefer></alias>
  <alias binding="same"><family>serif</family>
    <prefer><family>DejaVu Serif</family><family>Noto Serif</family><family>Liberation Serif</family></prefer></alias>
  <alias binding="same"><family>monospace</family>
    <prefer><family>DejaVu Sans Mono</family><family>Noto Sans Mono</family><family>Liberation Mono</family></prefer></alias>
</fontconfig>
)";

constexpr const char* fallbackFontFolder = "/usr/share/fonts";

bool hasFonts(FcConfig* config) {
    FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem);
    FcFontSet* appFonts = FcConfigGetFonts(config, FcSetApplication);
    return (fonts != nullptr && fonts->nfont > 0) || (appFonts != nullptr && appFonts->nfont > 0);
}

// The system configuration when its file exists and it finds fonts; asking for the file first
// keeps fontconfig from printing an error where there is none to read.
FcConfig* systemConfiguration() {
    FcChar8* file = FcConfigFilename(nullptr);
    if (file == nullptr) return nullptr;
    FcStrFree(file);
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return nullptr;
    if (!hasFonts(config)) {
        FcConfigDestroy(config);
        return nullptr;
    }
    return config;
}

FcConfig* fallbackConfiguration() {
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) return nullptr;
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(fallbackRules), FcFalse);
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(fallbackFontFolder));
    return config;
}

struct FontMapState {
    PangoFontMap* map = nullptr;
    bool fallback = false;
};

FontMapState& state() {
    static FontMapState shared;
    static std::once_flag once;
    std::call_once(once, [] {
        FcConfig* config = systemConfiguration();
        if (config == nullptr) {
            config = fallbackConfiguration();
            shared.fallback = true;
        }
        // Made current as well, so that nothing initialises fontconfig a second time from the
        // system files (Pango does so on a thread of its own when no configuration is current).
        if (config != nullptr) FcConfigSetCurrent(config);
        shared.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (shared.map == nullptr) shared.map = pango_cairo_font_map_new();
        if (config != nullptr && PANGO_IS_FC_FONT_MAP(shared.map)) {
            // The font map takes its own reference.
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(shared.map), config);
            FcConfigDestroy(config);
        }
    });
    return shared;
}

// Rendering options fixed here rather than taken from the desktop's settings, so that a picture
// comes out the same inside and outside a sandbox that hides those settings.
void applyFontOptions(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

}  // namespace

PangoContext* makePangoContext() {
    PangoContext* context = pango_font_map_create_context(fontMap());
    applyFontOptions(context);
    // Left means left for right-to-left text too.
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    return context;
}

std::string drawableText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\0') {
            result += "\xEF\xBF\xBD";
        } else {
            result += c;
        }
    }
    if (!g_utf8_validate(result.data(), static_cast<gssize>(result.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(result.data(), static_cast<gssize>(result.size()));
        result = valid;
        g_free(valid);
    }
    return result;
}

PangoFontMap* fontMap() { return state().map; }

bool usesFallbackFontConfiguration() { return state().fallback; }

}  // namespace ruvel::quicklook
