// The render encoder: one full-target triangle with a fragment function per pixel.
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_kernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Grey from float constant 0, alpha from the first constant byte.
mw_float4 grey(const mw_gpu_fragment_ctx &ctx, uint32_t, uint32_t) {
    // The viewport test sets constant 0 to 0.25, and that value becomes all three colour channels.
    const float v = ctx.float_constant(0, 0.5f);
    const uint8_t *a = ctx.data<uint8_t>();
    // Null constant data gives an opaque pixel, and a first byte of 255 comes out as 1.0 too.
    return {v, v, v, a ? a[0] / 255.0f : 1.0f};
}

// Bilinear sample of texture 0 stretched over the target.
mw_float4 stretch(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y) {
    // The added half lands on pixel centres: on a target 4 wide, x = 1 gives 1.5 / 4 = 0.375.
    return mw_tex_sample(ctx.textures[0], (x + 0.5f) / float(ctx.target->width),
                         (y + 0.5f) / float(ctx.target->height));
}

// Reads its alpha from the last of 4 KiB of constant bytes.
mw_float4 last_byte(const mw_gpu_fragment_ctx &ctx, uint32_t, uint32_t) {
    // The length has to match exactly; a shorter one gives alpha 0, which the 4 KiB test would see
    // in place of its 0x80.
    const float a = ctx.bytes_length == MW_GPU_MAX_RENDER_BYTES
                        ? ctx.bytes[MW_GPU_MAX_RENDER_BYTES - 1] / 255.0f
                        : 0.0f;
    return {0, 0, 0, a};
}

// An empty compute function, so that the library also holds something the render encoder has to
// refuse.
void plain(const mw_gpu_kernel_ctx &, uint32_t, uint32_t, uint32_t) {}

// The second member is a compute function and the fourth a fragment function; each row sets one
// and leaves the other null. The row count is passed to mw_gpu_register_source as a literal 4, so
// a new row means changing both calls.
const mw_gpu_function kFunctions[] = {{"grey", nullptr, 0, grey},
                                      {"stretch", nullptr, 0, stretch},
                                      {"plain", plain, 0},
                                      {"last_byte", nullptr, 0, last_byte}};

struct Render : ::testing::Test {
    void SetUp() override {
        mw_gpu_device_options o;
        o.threads = 2;
        device = mw_gpu_device_create(&o);
        ASSERT_EQ(mw_gpu_register_source(device, "render", kFunctions, 4), 0);
        lib = mw_gpu_library_new(device, "render", nullptr);
        queue = mw_gpu_queue_new(device, "render");
    }
    // The queue and the library are released before the device they were made from.
    void TearDown() override {
        mw_gpu_queue_release(queue);
        mw_gpu_library_release(lib);
        mw_gpu_device_destroy(device);
    }
    // Takes one render from encoding to completion, so the target can be read once this returns. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void run(const mw_gpu_render &r) {
        mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
        ASSERT_EQ(mw_gpu_encode_render(cb, &r), 0);
        mw_gpu_commit(cb);
        ASSERT_EQ(mw_gpu_wait_until_completed(cb, 5 * MW_NS_PER_SEC), 0);
        EXPECT_EQ(mw_gpu_command_buffer_status(cb), MW_GPU_STATUS_COMPLETED);
        mw_gpu_command_buffer_release(cb);
    }
    mw_gpu_device *device = nullptr;
    mw_gpu_library *lib = nullptr;
    mw_gpu_queue *queue = nullptr;
};

