/*
 * Exercises a compute device whose kernels are plain C++ functions: texel and rounding helpers are
 * called directly, while dispatches, copies, events and failures go through command buffers. The
 * fixture creates one device with four threads, registers two kernel sources and opens two queues.
 * A typical device test builds a pipeline or the textures and buffers it needs, encodes commands,
 * commits, waits for completion and only then reads the results. Objects sit in owning handles
 * that must be gone before the fixture's teardown, which expects the device's allocated byte count
 * to be back at zero.
 */
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_kernel.h"
#include "platform/memory/shared_block.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000000;

// A unique_ptr skips its deleter for a null pointer, so the result of a creation call that fails
// can be stored in these handles directly and compared with nullptr.
struct DeviceDeleter {
    void operator()(mw_gpu_device *d) const { mw_gpu_device_destroy(d); }
};
struct QueueDeleter {
    void operator()(mw_gpu_queue *q) const { mw_gpu_queue_release(q); }
};
struct CbDeleter {
    void operator()(mw_gpu_command_buffer *c) const { mw_gpu_command_buffer_release(c); }
};
struct TexDeleter {
    void operator()(mw_gpu_texture *t) const { mw_gpu_texture_release(t); }
};
struct BufDeleter {
    void operator()(mw_gpu_buffer *b) const { mw_gpu_buffer_release(b); }
};
struct PipeDeleter {
    void operator()(mw_gpu_pipeline *p) const { mw_gpu_pipeline_release(p); }
};
using Cb = std::unique_ptr<mw_gpu_command_buffer, CbDeleter>;
using Tex = std::unique_ptr<mw_gpu_texture, TexDeleter>;
using Buf = std::unique_ptr<mw_gpu_buffer, BufDeleter>;
using Pipe = std::unique_ptr<mw_gpu_pipeline, PipeDeleter>;

// Writes (x + offset) into a buffer of u32 per thread; offset is function constant 0.
void k_index(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t, uint32_t) {
    uint32_t *out = ctx.buffer<uint32_t>(0);
    const uint32_t n = *ctx.buffer<uint32_t>(1);
    for (uint32_t t = 0; t < ctx.threads[0]; ++t) {
        // Threads past the end write nothing: for n = 1000 and groups of 64, sixteen groups make
        // 1024 threads and the last 24 fail the check below. Without it they would write beyond
        // this dispatch's half of the buffer.
        const uint32_t i = gx * ctx.threads[0] + t;
        if (i < n) out[i] = i + uint32_t(ctx.constant(0, 0)) + ctx.variant;
    }
}

// Paints each thread's texel with a colour at an offset that may leave the texture.
void k_paint(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t) {
    const int32_t *shift = ctx.buffer<int32_t>(0);
    for (uint32_t ty = 0; ty < ctx.threads[1]; ++ty)
        for (uint32_t tx = 0; tx < ctx.threads[0]; ++tx) {
            // The unsigned grid position is widened before the signed shift is added, so thread 0
            // with shift -7 gives x = -7 and not a huge wrapped value. Range checks are left to
            // the read and write helpers.
            const int64_t x = int64_t(gx * ctx.threads[0] + tx) + shift[0];
            const int64_t y = int64_t(gy * ctx.threads[1] + ty) + shift[1];
            mw_float4 c = mw_tex_read(ctx.textures[0], x, y);
            c.r = 1.0f;
            mw_tex_write(ctx.textures[1], x, y, c);
        }
}

// Groups may run at the same time on several device threads and all hit one counter, so a plain
// increment could lose counts.
void k_count(const mw_gpu_kernel_ctx &ctx, uint32_t, uint32_t, uint32_t) {
    for (uint32_t t = 0; t < ctx.threads[0]; ++t)
        mw_gpu_atomic_add(ctx.buffer<uint32_t>(0), 1);
}

const mw_gpu_function kFunctions[] = {
    {"index", k_index, 0}, {"paint", k_paint, 0}, {"count", k_count, 0}};
