// The once-a-second statistics: the core's fields in each form, the picture-rest sample and the
// two support files that act at once.
#include "rig.h"

#include "receiver/base/micro_hitch.h"
#include "receiver/session/stats_tick.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace coretest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Collects the name before each equals sign, in the order printed and with repeats kept, so a test
// can compare the layout of a line without its values. "drain=2/3x4 read=3.0MB/s" gives drain and
// read.
std::vector<std::string> keys_of(const std::string &line) {
    std::vector<std::string> keys;
    // The group leaves out the equals sign, and words with no equals sign right after them are
    // passed over.
    std::regex key(R"(([a-z_A-Z0-9]+)=)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), key);
         it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

// Runs one statistics tick and returns all it printed, which can be several lines. elapsed is in
// milliseconds; with the default of 1000 a total equals its rate per second, so 3,000,000 bytes
// read print as 3.0MB/s.
std::string tick(Rig &rig, uint64_t elapsed = 1000) {
    CaptureStderr();
    mw_session_stats_tick(rig.r.get(), elapsed);
    return GetCapturedStderr();
}

void tile_session(Rig &rig) {
    rig.open(true);
    rig.r->tile_path = true;
    // An empty hook, so this call adds nothing to the trace or to the captured output.
    rig.r->hooks.stats_log_update = [](mw_receiver *) {};
}

// The whole list of names is compared, so a field that is added, renamed or moved in the tile line
// has to be changed here too.
TEST(Stats, TileLineFieldsInOrder) {
    Rig rig;
    tile_session(rig);
    rig.r->picture_packets_in = 42;
    rig.r->received_bytes = 3000000;
    // The three numbers are count, sum and largest value, the times in microseconds. Here 8000 / 4
    // is 2000, so the line shows a mean of 2 ms, a largest of 3 ms and 4 samples: drain=2/3x4. The
    // cursor ages below give 3000 / 2, printed with a decimal as 1.5/2.0x2.
    rig.r->drain = mw_latency_acc{4, 8000, 3000};
    rig.r->cursor_age = mw_latency_acc{2, 3000, 2000};
    rig.fakes.report.tiles = 7;
    rig.fakes.report.pool_throttled = 1;
    std::string out = tick(rig);
    // Only the first line is the statistics line. The pool line is also in out, and its own names
    // would spoil the comparison.
    std::string line = out.substr(0, out.find('\n'));
    const std::vector<std::string> want = {"t",
                                           "mode",
                                           "in",
                                           "frames",
                                           "tiles",
                                           "bgra",
                                           "nv12",
                                           "rej",
                                           "in_MB",
                                           "raw_MB",
                                           "decompress",
                                           "submit",
                                           "drain",
                                           "read",
                                           "sockq",
                                           "loop",
                                           "lat_arrive",
                                           "lat_glass",
                                           "n",
                                           "lat_e2e",
                                           "e2e_n",
                                           "gpu",
                                           "gq",
                                           "gx",
                                           "flip",
                                           "tear_top10",
                                           "phase",
                                           "pk",
                                           "lead",
                                           "pacer",
                                           "presents",
                                           "kw",
                                           "direct",
                                           "coalesced",
                                           "catchups",
                                           "stalls",
                                           "bands",
                                           "cadence",
                                           "jitter",
                                           "sched",
                                           "cursor",
                                           "cursor_udp",
                                           "lane",
                                           "po",
                                           "unshown",
                                           "unshown_jump",
                                           "unshown_s",
                                           "unshown_jump_s",
                                           "kept_queued",
                                           "open_presents",
                                           "pres_flip",
                                           "pres_skip",
                                           "pres_late",
                                           "pres_jump",
                                           "pres_missv",
                                           "pres_lat",
                                           "nd",
                                           "pgx",
                                           "infl",
                                           "tw",
                                           "sk",
                                           "deep",
                                           "aq",
                                           "ap",
                                           "au",
                                           "ad",
                                           "ar",
                                           "aw",
                                           "sc",
                                           "sv",
                                           "qa",
                                           "cs",
                                           "pc",
                                           "ah",
                                           "ah_fill",
                                           "ah_skip_size",
                                           "ah_skip_unknown",
                                           "lk",
                                           "cp",
                                           "cv",
                                           "mem"};
    EXPECT_EQ(keys_of(line), want) << line;
    // The spaces at both ends belong to the check: they pin whole fields, so tiles=7 cannot match
    // tiles=70.
    EXPECT_NE(line.find(" mode=tiles in=42 frames=0 tiles=7 "), std::string::npos) << line;
    EXPECT_NE(line.find(" drain=2/3x4 read=3.0MB/s "), std::string::npos) << line;
    EXPECT_NE(line.find(" cursor=1.5/2.0x2 cursor_udp=0.0/0.0x0 "), std::string::npos) << line;
    EXPECT_NE(out.find("[tile] pool stats compatibility=0 reentries=0 throttled=1\n"),
              std::string::npos);
    // The tick empties what it has printed, so each line covers its own interval only. If one of
    // these were kept, the next line would count the same data again.
    EXPECT_EQ(rig.r->picture_packets_in, 0u);
    EXPECT_EQ(rig.r->received_bytes, 0u);
    EXPECT_EQ(rig.r->drain.count, 0u);
    EXPECT_EQ(rig.r->cursor_age.count, 0u);
    // No drains: the drain piece is 0/0x0.
    EXPECT_NE(tick(rig).find(" drain=0/0x0 "), std::string::npos);
}

// With tile_path left off, video_on chooses between the other two forms. The video form opens with
// mode=vt; the upload form has no mode field and has cur, lock and upload instead of err and
// submit.
TEST(Stats, VideoAndUploadForms) {
    Rig rig;
    rig.open(true);
    rig.r->hooks.stats_log_update = [](mw_receiver *) {};
    rig.r->video_on = true;
    std::string vt = tick(rig);
    EXPECT_EQ(keys_of(vt),
              (std::vector<std::string>{"mode", "in", "dec", "pres", "err", "decode", "submit",
                                        "present", "drain", "read", "sockq", "loop"}));
    // rfind with position 0 can match only at the very start, so this also shows that nothing was
    // printed before the statistics line.
    EXPECT_EQ(vt.rfind("[stats] mode=vt ", 0), 0u);
    rig.r->video_on = false;
    // frames_drawn is a running total that the tick does not clear. pres is its growth since the
    // last tick: 30 - 0 gives 30, and the next tick gives 30 - 30, so 0.
    rig.r->frames_drawn = 30;
    std::string nv12 = tick(rig);
    EXPECT_EQ(keys_of(nv12),
              (std::vector<std::string>{"in", "dec", "pres", "cur", "decode", "lock", "upload",
                                        "present", "drain", "read", "sockq", "loop"}));
    EXPECT_NE(nv12.find(" pres=30 "), std::string::npos);
    EXPECT_NE(tick(rig).find(" pres=0 "), std::string::npos) << "a difference with the last";
}

// The probe and micro-hitch pieces come last, only when the media side has them.
TEST(Stats, ProbeAndMicroHitchPieces) {
    Rig rig;
    rig.open(true);
    rig.r->hooks.stats_log_update = [](mw_receiver *) {};
    rig.fakes.video.probe_on = true;
    // Again count, sum and largest in microseconds: 20000 / 2 prints as 10 with a largest of 12,
    // and 40000 / 2 as 20 with 30. The lock times are short and keep a decimal: 600 / 2 is 300,
    // printed as 0.3/0.4.
    rig.fakes.video.lat_dec = mw_stats_acc{2, 20000, 12000};
    rig.fakes.video.lat_pres = mw_stats_acc{2, 40000, 30000};
    rig.fakes.video.probe_lock = mw_stats_acc{2, 600, 400};
    rig.fakes.video.probe_read = 2;
    rig.fakes.video.probe_missed = 1;
    rig.fakes.video.micro_hitch = 3;
    rig.r->video_on = true;
    std::string vt = tick(rig);
    // The video form leaves out lat_dec and the hitch fields although the fake supplies numbers
    // for them. The upload form below prints those and leaves out probe_lock instead.
    EXPECT_EQ(keys_of(vt), (std::vector<std::string>{"mode", "in", "dec", "pres", "err", "decode",
                                                     "submit", "present", "drain", "read", "sockq",
                                                     "loop", "lat_pres", "probe", "probe_lock"}));
    EXPECT_NE(vt.find(" lat_pres=20/30 probe=2/1 probe_lock=0.3/0.4\n"), std::string::npos) << vt;
    rig.r->video_on = false;
    // The fake's video numbers stay in place between ticks, so the second form is built from the
    // same values as the first.
    std::string nv12 = tick(rig);
    EXPECT_EQ(keys_of(nv12), (std::vector<std::string>{
                                 "in", "dec", "pres", "cur", "decode", "lock", "upload", "present",
                                 "drain", "read", "sockq", "loop", "lat_dec", "lat_pres", "probe",
                                 "micro_hitch", "dec_hitch", "jit_hitch"}));
    EXPECT_NE(nv12.find(" lat_dec=10/12 lat_pres=20/30 probe=2/1 micro_hitch=3 "),
              std::string::npos)
        << nv12;
    // The test clears the fake's numbers itself. Searching for the bare word "probe" covers
    // probe_lock too.
    rig.fakes.video = mw_video_stats{};
    EXPECT_EQ(tick(rig).find("probe"), std::string::npos) << "probe off: no piece";
}

// The upload jitter line is a line of its own, before the statistics line.
TEST(Stats, TheHitchLineEndsBeforeTheNextLineBegins) {
    Rig rig;
    rig.open(true);
    rig.r->hooks.stats_log_update = [](mw_receiver *) {};
    mw_jitter_samples jitter{};
    // With a single sample, each percentile is that sample, so all three read 2.50.
    mw_jitter_samples_add(&jitter, 2.5);
    rig.r->jitter = &jitter;
    const std::string out = tick(rig);
    const size_t hitch = out.find("[hitch_stats] samples=1 p50=2.50 p95=2.50 p99=2.50\n");
    ASSERT_NE(hitch, std::string::npos) << out;
    // Every line starts with its tag.
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        // at is the first character of a line here, because each step goes to just after the next
        // line end.
        EXPECT_EQ(out[at], '[') << out;
        // Without this break, a last line with no line end would make find return npos, and npos +
        // 1 wraps to 0, so the loop would start again from the beginning.
        if (out.find('\n', at) == std::string::npos) break;
    }
    // jitter is declared after the rig and so destroyed before it; clearing the pointer keeps the
    // receiver from outliving what it points to.
    rig.r->jitter = nullptr;
}

// Pins the limit from both sides: 12 tiles in a tick count as a moving picture, 11 do not. Sound
// that was heard counts as movement whatever the number of tiles.
TEST(Stats, TwelveTilesMoveThePictureElevenDoNot) {
    Rig rig;
    tile_session(rig);
    rig.fakes.report.tiles = 12;
    tick(rig); // the first sample always moves
    // The clock has to move on before the second tick. Otherwise rest_moved_ms would still equal
    // now from the first sample, and the check would say nothing about the 12 tiles.
    rig.now += 1000;
    tick(rig);
    EXPECT_EQ(rig.r->rest_moved_ms, static_cast<int64_t>(rig.now.load()));
    rig.fakes.report.tiles = 11;
    rig.now += 1000;
    tick(rig);
    // Still the time of the tick before, 1000 ms ago, since 11 tiles left the mark alone.
    EXPECT_EQ(rig.r->rest_moved_ms, static_cast<int64_t>(rig.now.load()) - 1000);
    rig.r->sound_heard.store(1);
    rig.now += 1000;
    tick(rig);
    EXPECT_EQ(rig.r->rest_moved_ms, static_cast<int64_t>(rig.now.load())) << "sound counts";
    // The rest is counted from the last movement: 3000 ms after it gives 3 whole seconds.
    EXPECT_EQ(mw_picture_rest_seconds(rig.r.get(), rig.now + 3000), 3);
}

// The request file works once: a tick reads it, sets the level, logs the change and removes the
// file, so the next tick does not apply it again.
TEST(Stats, BrightnessRequestFile) {
    Rig rig;
    tile_session(rig);
    rig.fakes.brightness = 0.8;
    rig.write_support("brightness-request", "0.5\n");
    std::string out = tick(rig);
    EXPECT_EQ(rig.fakes.brightness, 0.5);
    EXPECT_FALSE(std::filesystem::exists(rig.support("brightness-request")));
    EXPECT_NE(out.find("brightness 0.8000 -> 0.5000 (request file)"), std::string::npos);
    // 1.5 is refused and the brightness stays at 0.5. The file is removed all the same, so a bad
    // request is not read again on each tick.
    rig.write_support("brightness-request", "1.5");
    tick(rig);
    EXPECT_EQ(rig.fakes.brightness, 0.5);
    EXPECT_FALSE(std::filesystem::exists(rig.support("brightness-request")));
}

// Here the file is a switch and not a single request: sound is muted while it exists and comes
// back once it is gone. The tick leaves it in place, which is why the second tick has no change to
// report.
TEST(Stats, AudioMuteFile) {
    Rig rig;
    tile_session(rig);
    rig.write_support("audio-mute", "");
    std::string out = tick(rig);
    EXPECT_NE(out.find("audio output muted (audio-mute file)"), std::string::npos);
    // The message above has "muted" followed by a bracket, so this match must come from a
    // different line that ends in the word.
    EXPECT_NE(out.find(" muted\n"), std::string::npos);
    EXPECT_EQ(tick(rig).find("audio output"), std::string::npos) << "only on a change";
    std::filesystem::remove(rig.support("audio-mute"));
    EXPECT_NE(tick(rig).find("audio output unmuted"), std::string::npos);
}

// The result is the time the queued bytes take at the rate just measured. 10,000,000 bytes in 1 s
// make 2,000,000 queued bytes last 0.2 s, so 200 ms; twice the bytes in twice the time is the same
// rate and the same answer.
TEST(Stats, QueueTimeAtTheReadRate) {
    EXPECT_NEAR(mw_stats_queue_ms(2000000, 10000000, 1.0), 200.0, 0.01);
    EXPECT_NEAR(mw_stats_queue_ms(2000000, 20000000, 2.0), 200.0, 0.01);
    EXPECT_EQ(mw_stats_queue_ms(0, 10000000, 1.0), 0);
    // Nothing read means no rate to divide by, and the answer is 0 instead of infinity.
    EXPECT_EQ(mw_stats_queue_ms(2000000, 0, 1.0), 0);
    EXPECT_NEAR(mw_stats_queue_ms(1000, 1000, 0), 1000.0, 0.01) << "0 ms counts as a second";
}

} // namespace
} // namespace coretest
