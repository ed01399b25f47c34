// A 520 × 420 window (scale 2) turning a page of the first-run walk-through: the old page's
// views leave as snapshots, the new page's arrive, the footer dot pops and the window moves.
// One frame of that motion is composed from cached bitmaps (the layer tree at one media time,
// with one step of the window move), never by drawing the views again; it is measured against
// one full redraw of the new page's views, in the same loop, one of each in turn, so the
// machine's load falls on both alike. "ratio" is frame / redraw; the goal is at most 0.5.
#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/motion/motion_effects.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "receiver/uikit/motion/motion_window.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/setup_art.h"
#include "receiver/uikit/setup_views.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mw::ui::Rect;
using mw::ui::ViewRef;

constexpr double kW = 520, kH = 420;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A page as the walk-through lays it out: art, title, body, a status capsule, a button, the
// terms line; the footer with its dots stays.
std::vector<ViewRef> make_page(int page, const std::string &title) {
    auto art = std::make_shared<ImacSetupArtView>(page);
    art->setFrame(Rect::make((kW - 286) / 2, 24, 286, 156));
    auto heading = std::make_shared<mw::ui::TextField>(
        title, mw::ui::Font::system(22, mw::ui::FontWeight::bold), mw_ui_colour(MW_UI_SETUP_TEXT1));
    heading->setFrame(Rect::make(40, 192, kW - 80, 30));
    auto body = std::make_shared<mw::ui::TextField>(
        "Your Mac shows its screen here. Allow the receiver to read the keyboard and the mouse "
        "so they reach the Mac while its picture is on this display.",
        mw::ui::Font::system(13), mw_ui_colour(MW_UI_SETUP_TEXT2), true);
    body->setLineHeight(18.2);
    body->setFrame(Rect::make(40, 228, kW - 80, 56));
    auto capsule = std::make_shared<ImacStatusCapsule>();
    capsule->setTitle("Input Monitoring allowed");
    capsule->setFrame(Rect::make((kW - capsule->intrinsicContentSize().width) / 2, 292,
                                 capsule->intrinsicContentSize().width, 28.48));
    auto button = MVPrimaryButton::make("Continue");
    button->setFrame(Rect::make((kW - 120) / 2, 330, 120, 28));
    auto terms = std::make_shared<ImacTermsLine>(Rect::make(40, 364, kW - 80, 20));
    mw::ui::AttributedText words = mw::ui::AttributedText::plain(
        "By continuing you agree to the Terms and the Privacy Notice.", mw::ui::Font::system(11.5));
    mw::ui::TextAttributes link;
    link.link = "terms";
    words.add({31, 9}, link);
    terms->setWords(std::move(words), mw_ui_colour(MW_UI_SETUP_TEXT3));
    return {art, heading, body, capsule, button, terms};
}

struct Page {
    std::shared_ptr<mw::ui::Window> window;
    std::shared_ptr<ImacSetupContentView> content;
    std::shared_ptr<ImacSetupFooterView> footer;

    Page(mw::ui::OffscreenWindowServer &server, const std::vector<ViewRef> &views) {
        window = std::make_shared<mw::ui::Window>(Rect::make(200, 200, kW, kH),
                                                  mw::ui::StyleMask::titled, &server);
        content = std::make_shared<ImacSetupContentView>();
        content->setFrame(Rect::make(0, 0, kW, kH));
        for (const ViewRef &v : views)
            content->addSubview(v);
        footer = std::make_shared<ImacSetupFooterView>();
        footer->setFrame(Rect::make(0, kH - 24, kW, 24));
        footer->setCurrentPage(1);
        content->addSubview(footer);
        window->setContentView(content);
        window->orderFront();
        window->updateBacking();
    }
};

