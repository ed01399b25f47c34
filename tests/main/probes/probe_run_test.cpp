// The three probes run in process on the model compositor, on a virtual media clock, with the
// built-in panel as a second screen whose origin is not the main screen's: lines, statuses and
// the stored verdict for each way the compositor may draw the layers.
#include "main/correction/settings.h"
#include "main/correction/window_levels.h"
#include "main/probes/keep_black_probe.h"
#include "main/probes/native_black_probe.h"
#include "main/probes/native_black_trial.h"
#include "main/probes/true_black_probe.h"
#include "platform/defaults/defaults_store.h"
#include "tests/platform/ui/virtual_media_clock.h"
#include "tests/support/modelcapture/model_window_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

namespace corvex {
namespace {

namespace fs = std::filesystem;
using namespace mw::ui;
using NativeBlackProbe::Verdict;

// Each test sets how server_ composites, starts a probe, then checks three results: the returned
// status, the lines in log_ and the verdict read back from the store. Waits advance the virtual
// clock, so no real time is spent on them.
class ProbeRun : public VirtualMediaClockTest {
  protected:
    // The base SetUp runs first and the base TearDown last, so the clock the stage advances exists
    // for the whole test. The ASSERT matters too: if it fails, the test body is skipped and no
    // test meets a null store_.
    void SetUp() override {
        VirtualMediaClockTest::SetUp();
        Screen main{
            Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1, "External", 1, false};
        // The panel spans x from -1280 to 0 and so touches the main screen's left edge, and it
        // starts at y 120. Code that took every screen to begin at 0,0 would place its windows or
        // its samples wrongly here.
        Screen panel{Rect::make(-1280, 120, 1280, 800),
                     Rect::make(-1280, 120, 1280, 775),
                     1,
                     "Built-in",
                     2,
                     true};
        server_.setScreens({main, panel});
        server_.setDesktop({0.25, 0.25, 0.25, 1});
        // mkdtemp writes the chosen name over the trailing X characters, so this must be a
        // writable array, not a pointer to a literal.
        char dir[] = "/tmp/mw-probe-run-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        store_ = std::make_unique<mw::DefaultsStore>(dir_ + "/Preferences");
    }
    void TearDown() override {
        fs::remove_all(dir_);
        VirtualMediaClockTest::TearDown();
    }

    // A new handle on the same store at each call, so a verdict loaded by a test is the one the
    // run wrote through its own handle.
    mw::DefaultsDomain domain() const {
        return mw::DefaultsDomain(*store_, std::string(kAppDomain));
    }
    // The wait callback turns seconds into whole nanoseconds, so 0.5 becomes 500000000, and moves
    // the clock by at least one, so even a zero wait makes progress. It captures this, so a stage
    // must not outlive the fixture. The capture function is looked up on each call, which lets a
    // test swap it between runs.
    ProbeStage stage() {
        return ProbeStage{server_, app_, mw_window_list_image_lookup(nullptr), [this](double s) {
                              mw_vclock_advance(vc_, std::max<int64_t>(1, std::llround(s * 1e9)));
                          }};
    }
    // Only the machine key is filled in; with the other fields at their defaults the run is not
    // refused. The key shows up again in the log's first line and in the stored verdict.
    static NativeBlackProbe::Inputs inputs() {
        NativeBlackProbe::Inputs in;
        in.key = {"iMac17,1", "12.6.0", "21G115", "AMD Radeon R9 M395X"};
        return in;
    }
    // Returns the probe's status: 0 when a route is kept, 2 when refused, 3 when nothing could be
    // read or the screen was covered, 4 when nothing verified, 5 when routes verified but none was
    // kept. With measure left empty the probe takes its own samples from the stage.
    int runNative(
        const NativeBlackProbe::Inputs &in, std::function<bool()> covers = {},
        std::function<NativeBlackProbe::Samples(const NativeBlackProbe::Variant &)> measure = {}) {
        ProbeStage st = stage();
        // A new log for each run, held by the fixture so that it can be read after perform
        // returns. References into the previous run's lines end here.
        log_ = std::make_unique<KeepBlackProbe::ProbeLog>(dir_ + "/native.txt", nullptr);
        NativeBlackProbe::RunContext cx{
            st, *log_, domain(), startedAt_, std::move(covers), std::move(measure)};
        return NativeBlackProbe::perform(in, cx);
    }
    // Gives one verdict per trial, in log order, for the latest run; call it only after runNative,
    // since log_ is null before that.
    std::vector<std::string> verdicts() const {
        std::vector<std::string> out;
        for (const std::string &l : log_->lines()) {
            auto at = l.find(" verdict=");
            // The closing summary also holds " verdict=" but has no "variant=", so this test keeps
            // it out. The marker is 9 characters long and the rest of the line is taken, which
            // relies on the verdict being the last field.
            if (l.find("variant=") != std::string::npos && at != std::string::npos)
                out.push_back(l.substr(at + 9));
        }
        return out;
    }

