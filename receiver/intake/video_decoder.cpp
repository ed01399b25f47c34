/*
 * Turns parameter-set and access-unit payloads into decoded pictures through a platform video
 * session, and counts the outcomes. A parameter-set payload has to build a session before a sample
 * is accepted. Each sample then takes one of two slots and is submitted; its picture arrives in
 * the session's output callback, which hands it on and gives the slot back. Slots and statistics
 * have a lock each, and no function here holds both at once. Replacing, resetting and freeing
 * share one teardown, which waits for the slots before it destroys the session.
 */
#include "receiver/intake/video_decoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/error.h>
}

#include "platform/clock/clock.h"
#include "platform/video/video_session.h"

namespace {

int64_t now_us() {
    return mw_clock_monotonic_ns() / 1000;
}

// The caller must have checked that four bytes are there. Bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void refuse_frame(mw_vtd *ctx, int status) {
    {
        std::lock_guard<std::mutex> lock(ctx->stats_lock);
        ++ctx->stats.errors;
    }
    std::fprintf(stderr, "[vt] DecodeFrame failed: %d\n", status);
}

// The cap matters once end_session has put the count back to 2: a late return must not make it 3.
// Waiters want different things, one free slot or both, so all of them are woken.
void give_slot(mw_vtd *ctx) {
    std::lock_guard<std::mutex> lock(ctx->slot_lock);
    if (ctx->slots < 2) ++ctx->slots;
    ctx->slot_cv.notify_all();
}

// A picture that comes with a failing status, or while no callback is set, is released here
// instead of being handed on. Failures count as errors and leave the latency figures alone.
void output(void *user, uint64_t ref, int status, mw_vframe *picture) {
    auto *ctx = static_cast<mw_vtd *>(user);
    const int64_t now = now_us();
    // Submission times sit in a ring of 64: frame 70 finds its time in entry 6. Frames in flight
    // together are far fewer than 64, so their entries do not collide.
    const int64_t latency = now - int64_t(ctx->submit_times[ref % 64]);
    const bool failed = status != 0 || !picture;
    {
        std::lock_guard<std::mutex> lock(ctx->stats_lock);
        if (failed) {
            ++ctx->stats.errors;
        } else {
            ++ctx->stats.decoded;
            ++ctx->stats.latency_samples;
            ctx->stats.latency_sum += uint64_t(latency > 0 ? latency : 0);
            if (latency > ctx->stats.latency_max) ctx->stats.latency_max = latency;
        }
    }
    if (failed) {
        mw_vframe_release(picture);
        if (status != 0) std::fprintf(stderr, "[vt] decode error %d\n", status);
    } else if (ctx->callback) {
        ctx->callback(picture, latency, ctx->user);
    } else {
        mw_vframe_release(picture);
    }
    // The slot goes back only after the callback has returned, so a successful mw_vtd_wait_frames
    // also means that no callback is still at work on a delivered frame.
    give_slot(ctx);
}

// Waits until `ready` holds, at most the stall bound; logs the stall.
template <class Pred> bool wait_slots(mw_vtd *ctx, std::unique_lock<std::mutex> &lock, Pred ready) {
    // The condition is tested before sleeping, so a free slot costs no wait. The lock is released
    // during the sleep, which lets give_slot in.
    if (ctx->slot_cv.wait_for(lock, std::chrono::milliseconds(ctx->stall_ms), ready)) return true;
    std::fprintf(stderr, "[vt] decoder stalled\n");
    return false;
}

// Call this without slot_lock, which the wait takes itself. A stalled wait does not stop the
// teardown; the destroy call gets the same time bound, and its -2 is remembered so that
// mw_vtd_free keeps the record.
void end_session(mw_vtd *ctx) {
    if (!ctx->session) return;
    mw_vtd_wait_frames(ctx);
    const int rc = mw_video_session_destroy(ctx->session, ctx->stall_ms);
    if (rc == -2) ctx->leaked_worker = true;
    ctx->session = nullptr;
    std::lock_guard<std::mutex> lock(ctx->slot_lock);
    ctx->slots = 2; // queued samples were dropped with the worker
    ctx->slot_cv.notify_all();
}

