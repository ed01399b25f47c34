/*
 * Turns the counters gathered since the last tick into one log line on stderr and starts the next
 * interval. The tick does some housekeeping, then hands over to the tile form or the video form,
 * which share the rate and average helpers. Each form must print before it clears, because the
 * counters are the only record of the interval. The tile and VideoToolbox forms also keep the
 * picture-rest sample, which mw_picture_rest_seconds later turns into an age. Small files in the
 * support folder are polled on the way through the tile form.
 */
#include "receiver/session/stats_tick.h"

#include "receiver/base/audio_stats.h"
#include "receiver/base/clocks.h"
#include "receiver/base/leak_census.h"
#include "receiver/base/micro_hitch.h"
#include "receiver/base/stats_log.h"
#include "receiver/base/time_stamp.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An accumulator as average/maximum in ms (0/0 when empty).
double avg_ms(const mw_stats_acc &a) {
    // Totals are in microseconds: 4 samples adding up to 10000 give 2500 each, printed as 2.5 ms.
    // The count test also keeps an empty interval from dividing by zero.
    return a.count ? a.total_us / a.count / 1000.0 : 0;
}
double max_ms(const mw_stats_acc &a) {
    return a.count ? a.max_us / 1000.0 : 0;
}
double avg_ms(const mw_latency_acc &a) {
    // The total is an integer here, so it is converted before the division; a total of 7 over 2
    // samples stays 3.5 microseconds rather than 3.
    return a.count ? static_cast<double>(a.total) / a.count / 1000.0 : 0;
}
double max_ms(const mw_latency_acc &a) {
    return a.count ? static_cast<double>(a.largest) / 1000.0 : 0;
}

// Appends printf text; stops quietly at the end of the buffer.
struct Line {
    char *buf;
    size_t size, len;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        // There must be room for at least one character and the terminator.
        if (len + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have needed, so the sum can pass the
        // end. With size 4096, len 4000 and n 200, len becomes 4095, and later calls return at
        // once.
        if (n > 0)
            len = len + static_cast<size_t>(n) < size ? len + static_cast<size_t>(n) : size - 1;
    }
};

// False when HOME is unset or the path cannot be made; path must not be used then.
bool support_path(const char *name, char *path, size_t size) {
    const char *home = getenv("HOME");
    return home && mw_cfg_support_path(home, name, path, size) == 0;
}

