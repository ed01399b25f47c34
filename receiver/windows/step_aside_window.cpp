/*
 * Builds one transparent, borderless window for the given frame and hangs the caller's layer under
 * a new layer-backed view; it is returned without being ordered in.
 */
#include "receiver/windows/step_aside_window.h"

#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace {

constexpr uint32_t kCollection = 0x151; // all Spaces, stationary, no cycling, auxiliary

} // namespace

std::unique_ptr<mw::ui::Window> mw_aside_clear_window(mw::ui::WindowServer &server,
                                                      const mw::ui::Rect &frame,
                                                      const mw::ui::LayerRef &root) {
    using namespace mw::ui;
    auto w = std::make_unique<Window>(frame, StyleMask::borderless, &server);
    // The returned unique_ptr owns the window, so closing must not free it too.
    w->setReleasedWhenClosed(false);
    w->setOpaque(false);
    w->setBackgroundColour({0, 0, 0, 0});
    w->setHasShadow(false);
    w->setIgnoresMouseEvents(true);
    w->setLevel(WindowLevel::status);
    w->setCollectionBehavior(kCollection);
    ViewRef host = View::make();
    // In window coordinates, so it starts at 0,0 wherever the frame lies.
    host->setFrame(Rect::make(0, 0, frame.width(), frame.height()));
    host->setWantsLayer(true);
    host->layer()->addSublayer(root);
    w->setContentView(host);
    return w;
}
