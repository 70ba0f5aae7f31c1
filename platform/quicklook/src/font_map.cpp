#include "font_map.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ruvel::quicklook {
namespace {

// Aliases an empty configuration lacks: without them "sans-serif" would match whichever face
// fontconfig scores first, often a serif or monospaced one.
constexpr const char* fallbackRules = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>sans-serif</family>
    <prefer><family>DejaVu Sans</family><family>Noto Sans</family><family>Liberation Sans</family>
      <family>Cantarell</family><family>FreeSans</family></prefer></alias>
  <alias binding="same"><family>serif</family>
    <prefer><family>DejaVu Serif</family><family>Noto Serif</family><family>Liberation Serif</family></prefer></alias>
  <alias binding="same"><family>monospace</family>
    <prefer><family>DejaVu Sans Mono</family><family>Noto Sans Mono</family><family>Liberation Mono</family></prefer></alias>
</fontconfig>
)";

// How every face is rendered, applied last to the system configuration and to the one of our own
// alike, so that a picture does not depend on which of them was read: the system's files carry
// per-font rules (Debian turns hinting off for small DejaVu Sans, for instance) that a sandbox
// without /etc/fonts never sees. Grey antialiasing and slight hinting, as makePangoContext asks
// for, but no hinting below 7.5 pixels, where hinting squeezes strokes such as a hyphen's into
// dots; that rule, meant for DejaVu and Vera, serves every face here.
constexpr const char* renderingRules = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcdnone</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
  <match target="font">
    <test name="pixelsize" compare="less"><double>7.5</double></test>
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)";

constexpr const char* fallbackFontFolder = "/usr/share/fonts";

bool hasFonts(FcConfig* config) {
    FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem);
    FcFontSet* appFonts = FcConfigGetFonts(config, FcSetApplication);
    return (fonts != nullptr && fonts->nfont > 0) || (appFonts != nullptr && appFonts->nfont > 0);
}

// The system configuration when its file exists and it finds fonts. The file is looked for
// first, through a scratch configuration (asking without one would load the default and make
// fontconfig complain on standard error where there is no file).
FcConfig* systemConfiguration() {
    FcConfig* scratch = FcConfigCreate();
    if (scratch == nullptr) return nullptr;
    FcChar8* file = FcConfigGetFilename(scratch, nullptr);
    FcConfigDestroy(scratch);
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

bool looksLikeFontFile(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::set<std::string> extensions = {".ttf", ".otf", ".ttc", ".otc", ".pfb", ".pfa",
                                                     ".pcf", ".gz",  ".bdf", ".woff", ".woff2"};
    return extensions.count(extension) > 0;
}

// Fonts are added file by file: adding a folder makes fontconfig try to write a cache for it,
// which fails (and complains on standard error) where nothing is writable.
FcConfig* fallbackConfiguration() {
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) return nullptr;
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(fallbackRules), FcFalse);
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(fallbackFontFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && looksLikeFontFile(it->path())) files.push_back(it->path());
    }
    // The same order every time, so that equally good matches resolve the same way.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
    }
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
        if (config != nullptr) {
            FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(renderingRules), FcFalse);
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

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig and Pango keep patterns, fonts and font sets in process-wide caches that they never
// free and that the leak checker cannot trace back to a live pointer; the amount is bounded by
// the fonts in use. Those reports are expected and are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n";
}
// Quiet about them too: a thumbnailer's standard error is for its own messages.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
