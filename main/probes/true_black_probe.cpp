/*
 * Lays each layer variant over a black, a white and a grey square, reads the squares before and
 * after, and names the blending model that best explains the change. runWith either refuses or
 * hands over to trials, which measures every variant through a function passed in, classifies the
 * samples with verdict and collects log lines and a status. The screen work sits in measure, which
 * builds the layers, opens the windows and closes them again, so the judging code needs no live
 * stage. The pixel painted and the pixel used for prediction both come from contentPixel, and the
 * two must stay the same.
 */
#include "main/probes/true_black_probe.h"

#include "main/correction/composite_layers.h"
#include "main/correction/native_black_verdict.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/window_levels.h"
#include "main/probes/probe_layers.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace corvex::TrueBlackProbe {

using namespace mw::ui;
using TrueBlack::Filter;
using TrueBlack::Space;
using TrueBlack::Structure;

namespace {

// Serves both directions, rawValue and verdictNamed. The array's length is written out, so a new
// verdict needs a row here and a larger size; without a row its name would be an empty view.
constexpr std::array<std::pair<Verdict, std::string_view>, 9> kVerdictNames = {{
    {Verdict::unsupported, "unsupported"},
    {Verdict::unreadable, "unreadable"},
    {Verdict::notDrawn, "notDrawn"},
    {Verdict::multiplyEncoded, "multiplyEncoded"},
    {Verdict::multiplyLinear, "multiplyLinear"},
    {Verdict::tint, "tint"},
    {Verdict::covered, "covered"},
    {Verdict::darkened, "darkened"},
    {Verdict::wrong, "wrong"},
}};

} // namespace

std::string_view rawValue(Content content) {
    return content == Content::tint ? "tint" : "gain";
}
std::string_view rawValue(Kind kind) {
    return kind == Kind::image ? "image" : "metal";
}

std::string_view rawValue(Verdict verdict) {
    for (const auto &[v, name] : kVerdictNames)
        if (v == verdict) return name;
    return {};
}

// Matches the whole name, case included: "tint" gives Verdict::tint, "Tint" gives none.
std::optional<Verdict> verdictNamed(std::string_view text) {
    for (const auto &[v, name] : kVerdictNames)
        if (name == text) return v;
    return std::nullopt;
}

std::string Variant::description() const {
    return std::string(corvex::rawValue(structure)) + ":" +
           (filter ? std::string(corvex::rawValue(*filter)) : std::string("none"));
}

// The space is fixed here, because which space the multiply really happens in is read off the
// captures later. The control has no choice, which layers takes as the cue to build a plain layer.
std::optional<TrueBlack::Choice> Variant::choice() const {
    if (!filter) return std::nullopt;
    return TrueBlack::Choice{structure, *filter, Space::encoded};
}

// The squares touch, left to right. For a frame starting at 0, 0 and a side of 64, black covers x
// 0 to 64, white 64 to 128 and grey 128 to 192, so their union is 192 by 64 with no gap.
Layout::Layout(const Rect &frame, double firstScreenHeight) {
    black = Rect::make(frame.minX(), frame.minY(), side, side);
    white = black.offsetBy(side, 0);
    grey = white.offsetBy(side, 0);
    all = black.unionWith(white).unionWith(grey);
    using KeepBlackProbe::captureRect;
    blackCapture = captureRect(black, firstScreenHeight);
    whiteCapture = captureRect(white, firstScreenHeight);
    greyCapture = captureRect(grey, firstScreenHeight);
}

RGB gain() {
    return RGB::gain(lessRed, lessBlue);
}

// Gain content is the bare factors at full alpha; tint content is the same gain converted to a
// layer pixel for the encoded space.
TrueBlack::LayerPixel contentPixel(Content content) {
    const RGB g = gain();
    if (content == Content::gain) return {g.red, g.green, g.blue, 1.0};
    return TrueBlack::layerPixel(Space::encoded, g);
}