void BM_PageMotionFrameAgainstFullRedraw(benchmark::State &state) {
    mw::ui::fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    mw_vclock *vc = mw_vclock_create(100 * MW_NS_PER_SEC);
    mw_clock media = mw_vclock_source(vc);
    mw::ui::setMediaClock(&media);
    {
        mw::ui::OffscreenWindowServer server;
        server.setScreens({{Rect::make(0, 0, 1600, 1000), Rect::make(0, 0, 1600, 1000), 2, "b"}});
        mw::ui::Application app{server};

        // The page at rest, redrawn whole.
        Page still(server, make_page(2, "Keyboard and mouse"));

        // The same window turning from page 1 to page 2.
        std::vector<ViewRef> old_views = make_page(1, "Accessibility");
        Page moving(server, old_views);
        ViewRef container = moving.content;
        container->setWantsLayer(true);
        moving.window->updateBacking(); // the container's layer takes its place
        mw::ui::Layer *root = container->layer();
        root->setBackgroundColor(
            mw_ui_colour_resolve(MW_UI_SETUP_WINDOW, mw::ui::Appearance::light));

        std::vector<mw::ui::LayerRef> leaving =
            mw_imac_motion_snapshots(container.get(), old_views);
        double after = mw_imac_motion_leave(container.get(), leaving, MW_MOTION_FULL);
        for (const ViewRef &v : old_views)
            v->removeFromSuperview();
        std::vector<ViewRef> new_views = make_page(2, "Keyboard and mouse");
        for (const ViewRef &v : new_views) {
            container->addSubview(v);
            // Each arrives as its cached bitmap in the container's layer.
            mw::ui::LayerRef bitmap = mw_imac_motion_snapshot(container.get(), v.get());
            v->setWantsLayer(true);
            mw::ui::LayerRef own = v->layer()->shared_from_this();
            own->setActionsEnabled(false);
            own->setFrame(bitmap->frame());
            own->setContents(bitmap->model().contents);
            own->setContentsScale(bitmap->model().contentsScale);
            root->addSublayer(own);
        }
        // Arrivals overlap the end of the leave, as a quick page turn does.
        mw_imac_motion_arrive(new_views, true, MW_MOTION_FULL, after / 2);
        moving.footer->setCurrentPage(2);
        mw_imac_motion_dot(
            container.get(), mw_ui_colour_resolve(MW_UI_SETUP_TEXT1, mw::ui::Appearance::light),
            MW_MOTION_FULL, 0,
            moving.footer->convertRectTo(moving.footer->dotRectAt(2), container.get())
                .value_or(Rect{}));
        mw_imac_motion_move_window(app, moving.window, 1, MW_MOTION_FULL, 0,
                                   Rect::make(260, 180, kW, kH));

        mw::ui::Surface frame = mw::ui::Surface::ofPoints({kW, kH}, 2);
        const double t0 = mw::ui::mediaTime() + 0.15; // everything under way
        double frame_s = 0, redraw_s = 0;
        int64_t frames = 0;
        for (auto _ : state) {
            double t = t0 + (frames % 2) / 60.0;
            Clock::time_point start = Clock::now();
            mw_imac_motion_window_tick(moving.window.get(), t);
            mw::ui::animationsTick(*root, t);
            mw::ui::renderLayerTree(*root, frame, t);
            frame_s += seconds_since(start);

            start = Clock::now();
            still.window->setNeedsDisplay();
            benchmark::DoNotOptimize(still.window->updateBacking());
            redraw_s += seconds_since(start);
            ++frames;
        }
        if (frames > 0) {
            state.counters["frame_ms"] = frame_s * 1e3 / double(frames);
            state.counters["redraw_ms"] = redraw_s * 1e3 / double(frames);
            state.counters["ratio"] = redraw_s > 0 ? frame_s / redraw_s : 0;
            state.counters["layers"] = static_cast<double>(root->sublayers().size());
        }
        mw_imac_motion_window_stop(moving.window.get());
    }
    mw::ui::setMediaClock(nullptr);
    mw_vclock_destroy(vc);
}
BENCHMARK(BM_PageMotionFrameAgainstFullRedraw)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
