// The capture multiply renderer on the processor's GPU: a captured frame times the screen-wide
// gain at each pixel's centre, against gains worked out by hand.
#include "main/correction/capture_multiply_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using corvex::CaptureMultiplyRenderer;

// The device outlives the test body, where the renderers, textures and command buffers made from
// it are used and released.
struct CaptureMultiplyRendererGpu : ::testing::Test {
    void SetUp() override {
        mw_gpu_device_options o;
        o.threads = 2;
        device = mw_gpu_device_create(&o);
    }
    void TearDown() override { mw_gpu_device_destroy(device); }
    mw_gpu_device *device = nullptr;
};

// Describes how one pixel is packed into 32 bits: max is the largest value of a colour channel and
// shift gives its lowest bit. Alpha takes the bits above red.
struct Format {
    const char *name;
    bool deep;
    mw_gpu_format format;
    int max;
    int shift[3]; // red, green, blue
};
const Format kFormats[] = {{"BGRA8", false, MW_GPU_BGRA8_UNORM, 255, {16, 8, 0}},
                           {"10-bit", true, MW_GPU_BGR10A2_UNORM, 1023, {20, 10, 0}}};

// Packs an opaque pixel. Values must lie within 0 and max, or they would spill into the next
// channel. In BGRA8, red 255, green 127 and blue 204 give 0xffff7fcc.
uint32_t word(const Format &f, int r, int g, int b) {
    const uint32_t alpha = f.deep ? 3u << 30 : 0xffu << 24;
    return alpha | uint32_t(r) << f.shift[0] | uint32_t(g) << f.shift[1] |
           uint32_t(b) << f.shift[2];
}
// The reverse of word for one channel, with c as 0 for red, 1 for green and 2 for blue.
int channel(const Format &f, uint32_t w, int c) {
    return int((w >> f.shift[c]) & uint32_t(f.max));
}

