// The output pass: its routes, its colour arithmetic against a double-precision reference, the
// identity tables against the per-pixel functions, partial presents and the content table.
#include "receiver/present/output_pass.h"

#include "platform/display/display.h"
#include "platform/gpu/gpu_kernel.h"
#include "receiver/present/output_shaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Channel codes at the depth of their format, in r, g, b, a order. A packed word keeps blue in its
// lowest bits, so pack and unpack reverse the colour order.
struct Codes {
    uint32_t r, g, b, a;
};

// Nothing is masked here, so a code above the format's maximum would spill into the next channel.
// For example {0, 128, 255, 255} at 8 bits becomes 0xff0080ff.
uint32_t pack(mw_gpu_format f, Codes c) {
    if (f == MW_GPU_BGR10A2_UNORM) return c.b | c.g << 10 | c.r << 20 | c.a << 30;
    return c.b | c.g << 8 | c.r << 16 | c.a << 24;
}

// Inverse of pack for codes in range. The top channel needs no mask because the shift by 30 or 24
// leaves just its 2 or 8 bits.
Codes unpack(mw_gpu_format f, uint32_t w) {
    if (f == MW_GPU_BGR10A2_UNORM) return {(w >> 20) & 1023, (w >> 10) & 1023, w & 1023, w >> 30};
    return {(w >> 16) & 255, (w >> 8) & 255, w & 255, w >> 24};
}

// Highest colour code, not alpha: the 10-bit format has 2 bits of alpha, so its alpha maximum is
// 3.
uint32_t max_of(mw_gpu_format f) {
    return f == MW_GPU_BGR10A2_UNORM ? 1023 : 255;
}

// A log that the test reads back.
struct Log {
    Log() : file(std::tmpfile()) {}
    ~Log() { std::fclose(file); }
    // Flushes first so that lines still in the stdio buffer are counted, then reads from the
    // start. The loop runs until fread returns 0 at end of file, which leaves the position at the
    // end: what the pass logs next is appended, and a later call returns the old and the new text
    // together.
    std::string text() const {
        std::fflush(file);
        std::string s;
        std::rewind(file);
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            s.append(buf, n);
        return s;
    }
    // Owned here, and lent to a pass through its config, so the Log has to outlive that pass.
    FILE *file;
};

// Gives each test its own device, queue and colour-enabled pass, all logging to one file. The
// helpers submit one command buffer at a time and wait for it, so a test may read textures and
// statistics as soon as a helper returns.
struct OutputPass : ::testing::Test {
    void SetUp() override {
        mw_gpu_device_options o;
        o.threads = 2;
        device = mw_gpu_device_create(&o);
        queue = mw_gpu_queue_new(device, "output");
        mw_output_pass_config c;
        c.device = device;
        c.log = log.file;
        c.colour = true;
        pass = mw_output_pass_create(c);
        ASSERT_TRUE(pass);
    }
    void TearDown() override {
        // The pass goes before the queue and the device it was created on. The log closes later
        // still, when the fixture's members are destroyed.
        pass.reset();
        mw_gpu_queue_release(queue);
        mw_gpu_device_destroy(device);
    }

    mw_gpu_texture *texture(mw_gpu_format f, uint32_t w, uint32_t h,
                            const std::vector<uint32_t> &words) {
        mw_gpu_texture *t = mw_gpu_texture_new(device, f, w, h, MW_GPU_STORAGE_PRIVATE);
        // An empty word list leaves the texture unwritten, which suits targets that are about to
        // be drawn whole. Otherwise the list must hold w * h words, since rows are read tightly
        // packed at 4 bytes a pixel.
        if (!words.empty()) mw_gpu_texture_write(t, 0, 0, w, h, words.data(), size_t(w) * 4);
        return t;
    }
    std::vector<uint32_t> read(mw_gpu_texture *t) {
        const uint32_t w = mw_gpu_texture_width(t), h = mw_gpu_texture_height(t);
        std::vector<uint32_t> out(size_t(w) * h);
        mw_gpu_texture_read(t, 0, 0, w, h, out.data(), size_t(w) * 4);
        return out;
    }
    // Commits, waits up to ten seconds and releases the buffer. Tests that make a buffer fail on
    // purpose come through here too, so a 0 from the wait means the buffer has ended, not that its
    // work succeeded.
    void finish(mw_gpu_command_buffer *cb) {
        ASSERT_EQ(mw_gpu_commit(cb), 0);
        ASSERT_EQ(mw_gpu_wait_until_completed(cb, 10 * MW_NS_PER_SEC), 0);
        mw_gpu_command_buffer_release(cb);
    }
    // One output pass in its own command buffer.
    mw_output_result output(mw_gpu_texture *frame, mw_gpu_texture *target,
                            const OutputColour *colour, const mw_output_switches &sw = {},
                            mw_drawable *drawable = nullptr, uint64_t identity = 0) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        // The result is filled in while encoding, before the buffer runs. It therefore tells what
        // the pass decided to write, and a test has to read the target back to see what was
        // written.
        const mw_output_result r = mw_tile_encode_output(
            pass.get(), sw, cb, frame, target, drawable, mw_gpu_texture_width(frame),
            mw_gpu_texture_height(frame), identity, colour);
        finish(cb);
        return r;
    }
    // Renders with a registered function of a source directly (the tables' reference).
    void render(const char *source, const char *function, mw_gpu_texture *frame,
                mw_gpu_texture *target, const OutputColour *colour) {
        mw_gpu_library *lib = mw_gpu_library_new(device, source, nullptr);
        ASSERT_NE(lib, nullptr);
        mw_gpu_constants k;
        k.float_count = 1;
        // The shader gets the highest code of the target as its first float constant, so the
        // pipeline is specific to the target's depth and is built anew on each call.
        k.float_value[0] = mw_output_max_for_format(mw_gpu_texture_format(target));
        mw_gpu_pipeline *p = mw_gpu_pipeline_new(lib, function, &k);
        // Released before the pipeline is checked, so that the library is not left behind when the
        // assertion returns early.
        mw_gpu_library_release(lib);
        ASSERT_NE(p, nullptr);
        mw_gpu_render r;
        r.pipeline = p;
        r.target = target;
        r.viewport[2] = mw_gpu_texture_width(frame);
        r.viewport[3] = mw_gpu_texture_height(frame);
        r.textures[0] = frame;
        if (colour) {
            r.textures[1] = colour->gain;
            // The uniforms go in as 32 raw bytes, so their layout has to match what the shader
            // source declares. Without a colour, texture slot 1 and the bytes keep their defaults,
            // which is what the copy functions are run with.
            std::memcpy(r.bytes, &colour->uniforms, 32);
            r.bytes_length = 32;
        }
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        ASSERT_EQ(mw_gpu_encode_render(cb, &r), 0);
        finish(cb);
        mw_gpu_pipeline_release(p);
    }
    mw_gpu_texture *white_gain() {
        // A 16-bit normalized 65535 reads as exactly 1.0, so this single texel multiplies every
        // pixel by one wherever it is sampled.
        const uint16_t white[4] = {65535, 65535, 65535, 65535};
        mw_gpu_texture *t =
            mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, 1, 1, MW_GPU_STORAGE_PRIVATE);
        mw_gpu_texture_write(t, 0, 0, 1, 1, white, 8);
        return t;
    }

    Log log;
    mw_gpu_device *device = nullptr;
    mw_gpu_queue *queue = nullptr;
    std::unique_ptr<mw_output_pass> pass;
};

