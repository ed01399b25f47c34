// The probes' pure rules: modes, refusals, the keep-black judge and its lines, the native-black
// classification, outcome and layout, the true-black verdict and switch, and the line texts.
#include "main/probes/keep_black_probe.h"
#include "main/probes/native_black_model.h"
#include "main/probes/native_black_probe.h"
#include "main/probes/probe_harness.h"
#include "main/probes/probe_layers.h"
#include "main/probes/true_black_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvex {
namespace {

using RGB = TrueBlack::RGB;
namespace fs = std::filesystem;

// --- modes and refusals ---

TEST(ProbeModes, FirstModeInTheFixedOrderWinsAndOnlyExactArgumentsCount) {
    // The order of the arguments doesn't count: --native-black-probe stands first in two of these
    // rows and still loses to the other mode. It is the last choice among the modes paired here.
    // Longer or shorter spellings, such as --keep-black, don't match at all.
    struct Case {
        std::vector<std::string> args;
        ProbeMode mode;
    };
    const Case cases[] = {
        {{"corvex"}, ProbeMode::none},
        {{"corvex", "--native-black-probe", "--keep-black-probe"}, ProbeMode::keepBlack},
        {{"corvex", "--native-black-probe", "--screen-capture-check"},
         ProbeMode::screenCaptureCheck},
        {{"corvex", "--true-black-probe", "--native-black-probe"}, ProbeMode::trueBlack},
        {{"corvex", "--native-black-probe", "--parent", "12"}, ProbeMode::nativeBlack},
        {{"corvex", "--native-black-probe-x", "--keep-black"}, ProbeMode::none},
        {{"--true-black-probe"}, ProbeMode::trueBlack}, // the program path counts
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseProbeMode(c.args), c.mode) << c.args.back();
}

TEST(ProbeRefusals, WordsInTheirOrderJoinedBySingleSpaces) {
    using KeepBlackProbe::refusalReasons;
    // The first three flags each add a reason when true, but the fourth says that capture is
    // possible and adds its reason when false. So false, false, false, true is the case without a
    // refusal, and it gives no value instead of an empty string.
    EXPECT_EQ(refusalReasons(false, false, false, true), std::nullopt);
    EXPECT_EQ(refusalReasons(false, true, true, false),
              "receiver-running receiver-covers no-capture-access");
    EXPECT_EQ(refusalReasons(true, true, true, false),
              "other-corvex receiver-running receiver-covers no-capture-access");
    EXPECT_EQ(refusalReasons(true, false, false, true), "other-corvex");
}

TEST(ProbeRefusals, NativeProbeStartedByTheAppRunsBesideTheReceiverAndAddsTheLock) {
    NativeBlackProbe::Inputs in;
    // The other inputs keep their defaults, so the running receiver is the sole reason here.
    in.receiverRunning = true;
    EXPECT_EQ(NativeBlackProbe::refusal(in), "receiver-running");
    // A probe that the app starts expects the receiver beside it, so that reason disappears. A
    // receiver that covers the screen would still spoil the samples and stays a reason, as the
    // next step shows.
    in.startedByCorVex = true;
    EXPECT_EQ(NativeBlackProbe::refusal(in), std::nullopt);
    in.receiverCovers = true;
    in.canCapture = false;
    in.screenLocked = true;
    EXPECT_EQ(NativeBlackProbe::refusal(in), "receiver-covers no-capture-access screen-locked");
    // One explanation each, the capture access with its two fixed lines.
    in.facts = NativeBlackProbe::facts({});
    // Three reasons give four lines, because the missing capture access takes two. Index 3 is
    // therefore the locked screen. Comparing rfind(text, 0) with 0 tests that a line starts with
    // the text.
    const auto lines = NativeBlackProbe::refusalLines(in);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("[corvex] native-black probe refused: receiver-covers: ", 0), 0u);
    EXPECT_NE(lines[1].find("(signature unreadable)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("System Preferences > Security & Privacy > Privacy > Screen "
                            "Recording."),
              std::string::npos);
    EXPECT_EQ(lines[3].rfind("[corvex] native-black probe refused: screen-locked: ", 0), 0u);
}

TEST(ProbeRefusals, OtherCopiesAreListedOrUnknown) {
    NativeBlackProbe::Inputs in;
    // No facts were gathered yet, so the line says unknown in place of a list. The refusal must
    // not depend on having the list.
    in.otherCorVex = true;
    auto lines = NativeBlackProbe::refusalLines(in);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("another CorVex is running (unknown); "), std::string::npos);
    // The second copy has an empty bundle identifier, which is printed as none so that the fields
    // of an entry keep their places.
    in.facts = NativeBlackProbe::facts(std::vector<mw_running_app>{
        {41, "/Applications/CorVex.app", "app.corvex.CorVex"}, {42, "/opt/Old.app", ""}});
    lines = NativeBlackProbe::refusalLines(in);
    EXPECT_NE(lines[0].find("(pid 41 app.corvex.CorVex /Applications/CorVex.app; pid 42 none "
                            "/opt/Old.app)"),
              std::string::npos)
        << lines[0];
}