// The same kernel under the same name, told apart by its source: here the variant is 100, which
// k_index adds to its result.
const mw_gpu_function kFunctionsB[] = {{"index", k_index, 100}};

class Gpu : public ::testing::Test {
  protected:
    void SetUp() override {
        mw_gpu_device_options o;
        o.threads = 4;
        // This is 200 ms, the longest a command buffer waits on an event before it fails. It must
        // stay well under the 5-second completion timeouts, so that an unsignalled wait ends as a
        // reported error first.
        o.event_wait_limit_ns = kSecond / 5;
        device.reset(mw_gpu_device_create(&o));
        ASSERT_EQ(mw_gpu_register_source(device.get(), "test", kFunctions, 3), 0);
        ASSERT_EQ(mw_gpu_register_source(device.get(), "test_b", kFunctionsB, 1), 0);
        queue.reset(mw_gpu_queue_new(device.get(), "a"));
        second.reset(mw_gpu_queue_new(device.get(), "b"));
    }
    void TearDown() override {
        queue.reset();
        second.reset();
        EXPECT_EQ(mw_gpu_allocated_size(device.get()), 0u) << "every object was released";
    }
    Pipe pipeline(const char *source, const char *name, const mw_gpu_constants *k = nullptr) {
        const char *error = nullptr;
        mw_gpu_library *lib = mw_gpu_library_new(device.get(), source, &error);
        EXPECT_NE(lib, nullptr) << (error ? error : "");
        Pipe p(mw_gpu_pipeline_new(lib, name, k));
        // The local library reference is given up here while the pipeline lives on, so a pipeline
        // must not depend on its caller keeping the library.
        mw_gpu_library_release(lib);
        return p;
    }
    std::unique_ptr<mw_gpu_device, DeviceDeleter> device;
    std::unique_ptr<mw_gpu_queue, QueueDeleter> queue, second;
};

TEST_F(Gpu, UnormRuleClampsAndTakesTheCodeNearestTheExactProduct) {
    EXPECT_EQ(mw_unorm(-0.5f, 255), 0u);
    EXPECT_EQ(mw_unorm(std::nanf(""), 255), 0u);
    EXPECT_EQ(mw_unorm(2.0f, 255), 255u);
    EXPECT_EQ(mw_unorm(1.0f, 1023), 1023u);
    EXPECT_EQ(mw_unorm(0.5f, 255), 128u) << "an exact half goes up";
    EXPECT_EQ(mw_unorm(0.5f, 3), 2u);
    // A code divided by its maximum and converted back must come out unchanged, although the
    // quotient is rounded to a float.
    for (uint32_t c = 0; c <= 255; ++c)
        EXPECT_EQ(mw_unorm(c / 255.0f, 255), c);
    for (uint32_t c = 0; c <= 1023; ++c)
        EXPECT_EQ(mw_unorm(c / 1023.0f, 1023), c);
    // Halving an odd code lands within a rounding of a half: single precision would round
    // the product itself onto the half for some codes. The code must follow the exact
    // product, on either side of the half, for a gain of one half and the floats just
    // around it.
    const float gains[] = {0.5f, std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f),
                           0.4999989867210388f, 0.5000010132789612f};
    for (const float m : {255.0f, 1023.0f})
        for (const float gain : gains)
            for (uint32_t c = 1; c <= uint32_t(m); c += 2) {
                const float v = float(c) / m * gain;
                // Exact: v x m against k + 1/2, in integers from v's bits.
                int exp = 0;
                // A float has 24 significant bits, so scaling frac by 2^24 gives a whole number
                // and the cast loses nothing.
                const double frac = std::frexp(double(v), &exp);      // v = frac x 2^exp
                const uint64_t mant = uint64_t(std::ldexp(frac, 24)); // v = mant x 2^(exp-24)
                // The product needs at most 34 bits, 24 from v and 10 from m, and a double holds
                // 53.
                const uint32_t k = uint32_t(double(v) * m);           // floor, exact here
                // v x m >= k + 1/2  <=>  2 x mant x m >= (2k + 1) x 2^(24-exp)
                const int shift = 24 - exp;
                // Over these inputs exp runs from -10 to 0, so shift lies between 24 and 34.
                ASSERT_GT(shift, 0);
                ASSERT_LT(shift, 40);
                // For code 1 of 255 at gain 0.5, mant is 8421505, shift 32 and k 0: 2 x 8421505 x
                // 255 = 4294967550 is not below 2^32 = 4294967296, so the expected code is 1.
                const bool up =
                    (__uint128_t(2 * mant) * uint64_t(m)) >= (__uint128_t(2 * k + 1) << shift);
                EXPECT_EQ(mw_unorm(v, m), k + (up ? 1u : 0u))
                    << "code " << c << " of " << m << " at gain " << gain;
            }
}