// Every code of a depth once per channel, rotated between channels, with every alpha.
std::vector<uint32_t> every_code(mw_gpu_format f, uint32_t *w, uint32_t *h) {
    // The 8-bit format gives 64 x 8 pixels and the 10-bit one 64 x 32. That is two runs through
    // the codes; the second repeats the words of the first at other rows, which matters when the
    // gain varies over the frame.
    const uint32_t m = max_of(f), amax = f == MW_GPU_BGR10A2_UNORM ? 3 : 255;
    *w = 64;
    *h = (m + 1) / 64 * 2;
    std::vector<uint32_t> words(size_t(*w) * *h);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t c = uint32_t(i) % (m + 1);
        // 7 is odd and m + 1 is a power of two, so c * 7 + 3 visits every green code once per run.
        // With m = 255, c = 100 gives red 100, green 703 % 256 = 191 and blue 155, so a swap of
        // channels shows up as a wrong code.
        words[i] = pack(f, {c, (c * 7 + 3) % (m + 1), m - c, uint32_t(i) % (amax + 1)});
    }
    return words;
}

// The tests loop over these as frame and as drawable, which covers 8 to 8, 8 to 10, 10 to 8 and 10
// to 10 bits.
const mw_gpu_format kFormats[2] = {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM};

TEST_F(OutputPass, IdentityColourGivesTheFrameCodesOnEveryDepth) {
    mw_gpu_texture *gain = white_gain();
    for (mw_gpu_format ff : kFormats)
        for (mw_gpu_format df : kFormats) {
            uint32_t w, h;
            const std::vector<uint32_t> words = every_code(ff, &w, &h);
            mw_gpu_texture *frame = texture(ff, w, h, words);
            mw_gpu_texture *target = texture(df, w, h, {});
            // White gain, no warmth and the frame's own maximum as the source maximum: snapping to
            // the frame's depth then changes no code, and the one thing left to happen is the
            // change of depth.
            const mw_output_colour_ref colour =
                mw_output_colour_new(gain, nullptr, float(max_of(ff)));
            const mw_output_result r = output(frame, target, colour.get());
            EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_RENDER);
            EXPECT_EQ(r.pixels, uint64_t(w) * h);
            const std::vector<uint32_t> got = read(target);
            const double scale = double(max_of(df)) / max_of(ff);
            for (size_t i = 0; i < words.size(); ++i) {
                const Codes in = unpack(ff, words[i]), out = unpack(df, got[i]);
                // Code 128 from 8 to 10 bits is 128 * 1023 / 255 = 513.5059, so 514 is wanted. No
                // product falls exactly halfway between two codes, because 1023 / 255 reduces to
                // 341 / 85 with odd terms both ways, so the rounding rule for ties has no
                // influence. Alpha is not compared here.
                auto want = [&](uint32_t c) { return uint32_t(std::nearbyint(c * scale)); };
                ASSERT_EQ(out.r, want(in.r)) << ff << "->" << df << " at " << i;
                ASSERT_EQ(out.g, want(in.g));
                ASSERT_EQ(out.b, want(in.b));
            }
            mw_gpu_texture_release(frame);
            mw_gpu_texture_release(target);
        }
    mw_gpu_texture_release(gain);
}

TEST_F(OutputPass, IdentityTablesGiveTheBitsOfThePerPixelFunctions) {
    mw_gpu_texture *gain = white_gain();
    for (mw_gpu_format ff : kFormats)
        for (mw_gpu_format df : kFormats)
            for (float source_max : {255.0f, 1023.0f}) {
                uint32_t w, h;
                const std::vector<uint32_t> words = every_code(ff, &w, &h);
                mw_gpu_texture *frame = texture(ff, w, h, words);
                mw_gpu_texture *fast = texture(df, w, h, {});
                mw_gpu_texture *slow = texture(df, w, h, {});
                const mw_output_colour_ref colour = mw_output_colour_new(gain, nullptr, source_max);
                render(MW_SRC_OUTPUT, "output_fs", frame, fast, colour.get());
                render(MW_SRC_OUTPUT, "output_fs_reference", frame, slow, colour.get());
                // Whole words are compared, alpha included, with no tolerance: output_fs has to
                // match output_fs_reference bit for bit.
                EXPECT_EQ(read(fast), read(slow)) << ff << "->" << df << " max " << source_max;
                // The same two targets are drawn over again, now by the copy shaders, which take
                // no colour.
                render(MW_SRC_COPY, "copy_fs", frame, fast, nullptr);
                render(MW_SRC_COPY, "copy_fs_reference", frame, slow, nullptr);
                EXPECT_EQ(read(fast), read(slow)) << "copy " << ff << "->" << df;
                mw_gpu_texture_release(frame);
                mw_gpu_texture_release(fast);
                mw_gpu_texture_release(slow);
            }
    mw_gpu_texture_release(gain);
}