TEST_F(Render, EveryPixelOfTheViewportTakesTheFragmentWithTheUnormRule) {
    mw_gpu_constants k;
    k.float_count = 1;
    k.float_index[0] = 0;
    k.float_value[0] = 0.25f;
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(lib, "grey", &k);
    ASSERT_NE(p, nullptr);
    // Both formats take 4 bytes a pixel, so one uint32_t buffer and one stride of 6 * 4 = 24 bytes
    // serve them both.
    for (mw_gpu_format f : {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM}) {
        mw_gpu_texture *t = mw_gpu_texture_new(device, f, 6, 4, MW_GPU_STORAGE_PRIVATE);
        // A known pattern in all 24 pixels makes any write outside the viewport visible.
        std::vector<uint32_t> before(24, 0x12345678u);
        mw_gpu_texture_write(t, 0, 0, 6, 4, before.data(), 24);
        mw_gpu_render r;
        r.pipeline = p;
        r.target = t;
        // The viewport is x, y, width, height: 1, 1, 4, 2 covers columns 1 to 4 and rows 1 to 2
        // and leaves a one-pixel border.
        r.viewport[0] = 1;
        r.viewport[1] = 1;
        r.viewport[2] = 4;
        r.viewport[3] = 2;
        r.bytes[0] = 255;
        r.bytes_length = 1;
        run(r);
        std::vector<uint32_t> px(24);
        mw_gpu_texture_read(t, 0, 0, 6, 4, px.data(), 24);
        // With ten bits a channel 0.25 * 1023 = 255.75 rounds to 256, and alpha 1.0 fills its two
        // bits as 3.
        const uint32_t want = f == MW_GPU_BGRA8_UNORM
                                  ? 0xff404040u // 0.25 * 255 = 63.75 -> 64
                                  : (3u << 30) | (256u << 20) | (256u << 10) | 256u;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 6; ++x) {
                const bool in = x >= 1 && x < 5 && y >= 1 && y < 3;
                EXPECT_EQ(px[y * 6 + x], in ? want : 0x12345678u) << f << " " << x << "," << y;
            }
        mw_gpu_texture_release(t);
    }
    mw_gpu_pipeline_release(p);
}

TEST_F(Render, SamplesBilinearWithClampToEdge) {
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(lib, "stretch", nullptr);
    mw_gpu_texture *src =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 2, 1, MW_GPU_STORAGE_PRIVATE);
    // Opaque black beside opaque white: the colour channels are equal, so checking the low byte of
    // each result is enough.
    const uint32_t two[2] = {0xff000000u, 0xffffffffu};
    mw_gpu_texture_write(src, 0, 0, 2, 1, two, 8);
    mw_gpu_texture *dst =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 4, 1, MW_GPU_STORAGE_PRIVATE);
    // No viewport is set, yet the checks below expect all four target pixels to be drawn.
    mw_gpu_render r;
    r.pipeline = p;
    r.target = dst;
    r.textures[0] = src;
    run(r);
    uint32_t px[4];
    mw_gpu_texture_read(dst, 0, 0, 4, 1, px, 16);
    // Centres at 0.125, 0.375, 0.625, 0.875 of the source: clamped, 1/4, 3/4, clamped.
    EXPECT_EQ(px[0] & 0xff, 0u);
    // 0.375 of two texels is 0.75, which lies 0.25 past the first texel's centre at 0.5; 0.25 *
    // 255 = 63.75 rounds to 64.
    EXPECT_EQ(px[1] & 0xff, 64u);
    // 0.75 * 255 = 191.25 rounds down to 191.
    EXPECT_EQ(px[2] & 0xff, 191u);
    EXPECT_EQ(px[3] & 0xff, 255u);
    mw_gpu_texture_release(src);
    mw_gpu_texture_release(dst);
    mw_gpu_pipeline_release(p);
}

TEST_F(Render, PipelinesKeepTheirKindAndTheNextBufferCanBeRefused) {
    mw_gpu_pipeline *frag = mw_gpu_pipeline_new(lib, "grey", nullptr);
    mw_gpu_pipeline *comp = mw_gpu_pipeline_new(lib, "plain", nullptr);
    mw_gpu_texture *t =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 2, 2, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    mw_gpu_render r;
    r.pipeline = comp;
    r.target = t;
    // A compute pipeline is turned down when the render is encoded, before any commit.
    EXPECT_EQ(mw_gpu_encode_render(cb, &r), -1);
    r.pipeline = frag;
    // Starting at column 1 with width 2 ends at column 3, one past a target that is 2 wide.
    r.viewport[0] = 1;
    r.viewport[2] = 2;
    r.viewport[3] = 1;
    EXPECT_EQ(mw_gpu_encode_render(cb, &r), -1); // outside the target
    mw_gpu_dispatch d;
    d.pipeline = frag;
    // The same rule the other way round: a fragment pipeline cannot be dispatched as compute.
    EXPECT_EQ(mw_gpu_encode_compute(cb, &d), -1);
    mw_gpu_command_buffer_release(cb);
    // The refusal holds for one buffer: the next request returns null and the one after it
    // succeeds.
    mw_gpu_queue_fail_next_command_buffer(queue);
    EXPECT_EQ(mw_gpu_command_buffer_new(queue), nullptr);
    cb = mw_gpu_command_buffer_new(queue);
    EXPECT_NE(cb, nullptr);
    mw_gpu_command_buffer_release(cb);
    mw_gpu_texture_release(t);
    mw_gpu_pipeline_release(frag);
    mw_gpu_pipeline_release(comp);
}

