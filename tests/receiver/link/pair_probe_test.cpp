// The pair probe on a virtual media clock with a recording measurement: the refusals and their
// lines, the link speed from the traffic, the result and stored replies, the completion checks,
// and the profile file's name (checked against Python's hashlib and base64).
#include "receiver/link/pair_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The measurement the presenter was asked for.
struct Measure {
    // Measurements requested since SetUp, which lets a test prove that a refused control packet
    // started none.
    int calls = 0;
    int format = 0, mode = 0;
    // Non-null while a measurement is outstanding. Whoever calls it must then clear it, or
    // TearDown completes the same job a second time.
    mw_tile_probe_done_fn done = nullptr;
    void *job = nullptr;
    double deadline = 0;
};
// Global because record_run is a plain function pointer with no access to the fixture. SetUp
// resets it for each test.
Measure g_measure;

// Stores the request and returns without measuring, so the test itself decides when the
// measurement ends, with what values, or whether it ends at all.
void record_run(void *, int format, int mode, mw_tile_probe_done_fn done, void *job,
                double deadline) {
    g_measure.calls++;
    g_measure.format = format;
    g_measure.mode = mode;
    g_measure.done = done;
    g_measure.job = job;
    g_measure.deadline = deadline;
}

const mw_probe_runner kRunner{record_run, nullptr};

const json kIdentity = {{"macModel", "Mac14,3"},
                        {"imacModel", "iMac19,1"},
                        {"macVersion", "14.4"},
                        {"imacVersion", "13.6"}};