// The order is a preference: switchText takes the first row that verifies, so moving a row can
// change the reported choice. The first row is the control, the one row without a filter, and
// trials needs it for the status.
const std::vector<Variant> &variants() {
    static const std::vector<Variant> list = {
        {std::nullopt, Structure::layer, Content::tint, Kind::image},
        {Filter::multiplyBlendMode, Structure::layer, Content::tint, Kind::image},
        {Filter::multiply, Structure::layer, Content::tint, Kind::image},
        {Filter::ciMultiplyBlendMode, Structure::layer, Content::tint, Kind::image},
        {Filter::multiplyBlendMode, Structure::backdrop, Content::tint, Kind::image},
        {Filter::multiply, Structure::backdrop, Content::tint, Kind::image},
        {Filter::multiplyBlendMode, Structure::layer, Content::tint, Kind::metal},
        {Filter::ciMultiplyCompositing, Structure::layer, Content::gain, Kind::image},
        {Filter::ciMultiplyCompositing, Structure::layer, Content::gain, Kind::metal},
    };
    return list;
}

// Predicts the three after colours under five models and picks the model whose worst square is
// closest to what was captured.
Verdict verdict(const Samples &s, Content content) {
    // Has to come before the test for missing samples: a variant that could not be built has no
    // samples either, and would otherwise read as unreadable.
    if (!s.built) return Verdict::unsupported;
    if (!s.blackBefore || !s.blackAfter || !s.whiteBefore || !s.whiteAfter || !s.greyBefore ||
        !s.greyAfter)
        return Verdict::unreadable;
    const TrueBlack::LayerPixel p = contentPixel(content);
    const RGB colour{p.red, p.green, p.blue};
    struct Hypothesis {
        Verdict verdict;
        std::function<RGB(const RGB &)> predict;
    };
    // On a tie the earlier row wins, so the order counts. The fourth row uses one formula under
    // two names: tint for tint content, covered for gain content, whose pixel is fully opaque.
    const Hypothesis hypotheses[] = {
        {Verdict::notDrawn, [](const RGB &b) { return b; }},
        {Verdict::multiplyEncoded,
         [&](const RGB &b) { return TrueBlack::expectedMultiply(Space::encoded, b, p); }},
        {Verdict::multiplyLinear,
         [&](const RGB &b) { return TrueBlack::expectedMultiply(Space::linear, b, p); }},
        {content == Content::tint ? Verdict::tint : Verdict::covered,
         [&](const RGB &b) { return TrueBlack::expectedTint(Space::encoded, b, p); }},
        {Verdict::darkened,
         [&](const RGB &b) {
             // Scales each channel by the pixel's colour and ignores its alpha: a pixel red of 0.7
             // over a grey of 0.5 predicts 0.35.
             return RGB{b.red * colour.red, b.green * colour.green, b.blue * colour.blue};
         }},
    };
    const std::array<std::pair<RGB, RGB>, 3> pairs = {{{*s.blackBefore, *s.blackAfter},
                                                       {*s.whiteBefore, *s.whiteAfter},
                                                       {*s.greyBefore, *s.greyAfter}}};
    std::optional<Verdict> best;
    double bestError = 0;
    for (const Hypothesis &h : hypotheses) {
        double error = 0;
        for (const auto &[before, after] : pairs) {
            const double d = RGB::distance(after, h.predict(before));
            // Keeps the worst square, not the mean: distances of 0.01, 0.02 and 0.05 give 0.05,
            // which is over the tolerance although two squares fit. std::max(error, d) would
            // return error for a NaN d and hide it, so one NaN makes the whole error NaN.
            error = std::isnan(d) || std::isnan(error) ? NAN : std::max(error, d);
        }
        // The margin keeps rounding noise from deciding between equal models: 0.0099999999 does
        // not displace an earlier 0.01. A NaN error in the first row is never displaced, since
        // comparisons with NaN are false, and it fails the tolerance test below.
        if (!best || error < bestError - 1e-9) {
            best = h.verdict;
            bestError = error;
        }
    }
    // The closest model still has to fit: a best error of 0.04 is reported as wrong.
    if (best && bestError <= tolerance) return *best;
    return Verdict::wrong;
}

// Considers only filtered image rows with tint content; the metal and gain rows are measured and
// logged but cannot become the choice.
std::string switchText(const std::vector<Result> &results) {
    for (const auto &[v, verdict] : results) {
        if (v.content != Content::tint || v.kind != Kind::image || !v.filter) continue;
        if (verdict != Verdict::multiplyEncoded && verdict != Verdict::multiplyLinear) continue;
        // The space comes from the verdict, not from the variant, whose own choice is always
        // encoded.
        TrueBlack::Choice c{v.structure, *v.filter,
                            verdict == Verdict::multiplyLinear ? Space::linear : Space::encoded};
        return c.description();
    }
    return "none";
}

