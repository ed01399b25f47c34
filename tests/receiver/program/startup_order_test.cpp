// The whole program, start-up to "[main] bye", with recording neighbours: the steps and the
// neighbours' calls come in their fixed order, the cable watch starts, and the loop is never
// entered when the quit flag is already set. Each run is a child process of its own (the program
// installs signal handlers, starts threads and owns standard error), with HOME in a temporary
// folder and no X display.
#include "platform/clock/clock.h"
#include "platform/dnssd/dnssd.h"
#include "receiver/program/input_capture.h"
#include "receiver/program/quit_signal.h"
#include "receiver/program/startup.h"
#include "receiver/session/blanking.h"
#include "receiver/session/pair_handlers.h"
#include "receiver/session/receiver.h"
#include "receiver/uikit/motion/motion_policy.h"
#include "tests/support/corefakes/corefakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The child is the test binary run again for this test alone, so the folder is made once and
// handed to it through the environment.
constexpr const char *kHomeVar = "MW_STARTUP_ORDER_HOME";

fs::path test_home() {
    if (const char *h = getenv(kHomeVar)) return h;
    std::string tmpl = (fs::temp_directory_path() / "mw-startup-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    setenv(kHomeVar, tmpl.c_str(), 1);
    return tmpl;
}

// The kit's motion policy as the record stands, then with the Mac's picture on screen (an open
// connection whose session showed a frame); the record is left as it was.
std::string motion_policies() {
    mw_receiver *r = mw_main_receiver();
    if (!r) return "no record";
    std::string out = std::to_string(mw_imac_motion_policy());
    int sock = r->sock;
    uint64_t first = r->first_picture_ms;
    r->sock = 1 << 20; // only compared, never used
    r->first_picture_ms = 1;
    out += "," + std::to_string(mw_imac_motion_policy());
    r->first_picture_ms = 0;
    out += "," + std::to_string(mw_imac_motion_policy());
    r->sock = sock;
    r->first_picture_ms = first;
    return out;
}

void record_step(const char *name, void *ctx) {
    auto *fakes = static_cast<corefakes::CoreFakes *>(ctx);
    fakes->record(std::string("step.") + name);
    if (strcmp(name, "loop") == 0) {
        fakes->record("motion.policies=" + motion_policies());
        // Quit before the loop: start-up goes straight on to shutdown.
        mw_quit_flag().store(1);
    }
}

// Runs the program in the child: trace and standard error land in the home folder.
enum class Run { plain, decoder_fails, display_fails, blanked, virtual_clock };

int run_program(const fs::path &home, Run run = Run::plain) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("DISPLAY");
    setenv("MW_RECEIVER_NUDGE", "0", 1);
    setenv("MW_RECEIVER_CURSOR_UDP", "0", 1);
    setenv("MW_RECEIVER_TEST_NO_POST", "1", 1);
    mw_dnssd_use(mw_dnssd_model()); // nothing is published on this machine's network
    FILE *err = fopen((home / "stderr.txt").c_str(), "w");
    if (err) dup2(fileno(err), STDERR_FILENO);
    FILE *out = fopen((home / "stdout.txt").c_str(), "w");
    if (out) dup2(fileno(out), STDOUT_FILENO);
    corefakes::CoreFakes fakes;
    mw_program p;
    p.port = 0; // any free port
    p.neighbours = fakes.neighbours(true);
    p.ops.ctx = &fakes;
    p.ops.step = record_step;
    // The media services bring the presenter; they take it away again before the record goes.
    // They also tell what start-up left in the record's texts.
    p.ops.services_start = [](mw_receiver *r, void *ctx) {
        auto *fakes = static_cast<corefakes::CoreFakes *>(ctx);
        r->presenter = fakes->presenter();
        fakes->record(std::string("texts.language=") + r->language_setting);
        fakes->record(std::string("texts.host=") + r->host_line);
        fakes->record(std::string("texts.status=") + r->status_key);
        fakes->record(std::string("texts.language_line=") + r->language_line);
        if (r->input_capture)
            fakes->record(std::string("texts.permission=") + r->input_capture->perm.line);
    };
    p.ops.services_stop = [](mw_receiver *r, void *ctx) {
        static_cast<corefakes::CoreFakes *>(ctx)->record("services_stop");
        r->presenter = nullptr;
    };
    // A window that records its life, a decoder and a sound device that record their end.
    p.ops.disp_create = [](bool, char *, size_t, void *ctx) -> void * {
        static_cast<corefakes::CoreFakes *>(ctx)->record("disp_create");
        return ctx;
    };
    p.ops.disp_destroy = [](void *, void *ctx) {
        static_cast<corefakes::CoreFakes *>(ctx)->record("disp_destroy");
    };
    p.ops.dec_destroy = [](mw_receiver *, void *ctx) {
        static_cast<corefakes::CoreFakes *>(ctx)->record("dec_destroy");
    };
    // The window layer: made right after the window, destroyed right before it.
    p.ops.layer_create = [](void *display, const mw_clock *clock, void *ctx) -> void * {
        static_cast<corefakes::CoreFakes *>(ctx)->record(
            std::string("layer_create") + (display == ctx && clock ? "(display, clock)" : ""));
        return ctx;
    };
    p.ops.layer_destroy = [](void *layer, void *display, void *ctx) {
        static_cast<corefakes::CoreFakes *>(ctx)->record(
            std::string("layer_destroy") +
            (layer == ctx && display == ctx ? "(layer, display)" : ""));
    };
    p.ops.audio_close = [](mw_receiver *, void *ctx) {
        static_cast<corefakes::CoreFakes *>(ctx)->record("audio_close");
    };
    if (run == Run::plain) fakes.accessibility = false;
    if (run == Run::blanked) {
        fakes.brightness = 0.7;
        p.ops.services_start = [](mw_receiver *r, void *ctx) {
            r->presenter = static_cast<corefakes::CoreFakes *>(ctx)->presenter();
            mw_imac_blank(r, true, "standby has been up a while");
        };
    }
    mw_vclock *vc = mw_vclock_create(7000 * MW_NS_PER_SEC);
    mw_clock virtual_clock = mw_vclock_source(vc);
    if (run == Run::virtual_clock) {
        // The record's time, as the services see it when they start.
        p.clock = &virtual_clock;
        p.ops.services_start = [](mw_receiver *r, void *ctx) {
            r->presenter = static_cast<corefakes::CoreFakes *>(ctx)->presenter();
            static_cast<corefakes::CoreFakes *>(ctx)->record("clock." +
                                                             std::to_string(mw_receiver_now_ms(r)));
        };
    }
    if (run == Run::display_fails) {
        p.ops.disp_create = [](bool, char *err, size_t size, void *ctx) -> void * {
            static_cast<corefakes::CoreFakes *>(ctx)->record("disp_create");
            snprintf(err, size, "no display (DISPLAY is not set)");
            return nullptr;
        };
    }
    if (run == Run::decoder_fails) {
        p.ops.dec_create = [](mw_receiver *, void *ctx) {
            static_cast<corefakes::CoreFakes *>(ctx)->record("dec_create");
            return false;
        };
        p.ops.dec_destroy = [](mw_receiver *, void *ctx) {
            static_cast<corefakes::CoreFakes *>(ctx)->record("dec_destroy");
        };
    }
    char arg0[] = "marlowave-display";
    char *argv[] = {arg0, nullptr};
    int rc = mw_receiver_program(1, argv, &p);
    mw_vclock_destroy(vc);
    std::ofstream trace(home / "trace.txt");
    for (const std::string &line : fakes.trace())
        trace << line << '\n';
    return rc;
}