// Bytes waiting unread in the kernel. No socket counts as 0, while -1 means that the query failed.
int64_t socket_queue(int fd) {
    if (fd < 0) return 0;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

struct Rates {
    double read_mbs;
    int queue_kb;
    double queue_ms;
};

// Must run before clear_interval, and secs must not be zero; the tick makes sure of that. For
// example, 25,000,000 bytes in 2 s give 12.5 MB/s, with a megabyte of 1,000,000 bytes, whereas the
// queue is counted in units of 1024.
Rates rates(mw_receiver *r, double secs) {
    int64_t queued = socket_queue(r->sock);
    Rates out{};
    out.read_mbs = static_cast<double>(r->received_bytes) / secs / 1000000.0;
    // A failed query is passed on as -1. Dividing it would give 0 and look like an empty queue.
    out.queue_kb = queued > 0 ? static_cast<int>(queued / 1024) : static_cast<int>(queued);
    out.queue_ms = mw_stats_queue_ms(queued, r->received_bytes, secs);
    return out;
}

// The file's presence is the switch; its content is not read. Deleting the file unmutes at the
// next look.
void audio_mute_file(mw_receiver *r) {
    char path[1024];
    struct stat st;
    int on = support_path("audio-mute", path, sizeof path) && stat(path, &st) == 0 ? 1 : 0;
    // The exchange returns the former value, so a line is logged only when the state changes.
    if (r->audio_mute.exchange(on) != on)
        fprintf(stderr, "[main] %s audio output %s\n", mw_main_time_stamp(),
                on ? "muted (audio-mute file)" : "unmuted");
}

void brightness_request_file(mw_receiver *r) {
    char path[1024];
    if (!support_path("brightness-request", path, sizeof path)) return;
    char text[32] = {};
    if (mw_support_read(path, text, sizeof text) < 0) return;
    // Removed before the text is judged, so a request acts at most once and a malformed one is not
    // tried again on the next tick.
    unlink(path);
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    // No number at all leaves end at the start; a number out of a double's range sets errno, which
    // is why it is zeroed first.
    if (end == text || errno) return;
    while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')
        end++;
    // Only white space may follow the number, so "0.5" with a newline passes and "0.5x" does not.
    // The range test is written as a negation because NaN fails both comparisons and is thereby
    // refused too.
    if (*end || !(v >= 0.0 && v <= 1.0)) return;
    const mw_display_ops *disp = r->ops.display;
    double old = MW_OP(disp, get_brightness, -1.0);
    MW_OPV(disp, set_brightness, v);
    MW_OPV(disp, ramp_set, r->display, v, mw_receiver_now_ms(r));
    fprintf(stderr, "[main] %s brightness %.4f -> %.4f (request file)\n", mw_main_time_stamp(), old,
            v);
}

// Picture-rest samples use this clock, so the time given to mw_picture_rest_seconds has to come
// from the same one.
int64_t wall_ms(mw_receiver *r) {
    return r->hooks.now_ms ? static_cast<int64_t>(r->hooks.now_ms(r)) : mw_perf_wall_ms();
}

// Called last by both forms, since the rates and the printed line still need these values.
void clear_interval(mw_receiver *r) {
    r->drain = mw_latency_acc{};
    r->received_bytes = 0;
    r->picture_packets_in = 0;
}

void tile_path(mw_receiver *r, double secs) {
    const mw_presenter_ops *pres = r->ops.presenter;
    // The report starts zeroed, so fields that nobody fills are printed as 0.
    mw_tile_timing_report rep{};
    MW_OPV(pres, log_timing_report, r->presenter, &rep);
    // When the hook exists, its counts replace whatever the presenter put into the lane fields.
    if (r->hooks.lane_counts) {
        uint32_t lane_counts[5] = {};
        r->hooks.lane_counts(r, lane_counts);
        rep.lane_0 = lane_counts[0];
        rep.lane_1 = lane_counts[1];
        rep.lane_2 = lane_counts[2];
        rep.lane_3 = lane_counts[3];
        rep.lane_4 = lane_counts[4];
    }
    // Picture rest.
    int64_t now = wall_ms(r);
    bool sound = r->sound_heard.exchange(0) != 0;
    // The rest starts over on the first sample, a clock set back, 12 or more tiles, sound since
    // the last tick, or 5 s without a sample, as nothing is known about such a gap. With the last
    // sample 1 s old, 5 tiles and no sound, the old rest_moved_ms stands and the rest goes on
    // growing.
    bool moved = !r->rest_valid || r->rest_sample_ms > now || rep.tiles > 11 || sound ||
                 now - r->rest_sample_ms >= 5000;
    if (moved) r->rest_moved_ms = now;
    r->rest_valid = true;
    r->rest_sample_ms = now;
    // Cursor latency, on our clock while the Mac's offset is valid.
    mw_latency_acc lane{};
    if (r->lane_open && r->lane_cursor_age) {
        // Copy and clear happen in one lock hold, so a sample added by another holder cannot fall
        // between them and be lost.
        if (r->lane_age_lock) r->lane_age_lock->lock();
        lane = *r->lane_cursor_age;
        *r->lane_cursor_age = mw_latency_acc{};
        if (r->lane_age_lock) r->lane_age_lock->unlock();
    }
    uint64_t now_us = static_cast<uint64_t>(mw_perf_now_us_for(r));
    // Both latencies are corrected in place against the same instant, before they are averaged for
    // the line.
    mw_clock_correct_latency(&r->clock_offset, now_us, &r->cursor_age);
    mw_clock_correct_latency(&r->clock_offset, now_us, &lane);
    Rates rt = rates(r, secs);
    // The files are looked at before the line is built, so the "muted" at its end shows the state
    // just applied.
    audio_mute_file(r);
    brightness_request_file(r);
    double level_sum = 0;
    uint64_t level_count = 0;
    uint32_t snd[4] = {};
    MW_OPV(r->ops.media, audio_take_level, r, &level_sum, &level_count, snd);
    double aq = level_count ? level_sum / static_cast<double>(level_count) : 0;

    char buf[4096];
    Line l{buf, sizeof buf, 0};
    l.add("[stats] t=%s ", mw_main_time_stamp());
    l.add("mode=tiles in=%u frames=%u tiles=%u bgra=%u nv12=%u rej=%u in_MB=%.1f raw_MB=%.1f "
          "decompress=%.1f/%.1f submit=%.1f/%.1f drain=%.0f/%.0fx%u read=%.1fMB/s "
          "sockq=%dKB/%.0fms loop=%.0f ",
          r->picture_packets_in, rep.frames, rep.tiles, rep.bgra, rep.nv12, rep.rej, rep.in_MB,
          rep.raw_MB, avg_ms(rep.decompress), max_ms(rep.decompress), avg_ms(rep.submit),
          max_ms(rep.submit), avg_ms(r->drain), max_ms(r->drain), r->drain.count, rt.read_mbs,
          rt.queue_kb, rt.queue_ms, static_cast<double>(r->longest_gap_us));
    l.add("lat_arrive=%.0f/%.0f lat_glass=%.0f/%.0f n=%u lat_e2e=%.0f/%.0f e2e_n=%u "
          "gpu=%.1f/%.1f gq=%.1f/%.1f gx=%.1f/%.1f flip=%.1f/%.1f tear_top10=%u/%u phase=%.2f "
          "pk=%.2f/%.2f lead=%.1f pacer=%u/%u/%u/%u presents=%u kw=%u direct=%u coalesced=%u "
          "catchups=%u stalls=%u bands=%u cadence=%u/%u/%u jitter=%.1f sched=%.1f/%u ",
          avg_ms(rep.lat_arrive), max_ms(rep.lat_arrive), avg_ms(rep.lat_glass),
          max_ms(rep.lat_glass), rep.n, avg_ms(rep.lat_e2e), max_ms(rep.lat_e2e), rep.e2e_n,
          avg_ms(rep.gpu), max_ms(rep.gpu), avg_ms(rep.gq), max_ms(rep.gq), avg_ms(rep.gx),
          max_ms(rep.gx), avg_ms(rep.flip), max_ms(rep.flip), rep.tear_top10_0, rep.tear_top10_1,
          rep.phase, rep.pk_0, rep.pk_1, rep.lead, rep.pacer_0, rep.pacer_1, rep.pacer_2,
          rep.pacer_3, rep.presents, rep.kw, rep.direct, rep.coalesced, rep.catchups, rep.stalls,
          rep.bands, rep.cadence_0, rep.cadence_1, rep.cadence_2, rep.jitter, rep.sched_0,
          rep.sched_1);
    l.add("cursor=%.1f/%.1fx%u cursor_udp=%.1f/%.1fx%u lane=%u/%u/%u/%u/%u ", avg_ms(r->cursor_age),
          max_ms(r->cursor_age), r->cursor_age.count, avg_ms(lane), max_ms(lane), lane.count,
          rep.lane_0, rep.lane_1, rep.lane_2, rep.lane_3, rep.lane_4);
    l.add("po=%u/%u ", rep.po_0, rep.po_1);
    // The two values ending in "_s" are per second: 3 in an interval of 2 s print as 1.50.
    l.add("unshown=%u unshown_jump=%u unshown_s=%.2f unshown_jump_s=%.2f ", rep.unshown,
          rep.unshown_jump, rep.unshown / secs, rep.unshown_jump / secs);
    l.add("kept_queued=%u ", rep.kept_queued);
    l.add("open_presents=%u ", rep.open_presents);
    // This field and the motion fields appear only when there is something to report, so a reader
    // of the log has to find fields by name and not by position.
    if (rep.split_0 || rep.split_1) l.add("split=%u/%u ", rep.split_0, rep.split_1);
    if (rep.motion_counted)
        l.add("motion=%u/%u/%u/%u/%u mdec=%.1f/%.1f ", rep.motion_0, rep.motion_1, rep.motion_2,
              rep.motion_3, rep.motion_4, avg_ms(rep.mdec), max_ms(rep.mdec));
    l.add("pres_flip=%llu pres_skip=%llu pres_late=%llu pres_jump=%llu pres_missv=%llu "
          "pres_lat=%.1f/%.1f ",
          static_cast<unsigned long long>(rep.pres_flip),
          static_cast<unsigned long long>(rep.pres_skip),
          static_cast<unsigned long long>(rep.pres_late),
          static_cast<unsigned long long>(rep.pres_jump),
          static_cast<unsigned long long>(rep.pres_missv),
          rep.pres_flip ? rep.pres_lat_total_ms / static_cast<double>(rep.pres_flip) : 0,
          rep.pres_flip ? rep.pres_lat_max_ms : 0);
    l.add("nd=%.1f/%.1f pgx=%.1f/%.1f infl=%.1f/%.1f tw=%.1f/%.1fx%u sk=%u deep=%u aq=%.0f ap=%u "
          "au=%u ad=%u ar=%u aw=%u sc=%u/%u/%.1f sv=%u qa=%u/%u/%u/%u cs=%u/%u/%u pc=%u/%u/%.1f/%u "
          "ah=%u/%u/%.1f/%.1f/%.2f ah_fill=%u ah_skip_size=%u ah_skip_unknown=%u lk=%u/%u/%u/%u "
          "cp=%u/%.1f cv=%u/%llu mem=%.0f%s\n",
          avg_ms(rep.nd), max_ms(rep.nd), avg_ms(rep.pgx), max_ms(rep.pgx), avg_ms(rep.infl),
          max_ms(rep.infl), avg_ms(rep.tw), max_ms(rep.tw), rep.tw.count, rep.sk, rep.deep, aq,
          rep.ap, snd[0], snd[1], snd[2], snd[3], rep.sc_0, rep.sc_1, rep.sc_2, rep.sv, rep.qa_0,
          rep.qa_1, rep.qa_2, rep.qa_3, rep.cs_0, rep.cs_1, rep.cs_2, rep.pc_0, rep.pc_1, rep.pc_2,
          rep.pc_3, rep.ah_0, rep.ah_1, rep.ah_2, rep.ah_3, rep.ah_4, rep.ah_fill, rep.ah_skip_size,
          rep.ah_skip_unknown, rep.lk_0, rep.lk_1, rep.lk_2, rep.lk_3, rep.cp_0, rep.cp_1, rep.cv_0,
          static_cast<unsigned long long>(rep.cv_1), mw_task_footprint_mb(),
          r->audio_mute.load() ? " muted" : "");
    // The finished line goes out in a single call, which keeps other stdio output of the process
    // from landing in the middle of it.
    fputs(buf, stderr);
    if (rep.pool_compatibility || rep.pool_reentries || rep.pool_throttled)
        fprintf(stderr, "[tile] pool stats compatibility=%u reentries=%u throttled=%u\n",
                rep.pool_compatibility, rep.pool_reentries, rep.pool_throttled);
    MW_OPV(pres, pool_counters_clear, r->presenter);
    // Cleared here rather than in clear_interval, because the video forms do not print it.
    r->cursor_age = mw_latency_acc{};
    clear_interval(r);
}

// A probe latency on the receiver's clock while the Mac's clock offset is valid.
mw_stats_acc corrected(mw_receiver *r, const mw_stats_acc &a) {
    // Works on a copy, so the caller's numbers stay as they were. The correction takes whole
    // microseconds; a fraction is dropped on the way.
    mw_latency_acc acc{a.count, static_cast<int64_t>(a.total_us), static_cast<int64_t>(a.max_us)};
    mw_clock_correct_latency(&r->clock_offset, static_cast<uint64_t>(mw_perf_now_us_for(r)), &acc);
    return mw_stats_acc{acc.count, static_cast<double>(acc.total),
                        static_cast<double>(acc.largest)};
}

void video_path(mw_receiver *r, double secs, bool vt) {
    mw_video_stats v{};
    MW_OPV(r->ops.media, take_video_stats, r, &v);
    // Both texts stay empty unless their part applies, and then add nothing to the line.
    char probe[160] = "", hitch[128] = "";
    if (v.probe_on) {
        const mw_stats_acc dec = corrected(r, v.lat_dec), pres = corrected(r, v.lat_pres);
        if (vt)
            snprintf(probe, sizeof probe, " lat_pres=%.0f/%.0f probe=%u/%u probe_lock=%.1f/%.1f",
                     avg_ms(pres), max_ms(pres), v.probe_read, v.probe_missed, avg_ms(v.probe_lock),
                     max_ms(v.probe_lock));
        else
            snprintf(probe, sizeof probe, " lat_dec=%.0f/%.0f lat_pres=%.0f/%.0f probe=%u/%u",
                     avg_ms(dec), max_ms(dec), avg_ms(pres), max_ms(pres), v.probe_read,
                     v.probe_missed);
    }
    if (!vt && v.micro_hitch)
        snprintf(hitch, sizeof hitch, " micro_hitch=%u dec_hitch=%.1f/%.1f jit_hitch=%.1f/%.1f",
                 v.micro_hitch, avg_ms(v.dec_hitch), max_ms(v.dec_hitch), avg_ms(v.jit_hitch),
                 max_ms(v.jit_hitch));
    // Playing VideoToolbox video counts as movement on every tick, so the rest is held at zero and
    // the sound flag is simply used up. The NV12 form leaves the sample alone; after 5 s or more
    // of it, the tile form sees the gap and starts the rest over.
    if (vt) {
        r->sound_heard.store(0);
        r->rest_valid = true;
        r->rest_sample_ms = r->rest_moved_ms = wall_ms(r);
    }
    Rates rt = rates(r, secs);
    double drain_avg = avg_ms(r->drain);
    double drain_max = max_ms(r->drain);
    if (vt) {
        fprintf(
            stderr,
            "[stats] mode=vt in=%u dec=%u pres=%u err=%u decode=%.1f/%.1f submit=%.1f/%.1f "
            "present=%.1f/%.1f drain=%.0f/%.0fx%u read=%.1fMB/s sockq=%dKB/%.0fms loop=%.0f%s\n",
            r->picture_packets_in, v.decoded, v.presented, v.errors, avg_ms(v.decode),
            max_ms(v.decode), avg_ms(v.submit), max_ms(v.submit), avg_ms(v.present),
            max_ms(v.present), drain_avg, drain_max, r->drain.count, rt.read_mbs, rt.queue_kb,
            rt.queue_ms, static_cast<double>(r->longest_gap_us), probe);
    } else {
        // frames_drawn is a running total, so the interval is the difference from what was last
        // reported: 1000 drawn with 940 reported gives 60.
        uint64_t drawn = r->frames_drawn - r->frames_drawn_reported;
        r->frames_drawn_reported = r->frames_drawn;
        fprintf(stderr,
                "[stats] in=%u dec=%u pres=%llu cur=%u decode=%.1f/%.1f lock=%.1f/%.1f "
                "upload=%.1f/%.1f present=%.1f/%.1f drain=%.0f/%.0fx%u read=%.1fMB/s "
                "sockq=%dKB/%.0fms loop=%.0f%s%s\n",
                r->picture_packets_in, v.decoded, static_cast<unsigned long long>(drawn), v.cursor,
                avg_ms(v.decode), max_ms(v.decode), avg_ms(v.lock), max_ms(v.lock),
                avg_ms(v.upload), max_ms(v.upload), avg_ms(v.present), max_ms(v.present), drain_avg,
                drain_max, r->drain.count, rt.read_mbs, rt.queue_kb, rt.queue_ms,
                static_cast<double>(r->longest_gap_us), probe, hitch);
    }
    clear_interval(r);
}

} // namespace