// The probe keeps its current job and its clock outside the fixture, so SetUp and TearDown both
// reset it. Tests drive it through control(), move time with advance_ms(), play the presenter with
// finish_measure() and poll for replies with take().
class PairProbe : public testing::Test {
  protected:
    void SetUp() override {
        vc = mw_vclock_create(0);
        src = mw_vclock_source(vc);
        // The probe is given the address of src, so the clock is detached in TearDown before vc is
        // destroyed and the fixture goes away.
        mw_pair_probe_set_clock(&src);
        mw_pair_probe_reset();
        g_measure = Measure{};
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char t[] = "/tmp/mw-probe-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        home = t;
        const char *old = getenv("HOME");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (old) old_home = old;
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        // Complete a measurement still held, so its job is freed.
        if (g_measure.done) {
            // An all-zero result has a median of 0, which the probe treats as a failed
            // measurement.
            mw_tile_probe_result none{};
            g_measure.done(g_measure.job, &none);
        }
        mw_pair_probe_reset();
        mw_pair_probe_set_clock(nullptr);
        mw_vclock_destroy(vc);
        if (!old_home.empty()) setenv("HOME", old_home.c_str(), 1);
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    // Feeds one control packet to the probe and returns what it wrote to stderr. An empty string
    // means the packet was accepted without a line. Passing ready as false stands for a picture
    // that is not presented yet.
    std::string control(const json &msg, bool ready = true) {
        std::string text = msg.dump();
        testing::internal::CaptureStderr();
        mw_pair_probe_on_control(&kRunner, reinterpret_cast<const uint8_t *>(text.data()),
                                 text.size(), ready);
        return testing::internal::GetCapturedStderr();
    }
    // A begin message that passes the checks. The refusal cases each differ from it in some field.
    json begin_msg(const std::string &id = "p1") const {
        return {{"version", 1}, {"kind", "begin"}, {"id", id}, {"identity", kIdentity},
                {"deepFormat", 2}, {"copyMode", 1}};
    }
    void advance_ms(int64_t ms) { mw_vclock_advance(vc, ms * MW_NS_PER_MS); }
    // Answers the held measurement as the presenter would. The times are binary fractions such as
    // 6.5 and 1.125, so they pass through JSON unchanged and can be compared exactly.
    void finish_measure(double median = 6.5) {
        ASSERT_NE(g_measure.done, nullptr);
        mw_tile_probe_result r{};
        r.median_ms = median;
        r.p90_ms = 7.25;
        r.warmup_passes = 3;
        r.split = {1.5, 0.75, 2.0, 0.5, 0.25, 1.125};
        r.resource_allocations = 12;
        r.first_pass_allocations = 9;
        g_measure.done(g_measure.job, &r);
        // Marks the measurement as answered, so TearDown does not complete it again.
        g_measure.done = nullptr;
    }
    // Polls for a reply. An empty string means there is none. The poll may also log, for instance
    // when it finds the job out of time, and that text is left in last_log.
    std::string take() {
        char buf[MW_PROBE_REPLY_MAX];
        testing::internal::CaptureStderr();
        size_t n = mw_pair_probe_take_reply(buf, sizeof buf);
        last_log = testing::internal::GetCapturedStderr();
        return std::string(buf, n);
    }

    mw_vclock *vc = nullptr;
    mw_clock src{};
    std::string home, old_home, last_log;
};

TEST_F(PairProbe, RefusalsSayWhy) {
    // One entry more than the four an identity has.
    json five = kIdentity;
    five["extra"] = "x";
    json control_char = kIdentity;
    control_char["macModel"] = "Mac\x01";
    struct Case {
        const char *name;
        json msg;
        bool ready;
        const char *line;
    } cases[] = {
        {"picture not presented", begin_msg(), false, "picture not presented"},
        {"version 2", {{"version", 2}, {"kind", "begin"}, {"id", "a"}}, true,
         "invalid control packet or version"},
        {"not an object", json::array({1, 2}), true, "invalid control packet or version"},
        {"id of 65", begin_msg(std::string(65, 'i')), true, "invalid kind or job ID"},
        {"empty id", begin_msg(""), true, "invalid begin fields"},
        {"identity of five", {{"version", 1}, {"kind", "begin"}, {"id", "a"}, {"identity", five},
                              {"deepFormat", 2}, {"copyMode", 1}}, true, "invalid begin fields"},
        {"control character",
         {{"version", 1}, {"kind", "begin"}, {"id", "a"}, {"identity", control_char},
          {"deepFormat", 2}, {"copyMode", 1}}, true, "invalid begin fields"},
        {"deepFormat 5", {{"version", 1}, {"kind", "begin"}, {"id", "a"}, {"identity", kIdentity},
                          {"deepFormat", 5}, {"copyMode", 1}}, true,
         "unsupported tile format or copy mode"},
        {"copyMode 3", {{"version", 1}, {"kind", "begin"}, {"id", "a"}, {"identity", kIdentity},
                        {"deepFormat", 1}, {"copyMode", 3}}, true,
         "unsupported tile format or copy mode"},
        {"end without a probe", {{"version", 1}, {"kind", "end"}, {"id", "a"}}, true,
         "job ID mismatch or no running probe"},
    };
    // No case leaves a job behind, so the order of the cases does not matter, and the last one
    // really meets a probe with nothing running.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(control(c.msg, c.ready), std::string("[pair] probe: skipped: ") + c.line + "\n");
        EXPECT_EQ(mw_pair_probe_current(), nullptr);
    }
    // None of the refusals got as far as asking for a measurement.
    EXPECT_EQ(g_measure.calls, 0);
    // One byte over the limit. Spaces alone are not valid JSON either, so the "oversized" line
    // shows that the length is checked before parsing.
    std::string big(MW_PROBE_CONTROL_MAX + 1, ' ');
    testing::internal::CaptureStderr();
    mw_pair_probe_on_control(&kRunner, reinterpret_cast<const uint8_t *>(big.data()), big.size(),
                             true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pair] probe: skipped: oversized control packet\n");
    // Bytes that are not JSON at all.
    const uint8_t junk[] = {0xff, '{', 0};
    testing::internal::CaptureStderr();
    mw_pair_probe_on_control(&kRunner, junk, sizeof junk, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pair] probe: skipped: invalid control packet or version\n");
}