TEST_F(Gpu, TexelFormatsRoundTrip) {
    struct Case {
        mw_gpu_format format;
        mw_float4 in, out;
    };
    // Expected values follow from the rounding rule: 0.5 x 1023 = 511.5 gives 512, 0.25 x 255 =
    // 63.75 gives 64. Colour channels a format lacks read back as 0, a missing alpha as 1.
    const Case cases[] = {
        {MW_GPU_BGRA8_UNORM, {1, 0.5f, 0, 1}, {1, 128 / 255.0f, 0, 1}},
        {MW_GPU_BGR10A2_UNORM, {1, 0.5f, 0, 1}, {1, 512 / 1023.0f, 0, 1}},
        {MW_GPU_R8_UNORM, {0.25f, 0.5f, 0, 1}, {64 / 255.0f, 0, 0, 1}},
        {MW_GPU_RG8_UNORM, {0.25f, 0.5f, 0, 1}, {64 / 255.0f, 128 / 255.0f, 0, 1}},
        {MW_GPU_RGBA16_UNORM, {1, 0, 1, 0}, {1, 0, 1, 0}},
        {MW_GPU_RGBA32_FLOAT, {1.5f, -2, 0.125f, 3}, {1.5f, -2, 0.125f, 3}},
    };
    for (const Case &c : cases) {
        Tex t(mw_gpu_texture_new(device.get(), c.format, 3, 2, MW_GPU_STORAGE_PRIVATE));
        ASSERT_NE(t, nullptr);
        mw_gpu_texture_data data{c.format, 3, 2, mw_gpu_format_bytes(c.format), nullptr, 0};
        std::vector<uint8_t> bytes(6 * data.texel_bytes);
        data.texels = bytes.data();
        mw_tex_write(&data, 2, 1, c.in);
        const mw_float4 v = mw_tex_read(&data, 2, 1);
        EXPECT_FLOAT_EQ(v.r, c.out.r) << c.format;
        EXPECT_FLOAT_EQ(v.g, c.out.g) << c.format;
        EXPECT_FLOAT_EQ(v.b, c.out.b) << c.format;
        EXPECT_FLOAT_EQ(v.a, c.out.a) << c.format;
        // Outside: reads 0, writes dropped.
        mw_tex_write(&data, 3, 0, c.in);
        mw_tex_write(&data, -1, 0, c.in);
        const mw_float4 o = mw_tex_read(&data, 0, 2);
        EXPECT_EQ(o.r + o.g + o.b + o.a, 0.0f);
    }
    mw_gpu_texture_data u{MW_GPU_R32_UINT, 1, 1, 4, nullptr, 0};
    uint32_t word = 0;
    u.texels = reinterpret_cast<uint8_t *>(&word);
    mw_tex_write_uint(&u, 0, 0, 0xdeadbeef);
    EXPECT_EQ(mw_tex_read_uint(&u, 0, 0), 0xdeadbeefu);
    EXPECT_EQ(mw_tex_read_uint(&u, 1, 0), 0u);
}