// With 500,000 bytes queued and 10,000,000 read in 1 s, the queue is worth 50 ms. Zero is also the
// answer when nothing was read, as there is then no rate to divide by. A span of zero or less
// counts as one second.
double mw_stats_queue_ms(int64_t queued_bytes, uint64_t received_bytes, double seconds) {
    if (seconds <= 0) seconds = 1;
    double rate = static_cast<double>(received_bytes) / seconds;
    if (rate <= 0 || queued_bytes <= 0) return 0;
    return static_cast<double>(queued_bytes) * 1000.0 / rate;
}

int64_t mw_picture_rest_seconds(const mw_receiver *r, int64_t now_wall_ms) {
    if (!r->rest_valid) return -1;
    // A clock set back before the last movement gives 0 instead of a negative age. Below, part
    // seconds are dropped: 2999 ms count as 2.
    if (now_wall_ms < r->rest_moved_ms) return 0;
    return (now_wall_ms - r->rest_moved_ms) / 1000;
}

void mw_session_stats_tick(mw_receiver *r, uint64_t elapsed_ms) {
    // An elapsed time of zero is taken as one second, which keeps the divisions by secs valid
    // further on.
    double secs = elapsed_ms ? static_cast<double>(elapsed_ms) / 1000.0 : 1.0;
    if (r->hooks.stats_log_update)
        r->hooks.stats_log_update(r);
    else
        mw_stats_log_update();
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    if (r->frame_store_log_pending == 1) {
        // The mark is cleared before the call, so one request logs the frame store once.
        r->frame_store_log_pending = 0;
        MW_OPV(pres, log_frame_store);
    }
    if (r->audio_stats) mw_audio_stats_line(r->audio_stats, mw_receiver_now_ms(r));
    MW_OPV(pres, diagnostic_switches_reload);
    MW_OPV(pres, present_switches_reload);
    MW_OPV(r->ops.media, pink_profile_reload);
    if (r->jitter) {
        char line[512];
        if (mw_hitch_stats_line(r->jitter, line, sizeof line) > 0) fprintf(stderr, "%s\n", line);
    }
    // The tile form needs a presenter as well as the tile path; without one, the video form is
    // printed.
    if (pres && r->tile_path)
        tile_path(r, secs);
    else
        video_path(r, secs, r->video_on);
    // Both forms print the longest gap, so it is cleared only after either has run.
    r->longest_gap_us = 0;
}