TEST_F(OutputPass, ColourRowsGiveTheBitsOfThePerPixelFunction) {
    // Four texels with different gains per channel, so that most pixels of the stretched frame get
    // an interpolated gain instead of a texel's own value.
    const uint16_t gains[4][4] = {{65535, 60000, 50000, 65535},
                                  {52000, 65535, 61000, 65535},
                                  {58000, 59000, 65535, 65535},
                                  {65535, 65535, 40000, 65535}};
    mw_gpu_texture *gain =
        mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, 2, 2, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture_write(gain, 0, 0, 2, 2, gains, 16);
    // The first row is neutral, so the gain acts alone; the second adds warmth to green and blue
    // while red stays at exactly 1. The green value, 1 or 0.87, tells the two apart in a failure
    // message.
    const float warmth[2][3] = {{1.0f, 1.0f, 1.0f}, {1.0f, 0.87f, 0.64f}};
    for (mw_gpu_format ff : kFormats)
        for (mw_gpu_format df : kFormats)
            for (const float *wg : warmth) {
                uint32_t w, h;
                const std::vector<uint32_t> words = every_code(ff, &w, &h);
                mw_gpu_texture *frame = texture(ff, w, h, words);
                mw_gpu_texture *fast = texture(df, w, h, {});
                mw_gpu_texture *slow = texture(df, w, h, {});
                const mw_output_colour_ref colour =
                    mw_output_colour_new(gain, wg, float(max_of(ff)));
                // Both functions get the same frame, gain and uniforms, so a difference can come
                // from nothing but the way output_fs computes its rows.
                render(MW_SRC_OUTPUT, "output_fs", frame, fast, colour.get());
                render(MW_SRC_OUTPUT, "output_fs_reference", frame, slow, colour.get());
                EXPECT_EQ(read(fast), read(slow)) << ff << "->" << df << " warmth " << wg[1];
                mw_gpu_texture_release(frame);
                mw_gpu_texture_release(fast);
                mw_gpu_texture_release(slow);
            }
    mw_gpu_texture_release(gain);
}

TEST_F(OutputPass, WithoutColourSameFormatsBlitAndOthersRecodeWithCopyFs) {
    const std::vector<uint32_t> eight = {pack(MW_GPU_BGRA8_UNORM, {0, 128, 255, 255}),
                                         pack(MW_GPU_BGRA8_UNORM, {1, 2, 3, 255})};
    mw_gpu_texture *frame = texture(MW_GPU_BGRA8_UNORM, 2, 1, eight);
    mw_gpu_texture *same = texture(MW_GPU_BGRA8_UNORM, 2, 1, {});
    mw_output_result r = output(frame, same, nullptr);
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_BLIT);
    // A rects of -1 means the whole frame was output and no list of changed rectangles was used; 0
    // would mean that the target already held the frame.
    EXPECT_EQ(r.rects, -1);
    EXPECT_EQ(read(same), eight);
    EXPECT_NE(log.text().find("[disp] present: blit\n"), std::string::npos);

    mw_gpu_texture *deep = texture(MW_GPU_BGR10A2_UNORM, 2, 1, {});
    r = output(frame, deep, nullptr);
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_RENDER);
    const std::vector<uint32_t> got = read(deep);
    const Codes c0 = unpack(MW_GPU_BGR10A2_UNORM, got[0]);
    EXPECT_EQ(c0.r, 0u);
    // 513.5 rounds up to 514. The ends of the range map exactly, 0 to 0 and 255 to 1023, and the
    // opaque 8-bit alpha 255 becomes the 2-bit maximum 3.
    EXPECT_EQ(c0.g, uint32_t(std::nearbyint(128 * 1023.0 / 255)));
    EXPECT_EQ(c0.b, 1023u);
    EXPECT_EQ(c0.a, 3u);
    // The route is logged once until it is rearmed.
    EXPECT_EQ(log.text().find("copy_fs"), std::string::npos);
    // The blit has used up the one route line, so the render above left no trace in the log. After
    // rearming, the next output reports its route again.
    mw_output_pass_rearm_route_log(pass.get());
    output(frame, deep, nullptr);
    EXPECT_NE(log.text().find("[disp] present: copy_fs 8→10\n"), std::string::npos);

    // copy_render sends a same-format frame through copy_fs with the same codes.
    mw_output_switches sw;
    sw.copy_render = true;
    mw_gpu_texture *again = texture(MW_GPU_BGRA8_UNORM, 2, 1, {});
    r = output(frame, again, nullptr, sw);
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_RENDER);
    EXPECT_EQ(read(again), eight);

    const mw_output_stats st = mw_output_pass_stats(pass.get());
    // Four outputs of 2 x 1 pixels: the blit, two renders to the deep target and the forced copy
    // render. Both routes count alike.
    EXPECT_EQ(st.whole_outputs, 4u);
    EXPECT_EQ(st.output_pixels, 8u);
    for (mw_gpu_texture *t : {frame, same, deep, again})
        mw_gpu_texture_release(t);
}

TEST_F(OutputPass, WithoutTheCopyPipelineADifferentFormatDrawsNothing) {
    // The source is made to fail just while this pass is being created, and restored right after.
    // What follows shows that the pass keeps the state it was created with and does not build the
    // pipeline later.
    mw_gpu_fail_source(device, MW_SRC_COPY, "refused");
    Log other;
    mw_output_pass_config c;
    c.device = device;
    c.log = other.file;
    std::unique_ptr<mw_output_pass> bare = mw_output_pass_create(c);
    mw_gpu_fail_source(device, MW_SRC_COPY, nullptr);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(mw_output_pass_deep_ok(bare.get()));
    EXPECT_FALSE(mw_output_pass_colour_ok(bare.get()));
    EXPECT_NE(other.text().find("[tile] 10-bit copy pipeline unavailable: refused\n"),
              std::string::npos);
    mw_gpu_texture *frame = texture(MW_GPU_BGRA8_UNORM, 2, 2, {1, 2, 3, 4});
    mw_gpu_texture *deep = texture(MW_GPU_BGR10A2_UNORM, 2, 2, {9, 9, 9, 9});
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    // Called directly because the fixture's output helper would use the fixture's own pass, which
    // has a working copy pipeline.
    const mw_output_result r =
        mw_tile_encode_output(bare.get(), {}, cb, frame, deep, nullptr, 2, 2, 0, nullptr);
    finish(cb);
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_NONE);
    // The formats differ, so a blit is no substitute for the missing pipeline. The command buffer
    // still completes, and the target keeps the words it had before.
    EXPECT_EQ(read(deep), (std::vector<uint32_t>{9, 9, 9, 9}));
    EXPECT_NE(other.text().find("[disp] present: none\n"), std::string::npos);
    bare.reset();
    mw_gpu_texture_release(frame);
    mw_gpu_texture_release(deep);
}

