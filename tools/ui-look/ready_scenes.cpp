#include "tools/ui-look/ready_scenes.h"

#include "platform/ui/surface.h"
#include "receiver/display/ready/card_drawing.h"
#include "receiver/display/standby_model.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace uilook {
namespace {

using namespace mw::ui;

constexpr double kW = 400, kH = 351; // the tallest card: three lines and a button

mw_ready_texts cardTexts(const std::string &variant, bool dark) {
    mw_ready_texts t{};
    snprintf(t.title, sizeof t.title, "%s", "Ready for your Mac");
    snprintf(t.line, sizeof t.line, "%s", "Open Marlowave on your Mac to start.");
    t.cable = 1;
    snprintf(t.computer_name, sizeof t.computer_name, "%s", "Studio iMac");
    snprintf(t.cable_label, sizeof t.cable_label, "%s", "Cable");
    snprintf(t.connection, sizeof t.connection, "%s", "Connected");
    snprintf(t.name_label, sizeof t.name_label, "%s", "Name");
    t.dark = dark ? 1 : 0;
    if (variant == "2-lines")
        snprintf(t.line, sizeof t.line, "%s",
                 "Ann's MacBook Pro is asleep. Wake it, and its picture appears here.");
    else if (variant == "3-lines")
        snprintf(t.line, sizeof t.line, "%s",
                 "Your trackpad is still with the Mac. Press its button once and it comes back "
                 "here, or switch it off and on again; if that does not help, plug it into this "
                 "iMac with its cable for a moment and unplug it again.");
    else if (variant == "no-cable") {
        t.cable = 0;
        snprintf(t.line, sizeof t.line, "%s", "Plug the cable into your Mac.");
        snprintf(t.connection, sizeof t.connection, "%s", "Not connected");
    } else if (variant == "updating") {
        snprintf(t.title, sizeof t.title, "%s", "Updating Marlowave Display");
        snprintf(t.line, sizeof t.line, "%s", "Downloading…");
        t.updating = 1;
        t.progress = 0.42;
    } else if (variant == "install") {
        t.cable = 0;
        snprintf(t.connection, sizeof t.connection, "%s", "Not connected");
        snprintf(t.line, sizeof t.line, "%s", "Marlowave Display 2.1 is ready to install.");
        snprintf(t.install_label, sizeof t.install_label, "%s", "Install and Relaunch");
    }
    return t;
}

// Variants: "1-line", "2-lines", "3-lines", "no-cable", "updating", "install".
LayerRef readyCardScene(const SceneOptions &o) {
    bool dark = o.appearance == Appearance::dark;
    mw_ready_texts t = cardTexts(o.variant, dark);
    int wpx = int(std::lround(kW * o.scale)), hpx = int(std::lround(kH * o.scale));
    auto pixels = std::make_shared<Surface>(wpx, hpx, o.scale);
    mw_card_geometry g{};
    if (mw_card_layout(MW_CARD_READY, wpx, hpx, &t, &g) > 0) {
        cairo_t *cr = cairo_create(pixels->cairo());
        cairo_translate(cr, g.crop[0].x, g.crop[0].y);
        mw_card_draw_crop(cr, MW_CARD_READY, 0, &t, &g);
        cairo_destroy(cr);
        cairo_surface_mark_dirty(pixels->cairo());
    }
    int bg = mw_scene_kind_colour(MW_SCENE_WINDOW, dark ? 1 : 0);
    LayerRef root = Layer::make("ready window");
    root->setActionsEnabled(false);
    root->setFrame(Rect::make(0, 0, kW, kH));
    root->setBackgroundColor(Colour::hex(uint32_t(bg)));
    LayerRef card = Layer::make("card");
    card->setActionsEnabled(false);
    card->setFrame(Rect::make(0, 0, kW, kH));
    card->setContents(Image::fromSurface(pixels));
    root->addSublayer(card);
    return root;
}

} // namespace

std::vector<Scene> readyScenes() {
    return {
        {"ready-card",
         "the receiver's ready window card (--dark for dark)",
         {kW, kH},
         readyCardScene,
         {"1-line", "2-lines", "3-lines", "no-cable", "updating", "install"}},
    };
}

} // namespace uilook