TEST_F(Gpu, BilinearSampleClampsToEdge) {
    mw_gpu_texture_data t{MW_GPU_R8_UNORM, 2, 1, 1, nullptr, 0};
    // Texel centres lie at 0.25 and 0.75 in normalised coordinates, so 0.5 blends 0 and 255
    // equally to 0.5, and positions outside the centres take the edge texel.
    uint8_t px[2] = {0, 255};
    t.texels = px;
    EXPECT_FLOAT_EQ(mw_tex_sample(&t, 0.0f, 0.5f).r, 0.0f);
    EXPECT_FLOAT_EQ(mw_tex_sample(&t, 0.5f, 0.5f).r, 0.5f);
    EXPECT_FLOAT_EQ(mw_tex_sample(&t, 1.0f, 0.5f).r, 1.0f);
    EXPECT_FLOAT_EQ(mw_tex_sample(&t, 7.0f, -3.0f).r, 1.0f);
}

TEST_F(Gpu, ComputeRunsEveryGroupWithConstantsAndVariant) {
    mw_gpu_constants k;
    k.count = 1;
    k.index[0] = 0;
    k.value[0] = 7;
    Pipe a = pipeline("test", "index", &k);
    Pipe b = pipeline("test_b", "index");
    ASSERT_TRUE(a && b);
    const uint32_t n = 1000;
    Buf out(mw_gpu_buffer_new(device.get(), n * 4 * 2, MW_GPU_STORAGE_SHARED));
    Cb cb(mw_gpu_command_buffer_new(queue.get()));
    for (int i = 0; i < 2; ++i) {
        mw_gpu_dispatch d;
        d.pipeline = i == 0 ? a.get() : b.get();
        d.buffers[0] = out.get();
        // The second dispatch starts at byte 4000, so the two kernels fill separate halves of one
        // 8000-byte buffer.
        d.buffer_offsets[0] = size_t(i) * n * 4;
        mw_gpu_dispatch_set_bytes(&d, 1, &n, 4);
        d.groups[0] = (n + 63) / 64;
        d.threads[0] = 64;
        ASSERT_EQ(mw_gpu_encode_compute(cb.get(), &d), 0);
    }
    ASSERT_EQ(mw_gpu_commit(cb.get()), 0);
    ASSERT_EQ(mw_gpu_wait_until_completed(cb.get(), 5 * kSecond), 0);
    EXPECT_EQ(mw_gpu_command_buffer_status(cb.get()), MW_GPU_STATUS_COMPLETED);
    EXPECT_LE(mw_gpu_gpu_start_time(cb.get()), mw_gpu_gpu_end_time(cb.get()));
    const auto *w = static_cast<const uint32_t *>(mw_gpu_buffer_contents(out.get()));
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(w[i], i + 7);
        // The second pipeline got no constants, and its missing constant 0 counts as 0, leaving
        // only the variant 100.
        ASSERT_EQ(w[n + i], i + 100);
    }
    EXPECT_EQ(mw_gpu_pipeline_new(nullptr, "index", nullptr), nullptr);
}