// A 4 × 3 band at (2, 1) of an 8 × 4-pixel screen under a 2 × 2 field: red reduced by half in
// the left column, blue fully in the top row and by half at the bottom left. Green is never
// reduced.
TEST_F(CaptureMultiplyRendererGpu, AFrameIsMultipliedByTheBilinearGainAtEachPixelCentre) {
    // These are reductions in row order, and the gain is one minus each. Red gains are 0.5 and 1
    // in both rows; blue gains are 0 and 0 on top, 0.5 and 1 below.
    const std::vector<double> red{0.5, 0, 0.5, 0}, blue{1, 1, 0.5, 0};
    // Pixel centres 2.5…5.5 of 8 sit at texel u = x / 4 − 0.5: 0.125, 0.375, 0.625, 0.875 of the
    // way from the left column to the right; rows 1.5…3.5 of 4 at v = 0.25, 0.75, 1 (held).
    const double w[4] = {0.125, 0.375, 0.625, 0.875};
    // The last row would fall at 3.5 / 2 − 0.5 = 1.25, past the centre of the bottom texel, and is
    // held at 1.
    const double v[3] = {0.25, 0.75, 1};
    for (const Format &f : kFormats) {
        auto r = CaptureMultiplyRenderer::create(device, f.deep);
        ASSERT_NE(r, nullptr) << f.name;
        EXPECT_EQ(r->outputFormat(), f.format);
        ASSERT_TRUE(r->uploadGain(red, blue, 2, 2));
        // A different level for each channel, so swapped channels show. Integer division gives
        // 255, 127 and 204 in 8 bits, and 1023, 511 and 818 in 10.
        const int cr = f.max, cg = f.max / 2, cbl = f.max * 4 / 5;
        auto frame = std::make_shared<std::vector<uint32_t>>(12, word(f, cr, cg, cbl));
        // A row is 4 pixels of 4 bytes, hence 16. The shared pointer goes along as the owner of
        // the pixels, which must stay alive while the texture refers to them.
        mw_gpu_texture *src = r->sourceTexture(frame->data(), 16, 4, 3, f.format, frame);
        ASSERT_NE(src, nullptr);
        mw_gpu_texture *dst = mw_gpu_texture_new(device, f.format, 4, 3, MW_GPU_STORAGE_SHARED);
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(r->queue());
        ASSERT_TRUE(r->encode(src, dst, cb, 2, 1, 8, 4));
        mw_gpu_commit(cb);
        ASSERT_EQ(mw_gpu_wait_until_completed(cb, 5 * MW_NS_PER_SEC), 0);
        std::vector<uint32_t> out(12);
        ASSERT_EQ(mw_gpu_texture_read(dst, 0, 0, 4, 3, out.data(), 16), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // The first pixel has a red gain of 0.5 + 0.5 × 0.125 = 0.5625, so 255 becomes
                // about 143.4. The tolerance of one step allows for rounding.
                const double gRed = 0.5 + 0.5 * w[x];
                const double gBlue = (0.5 + 0.5 * w[x]) * v[y]; // the top row's blue is 0
                const uint32_t px = out[size_t(y) * 4 + size_t(x)];
                EXPECT_NEAR(channel(f, px, 0), cr * gRed, 1) << f.name << " " << x << "," << y;
                EXPECT_NEAR(channel(f, px, 1), cg, 1) << f.name << " " << x << "," << y;
                EXPECT_NEAR(channel(f, px, 2), cbl * gBlue, 1) << f.name << " " << x << "," << y;
                // The top two bits are the whole alpha of the 10-bit format and the upper part of
                // the 8-bit one, so one check fits both.
                EXPECT_EQ(px >> 30, 3u) << "opaque";
            }
        mw_gpu_command_buffer_release(cb);
        mw_gpu_texture_release(dst);
        // The command buffer and the source texture must both be gone before the count of owners
        // is checked below.
        mw_gpu_texture_release(src);
        // The frame is lent, not copied, and given back once nothing draws from it.
        EXPECT_EQ(frame.use_count(), 1);
    }
}

// A frame smaller than the band: the last column and row hold.
TEST_F(CaptureMultiplyRendererGpu, ASmallerFrameHoldsItsLastRowAndColumn) {
    auto r = CaptureMultiplyRenderer::create(device, false);
    ASSERT_NE(r, nullptr);
    // A single cell without reduction gives a gain of 1 everywhere, so the output shows which
    // source pixel was read and nothing else.
    ASSERT_TRUE(r->uploadGain(std::vector<double>{0}, std::vector<double>{0}, 1, 1));
    auto frame = std::make_shared<std::vector<uint32_t>>(
        std::vector<uint32_t>{0xff000010, 0xff000020, 0xff000030, 0xff000040});
    mw_gpu_texture *src = r->sourceTexture(frame->data(), 8, 2, 2, MW_GPU_BGRA8_UNORM, frame);
    mw_gpu_texture *dst =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 3, 3, MW_GPU_STORAGE_SHARED);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(r->queue());
    ASSERT_TRUE(r->encode(src, dst, cb, 0, 0, 3, 3));
    mw_gpu_commit(cb);
    ASSERT_EQ(mw_gpu_wait_until_completed(cb, 5 * MW_NS_PER_SEC), 0);
    std::vector<uint32_t> out(9);
    mw_gpu_texture_read(dst, 0, 0, 3, 3, out.data(), 12);
    // Output pixel (x, y) reads frame pixel (min(x, 1), min(y, 1)), so the third column repeats
    // the second and the third row repeats the second.
    const std::vector<uint32_t> want{0xff000010, 0xff000020, 0xff000020, 0xff000030, 0xff000040,
                                     0xff000040, 0xff000030, 0xff000040, 0xff000040};
    EXPECT_EQ(out, want);
    mw_gpu_command_buffer_release(cb);
    mw_gpu_texture_release(dst);
    mw_gpu_texture_release(src);
}