// Double-precision reference of the colour route: decode, linear-light warmth, gain, nearest
// code at the frame's depth, then the drawable's depth.
double srgb_decode(double e) {
    // The curve has two pieces, and its break here matches the one in srgb_encode: 0.04045 / 12.92
    // is about 0.0031308. Values near black take the linear piece.
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}
double srgb_encode(double l) {
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// Recomputes each channel of each pixel in double precision and keeps the worst distance in codes.
// The wanted value follows the order of the pass: warmth in linear light, gain on the encoded
// value, then two roundings.
TEST_F(OutputPass, WarmthAndGainAreWithinOneCodeOfADoubleReference) {
    // A 3 x 2 gain texture stretched over the frame.
    const uint16_t gains[6][4] = {{65535, 60000, 50000, 65535}, {52000, 65535, 61000, 65535},
                                  {58000, 59000, 65535, 65535}, {65535, 65535, 40000, 65535},
                                  {45000, 64000, 63000, 65535}, {65535, 50000, 65535, 65535}};
    mw_gpu_texture *gain =
        mw_gpu_texture_new(device, MW_GPU_RGBA16_UNORM, 3, 2, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_texture_write(gain, 0, 0, 3, 2, gains, 24);
    const float warmth[3] = {1.0f, 0.93f, 0.71f};
    // For u = 0.5, fx is 1.0 and the middle texel counts alone. For the first pixel of 64, u = 0.5
    // / 64 gives fx = -0.477, so bx is -1 and both neighbours clamp to texel 0, which yields its
    // plain gain.
    auto gain_at = [&](double u, double v, int ch) {
        // Bilinear, clamp to edge, texel centres at i + 0.5.
        const double fx = u * 3 - 0.5, fy = v * 2 - 0.5;
        const double bx = std::floor(fx), by = std::floor(fy);
        const double ax = fx - bx, ay = fy - by;
        auto at = [&](double x, double y) {
            // Clamped as doubles before the conversion, so that -1 and one past the last texel
            // fall on the edge. The limits are the last indices of the 3 x 2 texture.
            const int ix = int(std::clamp(x, 0.0, 2.0)), iy = int(std::clamp(y, 0.0, 1.0));
            return gains[iy * 3 + ix][ch] / 65535.0;
        };
        const double top = at(bx, by) + (at(bx + 1, by) - at(bx, by)) * ax;
        const double low = at(bx, by + 1) + (at(bx + 1, by + 1) - at(bx, by + 1)) * ax;
        return top + (low - top) * ay;
    };
    for (mw_gpu_format ff : kFormats)
        for (mw_gpu_format df : kFormats) {
            uint32_t w, h;
            const std::vector<uint32_t> words = every_code(ff, &w, &h);
            mw_gpu_texture *frame = texture(ff, w, h, words);
            mw_gpu_texture *target = texture(df, w, h, {});
            const double sm = max_of(ff), om = max_of(df);
            const mw_output_colour_ref colour = mw_output_colour_new(gain, warmth, float(sm));
            output(frame, target, colour.get());
            const std::vector<uint32_t> got = read(target);
            uint32_t worst = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const Codes in = unpack(ff, words[i]), out = unpack(df, got[i]);
                    const uint32_t ins[3] = {in.r, in.g, in.b}, outs[3] = {out.r, out.g, out.b};
                    for (int ch = 0; ch < 3; ++ch) {
                        double v = ins[ch] / sm;
                        // Red has a warmth of exactly 1 and skips the decode and encode, so it
                        // goes to the gain without passing through linear light.
                        if (warmth[ch] != 1.0f) v = srgb_encode(srgb_decode(v) * warmth[ch]);
                        v *= gain_at((x + 0.5) / w, (y + 0.5) / h, ch);
                        // Rounding to the frame's depth comes first and can decide the final code.
                        // With an 8-bit frame and a 10-bit drawable, v = 0.5 gives k = 128 and
                        // then 514, whereas going straight to 10 bits would give about 512.
                        const double k = std::floor(std::clamp(v, 0.0, 1.0) * sm + 0.5);
                        const double want = std::nearbyint(k / sm * om);
                        // Both operands are whole numbers held as double, so the difference is
                        // exact and cannot wrap as an unsigned subtraction would.
                        const uint32_t d = uint32_t(std::fabs(want - outs[ch]));
                        worst = std::max(worst, d);
                    }
                }
            // One code is allowed for the lower precision and interpolation of the shader; a
            // second one would mean that a step is missing or out of order.
            EXPECT_LE(worst, 1u) << ff << "->" << df;
            // materialize gives the same codes as the output pass at the frame's depth.
            if (ff == df) {
                mw_gpu_texture *mat = texture(ff, w, h, {});
                mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
                ASSERT_EQ(mw_tile_encode_materialize(pass.get(), cb, frame, mat, colour.get()), 0);
                finish(cb);
                // Checked just where the two depths agree, since materialize keeps the frame's
                // format. The comparison is exact and includes alpha.
                EXPECT_EQ(read(mat), got) << "materialize " << ff;
                mw_gpu_texture_release(mat);
            }
            mw_gpu_texture_release(frame);
            mw_gpu_texture_release(target);
        }
    mw_gpu_texture_release(gain);
}

// Entries are keyed by surface and hold a band generation and a frame identity. A lookup gives the
// identity, or 0 when nothing can be vouched for, which is why 0 cannot serve as the identity of a
// real frame.
TEST(DrawableContent, LookupRecordClearAndLeastRecentlyUsed) {
    mw_drawable_content_table t{};
    // A zeroed table is a valid empty one, and its unused entries do not pass for surface 0 of
    // generation 0.
    EXPECT_EQ(mw_drawable_content_lookup(&t, 0, 0), 0u);
    for (uint32_t s = 1; s <= 8; ++s)
        mw_drawable_content_record(&t, s, 7, 100 + s);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 3, 7), 103u);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 3, 8), 0u); // another generation
    // This lookup also counts as a use. Surface 1 was recorded first and would be the oldest
    // otherwise; after it, surface 2 is the one that has gone unused longest.
    EXPECT_EQ(mw_drawable_content_lookup(&t, 1, 7), 101u);
    // A ninth surface takes the least recently used entry: surface 2.
    mw_drawable_content_record(&t, 9, 7, 109);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 2, 7), 0u);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 9, 7), 109u);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 4, 7), 104u);
    // A surface keeps one entry; identity 0 empties it, and the empty entry is taken first.
    mw_drawable_content_record(&t, 4, 7, 204);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 4, 7), 204u);
    mw_drawable_content_record(&t, 4, 7, 0);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 4, 7), 0u);
    mw_drawable_content_record(&t, 10, 7, 110);
    for (uint32_t s : {1u, 3u, 5u, 6u, 7u, 8u, 9u, 10u})
        EXPECT_NE(mw_drawable_content_lookup(&t, s, 7), 0u) << s;
    mw_drawable_content_reset(&t);
    EXPECT_EQ(mw_drawable_content_lookup(&t, 10, 7), 0u);
}