TEST(ProbeParent, ThirtyTwoBitDecimalAfterTheFirstParent) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::int32_t> pid;
    };
    // The first --parent decides, so "+5" wins over the later 9. One sign is allowed, but no
    // space, second sign or trailing letter. 2147483647 is the largest 32-bit value; one more
    // gives no value instead of wrapping to a negative process number.
    const Case cases[] = {
        {{"corvex", "--native-black-probe", "--parent", "123"}, 123},
        {{"corvex", "--parent", "+5", "--parent", "9"}, 5},
        {{"corvex", "--parent", "-7"}, -7},
        {{"corvex", "--parent", "2147483647"}, 2147483647},
        {{"corvex", "--parent", "2147483648"}, std::nullopt},
        {{"corvex", "--parent", "12a"}, std::nullopt},
        {{"corvex", "--parent", "++5"}, std::nullopt},
        {{"corvex", "--parent", " 5"}, std::nullopt},
        {{"corvex", "--parent", ""}, std::nullopt},
        {{"corvex", "--parent"}, std::nullopt},
        {{"corvex", "--native-black-probe"}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NativeBlackProbe::parentPID(c.args), c.pid) << c.args.back();
}

// --- logging and pixels ---

TEST(ProbeLog, PrintsEachLineAndAppendsWithoutTruncating) {
    // mkdtemp writes the chosen name into this array, which is used for every path below.
    char dir[] = "/tmp/mw-probe-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/log.txt";
    // The temporary stream closes at once, so the file has its earlier content before the log
    // opens it.
    std::ofstream(file) << "earlier run\n";
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    KeepBlackProbe::ProbeLog log(file, out);
    log.line("first");
    log.line("second");
    // Switching one C stream from writing to reading needs a reposition in between; without it the
    // read is undefined, and it would start at the end anyway.
    std::rewind(out);
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, n), "first\nsecond\n");
    std::stringstream s;
    // The log object is still alive here, so its lines have to reach the file by the time line
    // returns, not when the object is destroyed. A probe that ends abruptly then keeps what it
    // wrote.
    s << std::ifstream(file).rdbuf();
    EXPECT_EQ(s.str(), "earlier run\nfirst\nsecond\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // A folder that is not there: the line is printed only.
    KeepBlackProbe::ProbeLog missing(std::string(dir) + "/no/such/log.txt", nullptr);
    // The null stream selects standard output. The failed open must neither stop the line nor
    // create the missing folders.
    missing.line("kept on standard output");
    EXPECT_FALSE(fs::exists(std::string(dir) + "/no"));
    fs::remove_all(dir);
}

TEST(ProbePixel, ReadsInsideTheImageOnly) {
    mw_screen_image img;
    img.width = 2;
    img.height = 2;
    // Each word holds alpha in its top byte, then red, green and blue. 0xff0000ff is therefore
    // pure blue, and 0xff336699 gives 0x33, 0x66 and 0x99, each divided by 255.
    img.words = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xff336699u};
    EXPECT_EQ(KeepBlackProbe::pixel(img, 0, 0), (RGB{0, 0, 1}));
    EXPECT_EQ(KeepBlackProbe::pixel(img, 1, 1), (RGB{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0}));
    // Both axes need their own check. In whichever order the four words are stored, one of (2, 0)
    // and (0, 2) would land on index 2, inside the vector, and return the colour of another pixel.
    EXPECT_EQ(KeepBlackProbe::pixel(img, 2, 0), std::nullopt);
    EXPECT_EQ(KeepBlackProbe::pixel(img, 0, 2), std::nullopt);
    EXPECT_EQ(KeepBlackProbe::pixel(img, -1, 0), std::nullopt);
    // No entry: no image.
    EXPECT_EQ(KeepBlackProbe::centreSample({}, mw::ui::Rect::make(0, 0, 4, 4)), std::nullopt);
}

// --- keep-black ---

KeepBlackProbe::Samples kbSamples(RGB blackAfter, RGB whiteAfter) {
    // Black starts at 0 and white at 1, so the rise of black is simply its value after, and the
    // fall of white is 1 minus its value after.
    KeepBlackProbe::Samples s;
    s.blackBefore = RGB{0, 0, 0};
    s.whiteBefore = RGB{1, 1, 1};
    s.blackAfter = blackAfter;
    s.whiteAfter = whiteAfter;
    return s;
}

