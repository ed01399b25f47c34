// The App on the model compositor and a virtual clock, with recording neighbours and parts,
// a defaults store of its own and shell scripts standing in for its children.
#pragma once

#include "main/app/app.h"
#include "main/probes/probe_launcher.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/offscreen_server.h"
#include "tests/main/probes/stub_program.h"
#include "tests/support/appfakes/app_fakes.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace apptest {

using namespace corvex;
using probetest::StubFolder;

// Builds an App whose system calls land in fields of one Rig, so a test sets inputs there, drives
// time by hand and reads back counts, lines and recorded calls. Stored settings and verdicts go
// into the domain first. Then make() takes the table from system(), lets tweak alter it and
// constructs the App, and start() also launches it. After that advance() or frames() moves the
// virtual clock and turns the queue.
inline const NativeBlack::MacKey kKey{"iMac15,1", "6.1.0", "b1", "gpu"};
inline const std::string kBackdropRoute = "backdrop:colorMatrix@overlay";

// The visible frame is 20 points shorter than the 200 point frame and shares its origin. An x
// equal to the width, as in the rig's second screen at 320, sets two screens edge to edge.
inline mw::ui::Screen screenOf(const char *name, uint32_t id, bool builtIn, double x = 0) {
    return mw::ui::Screen{mw::ui::Rect::make(x, 0, 320, 200),
                          mw::ui::Rect::make(x, 0, 320, 180),
                          1,
                          name,
                          id,
                          builtIn};
}

struct Rig {
    StubFolder folder;
    // Member order matters: the store opens inside folder, the domain refers to the store, and
    // application and calls are built from server and neighbours declared before them.
    mw::DefaultsStore store{(folder.path() / "prefs").string()};
    mw::DefaultsDomain domain{store, std::string(kAppDomain)};
    mw_vclock *vc = mw_vclock_create(1000 * MW_NS_PER_SEC);
    mw_main_queue *queue = nullptr;
    ChildProcesses children;
    mw::ui::OffscreenWindowServer server;
    mw::ui::Application application{server};
    appfakes::RecordingNeighbours neighbours;
    appfakes::Calls calls = neighbours.calls;
    // These three only observe objects handed over to the App's system, so they must not be used
    // after app is reset.
    appfakes::RecordingPanel *panel = nullptr;
    appfakes::RecordingStatusItem *item = nullptr;
    appfakes::RecordingCare *care = nullptr;

    std::optional<std::string> model = std::string("iMac15,1");
    bool covers = false;
    bool allowed = true;
    bool loginAgent = false;
    std::optional<mw::DefaultsValue> compositeOverride;
    std::string probeProgram, checkProgram;
    int probes = 0, checks = 0, opens = 0, reopens = 0, terminates = 0, loginWrites = 0;
    std::vector<std::string> lines;
    std::map<pid_t, std::string> senders;
    std::unique_ptr<App> app;
    // Changes to the system the App is made with.
    std::function<void(AppSystem &)> tweak;

    Rig() {
        mwtest::useAppFonts();
        // The override outlives a single Rig, so the destructor clears it again for the next test.
        mw::ui::setReduceMotionOverride(false);
        mw_clock clock = mw_vclock_source(vc);
        queue = mw_main_queue_create(&clock);
        server.setScreens({screenOf("external", 1, false), screenOf("panel", 2, true, 320)});
        server.setCompositor(mw::ui::CompositorTable::all(mw::ui::FilterDrawing::honouredEncoded));
        probeProgram = folder.script("probe", "exit 3");
        checkProgram = folder.script("check", "exit 1");
    }
    ~Rig() {
        // The App goes first because it was given the queue, and the queue goes before the clock
        // it reads. Members are destroyed only after this body, too late for that order.
        app.reset();
        mw::ui::setReduceMotionOverride(std::nullopt);
        mw_main_queue_destroy(queue);
        mw_vclock_destroy(vc);
    }

    // A stored verdict for this Mac (no route: the tint), so no probe is wanted.
    void storeVerdict(std::optional<std::string> route = std::nullopt) {
        NativeBlack::Verdict v;
        v.key = kKey;
        v.route = route;
        if (route) v.verified = {*route};
        // A failed ASSERT_TRUE returns from this helper only; the calling test runs on.
        ASSERT_TRUE(v.save(domain));
    }
    void storeSettings(bool enabled) {
        Settings s;
        s.enabled = enabled;
        s.keepBlackMigrated = true;
        ASSERT_TRUE(s.save(domain));
    }