    // server_ must stay declared before capture_ and app_: both are built on it, and members are
    // destroyed in reverse order.
    OffscreenWindowServer server_;
    mwtest::ScopedModelWindowList capture_{server_};
    Application app_{server_};
    std::string dir_;
    std::unique_ptr<mw::DefaultsStore> store_;
    std::unique_ptr<KeepBlackProbe::ProbeLog> log_;
    // The half second shows that a stored date keeps its fraction, because the loaded probedAt is
    // compared for equality.
    const Date startedAt_{700000000.5};
};

std::string lineFor(const std::vector<std::string> &lines, const std::string &variant,
                    const std::string &level) {
    // The text after the variant and the space after the level force whole names to match:
    // "composite:layer:multiply" does not pick up "composite:layer:multiplyBlendMode". With no
    // match the result is empty, so a caller's search for a verdict in it fails the expectation.
    for (const std::string &l : lines)
        if (l.find("variant=" + variant + " level=" + level + " ") != std::string::npos) return l;
    return {};
}

TEST_F(ProbeRun, HonouredFiltersVerifyEveryRouteAndKeepTheFirstAtTheOverlayLevel) {
    struct Case {
        FilterDrawing drawing;
        const char *route;
        const char *verdict;
        const char *firstVerified;
    };
    // The kept route is not the first verified one: the colorMatrix backdrop heads the verified
    // list, yet the multiplyBlendMode layer is chosen. Under linear drawing, the ":linear" forms
    // of both take their places.
    const Case cases[] = {
        {FilterDrawing::honouredEncoded, "composite:layer:multiplyBlendMode@overlay",
         "multiplyEncoded", "backdrop:colorMatrix@overlay"},
        {FilterDrawing::honouredLinear, "composite:layer:multiplyBlendMode:linear@overlay",
         "multiplyLinear", "backdrop:colorMatrix:linear@overlay"},
    };
    for (const Case &c : cases) {
        server_.setCompositor(CompositorTable::all(c.drawing));
        // Clears the previous case's verdict, so that what is loaded below can only come from this
        // run.
        store_->remove(std::string(kAppDomain), std::string(NativeBlack::Verdict::defaultsKey));
        EXPECT_EQ(runNative(inputs()), 0);
        const auto &lines = log_->lines();
        // One opening line, 36 trials (12 variants at 3 levels) and one summary make 38.
        ASSERT_EQ(lines.size(), 38u);
        EXPECT_EQ(lines.front(), "[corvex] native-black probe: model=iMac17,1 os=12.6.0 "
                                 "build=21G115 gpu=AMD Radeon R9 M395X");
        EXPECT_EQ(lines.back(), std::string("[corvex] native-black probe: verdict=") + c.route +
                                    " verified=24 readable=overlay,screenSaver,floating");
        EXPECT_NE(lineFor(lines, "control:blur", "floating").find("verdict=seen"),
                  std::string::npos);
        EXPECT_NE(lineFor(lines, "backdrop:multiplyColor:nomask", "screenSaver")
                      .find(std::string("verdict=") + c.verdict),
                  std::string::npos);
        const auto stored = NativeBlack::Verdict::load(domain());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->key, inputs().key);
        EXPECT_EQ(stored->route, c.route);
        // Eight routes verify at each of the three levels, 24 in all.
        ASSERT_EQ(stored->verified.size(), 24u);
        EXPECT_EQ(stored->verified.front(), c.firstVerified);
        EXPECT_EQ(stored->probedAt, startedAt_);
    }
}

TEST_F(ProbeRun, IgnoredOrMangledFiltersVerifyNothing) {
    for (FilterDrawing d : {FilterDrawing::ignored, FilterDrawing::mangled}) {
        server_.setCompositor(CompositorTable::all(d));
        EXPECT_EQ(runNative(inputs()), 4);
        const auto v = verdicts();
        ASSERT_EQ(v.size(), 36u);
        EXPECT_EQ(v[0], "seen");
        EXPECT_EQ(log_->lines().back(), "[corvex] native-black probe: verdict=none verified=0 "
                                        "readable=overlay,screenSaver,floating");
        // Each level gives a block of 12 verdicts that starts with its two controls. The remainder
        // skips those: 12 and 13 leave 0 and 1, while 14 leaves 2 and is checked.
        for (size_t i = 2; i < 36; ++i)
            if (i % 12 >= 2) {
                EXPECT_TRUE(v[i] == "wrong" || v[i] == "tint" || v[i] == "additive") << i << v[i];
            }
        // Ignored composites draw their layer as a plain tint.
        if (d == FilterDrawing::ignored) {
            EXPECT_NE(
                lineFor(log_->lines(), "composite:layer:multiply", "overlay").find("verdict=tint"),
                std::string::npos);
        }
        // A completed run that verifies nothing is still stored, with no route and an empty list,
        // which differs from having no stored verdict at all.
        const auto stored = NativeBlack::Verdict::load(domain());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->route, std::nullopt);
        EXPECT_TRUE(stored->verified.empty());
    }
}

