// One frame of the step-aside overlay half-way through its play-in: the Mac's picture shrinking
// with its rounded corners, ring and shadow, the paused label and the ribbon, drawn over the
// whole screen at 2560 x 1440 and 5120 x 2880 pixels. The goal is at most four times a plain copy
// of the overlay's pixels in the same run (BM_OverlayCopy), so a frame costs what moving the
// overlay costs, give or take.
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"
#include "receiver/windows/step_aside_scene.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace mw::ui;

constexpr double kPlayIn = 10;

// The picture: a copy of a screen-sized image, as the lent picture is.
LayerRef picture(int w, int h) {
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (size_t i = 0; i < bgra.size(); i++)
        bgra[i] = static_cast<uint8_t>(i * 7);
    auto s = std::make_shared<Surface>(Surface::fromBgra(bgra.data(), w, h, size_t(w) * 4));
    LayerRef l = Layer::make();
    l->setContents(Image::fromSurface(s));
    return l;
}

void BM_PlayInFrame(benchmark::State &state) {
    fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    const double scale = static_cast<double>(state.range(0));
    const Size points{2560, 1440};
    IMStepAsideScene scene(points, scale, picture(2560, 1440), "Paused", "Stepped aside",
                           "Answer on this iMac and the picture comes back");
    scene.playInAt(kPlayIn, false);
    Surface surface = Surface::ofPoints(points, scale);
    double t = kPlayIn + 0.25;
    for (auto _ : state) {
        renderLayerTree(*scene.root(), surface, t);
        t += 1e-6; // a new moment each frame, so nothing is kept from the last one
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(surface.width()) + "x" + std::to_string(surface.height()));
}
BENCHMARK(BM_PlayInFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_OverlayCopy(benchmark::State &state) {
    const size_t w = 2560 * state.range(0), h = 1440 * state.range(0);
    std::vector<uint8_t> from(w * h * 4, 1), to(w * h * 4);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}
BENCHMARK(BM_OverlayCopy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
