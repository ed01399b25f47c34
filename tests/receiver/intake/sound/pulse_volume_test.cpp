// The volume operations on the real sound-server backend, against a private server started
// for the test with two null sinks; skipped (with the reason) when no server can start.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/audio/audio_output.h"
#include "platform/audio/pulse_output.h"
#include "platform/process/process.h"
#include "receiver/base/audio_state.h"
#include "receiver/intake/output_volume.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

struct PrivateServer : ::testing::Test {
    // The work is done here and not in a constructor so that a skip keeps the test body from
    // running. TearDown still runs after a skip.
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "mw-pulse-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so the string must be writable and `dir` is taken
        // from it only afterwards.
        if (!mkdtemp(t.data())) abort();
        dir = t;
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        socket = (dir / "native").string();
        const std::string script = (dir / "server.pa").string();
        FILE *f = std::fopen(script.c_str(), "w");
        // Only the first sink gets a description, "First", which the test reads back as the device
        // name. It is also made the default, so the starting point is known.
        std::fprintf(f,
                     "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                     "load-module module-null-sink sink_name=first sink_properties=device.description=First\n"
                     "load-module module-null-sink sink_name=second\n"
                     "set-default-sink first\n",
                     socket.c_str());
        std::fclose(f);
        // A home and a runtime folder of its own keep the user's settings and any running sound
        // server out of the test.
        const std::string home = "HOME=" + (dir / "home").string();
        const std::string run = "XDG_RUNTIME_DIR=" + (dir / "run").string();
        const char *envp[] = {home.c_str(), run.c_str(), "PATH=/usr/bin:/bin", nullptr};
        // "-n" skips the default start script, so only the modules in `script` are loaded. An idle
        // time of -1 keeps the server from quitting while no client is connected.
        const char *argv[] = {"pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
                              "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                              nullptr};
        mw_process_options o;
        o.path = "/usr/bin/pulseaudio";
        o.argv = argv;
        o.envp = envp;
        o.capture_output = false;
        if (!fs::exists(o.path) || mw_process_spawn(&o, &server) != 0) {
            GTEST_SKIP() << "no sound server here: /usr/bin/pulseaudio cannot start";
        }
        // Waits for the socket file for at most 200 times 25 ms, which is 5 s.
        for (int i = 0; i < 200 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!fs::exists(socket)) GTEST_SKIP() << "the private sound server did not come up in 5 s";
        if (mw_audio_pulse_use(("unix:" + socket).c_str()) != 0)
            GTEST_SKIP() << "the private sound server did not answer";
        mw_audio_watch_reset();
    }
    void TearDown() override {
        // The watch and the client connection are ended before the server they talk to is
        // destroyed.
        mw_audio_watch_reset();
        mw_audio_pulse_stop();
        // Still null when the setup skipped before a server was started.
        if (server) mw_process_destroy(server);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Changes the server from a separate process, so the code under test learns of it only through
    // the server. A failed assertion here leaves this helper, not the calling test.
    void pactl(const char *a, const char *b) {
        const std::string srv = "PULSE_SERVER=unix:" + socket;
        const char *envp[] = {srv.c_str(), nullptr};
        const char *argv[] = {"pactl", a, b, nullptr};
        mw_process_options o;
        o.path = "/usr/bin/pactl";
        o.argv = argv;
        o.envp = envp;
        mw_process_result r;
        ASSERT_EQ(mw_process_run(&o, 10 * MW_NS_PER_SEC, &r), 0);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    fs::path dir;
    std::string socket;
    mw_process *server = nullptr;
};

TEST_F(PrivateServer, VolumeDecibelsMuteAndTheDefaultSink) {
    const uint32_t dev = mw_audio_default_output();
    ASSERT_NE(dev, 0u);
    char name[256];
    ASSERT_EQ(mw_audio_out_name(dev, name, sizeof name), 0);
    EXPECT_STREQ(name, "First");
    EXPECT_EQ(mw_audio_volume_control_ok(), 1);

    set_system_volume(0.5);
    // The server keeps volumes in whole steps of 1/65536, so a set value comes back only
    // approximately.
    EXPECT_NEAR(mw_audio_get_volume(), 0.5, 1e-4);
    double db = 0;
    ASSERT_EQ(mw_audio_out_volume_db(dev, 0, &db), 0);
    // PulseAudio's scale is cubic: 60 * log10(0.5) is -18.06 dB, where a linear scale would give
    // -6.02.
    EXPECT_NEAR(db, -18.06, 0.01);
    double v1 = 0;
    ASSERT_EQ(mw_audio_out_volume(dev, 1, &v1), 0); // a channel of the sink
    EXPECT_NEAR(v1, 0.5, 1e-4);
    // Here the decibels are real: -18.06 minus 6 is -24.06, well inside the range.
    mw_audio_lower_volume_db(6);
    ASSERT_EQ(mw_audio_out_volume_db(dev, 0, &db), 0);
    EXPECT_NEAR(db, -24.06, 0.01);
    mw_audio_set_mute(1);
    EXPECT_EQ(mw_audio_get_mute(), 1);
    mw_audio_set_mute(0);
    EXPECT_EQ(mw_audio_get_mute(), 0);

    // A new default sink sets "changed", and the watch moves to it.
    mw_audio_watch_default_output();
    EXPECT_EQ(mw_audio_take_volume_changed(), 1);
    EXPECT_EQ(mw_audio_take_volume_changed(), 0);
    pactl("set-default-sink", "second");
    int changed = 0;
    // The news arrives asynchronously, so the flag is polled for up to 400 times 5 ms, or 2 s.
    for (int i = 0; i < 400 && !changed; ++i) {
        changed = mw_audio_take_volume_changed();
        if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(changed, 1);
    const uint32_t second = mw_audio_default_output();
    EXPECT_NE(second, dev);
    mw_audio_watch_default_output();
    // The loop above already took the flag for the new default; moving the watch to the second
    // sink sets it once more.
    EXPECT_EQ(mw_audio_take_volume_changed(), 1);
    // Gives late events time to arrive, so that the 0 below means quiet and not just early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mw_audio_take_volume_changed(), 0);
}

TEST(NoServer, AnswersDeviceZeroInTime) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mw_audio_pulse_use("unix:/nonexistent/marlowave/native"), -1);
    EXPECT_EQ(mw_audio_default_output(), 0u);
    EXPECT_EQ(mw_audio_get_volume(), -1.0f);
    // A missing server has to be noticed quickly: all three calls together stay under 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    mw_audio_pulse_stop();
}

} // namespace