TEST_F(CaptureMultiplyRendererGpu, TheGainTextureIsMadePerGridSizeAndKeptOnABadField) {
    auto r = CaptureMultiplyRenderer::create(device, false);
    ASSERT_NE(r, nullptr);
    mw_gpu_texture *tex =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 1, 1, MW_GPU_STORAGE_SHARED);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(r->queue());
    // With no gain uploaded, encode refuses, and the command buffer is released without being
    // committed.
    EXPECT_FALSE(r->encode(tex, tex, cb, 0, 0, 1, 1)) << "no gain yet";
    mw_gpu_command_buffer_release(cb);
    mw_gpu_texture_release(tex);

    ASSERT_TRUE(r->uploadGain(std::vector<double>(6, 0), std::vector<double>(6, 0), 3, 2));
    mw_gpu_texture *first = r->gain();
    // 3 × 2 texels of four 16-bit channels make 24 values. The 24 passed to the read is the row
    // length in bytes: 3 × 4 × 2.
    std::vector<uint16_t> texels(24);
    mw_gpu_texture_read(first, 0, 0, 3, 2, texels.data(), 24);
    EXPECT_EQ(texels, std::vector<uint16_t>(24, 65535)) << "no reduction, no change";

    ASSERT_TRUE(r->uploadGain(std::vector<double>(6, 0.1), std::vector<double>(6, 0), 3, 2));
    EXPECT_EQ(r->gain(), first) << "the same grid reuses its texture";
    mw_gpu_texture_read(first, 0, 0, 3, 2, texels.data(), 24);
    // A reduction of 0.1 leaves 0.9 × 65535 = 58981.5, stored as 58982.
    EXPECT_EQ(texels[0], 58982);

    // Five red values cannot fill six cells, so the upload is refused before anything is written.
    EXPECT_FALSE(r->uploadGain(std::vector<double>(5, 0.5), std::vector<double>(6, 0), 3, 2));
    mw_gpu_texture_read(first, 0, 0, 3, 2, texels.data(), 24);
    EXPECT_EQ(texels[0], 58982) << "a short field leaves the texture as it was";

    ASSERT_TRUE(r->uploadGain(std::vector<double>(4, 0), std::vector<double>(4, 0), 2, 2));
    EXPECT_EQ(r->gainSize(), std::make_pair(2, 2));

    // A pass encoded and not yet done keeps the gain it was encoded with.
    mw_gpu_texture *white =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 1, 1, MW_GPU_STORAGE_SHARED);
    const uint32_t whiteWord = 0xffffffff;
    mw_gpu_texture_write(white, 0, 0, 1, 1, &whiteWord, 4);
    mw_gpu_texture *out =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 1, 1, MW_GPU_STORAGE_SHARED);
    mw_gpu_texture *used = r->gain();
    cb = mw_gpu_command_buffer_new(r->queue());
    ASSERT_TRUE(r->encode(white, out, cb, 0, 0, 1, 1));
    // A full reduction on the same grid, uploaded between encode and commit. Writing it into the
    // texture the pass refers to would turn the white pixel black, so a new texture is needed even
    // though the size is unchanged.
    ASSERT_TRUE(r->uploadGain(std::vector<double>(4, 1), std::vector<double>(4, 1), 2, 2));
    EXPECT_NE(r->gain(), used);
    mw_gpu_commit(cb);
    ASSERT_EQ(mw_gpu_wait_until_completed(cb, 5 * MW_NS_PER_SEC), 0);
    uint32_t shown = 0;
    mw_gpu_texture_read(out, 0, 0, 1, 1, &shown, 4);
    EXPECT_EQ(shown, 0xffffffffu) << "drawn with the gain of its time";
    mw_gpu_command_buffer_release(cb);
    mw_gpu_texture_release(out);
    mw_gpu_texture_release(white);
}

} // namespace