TEST(KeepBlackProbeJudge, VerdictsFromTheFallOfWhiteAndTheRiseOfBlack) {
    using KeepBlackProbe::Filter;
    using KeepBlackProbe::Verdict;
    struct Case {
        RGB blackAfter, whiteAfter;
        Filter filter;
        Verdict verdict;
    };
    // A fall of 0.3 in encoded values is drawnRaw. White at 0.8543 is about 0.7 in linear light,
    // so the same factor was applied there and the verdict is drawnLinear. A fall of 0.4 fits
    // neither. A fall of 0.005 counts as no change, but 0.02 doesn't. A rise of black of 0.03
    // outweighs a matching white, while 0.01 is tolerated. The backdrop control needs black to
    // rise clearly: 0.04 isn't enough even though white fell by 0.2.
    const Case cases[] = {
        {{0.01, 0.01, 0.01}, {0.7, 1, 1}, Filter::multiplyColor, Verdict::drawnRaw},
        {{0, 0, 0}, {0.8543, 1, 1}, Filter::multiplyColor, Verdict::drawnLinear},
        {{0, 0, 0}, {0.6, 1, 1}, Filter::colorMatrix, Verdict::wrong},
        {{0, 0, 0}, {0.995, 1, 1}, Filter::multiplyColor, Verdict::notDrawn},
        {{0, 0, 0}, {0.98, 1, 1}, Filter::multiplyColor, Verdict::wrong},
        {{0.03, 0, 0}, {0.7, 1, 1}, Filter::control, Verdict::additive},
        {{0.2, 0.2, 0.2}, {0.8, 0.8, 0.8}, Filter::backdropControl, Verdict::seen},
        {{0.04, 0.04, 0.04}, {0.8, 0.8, 0.8}, Filter::backdropControl, Verdict::unseen},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeepBlackProbe::judge(kbSamples(c.blackAfter, c.whiteAfter), c.filter), c.verdict)
            << c.whiteAfter.red;
    // These samples would match drawnRaw, so the result shows that an unbuilt layer is judged
    // before any colours are looked at.
    KeepBlackProbe::Samples unbuilt = kbSamples({0, 0, 0}, {0.7, 1, 1});
    unbuilt.built = false;
    EXPECT_EQ(KeepBlackProbe::judge(unbuilt, Filter::control), Verdict::unsupported);
    // The layer was built, but one sample is absent; without white before there is no fall to
    // measure.
    KeepBlackProbe::Samples missing = kbSamples({0, 0, 0}, {0.7, 1, 1});
    missing.whiteBefore.reset();
    EXPECT_EQ(KeepBlackProbe::judge(missing, Filter::control), Verdict::unreadable);
}

TEST(KeepBlackProbeLines, RiseAndFallTextsOrNil) {
    using namespace KeepBlackProbe;
    // Each pair is the change in encoded values and then in linear light. Black at 0.01 is 0.01 /
    // 12.92 = 0.0008 linear. White at 0.7 is about 0.4480 linear, which gives the fall of 0.5520.
    const Variant v{Filter::multiplyColor, true, Level::overlay};
    EXPECT_EQ(variantLine(v, kbSamples({0.01, 0.01, 0.01}, {0.7, 1, 1}), Verdict::drawnRaw),
              "[corvex] keep-black probe: variant=multiplyColor mask=y level=overlay "
              "blackRise=0.0100/0.0008 whiteFall=0.3000/0.5520 verdict=drawnRaw");
    // Without samples the numbers read nil, not 0, so that a failed build can't be mistaken for a
    // filter that changed nothing.
    Samples none;
    none.built = false;
    EXPECT_EQ(
        variantLine({Filter::backdropControl, false, Level::floating}, none, Verdict::unsupported),
        "[corvex] keep-black probe: variant=backdropControl mask=n level=floating "
        "blackRise=nil/nil whiteFall=nil/nil verdict=unsupported");
    EXPECT_EQ(headerLine("12.6.0", true, false),
              "[corvex] keep-black probe: os=12.6.0 CABackdropLayer=y CAFilter=n");
    EXPECT_EQ(refusedLine("other-corvex"), "[corvex] keep-black probe refused: other-corvex");
}

TEST(KeepBlackProbeTrials, OnlyTheTwoControlsDecideTheStatus) {
    using namespace KeepBlackProbe;
    // The count is asserted first because the checks below index up to 9.
    ASSERT_EQ(variants().size(), 10u);
    EXPECT_EQ(variants()[1], (Variant{Filter::multiplyColor, true, Level::floating}));
    EXPECT_EQ(variants()[8], (Variant{Filter::control, false, Level::overlay}));
    EXPECT_EQ(variants()[9], (Variant{Filter::backdropControl, false, Level::floating}));
    // The callback stands in for the screen: trials asks it for the samples of each variant. The
    // two controls get the samples under test and every other variant an unchanged picture.
    auto run = [](Samples control, Samples blur) {
        return trials([&](const Variant &v) {
            if (v.filter == Filter::control) return control;
            if (v.filter == Filter::backdropControl) return blur;
            return kbSamples({0, 0, 0}, {1, 1, 1}); // not drawn
        });
    };
    const Samples additive = kbSamples({0.5, 0.5, 0.5}, {1, 1, 1});
    const Samples blurred = kbSamples({0.2, 0.2, 0.2}, {0.8, 0.8, 0.8});
    // Status 0 although none of the real filters drew anything: it says that the measurement
    // worked, not that a filter was found. If either control fails, as in the two runs below, the
    // status is 3.
    TrialsResult ok = run(additive, blurred);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.lines.size(), 10u);
    EXPECT_EQ(run(kbSamples({0, 0, 0}, {0.7, 1, 1}), blurred).status, 3); // control drawnRaw
    Samples unreadable = blurred;
    unreadable.whiteAfter.reset();
    EXPECT_EQ(run(additive, unreadable).status, 3);
}