std::vector<std::string> read_lines(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string read_all(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class StartupOrder : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupOrder, StepsAndNeighboursComeInTheirOrderAndShutdownFollows) {
    const fs::path home = test_home();
    const fs::path support = home / "Library" / "Application Support" / "Marlowave Display";
    fs::create_directories(support);
    std::ofstream(support / "smooth-scroll") << " Yes\n";
    std::ofstream(support / "keepwarm") << "off\n";
    std::ofstream(support / "settings.json") << "{\"language\": \"de\"}\n";
    EXPECT_EXIT(_exit(run_program(home)), ::testing::ExitedWithCode(0), "");

    const std::vector<std::string> trace = read_lines(home / "trace.txt");
    const std::string err = read_all(home / "stderr.txt");
    const std::string out = read_all(home / "stdout.txt");
    fs::remove_all(home);
    unsetenv(kHomeVar);
    ASSERT_FALSE(trace.empty()) << err;

    // Each entry after the one before it.
    const std::vector<std::string> order = {
        "step.stats_log",
        "step.signals",
        "input.step_aside_set_bluetooth_hook(hook)",
        "step.step_aside_hook",
        "step.cable",
        "windows.menus_install",
        "windows.force_graphite_accent",
        "step.menus",
        "disp_create",
        "layer_create(display, clock)",
        "step.display",
        "step.address_report",
        "windows.menus_install", // again once pairing is set up
        "step.session",
        "step.settings",
        "step.bonjour",
        "step.decoder",
        "step.relay",
        "step.listen",
        // The devices' threads once the workers run, before the loop.
        "input.disks_census_start",
        "input.camera_status_start",
        "input.trackpad_worker_start",
        "step.devices",
        "step.watch",
        "presenter.set_night_hours",
        "presenter.set_keep_warm(0)",
        "presenter.set_wisp_stage(-1",
        "step.services",
        "step.loop",
        // Shutdown: each step after the one before it, the neighbours' part in it between.
        "step.shutdown",
        "input.set_visit_active",
        "presenter.set_system_cursor(0)",
        "input.release_held",
        "step.shutdown.input",
        "step.shutdown.relay",
        // Joined while the record, the listeners and the display they serve are all still there.
        "input.disks_census_stop",
        "input.camera_status_stop",
        "input.trackpad_worker_stop",
        "step.shutdown.devices",
        "step.shutdown.workers",
        "presenter.warmth_cancel",
        "display.cursor_scale_restore_at_exit",
        "step.shutdown.light",
        "step.shutdown.socket",
        "step.shutdown.capture",
        "step.shutdown.self_pipe",
        "step.shutdown.listeners",
        "step.shutdown.bonjour",
        "services_stop",
        "step.shutdown.threads",
        "dec_destroy",
        "step.shutdown.decoder",
        "audio_close",
        "layer_destroy(layer, display)",
        "disp_destroy",
    };
    size_t at = 0;
    for (const std::string &want : order) {
        size_t i = at;
        while (i < trace.size() && trace[i].rfind(want, 0) != 0)
            i++;
        ASSERT_LT(i, trace.size()) << "\"" << want << "\" missing after entry " << at << "\n"
                                   << ::testing::PrintToString(trace);
        at = i + 1;
    }
    // The record's texts: the language file's choice stays the choice (a Mac's language must not
    // override it), the default status texts and the lines are filled.
    auto recorded = [&](const std::string &prefix) {
        for (const std::string &t : trace)
            if (t.rfind(prefix, 0) == 0) return t.substr(prefix.size());
        return std::string("(not recorded)");
    };
    EXPECT_EQ(recorded("texts.language="), "de");
    // The core's motion-off test is the kit's: off (2) only while the Mac's picture shows, else
    // full (0) or reduced (1) as the desktop says.
    const std::string policies = recorded("motion.policies=");
    ASSERT_EQ(policies.size(), 5u) << policies;
    EXPECT_EQ(policies[2], '2') << policies;
    EXPECT_NE(policies[0], '2') << policies;
    EXPECT_EQ(policies[4], policies[0]) << policies;
    EXPECT_EQ(recorded("texts.status="), "receiver.status.waiting_for_sender");
    EXPECT_NE(recorded("texts.language_line="), "");
    EXPECT_EQ(recorded("texts.permission="), "Input Monitoring: OK   Accessibility: Missing");
    // How the host line is made from the host name and the address is host_name_test's; here
    // it is only filled, whatever this machine's name and network.
    const std::string host = recorded("texts.host=");
    EXPECT_NE(host, "");
    EXPECT_NE(host, "(not recorded)");

    // The night hours are this machine's: 0 or 1.
    bool night_known = false;
    for (const std::string &t : trace)
        if (t == "presenter.set_night_hours(0)" || t == "presenter.set_night_hours(1)")
            night_known = true;
    EXPECT_TRUE(night_known);

    EXPECT_NE(err.find("[input] smooth scroll on: a trackpad's scroll goes to the Mac in pixels"),
              std::string::npos)
        << err;
    // Standard output carries only the address report.
    EXPECT_NE(out.find("MarlowaveReceiver: listening on TCP port 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[main]"), std::string::npos) << out;
    EXPECT_NE(err.find("watching for a Mac on the cable"), std::string::npos) << err;
    // The loop never ran a pass: no loop statistics.
    EXPECT_EQ(err.find("loops/s"), std::string::npos) << err;
    // "bye" is the last line.
    const size_t bye = err.rfind("[main] bye\n");
    ASSERT_NE(bye, std::string::npos) << err;
    EXPECT_EQ(bye + strlen("[main] bye\n"), err.size()) << err;
}

// A decoder that fails part way may have started threads: start-up ends through the shutdown's
// own stops (the decoders' undo among them), never past the services it did not start.
TEST_F(StartupOrder, AFailedDecoderEndsThroughTheShutdown) {
    const fs::path home = test_home();
    EXPECT_EXIT(_exit(run_program(home, Run::decoder_fails)), ::testing::ExitedWithCode(1), "");
    const std::vector<std::string> trace = read_lines(home / "trace.txt");
    const std::string err = read_all(home / "stderr.txt");
    fs::remove_all(home);
    unsetenv(kHomeVar);
    const std::vector<std::string> order = {"step.bonjour", "dec_create", "step.shutdown",
                                            "dec_destroy"};
    size_t at = 0;
    for (const std::string &want : order) {
        size_t i = at;
        while (i < trace.size() && trace[i] != want)
            i++;
        ASSERT_LT(i, trace.size()) << want << "\n" << ::testing::PrintToString(trace) << err;
        at = i + 1;
    }
    EXPECT_NE(err.find("mw_dec_create failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("[main] bye"), std::string::npos) << err;
}

// Without a display the receiver ends with status 1 and never said it listens.
TEST_F(StartupOrder, WithoutADisplayNothingSaysItListens) {
    const fs::path home = test_home();
    EXPECT_EXIT(_exit(run_program(home, Run::display_fails)), ::testing::ExitedWithCode(1), "");
    const std::string err = read_all(home / "stderr.txt");
    const std::string out = read_all(home / "stdout.txt");
    fs::remove_all(home);
    unsetenv(kHomeVar);
    EXPECT_NE(err.find("[main] no display (DISPLAY is not set)\nmw_disp_create failed\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    EXPECT_EQ(err.find("listening"), std::string::npos) << err;
}

// Quitting while the standby has the panel dark lights it again with its saved level.
TEST_F(StartupOrder, QuittingRestoresABlankedPanel) {
    const fs::path home = test_home();
    EXPECT_EXIT(_exit(run_program(home, Run::blanked)), ::testing::ExitedWithCode(0), "");
    const std::string err = read_all(home / "stderr.txt");
    const bool kept = fs::exists(home / "Library" / "Application Support" / "Marlowave Display" /
                                 "blank-restore");
    fs::remove_all(home);
    unsetenv(kHomeVar);
    const size_t blanked = err.find("iMac blanked (brightness 0.70 saved)");
    const size_t restored =
        err.find("the receiver is quitting: iMac restored (brightness 0.70 set, now 0.70");
    ASSERT_NE(blanked, std::string::npos) << err;
    ASSERT_NE(restored, std::string::npos) << err;
    EXPECT_LT(blanked, restored);
    EXPECT_LT(restored, err.rfind("[main] bye"));
    EXPECT_FALSE(kept) << "nothing left for the next run to restore";
}

// The program's clock is the record's: the core's timers run on it (a virtual one here).
TEST_F(StartupOrder, TheProgramsClockIsTheRecords) {
    const fs::path home = test_home();
    EXPECT_EXIT(_exit(run_program(home, Run::virtual_clock)), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> trace = read_lines(home / "trace.txt");
    fs::remove_all(home);
    unsetenv(kHomeVar);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "clock.7000000"), trace.end())
        << ::testing::PrintToString(trace);
}

} // namespace
