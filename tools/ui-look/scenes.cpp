/*
 * Builds the look tool's table of scenes, and the layer trees for five of them: the calibration
 * card, a type sheet, the colour palette, sample animations and the card's motion script. A
 * builder takes the options and returns a root layer, with theme colours already resolved to fixed
 * values. Motion is handled in two ways: the animation scene attaches animations that are sampled
 * later, while the motion scene asks the script for its pose at the chosen time and lays out a
 * still. The table is put together on the first call of scenes(), joined with the tables of the
 * other scene headers, and kept for the rest of the run.
 */
#include "tools/ui-look/scenes.h"

#include "tools/ui-look/corvex_windows_scenes.h"
#include "tools/ui-look/kit_scenes.h"
#include "tools/ui-look/light_scenes.h"
#include "tools/ui-look/ready_scenes.h"
#include "tools/ui-look/receiver_kit_scenes.h"
#include "tools/ui-look/windows_scenes.h"

#include "main/foundation/card_motion.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "platform/ui/canvas.h"

#include <cmath>

namespace uilook {
namespace {

using namespace mw::ui;
using corvex::Theme;
using corvex::Words;

// The dynamic colour is fixed here, at build time, so a tree made for light does not follow a
// later switch to dark; it has to be built again.
Colour in(const DynamicColourRef &c, const SceneOptions &o) {
    return c->resolve(o.appearance);
}

LayerRef textLayer(const std::string &text, Font font, Colour colour, Rect frame,
                   ParagraphStyle style = {}) {
    LayerRef l = Layer::make("text");
    l->setFrame(frame);
    l->setText(LayerText{AttributedText::plain(text, std::move(font), colour), style});
    return l;
}

LayerRef background(Size size, Colour colour) {
    LayerRef root = Layer::make("root");
    root->setFrame(Rect{{0, 0}, size});
    root->setBackgroundColor(colour);
    return root;
}

// The card centred on the setup window's colour.
LayerRef cardScene(const SceneOptions &o) {
    return calibrationCardDesktop(o, {400, 480}, {20, 136}, in(Theme::setupWindow(), o));
}

// Rows are placed by hand: y starts near the 560 height and is lowered after each one, so adding
// or resizing a row moves all that follow.
LayerRef textScene(const SceneOptions &o) {
    LayerRef root = background({520, 560}, in(Theme::window(), o));
    Colour ink = in(Theme::text1(), o);
    double y = 520;
    // The rows land at y = 520, 498.4, 473.6, 445.6 and 409.6, which leaves y at 364 for the
    // weights.
    for (double size : {11.0, 13.0, 15.0, 20.0, 26.0}) {
        root->addSublayer(textLayer("Inter " + std::to_string(int(size)) + " pt — Hamburgefonts",
                                    Font::system(size), ink, Rect::make(20, y, 480, size * 1.4)));
        y -= size * 1.6 + 4;
    }
    // Paired with names by index, so the two arrays must keep the same order and length. The four
    // columns start at 20, 140, 260 and 380, and the last ends at 500 of 520.
    int weights[] = {FontWeight::regular, FontWeight::medium, FontWeight::semibold,
                     FontWeight::bold};
    const char *names[] = {"Regular", "Medium", "Semibold", "Bold"};
    for (int i = 0; i < 4; ++i)
        root->addSublayer(textLayer(names[i], Font::system(15, weights[i]), ink,
                                    Rect::make(20 + i * 120, y, 120, 22)));
    y -= 34;
    // Ten different digits stand against ten ones: with tabular figures both halves are equally
    // wide, and the proportional row below shows the difference.
    root->addSublayer(textLayer("0123456789 / 1111111111 (tabular)", Font::monospacedDigits(15),
                                ink, Rect::make(20, y, 480, 22)));
    y -= 28;
    root->addSublayer(textLayer("0123456789 / 1111111111 (proportional)", Font::system(15), ink,
                                Rect::make(20, y, 480, 22)));
    y -= 34;
    ParagraphStyle tail;
    tail.lineBreak = LineBreak::truncateTail;
    // The text is made from a bare pointer, so the word must end in a NUL. The cut at the tail
    // shows only when the word is wider than the 300 point frame.
    root->addSublayer(textLayer(Words::english(Words::Key::pausedDetail).data(), Font::system(13),
                                in(Theme::text2(), o), Rect::make(20, y, 300, 18), tail));
    y -= 28;
    AttributedText runs =
        AttributedText::plain("Café déjà vu · 校准屏幕边缘 · kern", Font::system(20), ink);
    TextAttributes accent;
    accent.colour = in(Theme::bad(), o);
    accent.weight = FontWeight::bold;
    // Ranges are a start and a length in characters, not UTF-8 bytes: 15 and 6 cover the six
    // Chinese characters, and 24 and 4 below cover "kern". Changing the sample string means
    // counting both again.
    runs.add({15, 6}, accent);
    TextAttributes spaced;
    spaced.kern = 4.0;
    runs.add({24, 4}, spaced);
    LayerRef mixed = Layer::make("runs");
    mixed->setFrame(Rect::make(20, y - 10, 480, 30));
    mixed->setText(LayerText{runs, {}});
    root->addSublayer(mixed);
    y -= 50;
    ParagraphStyle wrap;
    wrap.lineHeight = 18;
    // With y at 190 this box spans 100 to 210, just under the mixed line, which begins at 230.
    root->addSublayer(textLayer(Words::english(Words::Key::careHelp).data(), Font::system(13),
                                in(Theme::text2(), o), Rect::make(20, y - 90, 300, 110), wrap));
    return root;
}

// Takes no options because each colour is shown in both appearances side by side. The height
// follows the longer list, while the entry in scenes() states a fixed 884, which is 36 rows: 24 ×
// 36 + 20. Keep the two in step when colours are added.
LayerRef paletteScene(const SceneOptions &) {
    const auto &named = corvex::MVColor::all();
    const auto &own = Theme::own();
    size_t rows = std::max(named.size(), own.size());
    Size size{560, 24.0 * rows + 20};
    LayerRef root = background(size, Colour{0.5, 0.5, 0.5, 1});
    // Generic over the list, so the two tables need not share a type; an entry only has to offer
    // member and colour().
    auto column = [&](const auto &list, double x) {
        for (size_t i = 0; i < list.size(); ++i) {
            // Counts down from the upper edge. With 36 rows the first sits at 850 and the last at
            // 10, leaving the same margin at both ends.
            double y = size.height - 10 - 24.0 * (i + 1);
            for (int dark = 0; dark < 2; ++dark) {
                LayerRef sw = Layer::make(std::string(list[i].member));
                sw->setFrame(Rect::make(x + dark * 28, y + 2, 24, 20));
                sw->setBackgroundColor(
                    list[i].colour()->resolve(dark ? Appearance::dark : Appearance::light));
                sw->setCornerRadius(4);
                root->addSublayer(sw);
            }
            root->addSublayer(textLayer(std::string(list[i].member), Font::system(11),
                                        Colour{1, 1, 1, 1}, Rect::make(x + 62, y + 4, 200, 16)));
        }
    };
    column(named, 10);
    column(own, 290);
    return root;
}

// A box that slides with a spring, a fading box and a cross-fade, sampled at --time.
LayerRef animationScene(const SceneOptions &o) {
    LayerRef root = background({400, 200}, in(Theme::window(), o));
    LayerRef slider = Layer::make("spring");
    slider->setFrame(Rect::make(20, 120, 50, 50));
    slider->setBackgroundColor(in(Theme::accent(), o));
    slider->setCornerRadius(10);
    const corvex::CorVexSpring &pop = corvex::CorVexSpring::pop();
    // The position is the box's centre: 45 is where its frame already puts it (20 + 25), and 355
    // leaves it 20 points short of the right edge of 400.
    Animation spring =
        Animation::spring("position.x", 45.0, 355.0, pop.mass, pop.stiffness(), pop.damping());
    spring.beginTime = 1e-9;
    // Filling both ways holds the first value before the start and the last one after the end, so
    // a late --time still shows the box where it came to rest.
    spring.fillMode = FillMode::both;
    slider->addAnimation(spring, "slide");
    root->addSublayer(slider);

    LayerRef fader = Layer::make("fade");
    fader->setFrame(Rect::make(20, 30, 150, 60));
    fader->setBackgroundColor(in(Theme::ok(), o));
    fader->setCornerRadius(8);
    Animation fade = Animation::basic("opacity", 1.0, 0.0, 1);
    fade.beginTime = 1e-9;
    fade.timing = TimingFunction::easeInEaseOut();
    // The layer's own opacity stays 1, so without this fill the box would reappear once the second
    // is over.
    fade.fillMode = FillMode::both;
    fader->addAnimation(fade, "fade");
    root->addSublayer(fader);

    LayerRef swap = Layer::make("transition");
    swap->setFrame(Rect::make(220, 30, 150, 60));
    swap->setBackgroundColor(in(Theme::bad(), o));
    swap->setCornerRadius(8);
    // The order matters: the transition fades from the look set before it to the look set after
    // it. Here that is a corner radius of 8 in one colour to a radius of 30, half the height, in
    // another.
    swap->addFadeTransition(1, TimingFunction::linear());
    swap->setBackgroundColor(in(Theme::amber(), o));
    swap->setCornerRadius(30);
    root->addSublayer(swap);
    return root;
}

using Kind = corvex::CorVexSequence::Kind;
// These strings are what --variant accepts and what stepNames() lists, so a new kind needs only a
// row here.
const std::pair<const char *, Kind> kSteps[] = {{"startToPhotoOne", Kind::startToPhotoOne},
                                                {"chooseAPhoto", Kind::chooseAPhoto},
                                                {"cardReturns", Kind::cardReturns},
                                                {"correctionApplied", Kind::correctionApplied},
                                                {"doneAfterPhotoThree", Kind::doneAfterPhotoThree},
                                                {"done", Kind::done}};
// Kept out of kSteps because its sequence comes from a factory with arguments of its own, not from
// a Kind.
const char *const kPanelSwitch = "panelSwitch";

std::vector<std::string> stepNames() {
    std::vector<std::string> v;
    for (const auto &step : kSteps)
        v.emplace_back(step.first);
    v.emplace_back(kPanelSwitch);
    return v;
}

// The step of a variant name; no name is the applied correction.
corvex::CorVexSequence stepNamed(const std::string &name) {
    for (const auto &[n, k] : kSteps)
        if (name == n) return corvex::CorVexSequence::of(k);
    if (name == kPanelSwitch) return corvex::CorVexSequence::panelSwitch(0.07, 1.0);
    // Also reached by a name that matches nothing, so a mistyped variant draws this step and
    // reports no error.
    return corvex::CorVexSequence::of(Kind::correctionApplied);
}

// The calibration card's script at --time: card alpha and offset, and the two levels as bars.
LayerRef motionScene(const SceneOptions &o) {
    corvex::CorVexSequence step = stepNamed(o.variant);
    // Sampled once for this picture; the tree holds no animation of the pose, so another time
    // needs another build.
    corvex::CorVexPose pose = step.pose(corvex::CorVexMotionMode::full, o.time);
    LayerRef root = background({400, 540}, in(Theme::setupWindow(), o));
    // The card over a clear desktop, so its alpha fades its shadow with it.
    LayerRef c = calibrationCardDesktop(
        o, {400, 540}, {20 + pose.cardOffset.x, 160 + pose.cardOffset.y}, Colour{0, 0, 0, 0});
    c->setOpacity(pose.cardAlpha);
    root->addSublayer(c);
    auto bar = [&](double y, double level, Colour colour, const std::string &label) {
        LayerRef track = Layer::make(label);
        track->setFrame(Rect::make(100, y, 280, 10));
        track->setBackgroundColor(in(Theme::switchTrack(), o));
        track->setCornerRadius(5);
        LayerRef fill = Layer::make(label + ".fill");
        // The level is clamped so that a value outside 0 to 1 cannot leave the track: 0.25 gives
        // 70 points, 1.2 gives 280.
        fill->setFrame(Rect::make(0, 0, 280 * std::clamp(level, 0.0, 1.0), 10));
        fill->setBackgroundColor(colour);
        fill->setCornerRadius(5);
        track->addSublayer(fill);
        root->addSublayer(track);
        root->addSublayer(textLayer(label, Font::system(11, FontWeight::semibold),
                                    in(Theme::setupText2(), o), Rect::make(20, y - 3, 80, 16)));
    };
    bar(60, pose.pink, in(Theme::artPink(), o), "pink");
    bar(30, pose.colour, in(Theme::ok(), o), "colour");
    root->addSublayer(textLayer("step " + std::to_string(pose.step), Font::monospacedDigits(11),
                                in(Theme::setupText3(), o), Rect::make(20, 516, 200, 16)));
    return root;
}

} // namespace

// Both tables are local statics, built once, so the returned reference stays good for the whole
// run.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> list = {
        {"card", "the calibration card: text, shadow, rounded corners", {400, 480}, cardScene},
        {"text",
         "Inter at 11–26 pt, weights, digits, truncation, runs, wrapping",
         {520, 560},
         textScene},
        {"palette", "every named and theme colour, light and dark", {560, 884}, paletteScene},
        {"animation", "a spring, a fade and a cross-fade at --time", {400, 200}, animationScene},
        {"motion",
         "the calibration card's script at --time (--variant step)",
         {400, 540},
         motionScene,
         stepNames()},
    };
    static const std::vector<Scene> all = [] {
        std::vector<Scene> v = list;
        for (Scene &s : kitScenes())
            v.push_back(std::move(s));
        for (Scene &s : lightScenes())
            v.push_back(std::move(s));
        for (Scene &s : readyScenes())
            v.push_back(std::move(s));
        // The vector is returned by value and the loop keeps it alive to its end, so its scenes
        // can be moved out instead of copied.
        for (Scene &s : receiverKitScenes())
            v.push_back(std::move(s));
        for (Scene &s : windowsScenes())
            v.push_back(std::move(s));
        for (Scene &s : corvexWindowsScenes())
            v.push_back(std::move(s));
        return v;
    }();
    return all;
}

} // namespace uilook
