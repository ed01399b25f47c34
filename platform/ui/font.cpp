/*
 * Keeps the one Pango font map and context that text is measured with, and turns Font values into
 * Pango descriptions, metrics and family names. The first request for the context tries the
 * bundled fontconfig file, and the machine's own fonts serve when that fails. Loading a file later
 * replaces both map and context. The state is shared by the whole process and is read and changed
 * under one lock.
 */
#include "platform/ui/font.h"

#include "platform/ui/pango_support.h"
#include "platform/ui/resources.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace mw::ui {
namespace {

struct Fonts {
    // Recursive because fontsLoadBundledConfig calls fontsLoadConfig while it holds the lock.
    std::recursive_mutex lock;
    PangoFontMap *map = nullptr;
    PangoContext *context = nullptr;
    std::optional<std::string> configFile;
    // True once the bundled file has been tried or another file has loaded; the bundle is not
    // looked for after that.
    bool bundledTried = false;
    bool fallbackLogged = false;
};

Fonts &fonts() {
    static Fonts f;
    return f;
}

// Drops the old map and context and makes new ones. With a null `config` the map uses fontconfig's
// default configuration.
void resetContext(Fonts &f, FcConfig *config) {
    if (f.context) g_object_unref(f.context);
    if (f.map) g_object_unref(f.map);
    // The FreeType kind is asked for by name because the fontconfig call below works only on such
    // a map.
    f.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(f.map), config);
    f.context = pango_font_map_create_context(f.map);
    // At 72 dots an inch a point is one unit, so Pango's measures are in the interface's points.
    pango_cairo_context_set_resolution(f.context, 72.0);
    cairo_font_options_t *opts = cairo_font_options_create();
    // Hinting fits glyphs and their advances to the pixel grid. With it off, and positions left
    // unrounded below, widths stay in proportion when the same text is drawn at another scale.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(f.context, opts);
    cairo_font_options_destroy(opts);
    pango_context_set_round_glyph_positions(f.context, FALSE);
}

bool fileExists(const std::string &path) {
    return access(path.c_str(), R_OK) == 0;
}

// Text then takes whatever fonts the machine has: say so once, since every measure changes.
void logFallback(Fonts &f, const std::string &file, const char *why) {
    if (f.fallbackLogged) return;
    f.fallbackLogged = true;
    std::fprintf(stderr, "[ui] fonts: %s %s; the machine's own fonts stand in\n",
                 file.empty() ? "fonts.conf" : file.c_str(), why);
}

} // namespace

Font Font::system(double size, int weight) {
    Font f;
    // A size of zero, below zero, infinite or NaN becomes 13, the default of Font.
    f.size = std::isfinite(size) && size > 0 ? size : 13;
    f.weight = weight;
    return f;
}

Font Font::monospacedDigits(double size, int weight) {
    Font f = system(size, weight);
    f.tabularDigits = true;
    return f;
}

bool fontsLoadConfig(const std::string &file) {
    Fonts &f = fonts();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (!fileExists(file)) {
        if (!f.configFile) logFallback(f, file, "is missing");
        return false;
    }
    FcConfig *config = FcConfigCreate();
    if (!config) return false;
    // Parsing only reads the rules; building then scans the font folders they name. Both finish
    // before resetContext is called, so a failure leaves the fonts in use untouched.
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8 *>(file.c_str()), FcTrue) ||
        !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        if (!f.configFile) logFallback(f, file, "cannot be read");
        return false;
    }
    resetContext(f, config);
    FcConfigDestroy(config); // the font map holds its own reference
    f.configFile = file;
    // A file loaded by hand counts as the attempt, so the next text layout does not put the
    // bundled one in its place.
    f.bundledTried = true;
    return true;
}

bool fontsLoadBundledConfig() {
    Fonts &f = fonts();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (f.bundledTried) return f.configFile.has_value();
    // Set before trying, so a missing file is not searched for again at each layout.
    f.bundledTried = true;
    std::string file;
    // A variable that is set but empty counts as unset.
    if (const char *env = getenv("MW_UI_FONTS_CONF"); env && *env) {
        file = env;
    } else if (std::string folder = appResourcesFolder(); !folder.empty()) {
        file = folder + "/fonts.conf";
    }
    if (file.empty()) {
        logFallback(f, file, "has no Resources folder to come from");
        return false;
    }
    return fontsLoadConfig(file);
}

std::optional<std::string> fontsConfigFile() {
    Fonts &f = fonts();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.configFile;
}

namespace detail {

PangoContext *pangoContext() {
    fontsLoadBundledConfig();
    Fonts &f = fonts();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (!f.context) resetContext(f, nullptr);
    // The context stays owned by the shared state, so callers do not release it.
    return f.context;
}

// The caller frees the result. It carries family, size and weight; tabularDigits is not part of
// it.
PangoFontDescription *fontDescription(const Font &font) {
    PangoFontDescription *d = pango_font_description_new();
    pango_font_description_set_family(d, font.family.empty() ? "system-ui" : font.family.c_str());
    double size = std::isfinite(font.size) && font.size > 0 ? std::min(font.size, 4096.0) : 13;
    // Pango counts in 1024ths of a unit: 13 points become 13312, and the cap of 4096 points
    // becomes 4194304, which an int holds easily.
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d,
                                      static_cast<PangoWeight>(std::clamp(font.weight, 100, 1000)));
    return d;
}

} // namespace detail

FontMetrics fontMetrics(const Font &font) {
    PangoContext *ctx = detail::pangoContext();
    PangoFontDescription *d = detail::fontDescription(font);
    PangoFontMetrics *m = pango_context_get_metrics(ctx, d, nullptr);
    FontMetrics out;
    out.ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
    out.descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
    out.lineHeight = pango_font_metrics_get_height(m) / double(PANGO_SCALE);
    // Pango reports a height of 0 when the font gives none; an ascent of 12 and a descent of 3
    // then make a line of 15.
    if (out.lineHeight <= 0) out.lineHeight = out.ascent + out.descent;
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return out;
}

// Loads the font and asks it for its family, so the answer is the face that was matched and not
// the name requested. Empty when no font loads.
std::string resolvedFamily(const Font &font) {
    PangoContext *ctx = detail::pangoContext();
    PangoFontDescription *d = detail::fontDescription(font);
    PangoFont *pf = pango_context_load_font(ctx, d);
    std::string out;
    if (pf) {
        PangoFontDescription *got = pango_font_describe(pf);
        if (const char *fam = pango_font_description_get_family(got)) out = fam;
        pango_font_description_free(got);
        g_object_unref(pf);
    }
    pango_font_description_free(d);
    return out;
}

} // namespace mw::ui
