/*
 * Draws the app's windows without a real screen. Each scene function makes its own offscreen
 * server, gives it one screen, shows a window there and returns the composed desktop as a layer.
 * The order matters: the screen has to be set before a window is placed on it, and the window must
 * still be alive and shown when desktop composes. The layer holds finished pixels, so window and
 * server can go when the function returns.
 */
#include "tools/ui-look/corvex_windows_scenes.h"

#include "main/windows/about_window.h"
#include "main/windows/first_run_card.h"
#include "main/windows/preferences.h"
#include "main/windows/terms_changed.h"
#include "platform/defaults/defaults_store.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/surface.h"

#include <filesystem>
#include <stdlib.h>

namespace uilook {
namespace {

using mw::ui::Rect;
using mw::ui::Size;

void useScreen(mw::ui::OffscreenWindowServer &server, Size size, const SceneOptions &o) {
    server.setScreens({{Rect{{0, 0}, size}, Rect{{0, 0}, size}, o.scale, "look"}});
}

// Takes the picture at the moment of the call, so it comes last in each scene; a change to a
// window after it would not show.
mw::ui::LayerRef desktop(mw::ui::OffscreenWindowServer &server, Size size, const SceneOptions &o) {
    mw::ui::Colour back = o.appearance == mw::ui::Appearance::dark
                              ? mw::ui::Colour{0.16, 0.16, 0.17, 1}
                              : mw::ui::Colour{0.78, 0.80, 0.83, 1};
    auto pixels = std::make_shared<mw::ui::Surface>(server.compose(back));
    auto root = mw::ui::Layer::make("desktop");
    root->setActionsEnabled(false);
    root->setFrame(Rect{{0, 0}, size});
    root->setContents(mw::ui::Image::fromSurface(pixels));
    return root;
}

// Shared by the scenes and their entries in the list at the end, so that the listed size and the
// drawn size agree.
constexpr Size kSize{760, 640};

mw::ui::LayerRef termsScene(const SceneOptions &o) {
    mw::ui::OffscreenWindowServer server;
    useScreen(server, kSize, o);
    auto w = corvex::TermsChangedWindow::make(
        "We now say more plainly what CorVex keeps on this Mac and what it never sends.", &server);
    w->fitAndCentre(Rect{{0, 0}, kSize});
    w->makeKeyAndOrderFront();
    return desktop(server, kSize, o);
}

mw::ui::LayerRef aboutScene(const SceneOptions &o) {
    mw::ui::OffscreenWindowServer server;
    useScreen(server, kSize, o);
    // The callback does nothing, so a link followed from this window would open nothing.
    corvex::AboutWindow about(
        {}, std::string("file:///acknowledgements.html"),
        std::string("https://corvex.invalid/eula"),
        [](const std::string &, const std::optional<std::string> &) {}, &server);
    about.show();
    return desktop(server, kSize, o);
}

mw::ui::LayerRef preferencesScene(const SceneOptions &o) {
    mw::ui::OffscreenWindowServer server;
    useScreen(server, {760, 900}, o);
    // The preferences window gets a store in a new temporary folder, which keeps the scene away
    // from the user's own settings. mkdtemp writes the unique name over the X's in place, so
    // folder holds the real path afterwards. If it fails, the picture is an empty desktop.
    std::string folder = std::filesystem::temp_directory_path() / "ui-look-prefs-XXXXXX";
    if (!mkdtemp(folder.data())) return desktop(server, {760, 900}, o);
    mw::DefaultsStore store(folder);
    corvex::PreferencesWindow prefs(mw::DefaultsDomain(store, "look"), &server);
    corvex::MenuState state;
    state.login = true;
    state.care = true;
    // Only the fine-tune variant shows a calibrated display; any other variant text, an empty one
    // included, gives the general pane.
    state.calibrated = o.variant == "fine-tune";
    state.calibratedAt = corvex::Date{800000000};
    state.testScreen = 0;
    state.knobs = {0.06, 0.08, 0.3, 0.3, 0.1, 0, 1.5};
    prefs.update(state);
    prefs.show(o.variant == "fine-tune" ? corvex::PreferencesPane::fineTune
                                        : corvex::PreferencesPane::general);
    // The picture is taken before the folder is removed, while the window's store still has its
    // files.
    mw::ui::LayerRef root = desktop(server, {760, 900}, o);
    std::filesystem::remove_all(folder);
    return root;
}

mw::ui::LayerRef setupScene(const SceneOptions &o) {
    mw::ui::OffscreenWindowServer server;
    useScreen(server, kSize, o);
    // The card needs the server's first screen, so useScreen must have run. The menu-bar variant
    // passes 1 for the page and anything else passes 0, the welcome page.
    corvex::FirstRunCard card(corvex::FirstRun::Offer::calibrate, server.screens()[0], false, true,
                              o.variant == "menu-bar" ? 1 : 0, &server);
    card.show();
    return desktop(server, kSize, o);
}

// Uses a smaller screen than the other scenes, and the notNeeded offer in place of calibrate.
mw::ui::LayerRef smallCardScene(const SceneOptions &o) {
    mw::ui::OffscreenWindowServer server;
    useScreen(server, {520, 360}, o);
    corvex::FirstRunCard card(corvex::FirstRun::Offer::notNeeded, server.screens()[0], false, true,
                              0, &server);
    card.show();
    return desktop(server, {520, 360}, o);
}

} // namespace

// The variant names must match the text the scene functions compare with. Only "fine-tune" and
// "menu-bar" are compared; "general" and "welcome" work by falling to the other branch.
std::vector<Scene> corvexWindowsScenes() {
    return {
        {"corvex-terms", "CorVex's changed-terms window", kSize, termsScene},
        {"corvex-about", "CorVex's About window", kSize, aboutScene},
        {"corvex-prefs",
         "CorVex's preferences (--variant general or fine-tune)",
         {760, 900},
         preferencesScene,
         {"general", "fine-tune"}},
        {"corvex-setup",
         "CorVex's setup window (--variant welcome or menu-bar)",
         kSize,
         setupScene,
         {"welcome", "menu-bar"}},
        {"corvex-card", "CorVex's small first-run card", {520, 360}, smallCardScene},
    };
}

} // namespace uilook