TEST(KeepBlackProbeLayout, SquaresAtTheLowerLeftInCaptureCoordinates) {
    // The screen's coordinates start at the bottom and the capture's at the top, with 900 as the
    // height to flip by: 900 - 100 - 64 = 736. White begins at 1440 + 64 = 1504, and the edge
    // strip is the last 4 columns of black before it, from 1500.
    const KeepBlackProbe::PatchLayout l(mw::ui::Rect::make(1440, 100, 1280, 800), 900);
    EXPECT_EQ(l.black, mw::ui::Rect::make(1440, 100, 64, 64));
    EXPECT_EQ(l.both, mw::ui::Rect::make(1440, 100, 128, 64));
    EXPECT_EQ(l.whiteCapture, mw::ui::Rect::make(1504, 736, 64, 64));
    EXPECT_EQ(l.blackEdgeCapture, mw::ui::Rect::make(1500, 736, 4, 64));
}

// --- native-black model ---

using NativeBlackProbe::Samples;
using NativeBlackProbe::Verdict;

// Fills in the three squares but leaves the edge samples empty, so the result suits every kind
// except the blur control, which is judged by edges.
Samples squares(RGB black, RGB white, RGB grey) {
    Samples s;
    s.blackBefore = RGB{0, 0, 0};
    s.whiteBefore = RGB{1, 1, 1};
    s.greyBefore = RGB{0.5, 0.5, 0.5};
    s.blackAfter = black;
    s.whiteAfter = white;
    s.greyAfter = grey;
    return s;
}

// One example for each kind of trial, shared by the tests below. The flag true in the backdrop
// stands for the mask that its description shows.
const NativeBlackProbe::Kind kBackdrop =
    NativeBlackProbe::BackdropKind{NativeBlack::BackdropFilter::colorMatrix, true};
const NativeBlackProbe::Kind kComposite = TrueBlack::Choice{};
const NativeBlackProbe::Kind kAdditive = NativeBlackProbe::AdditiveControl{};
const NativeBlackProbe::Kind kBlur = NativeBlackProbe::BlurControl{};

TEST(NativeBlackProbeClassify, UnsupportedAndUnreadableFirst) {
    Samples all = squares({0, 0, 0}, {0.7, 1, 0.8}, {0.35, 0.5, 0.4});
    // The edges are filled as well, so the blur control has all its samples too. The layer that
    // wasn't built is then the one reason left for the verdict.
    all.blackEdgeBefore = all.blackEdgeAfter = all.whiteEdgeBefore = all.whiteEdgeAfter =
        RGB{0, 0, 0};
    all.built = false;
    for (const auto &kind : {kBackdrop, kComposite, kAdditive, kBlur}) {
        EXPECT_EQ(NativeBlackProbe::classify(all, kind), Verdict::unsupported);
        EXPECT_EQ(NativeBlackProbe::classify(Samples{}, kind), Verdict::unreadable);
    }
}

TEST(NativeBlackProbeClassify, ControlsNeedClearChanges) {
    // Black rises equally in all channels, but white is lowered in green alone. The lowest channel
    // of white therefore decides, and an average would let these cases pass.
    auto additive = [](double blackAfter, double whiteMin) {
        Samples s = squares({blackAfter, blackAfter, blackAfter}, {1, whiteMin, 1}, {1, 1, 1});
        return NativeBlackProbe::classify(s, kAdditive);
    };
    // White has to stay bright because an additive layer can't darken it. Both limits are
    // exclusive, and the step of 1/255 is the smallest difference that an eight-bit capture can
    // show.
    EXPECT_EQ(additive(0.5, 1), Verdict::seen);
    EXPECT_EQ(additive(0.3, 1), Verdict::unseen);           // a rise of 0.3 is not enough
    EXPECT_EQ(additive(0.3 + 1 / 255.0, 1), Verdict::seen); // one step more is
    EXPECT_EQ(additive(0.5, 0.9), Verdict::unseen);         // white must stay above 0.9
    EXPECT_EQ(additive(0.5, 0.9 + 1 / 255.0), Verdict::seen);

    // Black changes in green alone and white in red alone, so a change in a single channel is
    // enough. Both sides of the edge are required, since a blur mixes them: black has to rise and
    // white has to fall.
    auto blur = [](double blackRise, double whiteRedAfter) {
        Samples s;
        s.blackEdgeBefore = RGB{0, 0, 0};
        s.blackEdgeAfter = RGB{0, blackRise, 0};
        s.whiteEdgeBefore = RGB{1, 1, 1};
        s.whiteEdgeAfter = RGB{whiteRedAfter, 1, 1};
        return NativeBlackProbe::classify(s, kBlur);
    };
    // A rise of 0.06 without a fall isn't a blur, and a rise of exactly 0.05 isn't enough however
    // far white falls.
    EXPECT_EQ(blur(0.06, 1), Verdict::unseen);
    EXPECT_EQ(blur(0.06, 0.94), Verdict::seen);
    EXPECT_EQ(blur(0.05, 0.5), Verdict::unseen);
}