TEST_F(ProbeRun, ALevelTheCapturesMissIsNotReadable) {
    server_.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    // Windows at the overlay level are left out of captures, so that level's control is "unseen"
    // and its eight routes drop out: 24 becomes 16. The routes verified at the other two levels do
    // not yield a kept route, hence status 5.
    server_.setLevelsCapturesMiss({NativeBlack::windowLevel(NativeBlack::Level::overlay)});
    EXPECT_EQ(runNative(inputs()), 5);
    EXPECT_EQ(verdicts()[0], "unseen");
    EXPECT_EQ(
        log_->lines().back(),
        "[corvex] native-black probe: verdict=none verified=16 readable=screenSaver,floating");
    const auto stored = NativeBlack::Verdict::load(domain());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->route, std::nullopt);
    EXPECT_EQ(stored->verified.front(), "backdrop:colorMatrix@screenSaver");
}

TEST_F(ProbeRun, MissingClassesAreUnsupportedAndNoCaptureIsUnreadable) {
    // Only the multiply blends: no backdrop layer, so no backdrop and no blur control.
    CompositorTable table;
    // Filter types not put in the table count as missing, which makes their variants "unsupported"
    // instead of wrong. An unsupported blur control does not stop a route from being kept.
    for (FilterType t : {FilterType::multiplyBlendMode, FilterType::multiply})
        table.filters[t] = FilterDrawing::honouredEncoded;
    server_.setCompositor(table);
    EXPECT_EQ(runNative(inputs()), 0);
    auto v = verdicts();
    EXPECT_EQ(v[1], "unsupported");     // blur
    EXPECT_EQ(v[2], "unsupported");     // backdrop
    EXPECT_EQ(v[6], "multiplyEncoded"); // layer multiplyBlendMode
    EXPECT_EQ(v[8], "unsupported");     // CIMultiplyBlendMode
    EXPECT_EQ(v[10], "unsupported");    // backdrop structure
    EXPECT_EQ(lineFor(log_->lines(), "control:blur", "overlay"),
              "[corvex] native-black probe: variant=control:blur level=overlay black=nil>nil "
              "white=nil>nil grey=nil>nil verdict=unsupported");

    // Without a capture function every sample is missing: nothing readable, nothing kept.
    store_->remove(std::string(kAppDomain), std::string(NativeBlack::Verdict::defaultsKey));
    // Must come before runNative, which builds its stage, and so looks up the capture function, at
    // the start of each run.
    mw_window_list_image_install({});
    EXPECT_EQ(runNative(inputs()), 3);
    v = verdicts();
    EXPECT_EQ(v[0], "unreadable");
    EXPECT_EQ(v[6], "unreadable");
    // A missing class is still reported as unsupported when there is no capture either;
    // "unreadable" is for variants that could be made but gave no samples.
    EXPECT_EQ(v[2], "unsupported");
    EXPECT_EQ(NativeBlack::Verdict::load(domain()), std::nullopt);
}

