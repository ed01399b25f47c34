// ui-look: draws one scene of the interface into a PNG.
//
//   ui-look --list
//   ui-look <scene> [-o out.png] [--dark] [--time seconds] [--scale n] [--variant name]

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "platform/ui/render.h"
#include "platform/ui/resources.h"
#include "platform/ui/surface.h"
#include "tools/ui-look/scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns the exit status so that callers can write "return usage()". Status 2 stands for a
// command that cannot be carried out as typed, 1 for a picture that could not be written.
int usage() {
    std::fprintf(stderr, "usage: ui-look --list | <scene> [-o out.png] [--dark] [--time s] "
                         "[--scale n] [--variant name]\n");
    return 2;
}

// Refuses trailing characters, as in "2x", and the infinities and NaN that strtod accepts. On
// refusal `out` keeps its old value.
bool number(const char *text, double &out) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--list") == 0) {
        for (const uilook::Scene &s : uilook::scenes())
            std::printf("%-12s %s\n", s.name.c_str(), s.about.c_str());
        return 0;
    }
    std::string name = argv[1], out;
    uilook::SceneOptions options;
    // An option that takes a value matches only if another argument follows, so a final "--time"
    // falls through to the usage text. The following argument is taken whatever it looks like: "-o
    // --dark" names a file "--dark".
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--dark") {
            options.appearance = mw::ui::Appearance::dark;
        } else if (a == "-o" && hasValue) {
            out = argv[++i];
        } else if (a == "--time" && hasValue) {
            if (!number(argv[++i], options.time)) return usage();
        } else if (a == "--scale" && hasValue) {
            // The scale must be above 0 and at most 8; at 8 a scene 640 points wide becomes 5120
            // pixels wide.
            if (!number(argv[++i], options.scale) || options.scale <= 0 || options.scale > 8)
                return usage();
        } else if (a == "--variant" && hasValue) {
            options.variant = argv[++i];
        } else {
            return usage();
        }
    }
    // Decided after the loop so that -o wins wherever it stands; otherwise the scene "wisp" goes
    // to wisp.png.
    if (out.empty()) out = name + ".png";
    if (!getenv("MW_UI_FONTS_CONF"))
        mw::ui::fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    // The tool is no bundle: glyph files and texts come from the source tree.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/corvex/Resources");

    for (const uilook::Scene &s : uilook::scenes()) {
        if (s.name != name) continue;
        if (!options.variant.empty() &&
            std::find(s.variants.begin(), s.variants.end(), options.variant) == s.variants.end()) {
            std::string known;
            for (const std::string &v : s.variants)
                known += (known.empty() ? "" : ", ") + v;
            std::fprintf(stderr, "ui-look: no variant \"%s\" of %s (variants: %s)\n",
                         options.variant.c_str(), s.name.c_str(),
                         known.empty() ? "none" : known.c_str());
            return 2;
        }
        // Scenes animate from media time 0: a clock that stands still there.
        static mw_clock zero{[](void *) -> int64_t { return 0; }, nullptr};
        // The clock and the appearance are set before the build, since builders create layers and
        // resolve colours as they run. The clock is static because only its address is handed
        // over.
        mw::ui::setMediaClock(&zero);
        mw::ui::setAppAppearance(options.appearance);
        mw::ui::LayerRef root = s.build(options);
        mw::ui::Surface surface = mw::ui::Surface::ofPoints(s.size, options.scale);
        mw::ui::renderLayerTree(*root, surface, options.time);
        if (!surface.writePng(out)) {
            std::fprintf(stderr, "ui-look: cannot write %s\n", out.c_str());
            return 1;
        }
        std::printf("%s: %s, %dx%d pixels\n", out.c_str(), s.name.c_str(), surface.width(),
                    surface.height());
        return 0;
    }
    // Reached only when no scene had the name, because a match returns from inside the loop.
    std::fprintf(stderr, "ui-look: no scene \"%s\" (see --list)\n", name.c_str());
    return 2;
}