TEST_F(Gpu, KernelsNeverTouchMemoryOutsideATexture) {
    Pipe p = pipeline("test", "paint");
    Tex src(mw_gpu_texture_new(device.get(), MW_GPU_BGRA8_UNORM, 20, 10, MW_GPU_STORAGE_PRIVATE));
    Tex dst(mw_gpu_texture_new(device.get(), MW_GPU_BGRA8_UNORM, 20, 10, MW_GPU_STORAGE_PRIVATE));
    // Only the first shift touches the texture: the second puts y at -20 to -5, the third x from
    // 1000000 up, the last both far below zero.
    const int32_t shifts[][2] = {{-7, 3}, {15, -20}, {1000000, 5}, {-2000000000, -2000000000}};
    for (const auto &s : shifts) {
        Cb cb(mw_gpu_command_buffer_new(queue.get()));
        mw_gpu_dispatch d;
        d.pipeline = p.get();
        d.textures[0] = src.get();
        d.textures[1] = dst.get();
        mw_gpu_dispatch_set_bytes(&d, 0, s, 8);
        d.groups[0] = 2;
        d.groups[1] = 1;
        d.threads[0] = 16;
        d.threads[1] = 16;
        ASSERT_EQ(mw_gpu_encode_compute(cb.get(), &d), 0);
        mw_gpu_commit(cb.get());
        ASSERT_EQ(mw_gpu_wait_until_completed(cb.get(), 5 * kSecond), 0);
    }
    // Texels are four bytes in blue, green, red, alpha order, so index 2 below is the red that the
    // kernel sets to 1.
    std::vector<uint8_t> px(20 * 10 * 4);
    ASSERT_EQ(mw_gpu_texture_read(dst.get(), 0, 0, 20, 10, px.data(), 80), 0);
    // Shift (-7, 3) from a 32 x 16 grid covers x 0-19 (threads 7-26), y 3-9.
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            EXPECT_EQ(px[(y * 20 + x) * 4 + 2], y >= 3 ? 255 : 0) << x << "," << y;
    EXPECT_EQ(mw_gpu_texture_read(dst.get(), 10, 0, 11, 1, px.data(), 80), -1);
}

TEST_F(Gpu, TwoQueuesOrderedBySharedEventAndHandlersRunOnce) {
    mw_gpu_event *event = mw_gpu_event_new(device.get());
    Buf stamps(mw_gpu_buffer_new(device.get(), 16, MW_GPU_STORAGE_SHARED));
    std::mutex m;
    std::vector<int> order;
    // Queue b waits for the value queue a signals after its own work.
    Cb waiter(mw_gpu_command_buffer_new(second.get()));
    mw_gpu_encode_wait_event(waiter.get(), event, 1);
    mw_gpu_encode_timestamp(waiter.get(), stamps.get(), 1);
    mw_gpu_add_completed_handler(waiter.get(), [&](mw_gpu_command_buffer *) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(2);
    });
    // Committed before the signalling buffer, so the wait has to hold back queue b alone; the
    // signal must then come within the device's 200 ms limit.
    mw_gpu_commit(waiter.get());
    Cb first(mw_gpu_command_buffer_new(queue.get()));
    mw_gpu_encode_timestamp(first.get(), stamps.get(), 0);
    mw_gpu_encode_signal_event(first.get(), event, 1);
    mw_gpu_add_completed_handler(first.get(), [&](mw_gpu_command_buffer *) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(1);
    });
    mw_gpu_commit(first.get());
    ASSERT_EQ(mw_gpu_wait_until_completed(waiter.get(), 5 * kSecond), 0);
    ASSERT_EQ(mw_gpu_wait_until_completed(first.get(), 5 * kSecond), 0);
    EXPECT_EQ(mw_gpu_command_buffer_status(waiter.get()), MW_GPU_STATUS_COMPLETED);
    const auto *t = static_cast<const uint64_t *>(mw_gpu_buffer_contents(stamps.get()));
    EXPECT_LE(t[0], t[1]);
    // Only the number of handler calls is checked, not their order. The vector is read without the
    // lock, so the handlers must have finished when the waits return.
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(mw_gpu_event_value(event), 1u);
    EXPECT_EQ(mw_gpu_event_wait(event, 2, 1000), -1);
    mw_gpu_event_release(event);
}

