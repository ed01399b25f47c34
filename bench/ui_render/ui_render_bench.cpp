// Redrawing a 304 × 400 card: a rounded, bordered, shadowed layer with a caption, a title, a
// wrapped body and a pill button. A card redraw must fit well inside a 60 Hz frame; the plain
// fill of the same surface in the same run shows what the machine's memory alone costs.

#include "platform/ui/canvas.h"
#include "platform/ui/font.h"
#include "platform/ui/layer.h"
#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <benchmark/benchmark.h>

namespace {

using namespace mw::ui;

// Builds a small layer tree and times drawing it into a surface in memory, beside one flat fill of
// a surface of the same size. The tree is made once per benchmark run by cardTree, with its
// captions coming from this helper, and is then drawn repeatedly without being changed. Both
// benchmarks take the scale as their argument and report frames per second, so their figures can
// be compared scale by scale.
LayerRef text(const char *s, Font font, Colour c, Rect frame, ParagraphStyle style = {}) {
    LayerRef l = Layer::make();
    l->setFrame(frame);
    l->setText(LayerText{AttributedText::plain(s, std::move(font), c), style});
    return l;
}

// Frames are relative to the parent layer. The card leaves 12 points of the root free on each side
// (12 + 280 + 12 = 304, 12 + 376 + 12 = 400), where its shadow can fall. Inside the card the texts
// end at 20 + 240 = 260 and the pill at 164 + 96 = 260, so both keep 20 points from the right
// edge.
LayerRef cardTree() {
    LayerRef root = Layer::make();
    root->setFrame(Rect::make(0, 0, 304, 400));
    LayerRef card = Layer::make();
    card->setFrame(Rect::make(12, 12, 280, 376));
    card->setBackgroundColor(Colour::hex(0xF1EDE6));
    card->setCornerRadius(20);
    card->setBorderWidth(1);
    card->setBorderColor(Colour::hex(0x000000, 0.2));
    card->setShadowOpacity(0.2);
    card->setShadowRadius(8);
    card->setShadowOffset({0, -4});
    ParagraphStyle body;
    body.lineHeight = 19;
    card->addSublayer(text("PHOTO 2 OF 3", Font::system(11, FontWeight::semibold),
                           Colour::hex(0x8E847A), Rect::make(20, 336, 240, 16)));
    card->addSublayer(text("Same again, on grey", Font::system(20, FontWeight::bold),
                           Colour::hex(0x1C1712), Rect::make(20, 300, 240, 28)));
    card->addSublayer(text("Same spot, same framing. Grey shows the tint without the camera "
                           "running out of brightness.",
                           Font::system(13), Colour::hex(0x6B6157), Rect::make(20, 180, 240, 110),
                           body));
    LayerRef pill = Layer::make();
    pill->setFrame(Rect::make(164, 20, 96, 32));
    pill->setBackgroundColor(Colour::hex(0x2B2622));
    // Half the height of 32, which makes the ends full half circles.
    pill->setCornerRadius(16);
    ParagraphStyle centred;
    centred.alignment = TextAlignment::centre;
    pill->addSublayer(text("Choose…", Font::system(13, FontWeight::semibold), Colour::hex(0xFFFFFF),
                           Rect::make(0, 0, 96, 24), centred));
    card->addSublayer(pill);
    root->addSublayer(card);
    return root;
}

void BM_CardRedraw(benchmark::State &state) {
    fontsLoadConfig(MW_SOURCE_DIR "/resources/shared/fonts.conf");
    double scale = static_cast<double>(state.range(0));
    LayerRef tree = cardTree();
    // Scale 2 gives 608 x 800 pixels, four times as many as scale 1.
    Surface surface = Surface::ofPoints({304, 400}, scale);
    renderLayerTree(*tree, surface, 0); // lays the text out once, as a live card would
    for (auto _ : state) {
        renderLayerTree(*tree, surface, 0);
        // Makes the compiler treat the pixels as read, so the drawing cannot be dropped as unused
        // work.
        benchmark::ClobberMemory();
    }
    // kIsRate divides by the measured time: 500 redraws in 0.25 s show as 2000.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CardRedraw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PlainFill(benchmark::State &state) {
    double scale = static_cast<double>(state.range(0));
    Surface surface = Surface::ofPoints({304, 400}, scale);
    for (auto _ : state) {
        // The canvas is made anew in each pass, so its setup is part of the figure.
        Canvas c(surface);
        c.fillRect(Rect::make(0, 0, 304, 400), Colour{0.5, 0.4, 0.3, 1});
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFill)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
