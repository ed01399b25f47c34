// A settings group of ten rows, each with a switch, in a 420-point window at scale 2. Toggling
// one switch should cost a small fraction of redrawing the window: the click is hit-tested to
// the switch and only its rectangle is drawn again.

#include "main/foundation/graphite_controls.h"
#include "main/foundation/grouped_rows.h"
#include "platform/ui/font.h"
#include "platform/ui/offscreen_server.h"

#include <benchmark/benchmark.h>

namespace {

using namespace corvex;
using mw::ui::Rect;

struct Group {
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<mw::ui::Window> window;
    std::vector<std::shared_ptr<GraphiteSwitch>> switches;

    Group() {
        mw::ui::fontsLoadConfig(MW_SOURCE_DIR "/resources/corvex/Resources/fonts.conf");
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
        window = std::make_unique<mw::ui::Window>(Rect::make(100, 100, 420, h + 32),
                                                  mw::ui::StyleMask::borderless, &server);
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

} // namespace