TEST_F(Gpu, FailuresStillCallHandlersExactlyOnce) {
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    auto handler = [&](mw_gpu_command_buffer *cb) {
        ++calls;
        if (mw_gpu_command_buffer_status(cb) == MW_GPU_STATUS_ERROR) ++failed;
    };
    // A forced failure: nothing runs.
    Buf out(mw_gpu_buffer_new(device.get(), 4, MW_GPU_STORAGE_SHARED));
    // This affects the next buffer only: b fails for its own reason and c completes.
    mw_gpu_queue_fail_next(queue.get(), "device lost");
    Cb a(mw_gpu_command_buffer_new(queue.get()));
    mw_gpu_encode_fill_buffer(a.get(), out.get(), 0, 4, 0xab);
    mw_gpu_add_completed_handler(a.get(), handler);
    mw_gpu_add_completed_handler(a.get(), handler);
    mw_gpu_commit(a.get());
    // A wait on an event nobody signals ends at the device's limit.
    mw_gpu_event *event = mw_gpu_event_new(device.get());
    Cb b(mw_gpu_command_buffer_new(queue.get()));
    mw_gpu_encode_wait_event(b.get(), event, 5);
    mw_gpu_add_completed_handler(b.get(), handler);
    mw_gpu_commit(b.get());
    // The queue goes on afterwards.
    Cb c(mw_gpu_command_buffer_new(queue.get()));
    mw_gpu_encode_fill_buffer(c.get(), out.get(), 0, 4, 0x11);
    mw_gpu_add_completed_handler(c.get(), handler);
    mw_gpu_commit(c.get());
    // The counts below rely on one queue finishing its buffers in commit order, so that waiting
    // for c covers a and b as well.
    ASSERT_EQ(mw_gpu_wait_until_completed(c.get(), 5 * kSecond), 0);
    // Two handlers on a, one on b and one on c make four calls; the three on a and b see the error
    // status.
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(failed.load(), 3);
    EXPECT_STREQ(mw_gpu_command_buffer_error(a.get()), "device lost");
    EXPECT_STREQ(mw_gpu_command_buffer_error(b.get()), "shared event wait timed out");
    EXPECT_EQ(mw_gpu_command_buffer_error(c.get()), nullptr);
    EXPECT_EQ(*static_cast<uint8_t *>(mw_gpu_buffer_contents(out.get())), 0x11);
    // Committed work cannot be changed or committed again.
    EXPECT_EQ(mw_gpu_commit(c.get()), -1);
    EXPECT_EQ(mw_gpu_add_completed_handler(c.get(), handler), -1);
    // A command buffer never committed never calls its handlers and is not waitable.
    {
        Cb d(mw_gpu_command_buffer_new(queue.get()));
        mw_gpu_add_completed_handler(d.get(), handler);
        EXPECT_EQ(mw_gpu_wait_until_completed(d.get(), 1000), -1);
    }
    // Read after d has been released, so a handler run by the release would show up here as a
    // fifth call.
    EXPECT_EQ(calls.load(), 4);
    mw_gpu_event_release(event);
}

TEST_F(Gpu, ABufferWithoutMemoryIsNullAndGivesItsBytesBack) {
    const uint64_t before = mw_gpu_allocated_size(device.get());
    EXPECT_EQ(mw_gpu_buffer_new(device.get(), SIZE_MAX - 1, MW_GPU_STORAGE_SHARED), nullptr);
    EXPECT_EQ(mw_gpu_allocated_size(device.get()), before);
}

