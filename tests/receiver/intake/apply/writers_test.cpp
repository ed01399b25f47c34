// The writer kernels one by one, and the apply's bounded waits and GPU failures.
#include "tests/receiver/intake/apply/apply_harness.h"

#include "platform/dispatch/dispatch.h"
#include "platform/gpu/gpu_kernel.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/tile_writers.h"
#include "tests/support/tilestream/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace tilestream;
using applytest::Apply;

namespace {

// A bound of 20 s in nanoseconds for GPU completion and slot waits, so that a stuck one fails the
// test instead of hanging it. The LL keeps the product out of 32-bit int, which it would overflow.
constexpr int64_t kWait = 20LL * 1000000000;

// Runs one writer dispatch over a staging buffer of the given words and descs into an 8-bit
// (or 10-bit) frame of w x h, and answers the frame's texels.
struct Kernel {
    mw_gpu_device *device;
    mw_gpu_queue *queue;
    Kernel() {
        mw_gpu_device_options o;
        o.threads = 2;
        device = mw_gpu_device_create(&o);
        queue = mw_gpu_queue_new(device, "k");
        mw_tile_shaders_register(device);
    }
    // The queue was made from the device, so it goes first; the tests release their own buffers,
    // textures and pipelines before the Kernel goes out of scope.
    ~Kernel() {
        mw_gpu_queue_release(queue);
        mw_gpu_device_destroy(device);
    }
    // Copies n bytes into a new CPU-visible buffer, which the caller releases. The size is at
    // least 4 bytes so that empty input still asks for a real buffer, and the copy is skipped for
    // n = 0, where bytes may be null.
    mw_gpu_buffer *buffer(const void *bytes, size_t n) {
        mw_gpu_buffer *b = mw_gpu_buffer_new(device, std::max<size_t>(n, 4), MW_GPU_STORAGE_SHARED);
        if (n) std::memcpy(mw_gpu_buffer_contents(b), bytes, n);
        return b;
    }
    // The intake's warm code tables, made for `gains`.
    mw_gpu_buffer *warm_codes(const float *gains) {
        mw_warm_codes codes;
        mw_warm_codes_fill(gains, &codes);
        // The tables live on the stack; buffer copies them, so the result outlives this call, and
        // the caller releases it.
        return buffer(&codes, sizeof codes);
    }
    // Encodes, commits and waits, so the textures can be read as soon as it returns. A fatal check
    // in here ends only this method: the calling test goes on, and its texel comparison then runs
    // on whatever the frame holds.
    void run(mw_gpu_dispatch &d) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        ASSERT_EQ(mw_gpu_encode_compute(cb, &d), 0);
        mw_gpu_commit(cb);
        ASSERT_EQ(mw_gpu_wait_until_completed(cb, kWait), 0);
        mw_gpu_command_buffer_release(cb);
    }
};

// Reads a whole texture back at 4 bytes a texel with tightly packed rows, so it suits the 32-bit
// formats used here (BGRA8, BGR10A2 and R32) and not the RGBA16 gain or the video planes.
std::vector<uint32_t> texels(mw_gpu_texture *t) {
    const uint32_t w = mw_gpu_texture_width(t), h = mw_gpu_texture_height(t);
    std::vector<uint32_t> px(size_t(w) * h);
    mw_gpu_texture_read(t, 0, 0, w, h, px.data(), size_t(w) * 4);
    return px;
}

} // namespace

