// A settings group of ten rows, each with a switch, in a 420-point window at scale 2. Toggling
// one switch should cost a small fraction of redrawing the window: the click is hit-tested to
// the switch and only its rectangle is drawn again.
//
// The same group in a live window (SDL on a private Xvfb, scale 1): what sending its pixels to
// X costs per change, against a plain memcpy of those pixels in the same run.

#include "main/foundation/graphite_controls.h"
#include "main/foundation/grouped_rows.h"
#include "platform/ui/font.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/sdl_server.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace corvex;
using mw::ui::Rect;

struct Group {
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<mw::ui::Window> window;
    std::vector<std::shared_ptr<GraphiteSwitch>> switches;

    // On the offscreen server, or on `live` when given.
    explicit Group(mw::ui::WindowServer *live = nullptr) {
        mw::ui::fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
        server.setScreens({{Rect::make(0, 0, 1000, 800), Rect::make(0, 0, 1000, 800), 2, "b"}});
        std::vector<std::shared_ptr<GroupedRow>> rows;
        for (int i = 0; i < 10; ++i) {
            auto sw = std::make_shared<GraphiteSwitch>();
            switches.push_back(sw);
            rows.push_back(std::make_shared<GroupedRow>(
                GroupedRow::Parts{.titleText = "Setting " + std::to_string(i + 1),
                                  .subtitleText = "What this setting changes, in a few words.",
                                  .trailing = {sw}}));
        }
        auto group = std::make_shared<RowGroup>(rows, RowGroupPalette::standard);
        double h = group->fittingSizeForWidth(388).height;
        window =
            std::make_unique<mw::ui::Window>(Rect::make(100, 100, 420, h + 32),
                                             mw::ui::StyleMask::borderless, live ? live : &server);
        auto content = mw::ui::View::make();
        content->setFlipped(true);
        window->setContentView(content);
        group->setFrame(Rect::make(16, 16, 388, h));
        content->addSubview(group);
        content->layoutSubtreeIfNeeded();
        window->orderFront();
        window->updateBacking();
    }
    // The fifth switch's centre on the screen.
    mw::ui::Point fifth() const {
        auto p = switches[4]->convertPointTo({16, 9.5}, nullptr);
        Rect c = window->contentRect();
        return {c.minX() + p->x, c.minY() + p->y};
    }
};

void BM_ToggleOneSwitchAndRedraw(benchmark::State &state) {
    Group g;
    mw::ui::Point at = g.fifth();
    for (auto _ : state) {
        g.server.injectMouse(mw::ui::Event::Type::leftMouseDown, at);
        g.server.injectMouse(mw::ui::Event::Type::leftMouseUp, at);
        benchmark::DoNotOptimize(g.window->updateBacking());
    }
    state.counters["redrawn_pt2"] =
        g.window->lastRedrawn().width() * g.window->lastRedrawn().height();
}
BENCHMARK(BM_ToggleOneSwitchAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_RedrawWholeWindow(benchmark::State &state) {
    Group g;
    for (auto _ : state) {
        g.window->setNeedsDisplay();
        benchmark::DoNotOptimize(g.window->updateBacking());
    }
    state.counters["redrawn_pt2"] =
        g.window->lastRedrawn().width() * g.window->lastRedrawn().height();
}
BENCHMARK(BM_RedrawWholeWindow)->Unit(benchmark::kMicrosecond);

void BM_HitTestOnly(benchmark::State &state) {
    Group g;
    mw::ui::Point at = g.fifth();
    Rect c = g.window->contentRect();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            g.window->contentView()->hitTest({at.x - c.minX(), at.y - c.minY()}));
}
BENCHMARK(BM_HitTestOnly)->Unit(benchmark::kNanosecond);

// One X server for the whole run: SDL's video keeps the display it first opened.
bool liveDisplay() {
    static mwtest::XvfbServer x{1280, 800}; // DISPLAY then names it
    return x.started();
}

struct LiveGroup {
    mw::ui::SdlWindowServer server;
    Group group{&server};
    uint32_t id = 0;

    LiveGroup() {
        group.window->orderFront();
        server.pump();
        for (uint32_t i = 1; i < 4096 && !id; ++i)
            if (SDL_GetWindowFromID(i)) id = i; // the group's is the one window there is
    }
    // What X asks for when it lost a window's pixels: the same pixels again, no redraw.
    void expose() const {
        SDL_Event ev{};
        ev.type = SDL_WINDOWEVENT;
        ev.window.event = SDL_WINDOWEVENT_EXPOSED;
        ev.window.windowID = id;
        SDL_PushEvent(&ev);
    }
    size_t bytes() const {
        const mw::ui::Surface *px = group.window->backing();
        return static_cast<size_t>(cairo_image_surface_get_stride(px->cairo())) * px->height();
    }
};

void BM_LiveUploadPerChange(benchmark::State &state) {
    if (!liveDisplay()) return state.SkipWithError("no Xvfb");
    LiveGroup g;
    if (!g.server.ok() || !g.id) return state.SkipWithError("no live window");
    int before = g.server.uploads();
    for (auto _ : state) {
        g.expose();
        benchmark::DoNotOptimize(g.server.pump());
    }
    if (g.server.uploads() - before != static_cast<int>(state.iterations()))
        state.SkipWithError("a pass sent no pixels");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.bytes()));
    state.counters["bytes"] = static_cast<double>(g.bytes());
}
BENCHMARK(BM_LiveUploadPerChange)->Unit(benchmark::kMicrosecond);

void BM_LiveToggleRedrawAndUpload(benchmark::State &state) {
    if (!liveDisplay()) return state.SkipWithError("no Xvfb");
    LiveGroup g;
    if (!g.server.ok()) return state.SkipWithError("no live window");
    for (auto _ : state) {
        g.group.switches[4]->performClick();
        benchmark::DoNotOptimize(g.server.pump());
    }
}
BENCHMARK(BM_LiveToggleRedrawAndUpload)->Unit(benchmark::kMicrosecond);

// The floor: the live window's pixels copied once in memory.
void BM_MemcpyLiveWindowPixels(benchmark::State &state) {
    if (!liveDisplay()) return state.SkipWithError("no Xvfb");
    LiveGroup g;
    if (!g.server.ok()) return state.SkipWithError("no live window");
    const mw::ui::Surface *px = g.group.window->backing();
    const unsigned char *src = cairo_image_surface_get_data(px->cairo());
    std::vector<unsigned char> dst(g.bytes());
    for (auto _ : state) {
        std::memcpy(dst.data(), src, dst.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
    state.counters["bytes"] = static_cast<double>(dst.size());
}
BENCHMARK(BM_MemcpyLiveWindowPixels)->Unit(benchmark::kMicrosecond);

} // namespace