// A shareable texture's texels are its shared block's memory: what the texture holds is what
// another mapping of the block's descriptor reads (the X server's, for a window's put). Only a
// shareable texture has a block, and its bytes are counted and given back like any texture's.
TEST_F(Gpu, AShareableTexturesTexelsAreItsSharedBlock) {
    const uint64_t before = mw_gpu_allocated_size(device.get());
    {
        Tex plain(
            mw_gpu_texture_new(device.get(), MW_GPU_BGRA8_UNORM, 8, 8, MW_GPU_STORAGE_PRIVATE));
        EXPECT_EQ(mw_gpu_texture_shared_block(plain.get()), nullptr);
        Tex t(mw_gpu_texture_new_shareable(device.get(), MW_GPU_BGRA8_UNORM, 33, 7));
        ASSERT_NE(t, nullptr);
        // The plain texture takes 8 x 8 x 4 = 256 bytes and the shareable one 33 x 7 x 4 = 924,
        // with no padding counted.
        EXPECT_EQ(mw_gpu_allocated_size(device.get()), before + 256 + 33 * 7 * 4);
        const std::shared_ptr<const mw_shared_block> block = mw_gpu_texture_shared_block(t.get());
        ASSERT_NE(block, nullptr);
        size_t pitch = 0;
        EXPECT_EQ(mw_gpu_texture_texels(t.get(), &pitch), block->data);
        // Rows follow each other without padding, which is what lets one memcmp compare the whole
        // image below.
        EXPECT_EQ(pitch, 33u * 4);
        ASSERT_GE(block->size, 33u * 7 * 4);
        // Multiplying the index by an odd number modulo 2^32 gives each of the 231 texels a
        // different value, so a misplaced row is noticed.
        std::vector<uint32_t> px(33 * 7);
        for (uint32_t i = 0; i < px.size(); ++i)
            px[i] = i * 2654435761u;
        ASSERT_EQ(mw_gpu_texture_write(t.get(), 0, 0, 33, 7, px.data(), 33 * 4), 0);
        // A second, read-only mapping through the descriptor has its own address, so equal bytes
        // show that the write went to the shared memory itself.
        void *other = mmap(nullptr, block->size, PROT_READ, MAP_SHARED, block->fd, 0);
        ASSERT_NE(other, MAP_FAILED);
        EXPECT_EQ(memcmp(other, px.data(), px.size() * 4), 0);
        munmap(other, block->size);
        EXPECT_EQ(mw_gpu_texture_new_shareable(device.get(), MW_GPU_BGRA8_UNORM, 0, 7), nullptr);
        mw_gpu_fail_allocations(device.get(), true);
        EXPECT_EQ(mw_gpu_texture_new_shareable(device.get(), MW_GPU_BGRA8_UNORM, 4, 4), nullptr);
        mw_gpu_fail_allocations(device.get(), false);
    }
    EXPECT_EQ(mw_gpu_allocated_size(device.get()), before);
}