// Runs the plain writer over one tile of each of the formats 1 to 4 and compares the whole frame
// with words worked out beforehand.
TEST(TileWriters, FormatsOfOneTile) {
    Kernel k;
    struct Case {
        const char *name;
        uint32_t format;
        // Bytes and not words, since an NV12 tile need not be a whole number of words: 2 x 2 takes
        // four luma bytes and one chroma pair, 6 bytes.
        std::vector<uint8_t> staging;
        mw_gpu_format frame_format;
        uint32_t w, h;
        std::vector<uint32_t> want; // frame texels
    };
    auto words = [](std::vector<uint32_t> w) { return words_le(w); };
    // NV12 2 x 2: one chroma pair serves all nine neighbours, so all four pixels share it.
    const Rgb c = yuv_to_rgb(81, 90, 240);
    // Rounds to the nearest 8-bit code; the frame word below then holds blue in the low byte,
    // green and red above it, and an opaque top byte.
    auto code = [](double v) { return uint32_t(std::lround(v * 255)); };
    const uint32_t nv12_rgb = 0xff000000u | code(c.r) << 16 | code(c.g) << 8 | code(c.b);
    // In the 10-bit cases the frame is expected to hold the staging word's colour bits plus 3u <<
    // 30, the two alpha bits at full; an all-zero word therefore comes out as 3u << 30 and not as
    // 0.
    const std::vector<Case> cases = {
        {"bgra ignores the fourth byte",
         1,
         words({bgra_word(1, 2, 3, 0), bgra_word(250, 128, 0, 7)}),
         MW_GPU_BGRA8_UNORM,
         2,
         1,
         {bgra_word(1, 2, 3), bgra_word(250, 128, 0)}},
        {"deep codes into a 10-bit frame",
         3,
         words({deep_word(1023, 512, 1), deep_word(0, 0, 0)}),
         MW_GPU_BGR10A2_UNORM,
         2,
         1,
         {deep_word(1023, 512, 1) | 3u << 30, 3u << 30}},
        {"PQ 1023 clips to white, 0 is black",
         4,
         words({deep_word(1023, 0, 1023), 0}),
         MW_GPU_BGR10A2_UNORM,
         2,
         1,
         {deep_word(1023, 0, 1023) | 3u << 30, 3u << 30}},
        {"NV12 2x2",
         2,
         {81, 81, 81, 81, 90, 240},
         MW_GPU_BGRA8_UNORM,
         2,
         2,
         {nv12_rgb, nv12_rgb, nv12_rgb, nv12_rgb}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        mw_gpu_texture *frame =
            mw_gpu_texture_new(k.device, t.frame_format, t.w, t.h, MW_GPU_STORAGE_PRIVATE);
        mw_gpu_texture *gain =
            mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
        // A 1 x 1 gain texture of 65535, which a 16-bit UNORM format reads as 1.0, leaves the
        // colours unscaled; the row is four channels of two bytes, 8 in all.
        const uint16_t white[4] = {65535, 65535, 65535, 65535};
        mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
        const TileDesc desc{0, 0, t.w, t.h, t.format, 0};
        mw_gpu_buffer *staging = k.buffer(t.staging.data(), t.staging.size());
        mw_gpu_buffer *descs = k.buffer(&desc, sizeof desc);
        mw_gpu_pipeline *p =
            mw_tile_build_pipeline(k.device, MW_SRC_WRITER_PLAIN, "write_tiles", nullptr);
        mw_gpu_dispatch d;
        d.pipeline = p;
        d.buffers[0] = staging;
        d.buffers[1] = descs;
        d.textures[0] = frame;
        d.textures[1] = gain;
        d.groups[0] = d.groups[1] = d.groups[2] = 1;
        d.threads[0] = d.threads[1] = 16;
        k.run(d);
        EXPECT_EQ(texels(frame), t.want);
        mw_gpu_pipeline_release(p);
        mw_gpu_buffer_release(staging);
        mw_gpu_buffer_release(descs);
        mw_gpu_texture_release(frame);
        mw_gpu_texture_release(gain);
    }
}

// The fused writer rebuilds a residual tile from the previous exact picture and writes both the
// new exact picture and the visible frame in one dispatch. Two tiles of one texel each tell a
// residual from a plain tile.
TEST(TileWriters, FusedResidualsWrapAndWriteTheExactPicture) {
    Kernel k;
    mw_gpu_texture *frame =
        mw_gpu_texture_new(k.device, MW_GPU_BGRA8_UNORM, 2, 1, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture *gain =
        mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
    const uint16_t white[4] = {65535, 65535, 65535, 65535};
    mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
    mw_gpu_texture *exact =
        mw_gpu_texture_new(k.device, MW_GPU_R32_UINT, 2, 1, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture *before =
        mw_gpu_texture_new(k.device, MW_GPU_R32_UINT, 2, 1, MW_GPU_STORAGE_PRIVATE);
    // Because the second reference word is 1, 1, 1, a residual wrongly applied to tile 1 would
    // show as 6, 7, 8 instead of 5, 6, 7. The fourth byte 0x11 likewise tells the reference from
    // the difference's 0x22.
    const uint32_t ref[2] = {bgra_word(200, 10, 0, 0x11), bgra_word(1, 1, 1)};
    mw_gpu_texture_write(before, 0, 0, 2, 1, ref, 8);
    // Tile 0 is a residual on before; tile 1 (base 0) writes its own word to exact.
    const uint32_t words[2] = {bgra_word(100, 250, 0, 0x22), bgra_word(5, 6, 7)};
    // The last field is a byte offset into staging: tile 1 starts at 4, the second word.
    const TileDesc descs_in[2] = {{0, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 4}};
    const Residual res[2] = {{1, 0, 0}, {0, 0, 0}};
    mw_gpu_buffer *staging = k.buffer(words, 8), *descs = k.buffer(descs_in, sizeof descs_in),
                  *residuals = k.buffer(res, sizeof res);
    mw_gpu_pipeline *p =
        mw_tile_build_pipeline(k.device, MW_SRC_WRITER_FUSED, "write_tiles", nullptr);
    mw_gpu_dispatch d;
    d.pipeline = p;
    d.buffers[0] = staging;
    d.buffers[1] = descs;
    // The fused writer's extra bindings: residual records in buffer 4, the picture to write in
    // texture 3 and the picture to read in texture 4. Texture 2, the raw picture, stays unbound
    // for write_tiles.
    d.buffers[4] = residuals;
    d.textures[0] = frame;
    d.textures[1] = gain;
    d.textures[3] = exact;
    d.textures[4] = before;
    d.groups[2] = 2;
    d.threads[0] = d.threads[1] = 16;
    k.run(d);
    // Channels are added modulo 256, each on its own: 200 + 100 = 300 gives 44, 10 + 250 = 260
    // gives 4, and 0 + 0 stays 0, with no carry into the neighbouring channel.
    const auto got = texels(exact);
    EXPECT_EQ(got[0], bgra_word(44, 4, 0, 0x22))
        << "200 + 100 wraps to 44; the fourth byte is the difference's";
    EXPECT_EQ(got[1], bgra_word(5, 6, 7));
    EXPECT_EQ(texels(frame)[0], bgra_word(44, 4, 0));
    for (auto *b : {staging, descs, residuals})
        mw_gpu_buffer_release(b);
    for (auto *t : {frame, gain, exact, before})
        mw_gpu_texture_release(t);
    mw_gpu_pipeline_release(p);
}

// Checks the helper functions directly, without a GPU dispatch. The texel tests further down use
// mw_warm, mw_decode_word and mw_residual_rebuild to work out what they expect, so they rest on
// these helpers being right.
TEST(TileWriters, WarmthOfOneKeepsEveryCodeAndTheHelpersAgreeWithTheModel) {
    const float one[3] = {1, 1, 1};
    for (uint32_t c = 0; c < 256; ++c) {
        const mw_float4 v{c / 255.0f, c / 255.0f, c / 255.0f, 1};
        // The result is compared byte for byte: a gain of 1 must return the very same floats, not
        // merely ones that round to the same code.
        const mw_float4 w = mw_warm(v, one);
        ASSERT_EQ(std::memcmp(&v, &w, sizeof v), 0);
    }
    EXPECT_EQ(mw_unorm(mw_pq_to_srgb(1023), 1023), 1023u) << "clips to white";
    EXPECT_EQ(mw_pq_to_srgb(0), 0.0f);
    // Every seventh code from 0 to 1022, 147 in all, held to 1e-5, about a hundredth of one 10-bit
    // step (1 / 1023).
    for (uint32_t code = 0; code < 1024; code += 7)
        EXPECT_NEAR(mw_pq_to_srgb(code), decode_pq_word(deep_word(code, 0, 0)).r, 1e-5);
    // Each 10-bit channel wraps modulo 1024: 1000 + 100 = 1100 gives 76, 0 + 3 gives 3, and 5 +
    // 1023 = 1028 gives 4.
    EXPECT_EQ(mw_residual_rebuild(deep_word(1000, 0, 5), deep_word(100, 3, 1023), 3),
              deep_word(76, 3, 4));
}

// A shader source that does not build costs only its feature: the call reports the failure, and
// the log names the feature and the reason given.
TEST(TileWriters, BrokenSourcesSwitchFeaturesOffWithOneLine) {
    Apply a(2, 0, false);
    mw_gpu_fail_source(a.device, MW_SRC_WRITER_WARM, "unexpected token");
    EXPECT_EQ(mw_tile_writer_pipelines(a.intake), -1);
    mw_gpu_fail_source(a.device, MW_SRC_WRITER_FUSED, "fused: no such type");
    EXPECT_FALSE(mw_tile_residual_pipeline(a.intake, true));
    const std::string log = a.log_text();
    EXPECT_NE(log.find("[tile] warmth unavailable: unexpected token\n"), std::string::npos);
    EXPECT_NE(log.find("[tile] residual unavailable (fused: no such type)\n"), std::string::npos);
    // A null message lifts the forced error. The next request must succeed, so a failed build may
    // not be remembered for good.
    mw_gpu_fail_source(a.device, MW_SRC_WRITER_FUSED, nullptr);
    EXPECT_TRUE(mw_tile_residual_pipeline(a.intake, true));
}

// No wait on the packet thread is unbounded: with every in-flight slot held, a batch is
// refused after the configured wait; a failing command buffer still gives its slot back.
TEST(TileApply, SlotWaitsAreBoundedAndFailuresGiveSlotsBack) {
    Apply a(2, 0, false);
    // 50 ms in nanoseconds, short enough to run out within the test; the refusal's log line
    // repeats the value.
    a.intake->config.slot_wait_ns = 50 * 1000000LL;
    const Picture p = desktop_picture(64, 32, 1);
    const Packet full = PacketBuilder(64, 32, 16).sequence(1).all_tiles_from(p, 1).build();
    ASSERT_EQ(a.take(full), 0);
    // Takes the three in-flight slots on the test's own account, so the next batch finds none
    // free.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(mw_semaphore_wait(a.intake->in_flight, kWait), 0);
    EXPECT_EQ(a.take(full), -1);
    EXPECT_NE(a.log_text().find("[tile] no in-flight slot freed within 50 ms; batch refused\n"),
              std::string::npos);
    // Exactly as many signals as waits: a surplus would let a slot lost in the loop below go
    // unnoticed.
    for (int i = 0; i < 3; ++i)
        mw_semaphore_signal(a.intake->in_flight);
    // Five failures against three slots: if a failed command buffer kept its slot, the fourth take
    // would find none and answer -1 after 50 ms. The failing takes answer 0 because the batch
    // itself was accepted.
    for (int i = 0; i < 5; ++i) {
        mw_gpu_queue_fail_next(a.queue, "GPU hang");
        ASSERT_EQ(a.take(full), 0);
    }
    EXPECT_EQ(a.take(full), 0) << a.log_text();
}

// Sends one frame in two bands and follows what is recorded for each: trace lines, the ready
// sequence, the capture time and the late count.
TEST(TileApply, ArrivalBookkeepingAndTraceLines) {
    Apply a(2, 0, false, true);
    const Picture p = noise_picture(64, 32, 1);
    auto bands = PacketBuilder(64, 32, 16)
                     .sequence(9)
                     .capture_ns(1000000)
                     .all_tiles_from(p, 1)
                     .build_bands(2);
    ASSERT_EQ(a.take(bands[0]), 0);
    // A middle band writes no line A and presents nothing; its completion writes line R.
    ASSERT_EQ(a.recorder.trace.size(), 1u);
    // rfind with position 0 is a prefix test: it can match only at the start of the line.
    EXPECT_EQ(a.recorder.trace[0].rfind("R,9,", 0), 0u) << a.recorder.trace[0];
    EXPECT_EQ(a.recorder.trace[0].substr(a.recorder.trace[0].size() - 3), ",0\n");
    EXPECT_TRUE(a.recorder.ready_sequences.empty());
    ASSERT_EQ(a.take(bands[1]), 0);
    // The last band adds one line, the A line, and no R line of its own.
    ASSERT_EQ(a.recorder.trace.size(), 2u);
    const std::string &line = a.recorder.trace[1];
    EXPECT_EQ(line.rfind("A,9,1.000,", 0), 0u) << line;
    // Line A speaks for the frame: its byte count is that of both bands together, not of the last
    // one alone. The frame has 64 / 16 = 4 by 32 / 16 = 2 tiles, which fits the 8 after it.
    EXPECT_NE(line.find("," + std::to_string(bands[0].bytes.size() + bands[1].bytes.size()) +
                        ",8,8,0,0,0\n"),
              std::string::npos)
        << line;
    // One entry for two bands: only the band that ends the frame announces it.
    EXPECT_EQ(a.recorder.ready_sequences, std::vector<uint32_t>{9});
    EXPECT_DOUBLE_EQ(a.intake->large_capture_ms.load(), 1.0);
    EXPECT_EQ(a.intake->stats.late_packets, 2) << "captured at 1 ms after 1970";
    // Capture time 0 counts no late packet.
    ASSERT_EQ(a.take(PacketBuilder(64, 32, 16).sequence(10).tile_from(p, 0, 0, 1).build()), 0);
    EXPECT_EQ(a.intake->stats.late_packets, 2);
}

// The sharper upscale: a flat picture stays flat, and a step edge gets no halo (every value
// stays between the darkest and the brightest source pixel).
TEST(TileWriters, SharpVideoLumaHasNoHalos) {
    Kernel k;
    // A factor of 4 each way, so several output texels fall between the two source columns that
    // meet at the edge.
    const uint32_t w = 8, h = 4, W = 32, H = 16;
    mw_gpu_texture *luma =
        mw_gpu_texture_new(k.device, MW_GPU_R8_UNORM, w, h, MW_GPU_STORAGE_SHARED);
    mw_gpu_texture *chroma =
        mw_gpu_texture_new(k.device, MW_GPU_RG8_UNORM, w / 2, h / 2, MW_GPU_STORAGE_SHARED);
    // Chroma at 128 in both parts is neutral, so the picture is grey and one channel is enough to
    // judge it. The plane holds 4 x 2 pairs of two bytes: 16 bytes in rows of 8, which equals w.
    std::vector<uint8_t> l(w * h), c(w * h / 2, 128);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            l[y * w + x] = x < w / 2 ? 60 : 180;
    mw_gpu_texture_write(luma, 0, 0, w, h, l.data(), w);
    mw_gpu_texture_write(chroma, 0, 0, w / 2, h / 2, c.data(), w);
    mw_gpu_texture *frame =
        mw_gpu_texture_new(k.device, MW_GPU_BGRA8_UNORM, W, H, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture *gain =
        mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
    const uint16_t white[4] = {65535, 65535, 65535, 65535};
    mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
    mw_gpu_pipeline *p =
        mw_tile_build_pipeline(k.device, MW_SRC_WRITER_PLAIN, "write_video_sharp", nullptr);
    ASSERT_NE(p, nullptr);
    const mw_video_picture picture{MW_VIDEO_420V, 2, w, h, luma, chroma};
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(k.queue);
    ASSERT_EQ(mw_encode_video_planes(cb, p, &picture, frame, gain, nullptr, W, H), 0);
    mw_gpu_commit(cb);
    ASSERT_EQ(mw_gpu_wait_until_completed(cb, kWait), 0);
    mw_gpu_command_buffer_release(cb);
    const auto px = texels(frame);
    const uint32_t lo = uint32_t(std::lround(yuv_to_rgb(60, 128, 128).g * 255));
    const uint32_t hi = uint32_t(std::lround(yuv_to_rgb(180, 128, 128).g * 255));
    bool rises = false;
    // One row is enough, because the luma does not change from row to row.
    for (uint32_t x = 0; x < W; ++x) {
        const uint32_t g = (px[5 * W + x] >> 8) & 255;
        // One code of rounding is allowed on either side; adding 1 to g instead of taking it from
        // lo keeps the unsigned numbers from wrapping below zero.
        EXPECT_GE(g + 1, lo) << "no undershoot at x " << x;
        EXPECT_LE(g, hi + 1) << "no overshoot at x " << x;
        // Needs at least one texel that is clear of both ends by more than one code; repeating the
        // nearest source pixel would pass the two halo checks but fail here.
        rises = rises || (g > lo + 1 && g + 1 < hi);
    }
    EXPECT_TRUE(rises) << "the edge is interpolated";
    // Another pixel format is refused without encoding.
    mw_video_picture other = picture;
    other.format = 0x42475241;
    // The refusal is an answer of -1 from the encoder, so this command buffer is released without
    // ever being committed.
    mw_gpu_command_buffer *cb2 = mw_gpu_command_buffer_new(k.queue);
    EXPECT_EQ(mw_encode_video_planes(cb2, p, &other, frame, gain, nullptr, W, H), -1);
    mw_gpu_command_buffer_release(cb2);
    mw_gpu_pipeline_release(p);
    for (auto *t : {luma, chroma, frame, gain})
        mw_gpu_texture_release(t);
}

// A finished frame compares the probe's newest top and bottom codes once, only while the
// probe is on and a code is new; middle bands and frames without both codes count nothing.
TEST(TileApply, LatencyProbeComparesTopAndBottomOncePerFrame) {
    Apply a(2);
    const Picture p = noise_picture(64, 32, 1);
    const Packet whole = PacketBuilder(64, 32, 16).sequence(1).all_tiles_from(p, 1).build();
    // Plays the part of the probe reading two codes: stores both and marks them new.
    auto codes = [&](int64_t top, int64_t bottom) {
        a.intake->probe_top_ms = top;
        a.intake->probe_bottom_ms = bottom;
        a.intake->probe_fresh = 1;
    };
    codes(5, 5);
    ASSERT_EQ(a.take(whole), 0);
    EXPECT_EQ(a.intake->stats.probe_compares, 0) << "the probe is off";
    a.intake->pool.latency_probe.store(1);
    const struct {
        int64_t top, bottom;
        // Running totals and not counts per case. 5 and 5 make the first comparison; 7 and 6 make
        // the second and the first mismatch; in the last two cases a 0 means no code, so the
        // totals stand still.
        int32_t compares, mismatches;
    } cases[] = {{5, 5, 1, 0}, {7, 6, 2, 1}, {0, 6, 2, 1}, {9, 0, 2, 1}};
    for (const auto &c : cases) {
        codes(c.top, c.bottom);
        ASSERT_EQ(a.take(whole), 0);
        // The mark is cleared by each of these frames, also when one code was missing and nothing
        // was compared.
        EXPECT_EQ(a.intake->probe_fresh, 0);
        EXPECT_EQ(a.intake->stats.probe_compares, c.compares) << c.top << " " << c.bottom;
        EXPECT_EQ(a.intake->stats.probe_mismatches, c.mismatches) << c.top << " " << c.bottom;
    }
    ASSERT_EQ(a.take(whole), 0);
    EXPECT_EQ(a.intake->stats.probe_compares, 2) << "no new code, no comparison";
    // 3 against 4 must add one mismatch, and only when the second band ends the frame.
    codes(3, 4);
    auto bands = PacketBuilder(64, 32, 16).sequence(2).all_tiles_from(p, 1).build_bands(2);
    ASSERT_EQ(a.take(bands[0]), 0);
    EXPECT_EQ(a.intake->probe_fresh, 1) << "a middle band leaves the codes for the frame's end";
    ASSERT_EQ(a.take(bands[1]), 0);
    EXPECT_EQ(a.intake->stats.probe_mismatches, 2);
}

// The warm writer on 8-bit tiles gives, on every code of every channel, what tinting each
// pixel on its own gives; the raw texture keeps the untinted words. A raw texture that does
// not match the frame takes the pixel-by-pixel path, which writes only inside it. The same
// holds with the intake's code tables bound, and with tables made for other gains (which the
// writer must not use).
TEST(TileWriters, WarmTilesMatchThePerPixelTintOnEveryCode) {
    Kernel k;
    constexpr uint32_t kW = 256, kH = 3;
    std::vector<uint32_t> words(kW * kH);
    // Multiplying by 7, 11 or 13 modulo 256 visits every value once because the factors are odd.
    // With 256 columns, each channel therefore takes all 256 codes in each row, but in different
    // combinations.
    for (uint32_t i = 0; i < kW; ++i) {
        words[i] = bgra_word(i, 255 - i, (i * 7) & 255);
        words[kW + i] = bgra_word((i * 11) & 255, i, 255 - i);
        words[2 * kW + i] = bgra_word(255 - i, (i * 13) & 255, i);
    }
    // The set of ones must leave the colours as they are; the other two scale the channels by
    // different amounts, so a swapped channel shows.
    const float gain_sets[][3] = {{1.0f, 0.93f, 0.71f}, {1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 0.25f}};
    const float other[3] = {0.9f, 0.8f, 0.7f};
    for (const auto &gains : gain_sets)
        for (const int tables : {0, 1, 2})
            for (const uint32_t raw_w : {0u, kW, 1u}) {
                // 3 gain sets, 3 table modes and 3 raw textures make 27 dispatches. tables is 0
                // for none bound, 1 for tables made from the same gains and 2 for tables made from
                // other ones.
                SCOPED_TRACE(testing::Message() << gains[1] << "/" << gains[2] << " raw " << raw_w
                                                << " tables " << tables);
                mw_gpu_texture *frame = mw_gpu_texture_new(k.device, MW_GPU_BGRA8_UNORM, kW, kH,
                                                           MW_GPU_STORAGE_PRIVATE);
                // raw_w 0 means no raw texture, 256 one of the frame's size, and 1 a single texel
                // that does not match the frame.
                mw_gpu_texture *raw =
                    raw_w ? mw_gpu_texture_new(k.device, MW_GPU_BGRA8_UNORM, raw_w,
                                               raw_w == 1 ? 1 : kH, MW_GPU_STORAGE_PRIVATE)
                          : nullptr;
                mw_gpu_texture *gain =
                    mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
                const uint16_t white[4] = {65535, 65535, 65535, 65535};
                mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
                const TileDesc desc{0, 0, kW, kH, MW_TILE_FMT_BGRA, 0};
                mw_gpu_buffer *staging = k.buffer(words.data(), words.size() * 4);
                mw_gpu_buffer *descs = k.buffer(&desc, sizeof desc);
                // The entry point has to go with the bindings: write_tiles_raw is picked exactly
                // when a raw texture is bound to slot 2.
                mw_gpu_pipeline *p = mw_tile_build_pipeline(
                    k.device, MW_SRC_WRITER_WARM, raw ? "write_tiles_raw" : "write_tiles", nullptr);
                mw_gpu_dispatch d;
                d.pipeline = p;
                d.buffers[0] = staging;
                d.buffers[1] = descs;
                d.textures[0] = frame;
                d.textures[1] = gain;
                d.textures[2] = raw;
                // Three floats, 12 bytes, at slot 2: the gains the result must follow even when
                // the bound tables were made from others.
                mw_gpu_dispatch_set_bytes(&d, 2, gains, 12);
                mw_gpu_buffer *codes = tables ? k.warm_codes(tables == 1 ? gains : other) : nullptr;
                d.buffers[MW_WRITER_CODES_SLOT] = codes;
                // One group of 16 x 16 threads is expected to fill a tile 256 texels wide: the
                // writer has to go by the size in the desc, not by the thread count.
                d.groups[0] = d.groups[1] = d.groups[2] = 1;
                d.threads[0] = d.threads[1] = 16;
                k.run(d);
                mw_gpu_buffer_release(codes);
                const std::vector<uint32_t> got = texels(frame);
                for (size_t i = 0; i < words.size(); ++i) {
                    const mw_float4 c = mw_warm(mw_decode_word(words[i], MW_TILE_FMT_BGRA), gains);
                    const uint32_t want = mw_unorm(c.b, 255) | mw_unorm(c.g, 255) << 8 |
                                          mw_unorm(c.r, 255) << 16 | 0xff000000u;
                    ASSERT_EQ(got[i], want) << "pixel " << i;
                }
                if (raw) {
                    const std::vector<uint32_t> kept = texels(raw);
                    // Runs over the raw texture's own texels. For the 1 x 1 one that is index 0
                    // alone, which is the tile's first word whatever the row width.
                    for (size_t i = 0; i < kept.size(); ++i)
                        ASSERT_EQ(kept[i], words[i] | 0xff000000u) << "raw pixel " << i;
                    mw_gpu_texture_release(raw);
                }
                mw_gpu_pipeline_release(p);
                mw_gpu_buffer_release(staging);
                mw_gpu_buffer_release(descs);
                mw_gpu_texture_release(frame);
                mw_gpu_texture_release(gain);
            }
}

// The same for 10-bit tiles, plain and PQ, into a 10-bit frame: every code of every channel
// comes out as tinting each pixel on its own gives it, and the raw texture keeps the untinted
// colour, with no code tables bound, the intake's, or stale ones. A tile too small to pay for
// making its own tables (20 x 20) is held to the same model.
TEST(TileWriters, DeepWarmTilesMatchThePerPixelTintOnEveryCode) {
    Kernel k;
    // Hides the helper of the same name used above: red in bits 20 to 29, green in 10 to 19, blue
    // in 0 to 9, and the top two bits left clear.
    auto deep_word = [](uint32_t r, uint32_t g, uint32_t b) { return r << 20 | g << 10 | b; };
    auto stored = [](mw_float4 c) {
        return mw_unorm(c.b, 1023) | mw_unorm(c.g, 1023) << 10 | mw_unorm(c.r, 1023) << 20 |
               3u << 30;
    };
    const float gain_sets[][3] = {{1.0f, 0.93f, 0.71f}, {0.5f, 1.0f, 0.25f}};
    // 1024 x 3 gives every 10-bit code a place in each row; 20 x 20 is 400 texels, so it uses only
    // the first 400 entries of the first pattern.
    const uint32_t shapes[][2] = {{1024, 3}, {20, 20}};
    for (const uint32_t format : {MW_TILE_FMT_DEEP, MW_TILE_FMT_DEEP_PQ})
        for (const auto &gains : gain_sets)
            for (const auto &shape : shapes)
                for (const int tables : {0, 1, 2}) {
                    // The raw texture is left out when the tables match the gains, so both entry
                    // points run: write_tiles with tables 1, write_tiles_raw with 0 and 2.
                    const bool with_raw = tables != 1;
                    const uint32_t kW = shape[0], kH = shape[1];
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " gains " << gains[0] << "/" << gains[2]
                                 << " " << kW << "x" << kH << " tables " << tables);
                    std::vector<uint32_t> words(size_t(kW) * kH);
                    for (uint32_t i = 0; i < words.size(); ++i) {
                        // i / 1024 is the row in the wide shape and 0 throughout the small one.
                        // The odd factors 7, 11 and 13 permute the codes modulo 1024, so each row
                        // of the wide shape misses no code in any channel.
                        const uint32_t c = i % 1024;
                        words[i] = deep_word(c, 1023 - c, (c * 7) % 1024);
                        if (i / 1024 == 1) words[i] = deep_word((c * 11) % 1024, c, 1023 - c);
                        if (i / 1024 == 2) words[i] = deep_word(1023 - c, (c * 13) % 1024, c);
                    }
                    mw_gpu_texture *frame = mw_gpu_texture_new(k.device, MW_GPU_BGR10A2_UNORM, kW,
                                                               kH, MW_GPU_STORAGE_PRIVATE);
                    mw_gpu_texture *raw = with_raw
                                              ? mw_gpu_texture_new(k.device, MW_GPU_BGR10A2_UNORM,
                                                                   kW, kH, MW_GPU_STORAGE_PRIVATE)
                                              : nullptr;
                    mw_gpu_texture *gain = mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1,
                                                              MW_GPU_STORAGE_PRIVATE);
                    const uint16_t white[4] = {65535, 65535, 65535, 65535};
                    mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
                    const TileDesc desc{0, 0, kW, kH, format, 0};
                    mw_gpu_buffer *staging = k.buffer(words.data(), words.size() * 4);
                    mw_gpu_buffer *descs = k.buffer(&desc, sizeof desc);
                    mw_gpu_pipeline *p =
                        mw_tile_build_pipeline(k.device, MW_SRC_WRITER_WARM,
                                               raw ? "write_tiles_raw" : "write_tiles", nullptr);
                    mw_gpu_dispatch d;
                    d.pipeline = p;
                    d.buffers[0] = staging;
                    d.buffers[1] = descs;
                    d.textures[0] = frame;
                    d.textures[1] = gain;
                    d.textures[2] = raw;
                    mw_gpu_dispatch_set_bytes(&d, 2, gains, 12);
                    // gains is a reference into gain_sets, so its address tells which set is
                    // running; the stale tables are made from the other set and so never match.
                    const float *stale =
                        &gains[0] == &gain_sets[0][0] ? gain_sets[1] : gain_sets[0];
                    mw_gpu_buffer *codes =
                        tables ? k.warm_codes(tables == 1 ? gains : stale) : nullptr;
                    d.buffers[MW_WRITER_CODES_SLOT] = codes;
                    d.groups[0] = d.groups[1] = d.groups[2] = 1;
                    d.threads[0] = d.threads[1] = 16;
                    k.run(d);
                    mw_gpu_buffer_release(codes);
                    const std::vector<uint32_t> got = texels(frame);
                    const std::vector<uint32_t> kept =
                        raw ? texels(raw) : std::vector<uint32_t>(words.size());
                    for (size_t i = 0; i < words.size(); ++i) {
                        // Decoded with the tile's format, so for PQ the raw texture is expected to
                        // hold the converted colour and not the staging word.
                        const mw_float4 c = mw_decode_word(words[i], format);
                        ASSERT_EQ(got[i], stored(mw_warm(c, gains))) << "pixel " << i;
                        if (raw) {
                            ASSERT_EQ(kept[i], stored(c)) << "raw pixel " << i;
                        }
                    }
                    if (raw) mw_gpu_texture_release(raw);
                    mw_gpu_pipeline_release(p);
                    mw_gpu_buffer_release(staging);
                    mw_gpu_buffer_release(descs);
                    mw_gpu_texture_release(frame);
                    mw_gpu_texture_release(gain);
                }
}

// A batch large enough to bypass the caches (plain and warm tiles write through streaming
// stores) and a small one, with and without a raw texture, without and with warmth (the
// intake's tables or none): every texel, at tile widths that leave a remainder after the wide
// steps, at unaligned texel addresses, and clipped at the frame's right edge, is the staging
// word made opaque in the raw texture, and that or its per-pixel tint in the frame.
TEST(TileWriters, PlainAndWarmTilesOfLargeAndSmallBatchesLandWhole) {
    Kernel k;
    // 32 columns and 33 rows of 21 x 3 tiles are 1056 tiles, 66528 words or 266112 bytes. The
    // small batch uses 2 rows, 64 tiles.
    constexpr uint32_t kTw = 21, kTh = 3, kColumns = 32, kRows = 33;
    // The frame is 32 * 21 - 3 = 669 texels wide, so the last column of tiles starts at 651 and
    // shows 18 of its 21 texels.
    constexpr uint32_t kW = kTw * kColumns - 3, kH = kTh * kRows;
    const float gains[3] = {1.0f, 0.93f, 0.71f};
    auto frame_word = [&](uint32_t word, int warm) {
        if (!warm) return word;
        const mw_float4 c = mw_warm(mw_decode_word(word, MW_TILE_FMT_BGRA), gains);
        return mw_unorm(c.b, 255) | mw_unorm(c.g, 255) << 8 | mw_unorm(c.r, 255) << 16 |
               0xff000000u;
    };
    for (const int warm : {0, 1, 2}) // none, with the intake's tables, with its own
        for (const uint32_t rows : {kRows, 2u})
            for (const bool with_raw : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << rows * kColumns << " tiles, raw " << with_raw << " warm " << warm);
                std::vector<TileDesc> descs;
                std::vector<uint32_t> words;
                // 0 marks a texel that no tile covers. A covered one is never 0, since its top
                // byte is set to 0xff, so one array holds both the colour and the coverage.
                std::vector<uint32_t> want(size_t(kW) * kH, 0);
                for (uint32_t ty = 0; ty < rows; ++ty)
                    for (uint32_t tx = 0; tx < kColumns; ++tx) {
                        // The offset is in bytes and is taken before the tile's words are added:
                        // 0, 252, 504 and so on, as a tile is 63 words.
                        descs.push_back({tx * kTw, ty * kTh, kTw, kTh, MW_TILE_FMT_BGRA,
                                         uint32_t(words.size() * 4)});
                        for (uint32_t y = 0; y < kTh; ++y)
                            for (uint32_t x = 0; x < kTw; ++x) {
                                const uint32_t word = uint32_t(words.size()) * 2654435761u;
                                words.push_back(word);
                                const uint32_t X = tx * kTw + x, Y = ty * kTh + y;
                                // Words past the right edge are still pushed, because rows in
                                // staging keep the full tile width; only the expectation skips
                                // them.
                                if (X < kW) want[size_t(Y) * kW + X] = word | 0xff000000u;
                            }
                    }
                mw_gpu_texture *frame = mw_gpu_texture_new(k.device, MW_GPU_BGRA8_UNORM, kW, kH,
                                                           MW_GPU_STORAGE_PRIVATE);
                mw_gpu_texture *raw = with_raw ? mw_gpu_texture_new(k.device, MW_GPU_BGRA8_UNORM,
                                                                    kW, kH, MW_GPU_STORAGE_PRIVATE)
                                               : nullptr;
                mw_gpu_texture *gain =
                    mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
                const uint16_t white[4] = {65535, 65535, 65535, 65535};
                mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
                mw_gpu_buffer *staging = k.buffer(words.data(), words.size() * 4);
                mw_gpu_buffer *desc_buffer =
                    k.buffer(descs.data(), descs.size() * sizeof(TileDesc));
                mw_gpu_pipeline *p = mw_tile_build_pipeline(
                    k.device, warm ? MW_SRC_WRITER_WARM : MW_SRC_WRITER_PLAIN,
                    raw ? "write_tiles_raw" : "write_tiles", nullptr);
                mw_gpu_dispatch d;
                d.pipeline = p;
                d.buffers[0] = staging;
                d.buffers[1] = desc_buffer;
                d.textures[0] = frame;
                d.textures[1] = gain;
                d.textures[2] = raw;
                // Gains and code tables belong to the warm writer. With warm 2 the gains are bound
                // without tables, and the writer has to work out the tint itself.
                if (warm) mw_gpu_dispatch_set_bytes(&d, 2, gains, 12);
                mw_gpu_buffer *codes = warm == 1 ? k.warm_codes(gains) : nullptr;
                d.buffers[MW_WRITER_CODES_SLOT] = codes;
                d.groups[0] = d.groups[1] = 1;
                d.groups[2] = uint32_t(descs.size());
                d.threads[0] = d.threads[1] = 16;
                k.run(d);
                mw_gpu_buffer_release(codes);
                const std::vector<uint32_t> got = texels(frame);
                // Also covers the rows below the small batch: its two rows of tiles fill texel
                // rows 0 to 5, and rows 6 to 98 must still read 0.
                for (size_t i = 0; i < want.size(); ++i)
                    ASSERT_EQ(got[i], want[i] ? frame_word(want[i], warm) : 0) << "texel " << i;
                if (raw) {
                    const std::vector<uint32_t> kept = texels(raw);
                    for (size_t i = 0; i < want.size(); ++i)
                        ASSERT_EQ(kept[i], want[i]) << "raw texel " << i;
                }
                mw_gpu_pipeline_release(p);
                mw_gpu_buffer_release(staging);
                mw_gpu_buffer_release(desc_buffer);
                mw_gpu_texture_release(frame);
                mw_gpu_texture_release(raw);
                mw_gpu_texture_release(gain);
            }
}

// The exact-picture writers against the per-pixel rule, texel by texel: the exact picture holds
// each staging word, rebuilt on the previous exact picture for residual tiles (channels wrapping
// every way); the raw texture its colour and the frame its tint. Tiles of widths that leave
// every remainder after the wide steps and one wider than a row block, cut by the frame's right
// and bottom edges, 8-bit and 10-bit (plain and PQ), with and without warmth (with the intake's
// code tables or without), with a raw texture of the frame's size, none, or a smaller one, in a
// batch small enough to stay cached and one large enough to stream, and a staging buffer that
// ends inside the last tile.
TEST(TileWriters, ExactAndFusedRowsMatchThePerPixelRule) {
    Kernel k;
    const float gains[3] = {1.0f, 0.93f, 0.71f};
    // One writer variant with its grid of tiles. The frame is made smaller than the grid below, so
    // tw must be above 3 and th above 1 for the last tile to show at all.
    struct Case {
        const char *name;
        bool fused;
        uint32_t format;
        uint32_t tw, th, columns, rows; // tiles
        int warm;                       // 0 none, 1 with the intake's tables, 2 without
        int raw;                        // 0 none, 1 the frame's size, 2 smaller
        bool short_staging;
    };
    const Case cases[] = {
        {"fused 8-bit", true, MW_TILE_FMT_BGRA, 21, 3, 5, 4, 0, 1, false},
        {"fused 8-bit warm", true, MW_TILE_FMT_BGRA, 13, 2, 4, 3, 1, 0, false},
        {"fused 8-bit warm, own tables", true, MW_TILE_FMT_BGRA, 9, 2, 4, 3, 2, 1, false},
        {"fused 8-bit, wider than a row block", true, MW_TILE_FMT_BGRA, 300, 2, 2, 2, 0, 0, false},
        {"fused 8-bit, small raw texture", true, MW_TILE_FMT_BGRA, 7, 3, 3, 3, 0, 2, false},
        {"fused 8-bit, streamed", true, MW_TILE_FMT_BGRA, 11, 2, 32, 33, 0, 1, false},
        {"fused 8-bit warm, streamed", true, MW_TILE_FMT_BGRA, 5, 2, 32, 33, 1, 1, false},
        {"fused 8-bit, short staging", true, MW_TILE_FMT_BGRA, 6, 4, 3, 2, 0, 1, true},
        {"fused 10-bit", true, MW_TILE_FMT_DEEP, 19, 3, 4, 3, 0, 1, false},
        {"fused 10-bit warm", true, MW_TILE_FMT_DEEP, 33, 2, 3, 3, 1, 1, false},
        {"fused PQ warm, own tables", true, MW_TILE_FMT_DEEP_PQ, 40, 30, 2, 2, 2, 0, false},
        {"fused PQ", true, MW_TILE_FMT_DEEP_PQ, 10, 3, 3, 3, 0, 1, false},
        {"exact 8-bit", false, MW_TILE_FMT_BGRA, 21, 3, 5, 4, 0, 1, false},
        {"exact 8-bit warm, streamed", false, MW_TILE_FMT_BGRA, 5, 2, 32, 33, 1, 1, false},
        {"exact 10-bit warm", false, MW_TILE_FMT_DEEP, 17, 3, 3, 3, 1, 1, false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const bool bgra = t.format == MW_TILE_FMT_BGRA;
        const uint32_t bits = bgra ? 8 : 10;
        // Three columns and one row short of the grid, so the last tiles are clipped both ways: 21
        // x 3 tiles in 5 columns and 4 rows give a frame of 102 x 11.
        const uint32_t fw = t.tw * t.columns - 3, fh = t.th * t.rows - 1;
        const uint32_t texels_n = fw * fh;
        // Previous exact words, staging words and descs; every second tile is a residual.
        std::vector<uint32_t> before(texels_n), words;
        // Wrapping unsigned arithmetic spreads the words over all 32 bits, so the bits above the
        // colour are put to the test too.
        for (uint32_t i = 0; i < texels_n; ++i)
            before[i] = (i * 2654435761u) ^ (i >> 3);
        std::vector<TileDesc> descs;
        std::vector<Residual> residuals;
        for (uint32_t ty = 0; ty < t.rows; ++ty)
            for (uint32_t tx = 0; tx < t.columns; ++tx) {
                descs.push_back(
                    {tx * t.tw, ty * t.th, t.tw, t.th, t.format, uint32_t(words.size() * 4)});
                // A checkerboard: tiles with odd tx + ty are residuals on the previous picture,
                // the others carry their words outright, so neighbouring tiles take different
                // paths.
                residuals.push_back({(tx + ty) % 2 ? 1u : 0u, 0, 0});
                for (uint32_t i = 0; i < t.tw * t.th; ++i) {
                    const uint32_t s = uint32_t(words.size()) * 40503u + 12345u;
                    words.push_back(s ^ s << 13);
                }
            }
        // The short staging buffer ends two bytes into the second word of the last tile's last row
        // inside the frame: the rest of that row reads as zero words.
        const size_t staging_bytes =
            t.short_staging ? words.size() * 4 - 4 * (2 * t.tw - 1) - 2 : words.size() * 4;
        // What each texel of each texture must hold.
        std::vector<uint32_t> want_exact(texels_n), want_frame(texels_n), want_raw(texels_n);
        auto stored = [&](mw_float4 c) {
            return bgra ? mw_unorm(c.b, 255) | mw_unorm(c.g, 255) << 8 | mw_unorm(c.r, 255) << 16 |
                              0xff000000u
                        : mw_unorm(c.b, 1023) | mw_unorm(c.g, 1023) << 10 |
                              mw_unorm(c.r, 1023) << 20 | 3u << 30;
        };
        uint32_t wrapped = 0; // the channels whose sums wrap somewhere
        // Works out the expectation one texel at a time: fetch the word, rebuild it if its tile is
        // a residual, keep it as the exact word, then derive the raw and the frame colour from it.
        for (size_t n = 0; n < descs.size(); ++n) {
            const TileDesc &d = descs[n];
            for (uint32_t y = 0; y < d.h; ++y)
                for (uint32_t x = 0; x < d.w; ++x) {
                    const uint32_t X = d.x + x, Y = d.y + y;
                    if (X >= fw || Y >= fh) continue;
                    const size_t at = size_t(Y) * fw + X;
                    const size_t from = d.offset + (size_t(y) * d.w + x) * 4;
                    // A word only partly inside the buffer counts as 0. With 6 x 4 tiles in 3
                    // columns and 2 rows, 576 bytes are cut to 576 - 44 - 2 = 530: word 131 ends
                    // at byte 528 and is read, word 132 would end at 532 and is not.
                    uint32_t w = from + 4 <= staging_bytes ? words[from / 4] : 0;
                    if (!t.fused) w = before[at]; // the exact picture's own words
                    if (t.fused && residuals[n].base) {
                        for (uint32_t c = 0; c < 3; ++c) {
                            // m is the largest code, 255 or 1023; a sum above it wraps, and the
                            // channel's bit is noted.
                            const uint32_t m = (1u << bits) - 1;
                            if (((before[at] >> (c * bits)) & m) + ((w >> (c * bits)) & m) > m)
                                wrapped |= 1u << c;
                        }
                        // Both 10-bit formats pack their channels alike, so PQ tiles are rebuilt
                        // as format 3 too.
                        w = mw_residual_rebuild(before[at], w, t.format == 1 ? 1 : 3);
                    }
                    // The full word, with the bits above the colour; raw and frame get the decoded
                    // colour with the alpha made full.
                    want_exact[at] = w;
                    const mw_float4 c = mw_decode_word(w, t.format);
                    want_raw[at] = stored(c);
                    want_frame[at] = stored(t.warm ? mw_warm(c, gains) : c);
                }
        }
        if (t.fused) {
            // Guards the test data and not the writer: 7 is one bit for each of three channels,
            // and without this check a case could pass with no wrap tested.
            ASSERT_EQ(wrapped, 7u) << "the sums do not wrap on every channel";
        }
        const mw_gpu_format frame_format = bgra ? MW_GPU_BGRA8_UNORM : MW_GPU_BGR10A2_UNORM;
        mw_gpu_texture *frame =
            mw_gpu_texture_new(k.device, frame_format, fw, fh, MW_GPU_STORAGE_PRIVATE);
        // The small raw texture lacks the last five columns and the last row: an 18 x 8 frame gets
        // one of 13 x 7.
        const uint32_t rw = t.raw == 2 ? fw - 5 : fw, rh = t.raw == 2 ? fh - 1 : fh;
        mw_gpu_texture *raw =
            t.raw ? mw_gpu_texture_new(k.device, frame_format, rw, rh, MW_GPU_STORAGE_PRIVATE)
                  : nullptr;
        mw_gpu_texture *gain =
            mw_gpu_texture_new(k.device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
        const uint16_t white[4] = {65535, 65535, 65535, 65535};
        mw_gpu_texture_write(gain, 0, 0, 1, 1, white, 8);
        mw_gpu_texture *exact =
            mw_gpu_texture_new(k.device, MW_GPU_R32_UINT, fw, fh, MW_GPU_STORAGE_PRIVATE);
        mw_gpu_texture *previous =
            mw_gpu_texture_new(k.device, MW_GPU_R32_UINT, fw, fh, MW_GPU_STORAGE_PRIVATE);
        // Each kind finds its input where it reads it: the fused writers in the separate previous
        // picture, the exact ones in the exact picture itself, which must then come out unchanged.
        mw_gpu_texture_write(t.fused ? previous : exact, 0, 0, fw, fh, before.data(),
                             size_t(fw) * 4);
        mw_gpu_buffer *staging = k.buffer(words.data(), staging_bytes);
        mw_gpu_buffer *desc_buffer = k.buffer(descs.data(), descs.size() * sizeof(TileDesc));
        mw_gpu_buffer *residual_buffer =
            k.buffer(residuals.data(), residuals.size() * sizeof(Residual));
        const char *source = t.fused ? (t.warm ? MW_SRC_WRITER_FUSED_WARM : MW_SRC_WRITER_FUSED)
                                     : (t.warm ? MW_SRC_WRITER_EXACT_WARM : MW_SRC_WRITER_EXACT);
        mw_gpu_pipeline *p = mw_tile_build_pipeline(
            k.device, source, raw ? "write_tiles_raw" : "write_tiles", nullptr);
        ASSERT_NE(p, nullptr);
        mw_gpu_dispatch d;
        d.pipeline = p;
        d.buffers[0] = staging;
        d.buffers[1] = desc_buffer;
        d.textures[0] = frame;
        d.textures[1] = gain;
        d.textures[2] = raw;
        d.textures[3] = exact;
        // Only rebuilding needs the previous picture and the residual records, so the exact
        // writers run with both slots left unbound.
        if (t.fused) {
            d.textures[4] = previous;
            d.buffers[4] = residual_buffer;
        }
        if (t.warm) mw_gpu_dispatch_set_bytes(&d, 2, gains, 12);
        mw_gpu_buffer *codes = t.warm == 1 ? k.warm_codes(gains) : nullptr;
        d.buffers[MW_WRITER_CODES_SLOT] = codes;
        d.groups[0] = d.groups[1] = 1;
        d.groups[2] = uint32_t(descs.size());
        d.threads[0] = d.threads[1] = 16;
        k.run(d);
        const std::vector<uint32_t> got_exact = texels(exact), got_frame = texels(frame);
        for (size_t i = 0; i < texels_n; ++i) {
            ASSERT_EQ(got_exact[i], want_exact[i]) << "exact texel " << i;
            ASSERT_EQ(got_frame[i], want_frame[i]) << "frame texel " << i;
        }
        if (raw) {
            const std::vector<uint32_t> got_raw = texels(raw);
            // Each array is indexed with its own width, so a smaller raw texture is compared with
            // the top-left part of the expected picture; a writer that used the frame's width for
            // it would put rows in the wrong place.
            for (uint32_t y = 0; y < rh; ++y)
                for (uint32_t x = 0; x < rw; ++x)
                    ASSERT_EQ(got_raw[size_t(y) * rw + x], want_raw[size_t(y) * fw + x])
                        << "raw texel " << x << "," << y;
        }
        mw_gpu_buffer_release(codes);
        for (auto *b : {staging, desc_buffer, residual_buffer})
            mw_gpu_buffer_release(b);
        for (auto *tex : {frame, raw, gain, exact, previous})
            mw_gpu_texture_release(tex);
        mw_gpu_pipeline_release(p);
    }
}