TEST(NativeBlackProbeClassify, HypothesesTolerancesAndTheFallback) {
    using TrueBlack::encoded;
    using TrueBlack::linear;
    struct Case {
        const char *what;
        Samples samples;
        NativeBlackProbe::Kind kind;
        Verdict verdict;
    };
    // The factors are 0.7, 1 and 0.8 for red, green and blue. In linear light, white becomes
    // encoded(0.7), about 0.854, and grey in red about 0.423. The encoded product gives 0.35
    // there, so the grey square separates the two hypotheses by more than the tolerance.
    const double lw = encoded(linear(1) * 0.8), lg = encoded(linear(0.5) * 0.7);
    // The tint row is before · 0.7 + (0, 0.3, 0.1): white becomes 0.7, 1, 0.8 just as in a
    // multiply, and black and grey give it away. The tolerance is 0.03, so 0.7299 against 0.7
    // passes and 0.7301 fails. Once no hypothesis fits, a rise of black above 0.02 means additive,
    // and exactly 0.02 is still wrong.
    const Case cases[] = {
        {"encoded product", squares({0, 0, 0}, {0.7, 1, 0.8}, {0.35, 0.5, 0.4}), kBackdrop,
         Verdict::multiplyEncoded},
        {"linear product",
         squares({0, 0, 0}, {encoded(0.7), 1, lw}, {lg, 0.5, encoded(linear(0.5) * 0.8)}),
         kBackdrop, Verdict::multiplyLinear},
        {"composite multiply", squares({0, 0, 0}, {0.7, 1, 0.8}, {0.35, 0.5, 0.4}), kComposite,
         Verdict::multiplyEncoded},
        {"composite tint", squares({0, 0.3, 0.1}, {0.7, 1, 0.8}, {0.35, 0.65, 0.45}), kComposite,
         Verdict::tint},
        {"error just inside", squares({0, 0, 0}, {0.7299, 1, 0.8}, {0.35, 0.5, 0.4}), kBackdrop,
         Verdict::multiplyEncoded},
        {"error just outside, black still", squares({0, 0, 0}, {0.7301, 1, 0.8}, {0.35, 0.5, 0.4}),
         kBackdrop, Verdict::wrong},
        {"black rose by exactly 0.02", squares({0.02, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}), kBackdrop,
         Verdict::wrong},
        {"black rose by more", squares({0.0201, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}), kBackdrop,
         Verdict::additive},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NativeBlackProbe::classify(c.samples, c.kind), c.verdict) << c.what;
}

TEST(NativeBlackProbeClassify, EqualErrorsKeepTheEarlierHypothesis) {
    // Black everywhere: the multiply in encoded and in linear light and the darkened product all
    // predict black exactly; encoded comes first.
    Samples s;
    // Before and after are equal too, so the expected verdict also shows that an unchanged black
    // picture is reported as a multiply and not as notDrawn. The white and grey squares are what
    // tell these apart in a real run.
    s.blackBefore = s.whiteBefore = s.greyBefore = RGB{0, 0, 0};
    s.blackAfter = s.whiteAfter = s.greyAfter = RGB{0, 0, 0};
    EXPECT_EQ(NativeBlackProbe::classify(s, kComposite), Verdict::multiplyEncoded);
    EXPECT_EQ(NativeBlackProbe::classify(s, kBackdrop), Verdict::multiplyEncoded);
}