// The job p1 begins at 0 ms and never gets its end message. At 1500 ms it still blocks p2, and at
// 2500 ms it is past its two seconds and gives way.
TEST_F(PairProbe, ASecondBeginWaitsForTheTwoSecondLimit) {
    EXPECT_EQ(control(begin_msg("p1")), "[pair] probe: begin received\n");
    EXPECT_EQ(g_measure.calls, 1);
    EXPECT_EQ(g_measure.format, 2);
    EXPECT_EQ(g_measure.mode, 1);
    // In seconds on the virtual clock: the begin at 0 plus the limit of 2.
    EXPECT_DOUBLE_EQ(g_measure.deadline, 2.0);
    // An answered measurement does not free the place, because the job still waits for its end and
    // completion messages.
    finish_measure();
    advance_ms(1500);
    EXPECT_EQ(control(begin_msg("p2")), "[pair] probe: skipped: probe already running\n");
    advance_ms(1000);
    EXPECT_EQ(control(begin_msg("p2")), "[pair] probe: begin received\n");
    EXPECT_EQ(mw_pair_probe_current()->identifier, "p2");
}

// A measurement that never calls back (a presenter that cannot run it) must not keep the job:
// it goes once it is forgotten, and a completion that comes after all fills nothing.
TEST_F(PairProbe, AMeasurementThatNeverAnswersKeepsNoJob) {
    control(begin_msg("p1"));
    // A weak pointer watches the job without keeping it alive. With a shared one the expiry check
    // below could never pass.
    std::weak_ptr<PairProbeJob> first = mw_pair_probe_current();
    ASSERT_FALSE(first.expired());
    const mw_tile_probe_done_fn done = g_measure.done;
    void *const first_job = g_measure.job;
    // From here on this measurement counts as one that is never answered. The callback and handle
    // were saved above for the late call.
    g_measure.done = nullptr;
    mw_pair_probe_reset();
    EXPECT_TRUE(first.expired());

    control(begin_msg("p2"));
    mw_tile_probe_result late{};
    late.median_ms = 9;
    // The handle belongs to a job that is already gone. The call must find that out and leave p2,
    // now current, at 0.
    done(first_job, &late);
    EXPECT_EQ(mw_pair_probe_current()->imacMs, 0) << "the late result is not the new job's";
    finish_measure(6.5);
    EXPECT_EQ(mw_pair_probe_current()->imacMs, 6.5);
}

TEST_F(PairProbe, TrafficGivesTheLinkSpeedAndTooMuchForgetsTheJob) {
    control(begin_msg());
    // 200 calls of 1,000,000 bytes make 200 MB, or 1.6 gigabits. Over the 800 ms up to the end
    // message that is 2.0 Gb/s.
    for (int i = 0; i < 200; i++) mw_pair_probe_count_bytes(1000000);
    advance_ms(800);
    EXPECT_EQ(control({{"version", 1}, {"kind", "end"}, {"id", "p1"}}), "");
    EXPECT_DOUBLE_EQ(mw_pair_probe_current()->linkGbps.load(), 2.0);
    // A repeated end is refused but does not drop the job, whose byte count is read just below.
    EXPECT_EQ(control({{"version", 1}, {"kind", "end"}, {"id", "p1"}}),
              "[pair] probe: skipped: unexpected control step\n");
    mw_pair_probe_count_bytes(1000);
    EXPECT_EQ(mw_pair_probe_current()->bytes.load(), 200000000u) << "no counting after the end";

    mw_pair_probe_reset();
    // The first measurement is still held. It has to be answered before the next begin, because
    // record_run would overwrite its callback and handle.
    finish_measure();
    control(begin_msg("p3"));
    // Exactly 256,000,000 bytes are still accepted, and the single byte after them goes over. The
    // limit counts decimal megabytes.
    mw_pair_probe_count_bytes(256000000);
    testing::internal::CaptureStderr();
    mw_pair_probe_count_bytes(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pair] probe: skipped: traffic exceeded 256 MB\n");
    EXPECT_EQ(mw_pair_probe_current(), nullptr);
}