const char *codec_name(mw_video_codec codec) {
    return codec == MW_VIDEO_HEVC ? "HEVC" : "H.264";
}

} // namespace

mw_vtd *mw_vtd_new(mw_vtd_frame_fn callback, void *user) {
    // The braces zero the plain fields, so there is no session yet and the thread count is 0.
    auto *ctx = new (std::nothrow) mw_vtd{};
    if (!ctx) return nullptr;
    ctx->callback = callback;
    ctx->user = user;
    ctx->slots = 2;
    ctx->stall_ms = MW_VTD_STALL_MS;
    return ctx;
}

void mw_vtd_set_metal_output(mw_vtd *ctx, int on) {
    // Every picture can be lent to the GPU layer here; the switch is kept for its callers.
    if (ctx) ctx->metal_output = on != 0;
}

int mw_vtd_session_create(mw_vtd *ctx, const uint8_t *payload, size_t length) {
    if (!ctx || !payload || length < 2) return -1;
    // A repeat of the payload that built the running session changes nothing, so repeated
    // parameter sets do not interrupt decoding.
    if (ctx->session && ctx->saved.size() == length &&
        std::memcmp(ctx->saved.data(), payload, length) == 0)
        return 0;
    const unsigned codec = payload[0];
    const int count = payload[1];
    if ((codec != 1 && codec != 2) || count < 1 || count > 8) {
        std::fprintf(stderr, "[vt] unsupported parameter sets (codec %u, count %d)\n", codec, count);
        return -1;
    }
    std::vector<std::vector<uint8_t>> sets;
    size_t at = 2;
    while (int(sets.size()) < count) {
        if (length - at < 4) break;
        const size_t n = be32(payload + at);
        // Comparing with the bytes left, not with a sum, keeps a huge length from wrapping. For a
        // 9-byte payload with one set of length 3, at is 2, 7 bytes are left, and 3 fits exactly
        // in 7 - 4; at then becomes 9.
        if (n == 0 || n > length - at - 4) break;
        sets.emplace_back(payload + at + 4, payload + at + 4 + n);
        at += 4 + n;
    }
    if (int(sets.size()) < count) return -1;

    // Until here a malformed packet leaves the running session untouched. From here the old one is
    // gone, and a failure below leaves none, so mw_vtd_decode refuses samples until a later packet
    // succeeds.
    end_session(ctx);
    ctx->saved.clear();
    ctx->sets.clear();
    const auto vcodec = mw_video_codec(codec);
    mw_sps_info info{};
    bool have_sps = false;
    for (const auto &s : sets) {
        const int type = mw_nal_type(vcodec, s.data(), s.size());
        // The sequence parameter set has NAL type 33 in HEVC and 7 in H.264. The first one found
        // decides the format.
        if (type == (vcodec == MW_VIDEO_HEVC ? 33 : 7)) {
            have_sps = mw_sps_read(vcodec, s.data(), s.size(), &info) == 0;
            break;
        }
    }
    // Chroma format 1 is 4:2:0. Larger pictures, other chroma layouts and more than 10 bits are
    // refused before a session is made.
    if (!have_sps || info.width > 8192 || info.height > 8192 || info.chroma_format != 1 ||
        info.bit_depth > 10) {
        std::fprintf(stderr, "[vt] format description failed: %d\n", AVERROR_INVALIDDATA);
        return -1;
    }
    // The session takes the sets as one Annex B stream, so each gets a four-byte start code in
    // place of its length.
    std::vector<uint8_t> annexb;
    for (const auto &s : sets) {
        annexb.insert(annexb.end(), {0, 0, 0, 1});
        annexb.insert(annexb.end(), s.begin(), s.end());
    }
    mw_video_session_config config;
    config.codec = vcodec;
    config.parameter_sets = annexb.data();
    config.parameter_sets_length = annexb.size();
    config.threads = ctx->threads;
    int error = 0;
    ctx->session = mw_video_session_create(&config, output, ctx, &error);
    if (!ctx->session) {
        std::fprintf(stderr, "[vt] VTDecompressionSessionCreate failed: %d\n", error);
        return -1;
    }
    ctx->codec = vcodec;
    ctx->format = info;
    ctx->sets = std::move(sets);
    std::fprintf(stderr, "[vt] session %dx%d %s, hardware=%s\n", int(info.width),
                 int(info.height), codec_name(vcodec), "no");
    // The saved copy only serves the repeat check, so failing to store it must not fail a session
    // that already works.
    try {
        ctx->saved.assign(payload, payload + length);
    } catch (...) {
        ctx->saved.clear(); // the next identical packet builds the session again
    }
    return 0;
}