TEST(NativeBlackProbeVariants, ThirtySixInLevelOrder) {
    const auto &v = NativeBlackProbe::variants();
    // Twelve kinds at three levels make 36. The overlay level ends at index 11, screenSaver begins
    // at 12, and floating closes the list. Checks elsewhere read the results in this order, so a
    // new kind shifts the indexes below.
    ASSERT_EQ(v.size(), 36u);
    EXPECT_EQ(NativeBlackProbe::description(v[0].kind), "control:additive");
    EXPECT_EQ(NativeBlackProbe::description(v[2].kind), "backdrop:colorMatrix:mask");
    EXPECT_EQ(NativeBlackProbe::description(v[5].kind), "backdrop:multiplyColor:nomask");
    EXPECT_EQ(NativeBlackProbe::description(v[6].kind), "composite:layer:multiplyBlendMode");
    EXPECT_EQ(NativeBlackProbe::description(v[11].kind), "composite:backdrop:multiply");
    EXPECT_EQ(v[11].level, NativeBlack::Level::overlay);
    EXPECT_EQ(v[12].level, NativeBlack::Level::screenSaver);
    EXPECT_EQ(v[35].level, NativeBlack::Level::floating);
}

using NativeBlackProbe::Result;
using NativeBlackProbe::Variant;

// The kind is taken by value, so the shared constants are copied on the way in, and only that copy
// is moved into the variant.
Variant at(NativeBlackProbe::Kind kind, NativeBlack::Level level) {
    return Variant{std::move(kind), level};
}

TEST(NativeBlackProbeOutcome, ReadableLevelsVerifiedRoutesAndStatus) {
    using NativeBlack::Level;
    const NativeBlackProbe::Kind composite = TrueBlack::Choice{};
    const NativeBlackProbe::Kind unmasked =
        NativeBlackProbe::BackdropKind{NativeBlack::BackdropFilter::colorMatrix, false};

    // No additive control seen: nothing counts.
    std::vector<Result> blind = {{at(kAdditive, Level::overlay), Verdict::unseen},
                                 {at(kBlur, Level::overlay), Verdict::seen},
                                 {at(composite, Level::overlay), Verdict::multiplyEncoded}};
    // The blur control was seen and the composite matched, but a level becomes readable through
    // its additive control alone. Without a readable level even a good verdict is dropped, and the
    // status is 3.
    auto o = NativeBlackProbe::outcome(blind);
    EXPECT_TRUE(o.readable.empty());
    EXPECT_TRUE(o.verified.empty());
    EXPECT_EQ(o.exitStatus(), 3);

    // Routes only at floating: verified, but none the overlay uses.
    std::vector<Result> floating = {{at(kAdditive, Level::overlay), Verdict::seen},
                                    {at(kAdditive, Level::floating), Verdict::seen},
                                    {at(composite, Level::floating), Verdict::multiplyEncoded},
                                    {at(unmasked, Level::overlay), Verdict::multiplyEncoded}};
    o = NativeBlackProbe::outcome(floating);
    EXPECT_EQ(o.readable, (std::vector<Level>{Level::overlay, Level::floating}));
    // The composite at floating is the single verified entry. Status 5 tells this apart from 4,
    // where the screen was readable but nothing verified at all.
    ASSERT_EQ(o.verified.size(), 1u);
    EXPECT_EQ(o.route, std::nullopt);
    EXPECT_EQ(o.exitStatus(), 5);

    // A composite is preferred over a masked backdrop tried before it; linear keeps its space.
    std::vector<Result> both = {{at(kAdditive, Level::overlay), Verdict::seen},
                                {at(kBackdrop, Level::overlay), Verdict::multiplyEncoded},
                                {at(composite, Level::overlay), Verdict::multiplyLinear}};
    o = NativeBlackProbe::outcome(both);
    // Both entries count as verified, so the preference affects the choice of the route and not
    // the list. The verdict multiplyLinear adds ":linear" to the description, because whoever
    // draws the route has to use the same space.
    ASSERT_EQ(o.verified.size(), 2u);
    ASSERT_TRUE(o.route);
    EXPECT_EQ(o.route->description(), "composite:layer:multiplyBlendMode:linear@overlay");
    EXPECT_EQ(o.exitStatus(), 0);

    // A tint changes the picture but lifts black, so it doesn't verify a route: the level is
    // readable and the status is 4.
    std::vector<Result> none = {{at(kAdditive, Level::screenSaver), Verdict::seen},
                                {at(composite, Level::screenSaver), Verdict::tint}};
    o = NativeBlackProbe::outcome(none);
    EXPECT_EQ(o.exitStatus(), 4);
    EXPECT_EQ(NativeBlackProbe::summaryLine(o),
              "[corvex] native-black probe: verdict=none verified=0 readable=screenSaver");
}