TEST_F(Gpu, BlitsAtomicsSourcesAndMemoryAccounting) {
    Tex a(mw_gpu_texture_new(device.get(), MW_GPU_BGRA8_UNORM, 8, 8, MW_GPU_STORAGE_PRIVATE));
    Tex b(mw_gpu_texture_new(device.get(), MW_GPU_BGRA8_UNORM, 8, 8, MW_GPU_STORAGE_PRIVATE));
    Tex deep(mw_gpu_texture_new(device.get(), MW_GPU_BGR10A2_UNORM, 8, 8, MW_GPU_STORAGE_PRIVATE));
    EXPECT_EQ(mw_gpu_allocated_size(device.get()), 3u * 256);
    std::vector<uint32_t> px(64);
    for (uint32_t i = 0; i < 64; ++i)
        px[i] = i;
    mw_gpu_texture_write(a.get(), 0, 0, 8, 8, px.data(), 32);
    Buf out(mw_gpu_buffer_new(device.get(), 64, MW_GPU_STORAGE_SHARED));
    Buf counter(mw_gpu_buffer_new(device.get(), 4, MW_GPU_STORAGE_SHARED));
    Pipe count = pipeline("test", "count");
    Cb cb(mw_gpu_command_buffer_new(queue.get()));
    // Texture b gets texels (2, 2) to (5, 5) of a, so the first word copied out is 2 x 8 + 2 = 18.
    EXPECT_EQ(mw_gpu_encode_copy_texture(cb.get(), a.get(), 2, 2, 4, 4, b.get(), 0, 0), 0);
    // Columns 6 to 9 leave an 8-wide source, and the next copy mixes formats; both are refused
    // when encoded, and the command buffer still commits and completes with the rest.
    EXPECT_EQ(mw_gpu_encode_copy_texture(cb.get(), a.get(), 6, 0, 4, 1, b.get(), 0, 0), -1);
    EXPECT_EQ(mw_gpu_encode_copy_texture(cb.get(), a.get(), 0, 0, 1, 1, deep.get(), 0, 0), -1);
    EXPECT_EQ(mw_gpu_encode_copy_texture_to_buffer(cb.get(), b.get(), 0, 0, 4, 4, out.get(), 0, 16),
              0);
    mw_gpu_dispatch d;
    d.pipeline = count.get();
    d.buffers[0] = counter.get();
    // Fifty groups of 33 threads add 1 each, 1650 in all. Nothing clears the counter first, so the
    // final check relies on new buffers starting at zero.
    d.groups[0] = 50;
    d.threads[0] = 33;
    EXPECT_EQ(mw_gpu_encode_compute(cb.get(), &d), 0);
    d.buffer_offsets[0] = 8;
    EXPECT_EQ(mw_gpu_encode_compute(cb.get(), &d), -1) << "offset past the buffer";
    mw_gpu_commit(cb.get());
    ASSERT_EQ(mw_gpu_wait_until_completed(cb.get(), 5 * kSecond), 0);
    const auto *w = static_cast<const uint32_t *>(mw_gpu_buffer_contents(out.get()));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(w[y * 4 + x], (y + 2) * 8 + x + 2);
    EXPECT_EQ(*static_cast<uint32_t *>(mw_gpu_buffer_contents(counter.get())), 50u * 33);

    const char *error = nullptr;
    EXPECT_EQ(mw_gpu_library_new(device.get(), "nothing", &error), nullptr);
    EXPECT_NE(error, nullptr);
    // The given text comes back as the library error until a null message clears it, after which
    // the same source loads again.
    mw_gpu_fail_source(device.get(), "test", "syntax error at line 3");
    EXPECT_EQ(mw_gpu_library_new(device.get(), "test", &error), nullptr);
    EXPECT_STREQ(error, "syntax error at line 3");
    mw_gpu_fail_source(device.get(), "test", nullptr);
    mw_gpu_library *lib = mw_gpu_library_new(device.get(), "test", &error);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(mw_gpu_pipeline_new(lib, "missing", nullptr), nullptr);
    mw_gpu_library_release(lib);

    mw_gpu_fail_allocations(device.get(), true);
    EXPECT_EQ(mw_gpu_buffer_new(device.get(), 4, MW_GPU_STORAGE_SHARED), nullptr);
    mw_gpu_fail_allocations(device.get(), false);
    mw_gpu_set_recommended_working_set(device.get(), 12345);
    EXPECT_EQ(mw_gpu_recommended_working_set(device.get()), 12345u);
    EXPECT_EQ(mw_gpu_device_threads(device.get()), 4u);
}

TEST(GpuKernel, RintEqualsTheLibraryRoundingForEveryKindOfFloat) {
    auto same = [](float v) {
        const float a = mw_rint(v), b = std::nearbyint(v);
        uint32_t x, y;
        std::memcpy(&x, &a, 4);
        std::memcpy(&y, &b, 4);
        // Bits are compared because == would take -0 and +0 as equal; two NaNs match whatever
        // their bits. With the default rounding mode nearbyint sends halves to the even neighbour:
        // 2.5 to 2, 3.5 to 4.
        return x == y || (std::isnan(a) && std::isnan(b));
    };
    // Every half and its neighbours up to 2^24, then a stride through all bit patterns.
    for (uint32_t k = 0; k < (1u << 24); k += 7) {
        // From k = 2^23 on a float has no room for the half, so h is itself a whole number there.
        float h = float(k) + 0.5f;
        for (float v : {h, std::nextafter(h, 0.0f), std::nextafter(h, 1e30f), -h})
            ASSERT_TRUE(same(v)) << v;
    }
    // The 64-bit counter can pass 2^32 and end the loop, which a 32-bit one could not. The odd
    // stride varies the low bits too, and visits roughly 65,000 patterns across both signs, with
    // subnormals and NaNs among them.
    for (uint64_t bits = 0; bits < (1ull << 32); bits += 65521) {
        const uint32_t b = uint32_t(bits);
        float v;
        std::memcpy(&v, &b, 4);
        ASSERT_TRUE(same(v)) << std::hex << b;
    }
}

} // namespace