int mw_vtd_decode(mw_vtd *ctx, const uint8_t *payload, size_t length) {
    if (!ctx || !payload || length == 0 || !ctx->session) return -1;
    const int64_t entry = now_us();
    if (mw_nal_check(payload, length) != 0) {
        refuse_frame(ctx, AVERROR_INVALIDDATA);
        return -1;
    }
    // Size and format change only through a parameter-set packet: a sample carrying other
    // parameter sets than the session's is refused.
    bool foreign = false;
    mw_nal_each(payload, length, [&](const uint8_t *unit, size_t n) {
        if (!mw_nal_is_parameter_set(ctx->codec, mw_nal_type(ctx->codec, unit, n))) return false;
        bool known = false;
        for (const auto &s : ctx->sets)
            known = known || (s.size() == n && std::memcmp(s.data(), unit, n) == 0);
        foreign = !known;
        return foreign;
    });
    if (foreign) {
        refuse_frame(ctx, AVERROR_INVALIDDATA);
        return -1;
    }
    {
        std::unique_lock<std::mutex> lock(ctx->slot_lock);
        // With both slots taken this blocks the caller until output returns one. A stall drops the
        // sample and counts an error, after the slot lock is let go.
        if (!wait_slots(ctx, lock, [&] { return ctx->slots > 0; })) {
            lock.unlock();
            std::lock_guard<std::mutex> stats(ctx->stats_lock);
            ++ctx->stats.errors;
            return -1;
        }
        --ctx->slots;
    }
    const uint64_t n = ctx->frame_counter++;
    // The time must be stored before submitting, since output may run on the worker and read it
    // before the submit call returns.
    ctx->submit_times[n % 64] = uint64_t(now_us());
    if (mw_video_session_submit(ctx->session, payload, length, n) != 0) {
        // No picture will return this slot after a failed submission, so it is given back here.
        give_slot(ctx);
        refuse_frame(ctx, AVERROR(ENOMEM));
        return -1;
    }
    // Measured from entry, this includes the wait for a slot; the latency in output starts only
    // after that wait.
    const int64_t took = now_us() - entry;
    std::lock_guard<std::mutex> lock(ctx->stats_lock);
    ++ctx->stats.submit_samples;
    ctx->stats.submit_sum += uint64_t(took > 0 ? took : 0);
    if (took > ctx->stats.submit_max) ctx->stats.submit_max = took;
    return 0;
}

int mw_vtd_wait_frames(mw_vtd *ctx) {
    if (!ctx || !ctx->session) return 0;
    std::unique_lock<std::mutex> lock(ctx->slot_lock);
    return wait_slots(ctx, lock, [&] { return ctx->slots >= 2; }) ? 0 : -1;
}

int mw_vtd_take_stats(mw_vtd *ctx, mw_vtd_stats *out) {
    if (!ctx || !out) return 0;
    std::lock_guard<std::mutex> lock(ctx->stats_lock);
    *out = ctx->stats;
    // Copying and clearing under one lock means each event is counted in exactly one reading.
    ctx->stats = mw_vtd_stats{};
    return 0;
}

void mw_vtd_reset(mw_vtd *ctx) {
    if (!ctx) return;
    end_session(ctx);
    ctx->format = mw_sps_info{};
    ctx->sets.clear();
    ctx->saved.clear();
}

void mw_vtd_free(mw_vtd *ctx) {
    if (!ctx) return;
    // The reset has to come first: its teardown is what finds out whether a worker is stuck.
    mw_vtd_reset(ctx);
    if (ctx->leaked_worker) {
        // A worker is still inside the frame callback with this record: keep it alive.
        std::fprintf(stderr, "[vt] decoder stalled\n");
        return;
    }
    delete ctx;
}

mw_video_session *mw_vtd_session(mw_vtd *ctx) {
    return ctx ? ctx->session : nullptr;
}