TEST(NativeBlackProbeLayout, CentredBelowTheTopInCaptureCoordinates) {
    // The three squares are 192 wide, so they start at the middle minus 96: -640 - 96 = -736. The
    // top of the area is at 875, and 875 - 16 - 64 = 795 leaves a gap of 16. Flipped for the
    // capture, that is 900 - 795 - 64 = 41. The two edge strips, 4 wide each, meet at -672, where
    // black ends and white begins.
    const auto l = NativeBlackProbe::layout(mw::ui::Rect::make(-1280, 100, 1280, 775), 900);
    EXPECT_EQ(l.black, mw::ui::Rect::make(-736, 795, 64, 64));
    EXPECT_EQ(l.grey, mw::ui::Rect::make(-608, 795, 64, 64));
    EXPECT_EQ(l.all, mw::ui::Rect::make(-736, 795, 192, 64));
    EXPECT_EQ(l.whiteCapture, mw::ui::Rect::make(-672, 41, 64, 64));
    EXPECT_EQ(l.blackEdgeCapture, mw::ui::Rect::make(-676, 41, 4, 64));
    EXPECT_EQ(l.whiteEdgeCapture, mw::ui::Rect::make(-672, 41, 4, 64));
}

TEST(NativeBlackProbeLines, TrialLineWritesTheSquaresOnly) {
    Samples s = squares({0, 0, 0}, {0.7, 1, 0.8}, {0.35, 0.5, 0.4});
    // One missing sample turns into nil in its own place, while the value after it is still
    // written. The verdict is passed in and printed, not worked out again from the samples.
    s.blackBefore.reset();
    EXPECT_EQ(NativeBlackProbe::trialLine(at(kBackdrop, NativeBlack::Level::screenSaver), s,
                                          Verdict::unreadable),
              "[corvex] native-black probe: variant=backdrop:colorMatrix:mask level=screenSaver "
              "black=nil>0.000,0.000,0.000 white=1.000,1.000,1.000>0.700,1.000,0.800 "
              "grey=0.500,0.500,0.500>0.350,0.500,0.400 verdict=unreadable");
    // Names are matched with their exact case, so a line can be read back only as it was written.
    EXPECT_EQ(NativeBlackProbe::verdictNamed("notDrawn"), Verdict::notDrawn);
    EXPECT_EQ(NativeBlackProbe::verdictNamed("NotDrawn"), std::nullopt);
}

// --- true-black ---

TrueBlackProbe::Samples tbSamples(RGB black, RGB white, RGB grey) {
    // The same starting squares as for the native-black probe, in the separate sample type of this
    // one.
    TrueBlackProbe::Samples s;
    s.blackBefore = RGB{0, 0, 0};
    s.whiteBefore = RGB{1, 1, 1};
    s.greyBefore = RGB{0.5, 0.5, 0.5};
    s.blackAfter = black;
    s.whiteAfter = white;
    s.greyAfter = grey;
    return s;
}

TEST(TrueBlackProbeVerdict, HypothesesInOrderWithinTolerance) {
    using TrueBlackProbe::Content;
    using V = TrueBlackProbe::Verdict;
    struct Case {
        const char *what;
        TrueBlackProbe::Samples s;
        Content content;
        V verdict;
    };
    // The factors are 0.7, 1 and 1. A tint is before · 0.7 + (0, 0.3, 0.3), which takes grey to
    // 0.35, 0.65, 0.65. Covered means that all three squares end in the same colour, so the layer
    // hides what lies beneath. With the gain content the multiply still wins, because the earlier
    // hypothesis keeps a tie. The tolerance is again 0.03, as the last two rows show.
    const Case cases[] = {
        {"unchanged", tbSamples({0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}), Content::tint, V::notDrawn},
        {"multiply", tbSamples({0, 0, 0}, {0.7, 1, 1}, {0.35, 0.5, 0.5}), Content::tint,
         V::multiplyEncoded},
        {"tint", tbSamples({0, 0.3, 0.3}, {0.7, 1, 1}, {0.35, 0.65, 0.65}), Content::tint, V::tint},
        {"gain multiply keeps the tie", tbSamples({0, 0, 0}, {0.7, 1, 1}, {0.35, 0.5, 0.5}),
         Content::gain, V::multiplyEncoded},
        {"covered", tbSamples({0.7, 1, 1}, {0.7, 1, 1}, {0.7, 1, 1}), Content::gain, V::covered},
        {"just inside", tbSamples({0, 0, 0}, {0.7299, 1, 1}, {0.35, 0.5, 0.5}), Content::tint,
         V::multiplyEncoded},
        {"just outside", tbSamples({0, 0, 0}, {0.7301, 1, 1}, {0.35, 0.5, 0.5}), Content::tint,
         V::wrong},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrueBlackProbe::verdict(c.s, c.content), c.verdict) << c.what;
    TrueBlackProbe::Samples s = tbSamples({0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5});
    s.built = false;
    EXPECT_EQ(TrueBlackProbe::verdict(s, Content::tint), V::unsupported);
    // Built again, so the missing grey is what decides now. One absent sample out of six is enough
    // to make the trial unreadable.
    s.built = true;
    s.greyAfter.reset();
    EXPECT_EQ(TrueBlackProbe::verdict(s, Content::tint), V::unreadable);
}