// Partial presents on real drawables of an offscreen panel.
struct PartialPresents : OutputPass {
    void SetUp() override {
        OutputPass::SetUp();
        ASSERT_EQ(mw_dirty_bands_init(&bands, 8, 4, 1), 0);
        mw_output_pass_config c;
        c.device = device;
        c.log = log.file;
        c.colour = true;
        c.bands_lock = &bands_lock;
        c.bands = &bands;
        c.band_generation = &generation;
        pass = mw_output_pass_create(c);
        display = mw_display_create_offscreen(nullptr);
        layer = mw_display_layer_create(display, device);
        mw_display_layer_set_drawable_size(layer, 8, 4);
        // Allows partial outputs: a drawable known to hold an earlier frame then gets just the
        // changed rectangles. Tests of whole-frame copies switch it back on.
        sw.full_copies = false;
        for (uint32_t i = 0; i < 32; ++i)
            picture[i] = 0xff000000u | i;
        frame = texture(MW_GPU_BGRA8_UNORM, 8, 4, picture);
        commit_frame(1, true);
    }
    // The frame, the layer and the display go first, while the device still exists. The base then
    // drops the pass, and with it the pointers into this fixture, before the members are
    // destroyed.
    void TearDown() override {
        mw_gpu_texture_release(frame);
        mw_display_layer_destroy(layer);
        mw_display_destroy(display);
        OutputPass::TearDown();
    }
    // The frame's next identity, with row `row` changed (or all).
    void commit_frame(uint64_t identity, bool all, uint32_t row = 0) {
        // The pass was given this same mutex to guard the band history, so the history is changed
        // under it.
        std::lock_guard<std::mutex> lock(bands_lock);
        if (all) {
            mw_dirty_bands_add_all(&bands);
        } else {
            for (uint32_t x = 0; x < 8; ++x)
                picture[row * 8 + x] += 0x100;
            mw_gpu_texture_write(frame, 0, 0, 8, 4, picture.data(), 32);
            // The whole texture is uploaded again, but just this row is declared as changed. The
            // pass goes by the history, not by comparing pixels. The commit below then ties the
            // rectangles collected so far to the new identity.
            mw_dirty_bands_add_rect(&bands, 0, row, 8, 1);
        }
        mw_dirty_bands_commit(&bands, identity);
    }
    mw_output_result present(mw_drawable *d, uint64_t identity, const OutputColour *c = nullptr) {
        return output(frame, mw_drawable_texture(d), c, sw, d, identity);
    }
    // Changes a drawable's pixel without telling the pass. A marker that survives an output proves
    // that its row was not written, and one that disappears proves that it was.
    void mark(mw_drawable *d, uint32_t x, uint32_t y, uint32_t value) {
        mw_gpu_texture_write(mw_drawable_texture(d), x, y, 1, 1, &value, 4);
    }

    std::mutex bands_lock;
    mw_dirty_bands bands{};
    uint64_t generation = 1;
    mw_display *display = nullptr;
    mw_display_layer *layer = nullptr;
    mw_output_switches sw;
    std::vector<uint32_t> picture = std::vector<uint32_t>(32);
    mw_gpu_texture *frame = nullptr;
};

TEST_F(PartialPresents, ADrawableThatHoldsTheFrameGetsNothingAndAChangeOnlyItsRows) {
    mw_drawable *d = mw_display_next_drawable(layer);
    ASSERT_NE(d, nullptr);
    mw_output_result r = present(d, 1);
    EXPECT_EQ(r.rects, -1); // the drawable's content is unknown
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);

    mark(d, 5, 3, 0xdeadbeefu); // would be overwritten by any copy
    r = present(d, 1);
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_BLIT);
    // The first present recorded that this surface holds frame 1, so there is nothing left to
    // copy. The output still reports the blit route, with no rectangles and no pixels.
    EXPECT_EQ(r.rects, 0);
    EXPECT_EQ(r.pixels, 0u);
    EXPECT_EQ(read(mw_drawable_texture(d))[3 * 8 + 5], 0xdeadbeefu);

    commit_frame(2, false, 1);
    r = present(d, 2);
    EXPECT_EQ(r.rects, 1);
    EXPECT_EQ(r.pixels, 8u);
    std::vector<uint32_t> want = picture;
    // The marker in row 3 has to survive, because frame 2 changed row 1 alone. This tells a
    // partial copy from a whole one, which the pixel count by itself would not prove.
    want[3 * 8 + 5] = 0xdeadbeefu;
    EXPECT_EQ(read(mw_drawable_texture(d)), want);

    const mw_output_stats st = mw_output_pass_stats(pass.get());
    EXPECT_EQ(st.partial_outputs, 2u);
    EXPECT_EQ(st.whole_outputs, 1u);
    // 32 pixels for the first whole output, none for the second and 8 for the changed row. An
    // output that copied nothing still counts as a partial one.
    EXPECT_EQ(st.output_pixels, 40u);

    // A new band-history generation makes what the table knows useless.
    generation = 2;
    // Neither the frame nor its identity has changed since the last present; the generation alone
    // makes the recorded content invalid and forces a whole output.
    EXPECT_EQ(present(d, 2).rects, -1);
    mw_drawable_release(d);
}