std::string trialLine(const Variant &v, const Samples &s, Verdict verdict) {
    using KeepBlackProbe::sampleText;
    return "[corvex] true-black probe: variant=" + v.description() +
           " content=" + std::string(rawValue(v.content)) +
           " kind=" + std::string(rawValue(v.kind)) + " black=" + sampleText(s.blackBefore) + ">" +
           sampleText(s.blackAfter) + " white=" + sampleText(s.whiteBefore) + ">" +
           sampleText(s.whiteAfter) + " grey=" + sampleText(s.greyBefore) + ">" +
           sampleText(s.greyAfter) + " verdict=" + std::string(rawValue(verdict));
}

std::string headerLine(const std::string &osVersion, const std::string &model,
                       const std::string &gpuName, bool filterPresent) {
    return "[corvex] true-black probe: os=" + osVersion + " model=" + model + " gpu=" + gpuName +
           " CAFilter=" + (filterPresent ? "y" : "n");
}

std::string refusedLine(const std::string &reasons) {
    return "[corvex] true-black probe refused: " + reasons;
}

TrialsResult trials(const std::function<Samples(const Variant &)> &measure) {
    TrialsResult out;
    std::vector<Result> results;
    bool controlTinted = false;
    for (const Variant &v : variants()) {
        const Samples samples = measure(v);
        const Verdict verdictOf = verdict(samples, v.content);
        // Only the control row sets this; the filtered rows leave it alone.
        if (!v.filter) controlTinted = verdictOf == Verdict::tint;
        results.emplace_back(v, verdictOf);
        out.lines.push_back(trialLine(v, samples, verdictOf));
    }
    const std::string choice = switchText(results);
    out.lines.push_back("[corvex] true-black probe: switch=" + choice);
    // The control outranks the choice: if a plain layer did not read as a tint, the other readings
    // prove little, so the status is 3 even when the switch line names a choice. The test for 4
    // relies on the exact text switchText returns when nothing verified.
    out.status = !controlTinted ? 3 : choice == "none" ? 4 : 0;
    return out;
}

// The last layer in the list is the one that carries the pixels: an image is set on it, while the
// metal kind swaps it for a new layer.
std::optional<std::vector<LayerRef>> layers(const CompositorTable &table, const Variant &variant,
                                            double width, double height) {
    std::vector<LayerRef> list;
    if (auto choice = variant.choice()) {
        auto made = TrueBlack::makeLayers(table, *choice, width, height);
        if (!made) return std::nullopt;
        list = std::move(*made);
    } else {
        LayerRef control = Layer::make("control");
        control->setActionsEnabled(false);
        control->setFrame(Rect::make(0, 0, width, height));
        control->setContentsGravity(ContentsGravity::resize);
        list.push_back(control);
    }
    // The back() calls below need at least one layer.
    if (list.empty()) return std::nullopt;
    if (variant.kind == Kind::image) {
        auto image = pixelImage(imageSide, contentPixel(variant.content));
        if (!image) return std::nullopt;
        list.back()->setContents(std::move(image));
        return list;
    }
    // Without a device drawMetal would fail later, so the variant is given up here, before measure
    // has opened a window.
    if (gpuName() == "none") return std::nullopt;
    // The drawn layer takes the last one's place; its pixels come after it is shown.
    LayerRef drawn = Layer::make("metal");
    drawn->setActionsEnabled(false);
    drawn->setFrame(list.back()->frame());
    drawn->setContentsGravity(ContentsGravity::resize);
    // Without the filter the new layer would be laid over plainly and the metal row would measure
    // no multiply. Frame and filter are all that is taken from the layer it replaces.
    drawn->setCompositingFilter(list.back()->compositingFilter());
    list.back() = drawn;
    return list;
}