TEST_F(PairProbe, TheResultThenTheStoredProfileAndItsReply) {
    control(begin_msg());
    // 50 MB are 0.4 gigabits, and with the end message at 400 ms the link comes to 1.0 Gb/s.
    mw_pair_probe_count_bytes(50000000);
    EXPECT_EQ(take(), "") << "no reply before the end and the measurement";
    advance_ms(400);
    control({{"version", 1}, {"kind", "end"}, {"id", "p1"}});
    EXPECT_EQ(take(), "") << "the measurement has not finished";
    finish_measure();
    json result = json::parse(take());
    EXPECT_EQ(result["kind"], "result");
    // The result carries version 2, although the control messages are version 1.
    EXPECT_EQ(result["version"], 2);
    EXPECT_EQ(result["id"], "p1");
    EXPECT_DOUBLE_EQ(result["linkGbps"].get<double>(), 1.0);
    EXPECT_EQ(result["imacReadyMs"], 6.5);
    EXPECT_EQ(result["imacDecodeSubmitMs"], 2.25);
    EXPECT_EQ(result["imacWarmupPasses"], 3);
    EXPECT_EQ(result["imacTiming"]["presentMs"], 1.125);
    // The test checks only that the time stamp is there, since it does not set its value.
    EXPECT_TRUE(result["imacGPUState"].contains("sampledAtUnixMs"));
    EXPECT_EQ(result["imacResourceAllocations"], 12);
    EXPECT_NE(last_log.find("[pair] probe: result v2 iMac ready median 6.50 ms, p90 7.25 ms "
                            "(decode/submit 2.25 ms), warm-up 3, link 1.00 Gb/s\n"),
              std::string::npos)
        << last_log;
    EXPECT_EQ(take(), "") << "one result";

    // The sender echoes what it was told, through its own JSON writer and reader.
    json profile = {{"identity", kIdentity},
                    {"linkGbps", json::parse(result["linkGbps"].dump())},
                    {"imacFullFrameMs", result["imacDecodeSubmitMs"]},
                    {"imacReadyMs", result["imacReadyMs"]},
                    {"imacTiming", result["imacTiming"]},
                    {"macEncodeMs", 4.5},
                    {"probeSeconds", 1.2},
                    {"note", "kept"}};
    json wrong = profile;
    // The next double above 1.0. A difference of one last bit is refused, so the sender has to
    // return the measured numbers exactly.
    wrong["linkGbps"] = std::nextafter(1.0, 2.0);
    json complete = {{"version", 1}, {"kind", "complete"}, {"id", "p1"}, {"profile", wrong}};
    EXPECT_EQ(control(complete),
              "[pair] probe: skipped: completion measurement/timing mismatch or over budget\n");
    EXPECT_FALSE(fs::exists(mw_pair_profile_url(kIdentity)));
    // The refused completion left the job in place, so the corrected profile is still accepted
    // under the same ID.
    complete["profile"] = profile;
    EXPECT_EQ(control(complete),
              "[pair] profile Mac14,3 \xe2\x86\x92 iMac19,1: link 1.00 Gb/s, iMac ready 6.50 ms "
              "(decode/submit 2.25 ms), Mac encode 4.50 ms (probe 1.2 s)\n");
    // The job ends with the completion, yet its stored reply is still waiting and is taken below.
    EXPECT_EQ(mw_pair_probe_current(), nullptr);
    std::ifstream in(mw_pair_profile_url(kIdentity));
    json stored = json::parse(in);
    // A field the probe does not check is still written to the file.
    EXPECT_EQ(stored["note"], "kept");
    EXPECT_EQ(stored["imacTiming"]["decodeMs"], 1.5);
    EXPECT_EQ(json::parse(take()), json({{"version", 1}, {"kind", "stored"}, {"id", "p1"}}));
    EXPECT_EQ(take(), "");
}

