/*
 * Draws the receiver's cards as still pictures. Each scene gives cardScene a function that puts
 * its card up and the seconds to let it settle; cardScene runs that on an offscreen host with a
 * virtual clock, composes the screen and returns one layer holding the pixels. The settling time
 * is fixed per scene, so the time in the options is not used. The cards keep their state outside
 * these functions, so scenes must be built one after another, never at once.
 */
#include "tools/ui-look/windows_scenes.h"

#include "platform/clock/clock.h"
#include "platform/ui/image.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "receiver/uikit/host/window_layer.h"
#include "receiver/windows/over_picture.h"
#include "receiver/windows/pair_card.h"
#include "receiver/windows/setup_card.h"

#include <memory>

namespace uilook {
namespace {

using mw::ui::Rect;

// The size of the offscreen screen, of the root layer and of each scene in the table; sharing it
// keeps the picture at one point to one point.
constexpr double kW = 800, kH = 600;

// A layer of the screen with one card shown by `show`, after `settle` seconds of its motion.
mw::ui::LayerRef cardScene(const SceneOptions &o, const std::function<void()> &show,
                           double settle) {
    // This path lies in the source tree, so the tool needs that tree when it runs.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
    mw_vclock *clock = mw_vclock_create(1000 * MW_NS_PER_SEC);
    mw_clock source = mw_vclock_source(clock);
    mw_uikit_host *host = mw_uikit_host_create_offscreen(&source);
    auto *server = static_cast<mw::ui::OffscreenWindowServer *>(mw_uikit_host_server(host));
    server->setScreens({{Rect::make(0, 0, kW, kH), Rect::make(0, 0, kW, kH), o.scale, "look"}});
    mw::ui::Application *app = mw_uikit_host_app(host);
    app->setAppearance(o.appearance);
    app->activate();
    // Clears what an earlier scene left in the pairing card before this scene's clock and app are
    // handed over.
    mw_pair_card_reset_all();
    mw_pair_card_set_clock(&source);
    mw_pair_card_use_app(app);
    mw_over_picture_use_app(app);
    mw_setup_card_use_app(app);
    show();
    // Small steps, each with a pump, let work that falls due on the way run near its own time; a
    // single jump would meet it all at once. A settle of 0 skips the loop, so the card is composed
    // just as it was shown.
    for (double t = 0; t < settle; t += 0.05) {
        mw_vclock_advance(clock, static_cast<int64_t>(0.05 * MW_NS_PER_SEC));
        mw_uikit_host_pump(host);
    }
    // Composed while the host still stands; the surface is held by shared ownership and outlives
    // the teardown below.
    auto pixels = std::make_shared<mw::ui::Surface>(server->compose({0.36, 0.42, 0.5, 1}));
    mw_pair_card_reset_all();
    // The app belongs to the host, so these two let go of it before the host is destroyed. The
    // clock goes last because the host was created on it.
    mw_over_picture_use_app(nullptr);
    mw_setup_card_use_app(nullptr);
    mw_uikit_host_destroy(host);
    mw_vclock_destroy(clock);
    mw::ui::LayerRef root = mw::ui::Layer::make("cards");
    // Keeps the frame and contents set below from starting animations of their own.
    root->setActionsEnabled(false);
    root->setFrame(Rect::make(0, 0, kW, kH));
    root->setContents(mw::ui::Image::fromSurface(pixels));
    return root;
}

mw::ui::LayerRef pairScene(const SceneOptions &o) {
    const std::string &v = o.variant;
    return cardScene(
        o,
        [&] {
            if (v == "waiting") {
                mw_pair_card_wait();
                return;
            }
            // Every variant but waiting starts from a shown code, and the lines below then move
            // that card on. No variant, or "code", leaves it as it is.
            mw_pair_card_show_code(v == "generic" ? "" : "Studio", "482913");
            if (v == "confirmed") mw_pair_card_signal(MW_PAIRCARD_CONFIRM);
            if (v == "woken") mw_pair_card_wake();
            if (v == "expired") mw_pair_card_end(0);
            if (v == "failed") mw_pair_card_end(2);
        },
        2);
}

// Settles for 0 seconds, which catches the card right after the signal, before any time has
// passed.
mw::ui::LayerRef pairedScene(const SceneOptions &o) {
    return cardScene(
        o,
        [] {
            mw_pair_card_show_code("Studio", "482913");
            mw_pair_card_signal(MW_PAIRCARD_PAIRED);
        },
        0);
}

// The paired look comes 0.32 s after paired; a second on, its badge has landed.
mw::ui::LayerRef pairedLookScene(const SceneOptions &o) {
    return cardScene(
        o,
        [] {
            mw_pair_card_show_code("Studio", "482913");
            mw_pair_card_signal(MW_PAIRCARD_PAIRED);
        },
        1.0);
}

mw::ui::LayerRef alertScene(const SceneOptions &o) {
    // Any name other than input-monitoring, or none, gives the first alert.
    int variant = o.variant == "input-monitoring" ? 2 : 1;
    return cardScene(
        o, [variant] { mw_over_picture_show_alert(40, 40, 720, 520, variant); }, 0);
}

mw::ui::LayerRef setupScene(const SceneOptions &o) {
    const std::string &v = o.variant;
    return cardScene(
        o,
        [&] {
            // The keyboard cards pass their word second and 0 third; the other two do the reverse.
            // An unknown name falls through to the plain keyboard card.
            if (v == "keyboard-done")
                mw_setup_card_show(MW_SETUP_KEYBOARD, mw_setup_word(1, 1), 0);
            else if (v == "file-sharing")
                mw_setup_card_show(MW_SETUP_FILE_SHARING, 0, mw_setup_word(0, 0));
            else if (v == "camera")
                mw_setup_card_show(MW_SETUP_CAMERA, 0, mw_setup_word(0, -1));
            else
                mw_setup_card_show(MW_SETUP_KEYBOARD, mw_setup_word(1, 0), 0);
        },
        2);
}

} // namespace

// The names "code", "accessibility" and "keyboard" are not compared in the builders and get their
// picture from the fallback; the other variant names must match the builders' strings exactly.
std::vector<Scene> windowsScenes() {
    return {
        {"pair-card",
         "the receiver's pairing card over a screen (--dark for dark)",
         {kW, kH},
         pairScene,
         {"code", "generic", "woken", "confirmed", "waiting", "expired", "failed"}},
        {"pair-card-leaving", "the pairing card as paired begins its leave", {kW, kH}, pairedScene},
        {"pair-card-paired", "the pairing card's paired look", {kW, kH}, pairedLookScene},
        {"permission-alert",
         "the permission alert over a picture window",
         {kW, kH},
         alertScene,
         {"accessibility", "input-monitoring"}},
        {"setup-card",
         "the setup card (shown by nothing in the receiver yet)",
         {kW, kH},
         setupScene,
         {"keyboard", "keyboard-done", "file-sharing", "camera"}},
    };
}

} // namespace uilook