TEST_F(PartialPresents, PurgedSurfaceFailedBufferAndColourTakeTheWholeFrame) {
    mw_drawable *d = mw_display_next_drawable(layer);
    ASSERT_NE(d, nullptr);
    present(d, 1);
    mw_drawable_set_purgeable(d, MW_PURGEABLE_EMPTY);
    mark(d, 0, 0, 1);
    // The table still names frame 1 for this surface, but a purged surface may have lost its
    // pixels, so its state overrides the record. The marker must be gone afterwards.
    EXPECT_EQ(present(d, 1).rects, -1);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    mw_drawable_set_purgeable(d, MW_PURGEABLE_NON_VOLATILE);
    // The whole copy above was recorded like any other, so once the surface is non-volatile again
    // the drawable is known to hold frame 1.
    EXPECT_EQ(present(d, 1).rects, 0);

    // A command buffer that failed leaves the drawable's content unknown.
    mw_gpu_queue_fail_next(queue, "lost");
    present(d, 1);
    EXPECT_EQ(present(d, 1).rects, -1);
    EXPECT_EQ(present(d, 1).rects, 0);

    // A frame with a colour always renders, and the drawable then holds no plain frame.
    mw_gpu_texture *gain = white_gain();
    const mw_output_colour_ref colour = mw_output_colour_new(gain, nullptr, 255.0f);
    const mw_output_result r = present(d, 1, colour.get());
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_RENDER);
    EXPECT_EQ(r.rects, -1);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    // White gain without warmth left the very codes of the picture in the drawable, yet the output
    // is whole. What counts is that the last output was a coloured one, not what its pixels happen
    // to be.
    EXPECT_EQ(present(d, 1).rects, -1);
    // Identity 0 (the pacer's frames) turns partial presents off.
    EXPECT_EQ(present(d, 0).rects, -1);
    // The output with identity 0 left no usable record either, so the first present with a real
    // identity after it has to be whole again.
    EXPECT_EQ(present(d, 1).rects, -1);
    mw_gpu_texture_release(gain);
    mw_drawable_release(d);
}

// Whole-frame copies: the drawable receives the whole frame and each output counts as whole,
// but rows it provably holds already are not written again; whatever the table cannot vouch
// for (an unknown surface, a purged one, a new band history) is written whole. With copy
// verification on, every row is written.
TEST_F(PartialPresents, WholeFrameCopiesWriteOnlyTheRowsTheDrawableLacks) {
    sw.full_copies = true;
    mw_drawable *d = mw_display_next_drawable(layer);
    ASSERT_NE(d, nullptr);
    mw_output_result r = present(d, 1);
    EXPECT_EQ(r.rects, -1);
    EXPECT_EQ(r.pixels, 32u);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);

    commit_frame(2, false, 2);
    r = present(d, 2);
    EXPECT_EQ(r.route, MW_OUTPUT_ROUTE_BLIT);
    // Reported as a whole output although 8 pixels were written: in this mode rects stays -1, and
    // pixels is what shows the rows that were skipped.
    EXPECT_EQ(r.rects, -1);
    EXPECT_EQ(r.pixels, 8u);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    EXPECT_EQ(present(d, 2).pixels, 0u);

    const mw_output_stats st = mw_output_pass_stats(pass.get());
    EXPECT_EQ(st.partial_outputs, 0u);
    EXPECT_EQ(st.whole_outputs, 3u);
    // 32 + 8 + 0 pixels over three outputs, all counted as whole, including the last one that
    // wrote nothing.
    EXPECT_EQ(st.output_pixels, 40u);

    mw_drawable_set_purgeable(d, MW_PURGEABLE_EMPTY);
    mark(d, 0, 0, 1);
    EXPECT_EQ(present(d, 2).pixels, 32u);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    mw_drawable_set_purgeable(d, MW_PURGEABLE_NON_VOLATILE);
    // Row 0 has not changed since frame 1, so the marker below can vanish just by a full write.
    // The same check is made for the purged surface before and for copy verification after.
    generation = 2;
    mark(d, 0, 0, 1);
    EXPECT_EQ(present(d, 2).pixels, 32u);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    // The generation is settled again by the previous output, so without this switch the next
    // present would write no pixels and leave the marker in place.
    sw.copy_verify = true;
    mark(d, 0, 0, 1);
    EXPECT_EQ(present(d, 2).pixels, 32u);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    mw_drawable_release(d);
}

// A coloured output under whole-frame copies leaves the drawable holding no plain frame: the
// next plain output writes it whole, and the window is told the drawable shows no frame until
// then. A plain one names its frame, and the history what changed between two frames.
TEST_F(PartialPresents, AColouredOutputLeavesTheDrawableHoldingNoFrame) {
    sw.full_copies = true;
    mw_drawable *d = mw_display_next_drawable(layer);
    ASSERT_NE(d, nullptr);
    present(d, 1);
    uint64_t g = 0;
    // Returns the identity of the plain frame the drawable holds, and through the last argument
    // the generation it belongs to. Both are needed to ask for the changes since that frame.
    EXPECT_EQ(mw_output_pass_drawable_frame(pass.get(), d, &g), 1u);
    EXPECT_EQ(g, generation);
    mw_gpu_texture *gain = white_gain();
    // The picture has zero red and green and blue codes from 0 to 31, so it is the blue factor 0.3
    // that makes the coloured output differ from the picture.
    const float warmth[3] = {1.0f, 0.6f, 0.3f};
    const mw_output_colour_ref colour = mw_output_colour_new(gain, warmth, 255.0f);
    EXPECT_EQ(present(d, 1, colour.get()).route, MW_OUTPUT_ROUTE_RENDER);
    EXPECT_NE(read(mw_drawable_texture(d)), picture);
    EXPECT_EQ(mw_output_pass_drawable_frame(pass.get(), d, &g), 0u);
    EXPECT_EQ(present(d, 1).pixels, 32u);
    EXPECT_EQ(read(mw_drawable_texture(d)), picture);
    EXPECT_EQ(mw_output_pass_drawable_frame(pass.get(), d, &g), 1u);

    commit_frame(2, false, 3);
    mw_dirty_rect rects[4];
    // Asks the history what changed from frame 1 to frame 2, though frame 2 was not presented. The
    // result is the number of rectangles written to the array, or -1 when the generation is not
    // the current one.
    ASSERT_EQ(mw_output_pass_changed_rects(pass.get(), g, 1, 2, rects, 4), 1);
    EXPECT_EQ(rects[0].y, 3u);
    EXPECT_EQ(rects[0].h, 1u);
    EXPECT_EQ(mw_output_pass_changed_rects(pass.get(), g + 1, 1, 2, rects, 4), -1);
    mw_gpu_texture_release(gain);
    mw_drawable_release(d);
}