TEST_F(PairProbe, AResultTooLargeForTheReplyIsNeverSentAndTheProbeRunsOut) {
    // The name goes into the result, and 1100 characters make that result too long for
    // MW_PROBE_REPLY_MAX.
    mw_pair_probe_set_gpu_name(std::string(1100, 'g').c_str());
    control(begin_msg());
    mw_pair_probe_count_bytes(1000);
    advance_ms(100);
    control({{"version", 1}, {"kind", "end"}, {"id", "p1"}});
    finish_measure();
    EXPECT_EQ(take(), "");
    // The clock now stands at 2100 ms, past the limit counted from the begin at 0. The expiry is
    // noticed, logged and acted on by the next poll.
    advance_ms(2000);
    EXPECT_EQ(take(), "");
    EXPECT_EQ(last_log, "[pair] probe: skipped: incomplete within 2 s\n");
    EXPECT_EQ(mw_pair_probe_current(), nullptr);
    // Put back to empty so that a later test does not inherit the oversized result.
    mw_pair_probe_set_gpu_name("");
}

TEST_F(PairProbe, AFailedMeasurementNeverReplies) {
    control(begin_msg());
    mw_pair_probe_count_bytes(1000);
    advance_ms(100);
    control({{"version", 1}, {"kind", "end"}, {"id", "p1"}});
    testing::internal::CaptureStderr();
    // A median of 0 reports failure. The job then gives no reply, although traffic and end message
    // were in order.
    finish_measure(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pair] probe: skipped: offscreen tile worker failed or exceeded budget\n");
    EXPECT_EQ(take(), "");
    // The cancel is answered as the sender's own and not as an ID mismatch, so the failed job was
    // still current.
    EXPECT_EQ(control({{"version", 1}, {"kind", "cancel"}, {"id", "p1"}}),
              "[pair] probe: skipped: sender cancelled\n");
}

TEST_F(PairProbe, TheProfileNameIsTheSameForTheSameIdentityAndMatchesPython) {
    json reordered = json::parse(R"({"imacVersion":"13.6","macVersion":"14.4",)"
                                 R"("imacModel":"iMac19,1","macModel":"Mac14,3"})");
    // The JSON library keeps object keys sorted, so the order in which they arrived cannot change
    // the name.
    std::string a = mw_pair_profile_url(kIdentity), b = mw_pair_profile_url(reordered);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    json slash = kIdentity;
    // A slash and a non-ASCII letter are where JSON writers differ, since some escape them. The
    // name depends on the exact bytes, so both must be written as they are.
    slash["macVersion"] = "14.4/β";
    for (const json &id : {kIdentity, slash}) {
        // The recipe is the SHA-256 of "pairProbe.v1." followed by the base64 of the compact JSON
        // with sorted keys. The identity is passed to the shell in single quotes, so a test
        // identity must not contain an apostrophe.
        std::string py =
            "python3 -c 'import hashlib,base64,json,sys;"
            "t=json.dumps(json.loads(sys.argv[1]),sort_keys=True,separators=(\",\",\":\"),"
            "ensure_ascii=False);"
            "print(hashlib.sha256((\"pairProbe.v1.\"+base64.b64encode(t.encode()).decode())"
            ".encode()).hexdigest())' '" +
            id.dump() + "'";
        FILE *f = popen(py.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char hex[128] = {};
        ASSERT_NE(fgets(hex, sizeof hex, f), nullptr);
        pclose(f);
        // The first 64 characters are the hex digest, which leaves out the newline that print
        // adds.
        std::string want = std::string(hex).substr(0, 64) + ".json";
        std::string got = mw_pair_profile_url(id);
        // Compares the end of the path, which leaves the directory out of the check.
        EXPECT_EQ(got.substr(got.size() - want.size()), want) << id.dump();
    }
    // Nine bytes fill three whole groups and need no padding, while the two bytes below need one
    // equals sign.
    EXPECT_EQ(mw_base64("pairProbe"), "cGFpclByb2Jl");
    EXPECT_EQ(mw_base64("ab"), "YWI=");
}

} // namespace