    // The callbacks capture this and read the fields when called, so changing model, covers,
    // allowed or probeProgram after launch takes effect at the next call. The Rig must therefore
    // stay in place and outlive the App.
    AppSystem system() {
        AppSystem s;
        s.server = &server;
        s.application = &application;
        s.queue = queue;
        s.model = [this] { return model; };
        s.macKey = [] { return kKey; };
        s.coversScreen = [this](const mw::ui::Screen &) { return covers; };
        s.captureAllowed = [this] { return allowed; };
        s.overlay.compositeSwitch = [this] { return compositeOverride; };
        s.overlay.capture = [this](const mw::ui::Rect &r, const mw::ui::Window *w) {
            return server.capture(r, w);
        };
        s.overlay.log = [this](const std::string &l) { lines.push_back(l); };
        // Delays are counted on the virtual clock: 0.5 becomes 500000000 ns and comes due only
        // once a test has moved the clock that far.
        auto after = [this](double seconds, std::function<void()> work) {
            mw_main_queue_after(queue, static_cast<int64_t>(std::llround(seconds * 1e9)),
                                std::move(work));
        };
        s.launchProbe = [this, after](std::function<void(int32_t)> done) {
            ++probes;
            return NativeBlackProbe::launch(77, probeProgram, std::move(done), children, after);
        };
        s.launchCheck = [this](std::function<void(bool)> done) {
            ++checks;
            return ScreenCaptureAsk::launchCheck(checkProgram, std::move(done), children);
        };
        s.openScreenRecordingSettings = [this] { ++opens; };
        s.macOS13OrLater = [] { return false; };
        s.makeCaptureWindow = [this](const ScreenCaptureAsk::Copy &copy) {
            return ScreenCaptureWindow::make(copy, &server);
        };
        s.senderPath = [this](pid_t pid) -> std::optional<std::string> {
            auto it = senders.find(pid);
            if (it == senders.end()) return std::nullopt;
            return it->second;
        };
        s.arrangeReopen = [this] { ++reopens; };
        s.log = [this](const std::string &l) { lines.push_back(l); };
        s.diagnostic = [this](const std::string &l) { lines.push_back(l); };
        s.loginAgentExists = [this] { return loginAgent; };
        // The write is kept in loginAgent, so loginAgentExists reports it afterwards.
        s.setLoginAgent = [this](bool on) {
            ++loginWrites;
            loginAgent = on;
        };
        s.terminate = [this] { ++terminates; };
        s.makeStatusItem = [this] {
            auto i = std::make_unique<appfakes::RecordingStatusItem>(calls);
            item = i.get();
            return i;
        };
        s.makePanel = [this] {
            auto p = std::make_unique<appfakes::RecordingPanel>(calls);
            panel = p.get();
            return p;
        };
        auto c = std::make_unique<appfakes::RecordingCare>(calls);
        care = c.get();
        // A tweak that sets s.care replaces this object, so care serves only tests that leave it
        // alone.
        s.care = std::move(c);
        return s;
    }

    App &make() {
        AppSystem s = system();
        if (tweak) tweak(s);
        // On a second call the new App is built before the old one is destroyed; reset app first
        // to keep their lives apart.
        app = std::make_unique<App>(std::move(s), neighbours.make(), domain, domain);
        return *app;
    }
    // Made and launched, with the launch's queued steps run.
    App &start() {
        make();
        app->launch();
        mw_main_queue_run(queue);
        return *app;
    }

    // Launched with the correction on and a verified backdrop: the overlay shows.
    App &startCorrecting() {
        // Both are stored before start(), since the App is constructed there on this same domain.
        storeSettings(true);
        storeVerdict(kBackdropRoute);
        return start();
    }

    // Moves the clock in tenths of a second, running what comes due and reaping children.
    void advance(double seconds) {
        // Rounds to the nearest tenth with halves going up: 0.25 gives 3 steps, while 0.04 gives
        // none and runs nothing.
        const long steps = std::lround(seconds * 10);
        for (long i = 0; i < steps; ++i) {
            mw_vclock_advance(vc, MW_NS_PER_SEC / 10);
            mw_main_queue_run(queue);
            // The second turn lets work queued during the first run before the clock moves again.
            mw_main_queue_run(queue);
            children.service();
        }
    }
    // Frame by frame (1/60 s) for fades.
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            // The division truncates to 16666666 ns; one more makes 60 frames last 1000000020 ns,
            // so a one second deadline is reached and not missed by 40 ns. Children are not
            // serviced here.
            mw_vclock_advance(vc, MW_NS_PER_SEC / 60 + 1);
            mw_main_queue_run(queue);
            mw_main_queue_run(queue);
        }
    }
    bool until(const std::function<bool()> &done) {
        return probetest::turnUntil(queue, children, done);
    }
    int count(const std::string &line) const {
        // Counts only lines equal to the whole text, across the overlay, log and diagnostic
        // output, which share lines.
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    int calls_(const std::string &prefix) const { return appfakes::count(calls, prefix); }
};

} // namespace apptest