TEST_F(PartialPresents, PoolMotionAlwaysOutputsTheWholeFrameAndSaysSoOnce) {
    mw_drawable *d = mw_display_next_drawable(layer);
    sw.pool_motion = true;
    present(d, 1);
    // Without pool motion this second present of the same frame would report 0 rectangles, as the
    // drawable already holds it.
    EXPECT_EQ(present(d, 1).rects, -1);
    const std::string text = log.text();
    const std::string line = "[tile] pool-motion output epoch=1: ahead/pdirty use full safe "
                             "output; pverify uses corrected codes\n";
    EXPECT_NE(text.find(line), std::string::npos);
    // The first and the last occurrence are at the same place, so two outputs have logged the line
    // once.
    EXPECT_EQ(text.find(line), text.rfind(line));
    mw_drawable_release(d);
}

// ---- verify passes ---------------------------------------------------------------------------

struct Verify : OutputPass {
    // One verify on prepared textures, in its own command buffer.
    void verify(mw_gpu_texture *frame, mw_gpu_texture *target, const OutputColour *colour,
                uint64_t identity) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        ASSERT_EQ(mw_tile_encode_output_verify(pass.get(), cb, frame, target,
                                               mw_gpu_texture_width(frame),
                                               mw_gpu_texture_height(frame), identity, colour),
                  0);
        finish(cb);
    }
};

TEST_F(Verify, OutputVerifyAllowsOneCodeAndNotTwoNorAlphaBelowOne) {
    const mw_gpu_format f = MW_GPU_BGR10A2_UNORM;
    const std::vector<uint32_t> codes = {pack(f, {100, 200, 300, 3}), pack(f, {1023, 0, 512, 3})};
    mw_gpu_texture *frame = texture(f, 2, 1, codes);
    // The failures are a running total over the cases, since all of them use one pass: 0, 0, 1 and
    // then 2. The number after output= is the identity given to that verify, so each case finds
    // its own line in the shared log.
    struct Case {
        const char *name;
        std::vector<uint32_t> drawable;
        const char *line;
        uint32_t failures;
    } cases[] = {
        {"exact", codes, "output=1 max_corrected_error=0 bad_pixels=0\n", 0},
        {"one code",
         {pack(f, {101, 200, 300, 3}), codes[1]},
         "output=2 max_corrected_error=1 bad_pixels=0\n",
         0},
        {"two codes",
         {codes[0], pack(f, {1023, 2, 512, 3})},
         "output=3 max_corrected_error=2 bad_pixels=1\n",
         1},
        {"alpha",
         {pack(f, {100, 200, 300, 2}), codes[1]},
         "output=4 max_corrected_error=0 bad_pixels=1\n",
         2},
    };
    uint64_t identity = 0;
    for (const Case &c : cases) {
        mw_gpu_texture *target = texture(f, 2, 1, c.drawable);
        // Incremented before the call, so the first case has identity 1. Identity 0 stands for no
        // frame elsewhere in the pass.
        verify(frame, target, nullptr, ++identity);
        EXPECT_NE(log.text().find(std::string("[tile] pool-motion pverify ") + c.line),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(mw_output_pass_stats(pass.get()).verify_failures, c.failures) << c.name;
        mw_gpu_texture_release(target);
    }
    mw_gpu_texture_release(frame);
}

TEST_F(Verify, OutputVerifyChecksTheCorrectedCodesOfAColouredOutput) {
    mw_gpu_texture *gain = white_gain();
    const float warmth[3] = {1.0f, 0.9f, 0.75f};
    for (mw_gpu_format df : kFormats) {
        uint32_t w, h;
        const std::vector<uint32_t> words = every_code(MW_GPU_BGRA8_UNORM, &w, &h);
        std::vector<uint32_t> opaque = words;
        // The verify counts an alpha below one as a bad pixel, and every_code produces all alphas.
        // Making the frame opaque leaves the colour codes as the one thing under test.
        for (uint32_t &word : opaque)
            word |= 0xff000000u;
        mw_gpu_texture *frame = texture(MW_GPU_BGRA8_UNORM, w, h, opaque);
        mw_gpu_texture *target = texture(df, w, h, {});
        const mw_output_colour_ref colour = mw_output_colour_new(gain, warmth, 255.0f);
        mw_output_switches sw;
        sw.pool_motion = true;
        sw.copy_verify = true;
        // With these two switches the output encodes its own verify into the same command buffer,
        // so no separate call is needed. The target holds warmed codes, and an error of 0 shows
        // that the verify applies the same correction before it compares.
        output(frame, target, colour.get(), sw, nullptr, 77);
        EXPECT_NE(log.text().find("[tile] pool-motion pverify output=77 max_corrected_error=0 "
                                  "bad_pixels=0\n"),
                  std::string::npos);
        mw_gpu_texture_release(frame);
        mw_gpu_texture_release(target);
    }
    EXPECT_EQ(mw_output_pass_stats(pass.get()).verify_failures, 0u);
    mw_gpu_texture_release(gain);
}

TEST_F(Verify, AFailedBufferGivesNoReportAndTheGroupIsLeft) {
    mw_group *group = mw_group_create();
    // The verify enters this group while its buffer is in flight and has to leave it on
    // completion, also when the buffer failed. Otherwise whoever waits on the group would hang.
    pass->pool_group = group;
    mw_gpu_texture *frame = texture(MW_GPU_BGRA8_UNORM, 2, 1, {1, 2});
    // The codes differ by more than one, so a report would have counted bad pixels. The absence of
    // both the line and a failure shows that results of a failed buffer are not read.
    mw_gpu_texture *target = texture(MW_GPU_BGRA8_UNORM, 2, 1, {7, 7});
    mw_gpu_queue_fail_next(queue, "lost");
    verify(frame, target, nullptr, 5);
    EXPECT_EQ(log.text().find("pverify output=5"), std::string::npos);
    EXPECT_EQ(mw_group_wait(group, 2 * MW_NS_PER_SEC), 0);
    EXPECT_EQ(mw_output_pass_stats(pass.get()).verify_failures, 0u);
    mw_gpu_texture_release(frame);
    mw_gpu_texture_release(target);
    // The pass lives until TearDown, so it must let go of the group before the group is destroyed.
    pass->pool_group = nullptr;
    mw_group_destroy(group);
}

TEST_F(Verify, AnUnbuildableOutputVerifyIsLoggedOnceAndRetriedAfterTenSeconds) {
    // A virtual clock makes the ten seconds pass without waiting. It belongs to the device, so
    // this test needs a device, queue and pass of its own.
    mw_vclock *vc = mw_vclock_create(MW_NS_PER_SEC);
    mw_clock clock = mw_vclock_source(vc);
    mw_gpu_device_options o;
    o.threads = 1;
    o.clock = &clock;
    mw_gpu_device *dev = mw_gpu_device_create(&o);
    mw_gpu_queue *q = mw_gpu_queue_new(dev, "verify");
    mw_output_pass_config c;
    c.device = dev;
    c.log = log.file;
    std::unique_ptr<mw_output_pass> p = mw_output_pass_create(c);
    // Set after the pass was created and still effective, because the verify pipeline is built
    // when it is first asked for.
    mw_gpu_fail_source(dev, MW_SRC_OUTPUT_VERIFY, "no compiler");
    mw_gpu_texture *frame =
        mw_gpu_texture_new(dev, MW_GPU_BGRA8_UNORM, 1, 1, MW_GPU_STORAGE_SHARED);
    auto attempt = [&] {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(q);
        const int r = mw_tile_encode_output_verify(p.get(), cb, frame, frame, 1, 1, 1, nullptr);
        // Released without a commit: the test needs just the return value of the encode, so using
        // one texture as both frame and target does no harm.
        mw_gpu_command_buffer_release(cb);
        return r;
    };
    EXPECT_EQ(attempt(), -1);
    EXPECT_EQ(attempt(), -1);
    const std::string line = "[tile] pool-motion pverify unavailable: no compiler\n";
    std::string text = log.text();
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));
    // Mended, but not tried again before ten seconds have passed.
    mw_gpu_fail_source(dev, MW_SRC_OUTPUT_VERIFY, nullptr);
    mw_vclock_advance(vc, 9 * MW_NS_PER_SEC);
    // This refused request does not restart the wait. The failed build was at 1 s on the virtual
    // clock, it is now 10 s, and one more second is enough for the next attempt to build.
    EXPECT_EQ(attempt(), -1);
    mw_vclock_advance(vc, MW_NS_PER_SEC);
    EXPECT_EQ(attempt(), 0);
    mw_gpu_texture_release(frame);
    p.reset();
    mw_gpu_queue_release(q);
    // The device reads the virtual clock through its options, so the clock is destroyed last.
    mw_gpu_device_destroy(dev);
    mw_vclock_destroy(vc);
}

