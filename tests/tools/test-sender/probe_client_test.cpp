// The sender's pair probe against the receiver's own probe handling (with a recording
// measurement in place of the presenter's): begin, filler, end, the result, the sender's
// profile, and the receiver storing it. The figures are ones that do not round-trip through
// short decimal texts, so an echo that is not exact would be refused.
#include "receiver/link/pair_probe.h"
#include "tools/test-sender/probe_client.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// What the receiver's probe handed to its runner, kept so that a test can finish the measurement
// when it chooses. A null done means that no measurement is waiting.
struct Measure {
    mw_tile_probe_done_fn done = nullptr;
    void *job = nullptr;
    int format = -1, mode = -1;
};
Measure g_measure;

// Measures nothing and returns at once: the job stays open until measured() or TearDown calls
// done. The last argument is ignored.
void record_run(void *, int format, int mode, mw_tile_probe_done_fn done, void *job, double) {
    g_measure = {done, job, format, mode};
}
const mw_probe_runner kRunner{record_run, nullptr};

// Runs the receiver's probe handling in this process on a virtual clock, with HOME in a temporary
// folder. Control texts are passed by hand with to_receiver and from_receiver, so each step
// happens exactly when the test makes it.
class SenderProbe : public testing::Test {
  protected:
    void SetUp() override {
        vc = mw_vclock_create(0);
        src = mw_vclock_source(vc);
        mw_pair_probe_set_clock(&src);
        mw_pair_probe_reset();
        g_measure = Measure{};
        // HOME is a fresh folder for each test, so a stored profile lands there and the count of
        // profile files starts from none.
        char t[] = "/tmp/mw-sender-probe-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home = t;
        if (const char *old = getenv("HOME")) old_home = old;
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        // A test that stopped before measured() leaves a job open; it is completed with a zeroed
        // result before the probe is reset.
        if (g_measure.done) {
            mw_tile_probe_result none{};
            g_measure.done(g_measure.job, &none);
        }
        // The probe holds a pointer to src, which reads vc, so the clock is taken away from it
        // before vc is destroyed.
        mw_pair_probe_reset();
        mw_pair_probe_set_clock(nullptr);
        mw_vclock_destroy(vc);
        if (!old_home.empty()) setenv("HOME", old_home.c_str(), 1);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    // What the receiver prints to stderr is gathered in log, in both directions, for the tests to
    // search and to show on failure.
    void to_receiver(const std::string &text) {
        testing::internal::CaptureStderr();
        mw_pair_probe_on_control(&kRunner, reinterpret_cast<const uint8_t *>(text.data()),
                                 text.size(), true);
        log += testing::internal::GetCapturedStderr();
    }
    std::string from_receiver() {
        char buf[MW_PROBE_REPLY_MAX];
        testing::internal::CaptureStderr();
        const size_t n = mw_pair_probe_take_reply(buf, sizeof buf);
        log += testing::internal::GetCapturedStderr();
        return std::string(buf, n);
    }
    // Completes the recorded job. The two arguments are the first parts of the split and the rest
    // is fixed; clearing done keeps TearDown from completing the same job twice.
    void measured(double decode_ms, double upload_ms) {
        ASSERT_NE(g_measure.done, nullptr);
        mw_tile_probe_result r{};
        r.median_ms = 7.1;
        r.p90_ms = 9.3;
        r.warmup_passes = 2;
        r.split = {decode_ms, upload_ms, 2.7, 0.3, 0.1, 1.9};
        g_measure.done(g_measure.job, &r);
        g_measure.done = nullptr;
    }

    mw_vclock *vc = nullptr;
    mw_clock src{};
    std::string home, old_home, log;
};

TEST_F(SenderProbe, TheReceiverStoresTheSendersProfile) {
    sender_probe::ProbeClient client("sender-1", 4.2);
    to_receiver(client.begin());
    ASSERT_NE(g_measure.done, nullptr) << log;
    EXPECT_EQ(g_measure.format, 1);
    EXPECT_EQ(g_measure.mode, 0);
    // 200 MiB are only counted, not sent. With the clock moved 0.7 s between begin and end, the
    // link figure is 1.6777 Gbit / 0.7 s, about 2.397 Gbit/s.
    for (int i = 0; i < 200; i++) mw_pair_probe_count_bytes(1 << 20);
    mw_vclock_advance(vc, 700 * MW_NS_PER_MS);
    to_receiver(client.end());
    // 1.1 + 2.2 is 3.3000000000000003: only an exact echo passes the receiver's check.
    measured(1.1, 2.2);
    const std::string result = from_receiver();
    ASSERT_NE(result.find("\"kind\":\"result\""), std::string::npos) << result << log;
    const std::string complete = client.on_control(result, 0.7);
    ASSERT_FALSE(complete.empty()) << client.failure();
    EXPECT_NEAR(client.link_gbps(), 200.0 * (1 << 20) * 8 / 1e9 / 0.7, 1e-9);
    EXPECT_EQ(client.ready_ms(), 7.1);
    to_receiver(complete);
    EXPECT_NE(log.find("[pair] profile Test Sender \u2192 Marlowave receiver"), std::string::npos)
        << log;
    // Handing over the profile is not enough: the client counts it as stored only once the
    // receiver's answer has come back.
    EXPECT_FALSE(client.stored());
    client.on_control(from_receiver(), 0.8);
    EXPECT_TRUE(client.stored()) << log;
    ASSERT_TRUE(fs::exists(home));
    size_t files = 0;
    // Looks for the file anywhere under HOME and fixes only its extension and the name of the
    // folder it is in.
    for (const auto &e : fs::recursive_directory_iterator(home))
        files += e.path().extension() == ".json" && e.path().parent_path().filename() ==
                                                        "pair-profiles";
    EXPECT_EQ(files, 1u);
}

TEST_F(SenderProbe, OtherProbesAndBrokenResultsAreNotAnswered) {
    sender_probe::ProbeClient client("sender-1", 0);
    // This result has its figures but another probe's id, so it gets no answer.
    EXPECT_TRUE(client.on_control(R"({"version":2,"kind":"result","id":"other","linkGbps":1,)"
                                  R"("imacReadyMs":1,"imacDecodeSubmitMs":1,"imacTiming":{}})",
                                  0.5)
                    .empty());
    EXPECT_TRUE(client.on_control("not json", 0.5).empty());
    EXPECT_TRUE(client.on_control(R"({"version":1,"kind":"stored","id":"other"})", 0.5).empty());
    EXPECT_FALSE(client.stored());
    // Here the id is the client's own, but the link figure is 0 and the timing is empty: again no
    // answer, and failure() says why.
    EXPECT_TRUE(client.on_control(R"({"version":2,"kind":"result","id":"sender-1",)"
                                  R"("linkGbps":0,"imacReadyMs":1,"imacDecodeSubmitMs":1,)"
                                  R"("imacTiming":{}})",
                                  0.5)
                    .empty());
    EXPECT_NE(client.failure().find("lacks its figures"), std::string::npos);
}

} // namespace
