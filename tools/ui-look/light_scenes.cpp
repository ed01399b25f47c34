#include "tools/ui-look/light_scenes.h"

#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "receiver/display/light/brightness_hud_layers.h"
#include "receiver/display/light/relight_layers.h"
#include "receiver/display/light/relight_model.h"

#include <cstdlib>

namespace uilook {
namespace {

using mw::ui::Canvas;
using mw::ui::Colour;
using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

constexpr double kW = 640, kH = 360;
constexpr double kWispAt = 2.5; // seconds into an arrival: the wisp fully shown

LayerRef host(double w, double h) {
    LayerRef root = Layer::make("host");
    root->setActionsEnabled(false);
    root->setFrame(Rect::make(0, 0, w, h));
    root->setBackgroundColor({0, 0, 0, 1});
    return root;
}

// A stand-in for the Mac's picture: a soft diagonal gradient with a grid and a bright window.
LayerRef testPicture(double w, double h) {
    LayerRef pic = Layer::make("picture");
    pic->setActionsEnabled(false);
    pic->setFrame(Rect::make(0, 0, w, h));
    pic->setContents(mw::ui::Image::drawn({w, h}, [w, h](Canvas &c, const Rect &) {
        c.fill(mw::ui::Path::rect(Rect::make(0, 0, w, h)),
               mw::ui::Gradient::linear({0, 0}, {w, h},
                                        {{0, {0.16, 0.32, 0.52, 1}}, {1, {0.55, 0.72, 0.86, 1}}}));
        for (double x = 0; x < w; x += 40)
            c.fillRect(Rect::make(x, 0, 1, h), {1, 1, 1, 0.15});
        for (double y = 0; y < h; y += 40)
            c.fillRect(Rect::make(0, y, w, 1), {1, 1, 1, 0.15});
        c.fill(mw::ui::Path::roundedRect(Rect::make(w * 0.2, h * 0.3, w * 0.45, h * 0.45), 8),
               Colour{0.96, 0.96, 0.94, 1});
    }));
    return pic;
}

// Variants: "arrival", "sunset", "quick-arrival", "quick-sunset"; dark is night.
LayerRef relightScene(const SceneOptions &o) {
    bool sunset = o.variant.find("sunset") != std::string::npos;
    bool quick = o.variant.rfind("quick", 0) == 0;
    bool night = o.appearance == mw::ui::Appearance::dark;
    LayerRef root = host(kW, kH);
    LayerRef pic = testPicture(kW, kH);
    root->addSublayer(pic);
    mw_relight_build_layers(root, pic, sunset, quick, night, 5, 0);
    return root;
}

// Variants: the stage, "0" to "7"; drawn 2.5 s into an arrival, over that moment's low sky.
LayerRef wispScene(const SceneOptions &o) {
    double stage = o.variant.empty() ? 7 : std::atof(o.variant.c_str());
    bool night = o.appearance == mw::ui::Appearance::dark;
    const mw_relight_palette *pal = mw_relight_palette_for(night);
    LayerRef root = host(kW, kH);
    root->setBackgroundColor(
        {pal->settled.r / 255.0, pal->settled.g / 255.0, pal->settled.b / 255.0, 1});
    LayerRef over = Layer::make("over");
    over->setActionsEnabled(false);
    over->setFrame(Rect::make(0, 0, kW, kH));
    over->setGeometryFlipped(true);
    // Begun so that --time lands at that moment.
    if (LayerRef wisp =
            mw_relight_wisp_layer(pal, 0, stage, o.time - kWispAt, mw_relight_duration(0), o.scale,
                                  Rect::make(0, 0, kW, kH)))
        over->addSublayer(wisp);
    root->addSublayer(over);
    return root;
}

// Variants: the level, "0" to "1" (default 0.5).
LayerRef hudScene(const SceneOptions &o) {
    double level = o.variant.empty() ? 0.5 : std::atof(o.variant.c_str());
    LayerRef root = host(800, 600);
    root->addSublayer(testPicture(800, 600));
    LayerRef hud = mw_hud_create(root->bounds());
    root->addSublayer(hud);
    mw_hud_update(hud, level, root->bounds());
    return root;
}

} // namespace

std::vector<Scene> lightScenes() {
    return {
        {"relight",
         "the sunrise or sunset as layers over a test picture at --time (--dark: night)",
         {kW, kH},
         relightScene,
         {"arrival", "sunset", "quick-arrival", "quick-sunset"}},
        {"wisp",
         "the wisp at a growth stage, 2.5 s into an arrival (--dark: night)",
         {kW, kH},
         wispScene,
         {"0", "1", "2", "3", "4", "5", "6", "7"}},
        {"hud",
         "the brightness panel over a test picture at a level",
         {800, 600},
         hudScene,
         {"0", "0.25", "0.5", "0.53", "0.97", "1"}},
    };
}

} // namespace uilook