TEST_F(Verify, SnapDiffCountsDifferingPixelsAfterAPartialCopy) {
    mw_gpu_texture *frame = texture(MW_GPU_BGRA8_UNORM, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    mw_gpu_texture *same = texture(MW_GPU_BGRA8_UNORM, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    // Two pixels differ from the frame: the third in blue, and the last in alpha alone, 0x01000008
    // against 8. Any differing bit counts here, unlike the output verify with its tolerance of one
    // code.
    mw_gpu_texture *other = texture(MW_GPU_BGRA8_UNORM, 4, 2, {1, 2, 0, 4, 5, 6, 7, 0x01000008});
    for (mw_gpu_texture *t : {same, other}) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        // No drawable is passed, so the line names surface 0. The last three arguments are the
        // rectangle count, the earlier frame and the current one, as the expected text below
        // shows.
        mw_tile_verify_drawable(pass.get(), cb, frame, t, nullptr, 4, 2, 0, 9, 10);
        finish(cb);
    }
    const std::string text = log.text();
    EXPECT_EQ(text.find("drawable verify"), text.rfind("drawable verify"));
    EXPECT_NE(
        text.find("[tile] drawable verify: 2 px differ (surface 0, frame 10 from 9, 0 rects)\n"),
        std::string::npos);
    // Counted per verify, not per pixel: two differing pixels in one drawable add one failure.
    EXPECT_EQ(mw_output_pass_stats(pass.get()).verify_failures, 1u);

    // With pverify on, an output that copied nothing checks the drawable it trusted.
    mw_output_switches sw;
    sw.copy_verify = true;
    sw.copy_render = true;
    // The render first overwrites the two differing pixels, so the check that follows it in the
    // same buffer finds nothing and the count stays at 1.
    output(frame, other, nullptr, sw, nullptr, 11); // a same-format render: checked, equal
    EXPECT_EQ(mw_output_pass_stats(pass.get()).verify_failures, 1u);
    for (mw_gpu_texture *t : {frame, same, other})
        mw_gpu_texture_release(t);
}

TEST_F(Verify, AFailedSnapDiffBuildIsGivenUpForTheProcess) {
    mw_gpu_fail_source(device, MW_SRC_SNAP_DIFF, "broken");
    EXPECT_EQ(mw_tile_snap_diff_pipeline(pass.get()), nullptr);
    mw_gpu_fail_source(device, MW_SRC_SNAP_DIFF, nullptr);
    // Restoring the source does not help: the failure is remembered, and unlike the output verify
    // no time limit lifts it.
    EXPECT_EQ(mw_tile_snap_diff_pipeline(pass.get()), nullptr);
    EXPECT_NE(log.text().find("[tile] verify unavailable: broken\n"), std::string::npos);
    // The failure is kept outside the pass, so it would also reach later tests in this process.
    // Forgetting it here lets the next request build the pipeline.
    mw_tile_verify_forget_failure();
    EXPECT_NE(mw_tile_snap_diff_pipeline(pass.get()), nullptr);
}

} // namespace