TEST(TrueBlackProbeSwitch, FirstVerifiedTintedImageCandidate) {
    using V = TrueBlackProbe::Verdict;
    const auto &v = TrueBlackProbe::variants();
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[0].description(), "layer:none");
    // Every variant starts as wrong, and single entries are then raised by index. Each step shows
    // how one more success changes the choice.
    std::vector<TrueBlackProbe::Result> results;
    for (const auto &variant : v)
        results.emplace_back(variant, V::wrong);
    results[6].second = V::multiplyEncoded; // metal kind: informational only
    results[7].second = V::multiplyEncoded; // gain content: informational only
    EXPECT_EQ(TrueBlackProbe::switchText(results), "none");
    // Index 3 precedes index 4, so it is chosen although its match is in linear light and the
    // later one is encoded. Position decides, not the kind of multiply, and the linear match is
    // marked in the text. Index 2 then takes over for the same reason.
    results[3].second = V::multiplyLinear;
    results[4].second = V::multiplyEncoded;
    EXPECT_EQ(TrueBlackProbe::switchText(results), "layer:CIMultiplyBlendMode:linear");
    results[2].second = V::multiplyEncoded;
    EXPECT_EQ(TrueBlackProbe::switchText(results), "layer:multiply");
}

TEST(TrueBlackProbeTrials, ControlDecidesTheStatus) {
    using TrueBlackProbe::Variant;
    const auto tinted = tbSamples({0, 0.3, 0.3}, {0.7, 1, 1}, {0.35, 0.65, 0.65});
    const auto multiplied = tbSamples({0, 0, 0}, {0.7, 1, 1}, {0.35, 0.5, 0.5});
    // The variant without a filter is the control, and a plain layer has to show up as a tint.
    // Here the gain variants multiply, but these are informational, so no switch is found and the
    // status is 4.
    auto result = TrueBlackProbe::trials([&](const Variant &v) {
        return !v.filter                                    ? tinted
               : v.content == TrueBlackProbe::Content::tint ? tinted
                                                            : multiplied;
    });
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.lines.back(), "[corvex] true-black probe: switch=none");
    result =
        TrueBlackProbe::trials([&](const Variant &v) { return !v.filter ? tinted : multiplied; });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines.back(), "[corvex] true-black probe: switch=layer:multiplyBlendMode");
    // If even the control appears to multiply, the measurement can't be relied on: status 3 comes
    // before any success of the others. The ten lines are the nine variants and the final switch
    // line.
    result = TrueBlackProbe::trials([&](const Variant &) { return multiplied; });
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.lines.size(), 10u);
}

TEST(TrueBlackProbeLines, SamplesAndHeader) {
    TrueBlackProbe::Samples s = tbSamples({0, 0, 0}, {0.7, 1, 1}, {0.35, 0.5, 0.5});
    // Taking away the first sample shows nil beside a value, as the trial line prints what it has
    // even for an unreadable verdict.
    s.blackBefore.reset();
    EXPECT_EQ(TrueBlackProbe::trialLine(TrueBlackProbe::variants()[4], s,
                                        TrueBlackProbe::Verdict::unreadable),
              "[corvex] true-black probe: variant=backdrop:multiplyBlendMode content=tint "
              "kind=image black=nil>0.000,0.000,0.000 white=1.000,1.000,1.000>0.700,1.000,1.000 "
              "grey=0.500,0.500,0.500>0.350,0.500,0.500 verdict=unreadable");
    EXPECT_EQ(TrueBlackProbe::headerLine("6.1.0", "iMac17,1", "none", false),
              "[corvex] true-black probe: os=6.1.0 model=iMac17,1 gpu=none CAFilter=n");
}

TEST(TrueBlackProbePixelImage, SixteenBitCodesRoundedHalfAwayFromZero) {
    auto bytes = TrueBlackProbe::pixelImageBytes(
        8, TrueBlackProbe::contentPixel(TrueBlackProbe::Content::tint));
    // Each of the 8 by 8 pixels has four codes of two bytes, so 8 bytes a pixel. The check must
    // stop the test on failure, because the loop reads through the optional.
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 8u * 8u * 8u);
    for (size_t i = 0; i < bytes->size(); i += 8) {
        // The low byte comes first. A value of 0.3 is 0.3 · 65535 = 19660.5, and rounding the half
        // away from zero gives 19661, where rounding to even would give 19660.
        const auto code = [&](size_t k) { return (*bytes)[i + k] | (*bytes)[i + k + 1] << 8; };
        ASSERT_EQ(code(0), 0);
        ASSERT_EQ(code(2), 19661);
        ASSERT_EQ(code(4), 19661);
        ASSERT_EQ(code(6), 19661);
    }
    // A side of 0 gives no image at all, not an empty list of bytes, so the caller has to handle
    // it as a failure.
    EXPECT_EQ(TrueBlackProbe::pixelImageBytes(0, {}), std::nullopt);
}

} // namespace
} // namespace corvex