TEST_F(ProbeRun, APictureCoveringTheScreenAfterTheTrialsDiscardsTheRun) {
    server_.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    int asked = 0;
    // The callback counts its calls and always answers true. A count of 1 shows that the screen is
    // checked once, not once per trial.
    EXPECT_EQ(runNative(inputs(), [&] { return ++asked > 0; }), 3);
    EXPECT_EQ(asked, 1);
    // One line more than the 38 of an undisturbed run: the covered notice comes last, and the
    // verdict is not stored although the filters were honoured.
    ASSERT_EQ(log_->lines().size(), 39u);
    EXPECT_EQ(log_->lines().back(), std::string(NativeBlackProbe::coveredLine));
    EXPECT_EQ(NativeBlack::Verdict::load(domain()), std::nullopt);
}

TEST_F(ProbeRun, TrialLinesComeAfterTheLastTrialAndTheRunTakesEighteenSeconds) {
    server_.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    const double start = mediaTime();
    size_t trials = 0;
    EXPECT_EQ(runNative(inputs(), {},
                        [&](const NativeBlackProbe::Variant &v) {
                            ++trials;
                            // Only the opening line may be in the log while trials run; the trial
                            // lines are held back until the last one has finished.
                            EXPECT_EQ(log_->lines().size(), 1u) << "a line before the trials end";
                            // The stage inside runNative is out of reach here, so a second one is
                            // made. It drives the same server and clock, so its waits count
                            // towards the total below.
                            ProbeStage st = stage();
                            return NativeBlackProbe::measure(st, v);
                        }),
              0);
    EXPECT_EQ(trials, 36u);
    // 36 trials in 18 seconds of media time average 0.5 seconds each. The tolerance only allows
    // for floating-point rounding.
    EXPECT_NEAR(mediaTime() - start, 18.0, 1e-6);
    EXPECT_TRUE(server_.orderedWindows().empty()) << "a trial left a window behind";
    // The log file holds the same lines.
    std::ifstream in(dir_ + "/native.txt");
    // log_ is still open at this point, so the lines must already have reached the file without
    // the log being closed.
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        EXPECT_EQ(line, log_->lines()[n++]);
    EXPECT_EQ(n, 38u);
}

TEST_F(ProbeRun, RefusedRunLogsItsReasonsAndDrawsNothing) {
    auto in = inputs();
    in.receiverRunning = true;
    in.canCapture = false;
    // Two separate reasons are set, and the refusal must name both on a single line.
    in.facts = NativeBlackProbe::facts({});
    int trials = 0;
    EXPECT_EQ(runNative(in, {},
                        [&](const NativeBlackProbe::Variant &) {
                            ++trials;
                            return NativeBlackProbe::Samples{};
                        }),
              2);
    // The measuring callback is never reached, so a refusal comes before any trial.
    EXPECT_EQ(trials, 0);
    ASSERT_EQ(log_->lines().size(), 4u);
    EXPECT_EQ(log_->lines()[0],
              "[corvex] native-black probe refused: receiver-running no-capture-access");
    EXPECT_EQ(NativeBlack::Verdict::load(domain()), std::nullopt);
}

TEST_F(ProbeRun, KeepBlackProbeOnTheModel) {
    server_.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    ProbeStage st = stage();
    KeepBlackProbe::ProbeLog log(std::nullopt, nullptr);
    KeepBlackProbe::Inputs in;
    in.osVersion = "12.6.0";
    in.backdropLayerPresent = in.filterPresent = true;
    EXPECT_EQ(KeepBlackProbe::perform(in, log, st), 0);
    ASSERT_EQ(log.lines().size(), 11u);
    EXPECT_EQ(log.lines()[0], "[corvex] keep-black probe: os=12.6.0 CABackdropLayer=y CAFilter=y");
    EXPECT_NE(log.lines()[1].find("variant=multiplyColor mask=y level=overlay"), std::string::npos);
    EXPECT_NE(log.lines()[1].find("verdict=drawnRaw"), std::string::npos) << log.lines()[1];
    EXPECT_NE(log.lines()[9].find("verdict=additive"), std::string::npos) << log.lines()[9];
    EXPECT_NE(log.lines()[10].find("verdict=seen"), std::string::npos) << log.lines()[10];

    // Without the backdrop layer only the plain control can be made: status 3.
    server_.setCompositor(CompositorTable{});
    // The inputs still say that the backdrop layer is present, so the "unsupported" below comes
    // from trying to build the variant, not from those flags. The earlier stage can be used again
    // because it works on the same server.
    KeepBlackProbe::ProbeLog bare(std::nullopt, nullptr);
    EXPECT_EQ(KeepBlackProbe::perform(in, bare, st), 3);
    EXPECT_NE(bare.lines()[10].find("blackRise=nil/nil whiteFall=nil/nil verdict=unsupported"),
              std::string::npos);
    // Refused: one line, nothing drawn.
    in.otherCorVex = true;
    // Left until last because the flag set in the shared inputs would refuse every later run.
    KeepBlackProbe::ProbeLog refused(std::nullopt, nullptr);
    EXPECT_EQ(KeepBlackProbe::perform(in, refused, st), 2);
    EXPECT_EQ(refused.lines(),
              std::vector<std::string>{"[corvex] keep-black probe refused: other-corvex"});
}