Samples measure(ProbeStage &stage, const Variant &variant) {
    const std::vector<Screen> screens = stage.server.screens();
    const auto screen = builtInScreen(screens);
    // Leaves built true with no samples, so verdict calls a missing built-in screen unreadable,
    // not unsupported.
    if (!screen || screens.empty()) return Samples{};
    // The height is that of the first screen in the list, which need not be the built-in one the
    // squares lie on.
    const Layout l(screen->frame, screens.front().frame.height());
    // Built before any window is opened, so the early return below has nothing to close.
    auto made = layers(stage.server.compositor(), variant, l.all.width(), l.all.height());
    if (!made) {
        Samples s;
        s.built = false;
        return s;
    }
    auto black = KeepBlackProbe::squareWindow(stage.server, *screen, kTestScreenLevel, {0, 0, 0, 1},
                                              l.black);
    auto white = KeepBlackProbe::squareWindow(stage.server, *screen, kTestScreenLevel, {1, 1, 1, 1},
                                              l.white);
    auto grey = KeepBlackProbe::squareWindow(stage.server, *screen, kTestScreenLevel,
                                             {0.5, 0.5, 0.5, 1}, l.grey);
    // One window spans all three squares, so the same layers are judged over every background in
    // one round.
    auto probe = KeepBlackProbe::probeWindow(stage.server, *screen, kOverlayWindowLevel, l.all);
    installLayers(*made, *probe);
    // Both returns below go through this; a new early return has to call it too.
    auto closeAll = [&] {
        probe->close();
        black->close();
        white->close();
        grey->close();
    };
    KeepBlackProbe::showNow(*black);
    KeepBlackProbe::showNow(*white);
    KeepBlackProbe::showNow(*grey);
    settle(stage);
    using KeepBlackProbe::centreSample;
    Samples s;
    // Has to be read while the probe window is still hidden. verdict predicts from these captured
    // colours, not from the nominal 0, 1 and 0.5, so the capture need not return the nominal
    // values exactly.
    s.blackBefore = centreSample(stage.capture, l.blackCapture);
    s.whiteBefore = centreSample(stage.capture, l.whiteCapture);
    s.greyBefore = centreSample(stage.capture, l.greyCapture);
    KeepBlackProbe::showNow(*probe);
    if (variant.kind == Kind::metal &&
        !drawMetal(*made->back(), contentPixel(variant.content), screen->backingScaleFactor)) {
        closeAll();
        // A fresh Samples drops the before colours already read, so a failed pass is logged as
        // unsupported without any values.
        Samples failed;
        failed.built = false;
        return failed;
    }
    probe->setNeedsDisplay();
    settle(stage);
    s.blackAfter = centreSample(stage.capture, l.blackCapture);
    s.whiteAfter = centreSample(stage.capture, l.whiteCapture);
    s.greyAfter = centreSample(stage.capture, l.greyCapture);
    closeAll();
    return s;
}

std::int32_t runWith(const KeepBlackProbe::Inputs &inputs, const std::string &model,
                     const std::string &gpu, const std::function<Samples(const Variant &)> &measure,
                     KeepBlackProbe::ProbeLog &log) {
    if (auto reasons = KeepBlackProbe::refusalReasons(inputs.otherCorVex, inputs.receiverRunning,
                                                      inputs.receiverCovers, inputs.canCapture)) {
        log.line(refusedLine(*reasons));
        return 2;
    }
    log.line(headerLine(inputs.osVersion, model, gpu, inputs.filterPresent));
    // The lines are collected and written only after the last variant, so a run cut short leaves
    // just the header in the log.
    TrialsResult result = trials(measure);
    for (const std::string &l : result.lines)
        log.line(l);
    return result.status;
}

void run() {
    const int status = runOnLiveStage([](ProbeStage &stage) {
        const KeepBlackProbe::Inputs inputs = KeepBlackProbe::gatherInputs(stage.server);
        // Made inside the lambda because std::exit does not unwind run's stack; here the log is
        // destroyed before the process ends.
        KeepBlackProbe::ProbeLog log(
            KeepBlackProbe::homePath("Library/Logs/CorVex-true-black-probe.txt"));
        return int(runWith(
            inputs, NativeBlack::sysctlString("hw.model"), gpuName(),
            [&](const Variant &v) { return measure(stage, v); }, log));
    });
    std::exit(status);
}

} // namespace corvex::TrueBlackProbe