TEST_F(Render, FragmentBytesPassInlineUpToFourKibibytes) {
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(lib, "last_byte", nullptr);
    mw_gpu_texture *t =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 2, 2, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_render r;
    r.pipeline = p;
    r.target = t;
    // Only the last byte is set, so alpha 0x80 in the target shows that the whole 4 KiB reached
    // the fragment function.
    r.bytes[MW_GPU_MAX_RENDER_BYTES - 1] = 0x80;
    r.bytes_length = MW_GPU_MAX_RENDER_BYTES;
    run(r);
    uint32_t px[4];
    mw_gpu_texture_read(t, 0, 0, 2, 2, px, 8);
    // 128 / 255 converts back to 128 in the top byte, over black.
    EXPECT_EQ(px[3], 0x80000000u);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(queue);
    // One byte over the limit is refused at encoding, so this second buffer is released without a
    // commit.
    r.bytes_length = MW_GPU_MAX_RENDER_BYTES + 1;
    EXPECT_EQ(mw_gpu_encode_render(cb, &r), -1);
    mw_gpu_command_buffer_release(cb);
    mw_gpu_texture_release(t);
    mw_gpu_pipeline_release(p);
}

TEST_F(Render, TheDeviceHasUnifiedMemoryUnlessATestSaysNoAndEachHasItsOwnSerial) {
    EXPECT_TRUE(mw_gpu_device_unified_memory(device));
    mw_gpu_set_device_unified_memory(device, false);
    EXPECT_FALSE(mw_gpu_device_unified_memory(device));
    // The second device is made while the first still exists, so the two serials are compared
    // between live devices.
    mw_gpu_device *other = mw_gpu_device_create(nullptr);
    EXPECT_NE(mw_gpu_device_serial(other), mw_gpu_device_serial(device));
    EXPECT_NE(mw_gpu_device_serial(device), 0u);
    mw_gpu_device_destroy(other);
}

TEST(RenderCost, RenderPixelsAreModelledOnTheDeviceClock) {
    // The virtual clock starts at one second, which is why the expected start time below is 1.0.
    mw_vclock *vc = mw_vclock_create(MW_NS_PER_SEC);
    mw_clock clock = mw_vclock_source(vc);
    mw_gpu_cost_model cost;
    cost.render_ns_per_pixel = 2.0;
    cost.per_command_buffer_ns = 1000;
    mw_gpu_device_options o;
    o.threads = 1;
    // The clock and the cost model are passed by pointer, and both locals outlive the device.
    o.clock = &clock;
    o.cost = &cost;
    mw_gpu_device *device = mw_gpu_device_create(&o);
    mw_gpu_register_source(device, "render", kFunctions, 4);
    mw_gpu_library *lib = mw_gpu_library_new(device, "render", nullptr);
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(lib, "grey", nullptr);
    mw_gpu_queue *q = mw_gpu_queue_new(device, "cost");
    mw_gpu_texture *t =
        mw_gpu_texture_new(device, MW_GPU_BGRA8_UNORM, 100, 50, MW_GPU_STORAGE_PRIVATE);
    mw_gpu_command_buffer *cb = mw_gpu_command_buffer_new(q);
    mw_gpu_render r;
    r.pipeline = p;
    r.target = t;
    // Without a viewport the whole target is charged: 100 * 50 = 5000 pixels.
    mw_gpu_encode_render(cb, &r);
    mw_gpu_commit(cb);
    // The handlers wait for the device clock to reach the modelled end.
    EXPECT_EQ(mw_gpu_wait_until_completed(cb, 50 * MW_NS_PER_MS), -1);
    // One second is far more than the modelled 11 microseconds, so a single step completes the
    // buffer.
    mw_vclock_advance(vc, MW_NS_PER_SEC);
    ASSERT_EQ(mw_gpu_wait_until_completed(cb, 5 * MW_NS_PER_SEC), 0);
    EXPECT_DOUBLE_EQ(mw_gpu_gpu_start_time(cb), 1.0);
    // 2 ns * 5000 pixels + 1000 ns for the buffer = 11000 ns after the start.
    EXPECT_DOUBLE_EQ(mw_gpu_gpu_end_time(cb), 1.0 + (2.0 * 5000 + 1000) / 1e9);
    mw_gpu_command_buffer_release(cb);
    mw_gpu_texture_release(t);
    mw_gpu_queue_release(q);
    mw_gpu_pipeline_release(p);
    mw_gpu_library_release(lib);
    // The device goes before the virtual clock it was given.
    mw_gpu_device_destroy(device);
    mw_vclock_destroy(vc);
}

} // namespace