TEST_F(ProbeRun, KeepBlackVerdictsFollowHowTheFilterIsDrawn) {
    struct Case {
        FilterDrawing drawing;
        std::set<int> missed;
        const char *firstVerdict;
        int status;
    };
    // The first and last cases draw the filter alike and differ only in what captures can see. A
    // hidden overlay level therefore reads as "notDrawn" with status 3, just as an ignored filter
    // does.
    const Case cases[] = {
        {FilterDrawing::honouredEncoded, {}, "drawnRaw", 0},
        {FilterDrawing::honouredLinear, {}, "drawnLinear", 0},
        {FilterDrawing::ignored, {}, "notDrawn", 3}, // the blur control sees nothing
        {FilterDrawing::mangled, {}, "additive", 3},
        {FilterDrawing::honouredEncoded, {kOverlayWindowLevel}, "notDrawn", 3},
    };
    KeepBlackProbe::Inputs in;
    for (const Case &c : cases) {
        server_.setCompositor(CompositorTable::all(c.drawing));
        // Set on every pass, so an empty set also clears the levels an earlier case had hidden.
        server_.setLevelsCapturesMiss(c.missed);
        ProbeStage st = stage();
        KeepBlackProbe::ProbeLog log(std::nullopt, nullptr);
        EXPECT_EQ(KeepBlackProbe::perform(in, log, st), c.status) << log.lines()[9];
        EXPECT_NE(log.lines()[1].find(std::string("verdict=") + c.firstVerdict), std::string::npos)
            << log.lines()[1];
    }
}

TEST_F(ProbeRun, TrueBlackProbeOnTheModel) {
    struct Case {
        FilterDrawing drawing;
        int status;
        const char *switchText;
    };
    // The switch text names the chosen blend, with ":linear" when the compositor blends in linear
    // light. If no blend works it is "none" and the status is 4.
    const Case cases[] = {
        {FilterDrawing::honouredEncoded, 0, "layer:multiplyBlendMode"},
        {FilterDrawing::honouredLinear, 0, "layer:multiplyBlendMode:linear"},
        {FilterDrawing::ignored, 4, "none"},
    };
    KeepBlackProbe::Inputs in;
    in.osVersion = "12.6.0";
    for (const Case &c : cases) {
        server_.setCompositor(CompositorTable::all(c.drawing));
        ProbeStage st = stage();
        KeepBlackProbe::ProbeLog log(std::nullopt, nullptr);
        EXPECT_EQ(
            TrueBlackProbe::runWith(
                in, "iMac17,1", "none",
                [&](const TrueBlackProbe::Variant &v) { return TrueBlackProbe::measure(st, v); },
                log),
            c.status);
        ASSERT_EQ(log.lines().size(), 11u);
        EXPECT_EQ(log.lines().back(),
                  std::string("[corvex] true-black probe: switch=") + c.switchText);
        // This variant has no blend filter, so it must read as a plain tint however the compositor
        // treats filters; it is the fixed reference in all three cases.
        EXPECT_NE(log.lines()[1].find("variant=layer:none content=tint kind=image"),
                  std::string::npos);
        EXPECT_NE(log.lines()[1].find("verdict=tint"), std::string::npos) << log.lines()[1];
    }
    // Checked after all cases, so a window left behind by any of them would show here.
    EXPECT_TRUE(server_.orderedWindows().empty());
}

} // namespace
} // namespace corvex
