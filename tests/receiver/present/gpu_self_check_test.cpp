// The GPU self-check's offscreen proof on the GPU stand-in: every case passes with the real
// kernels; a writer that keeps the 8-bit fourth byte, or an output pass that rounds otherwise
// than the writers store, fails the cases meant to catch it; a GPU that uses up the time budget
// ends the run with what it recorded; and the presenter's hook caches the verdict.
#include "receiver/present/gpu_self_check.h"

#include "platform/clock/clock.h"
#include "platform/gpu/gpu_kernel.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/self_check.h"
#include "receiver/intake/tile_writers.h"
#include "receiver/present/output_shaders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct DeviceFree {
    void operator()(mw_gpu_device *d) const { mw_gpu_device_destroy(d); }
};
using Device = std::unique_ptr<mw_gpu_device, DeviceFree>;

// GPU times are modelled (10 us a command buffer) rather than measured: the processor that
// stands in for the GPU runs the sanitized test build far slower than the 900 ms budget allows.
Device make_device(const mw_gpu_device_options *options = nullptr) {
    static const mw_gpu_cost_model kQuick = [] {
        mw_gpu_cost_model m;
        m.per_command_buffer_ns = 10 * MW_NS_PER_US;
        return m;
    }();
    mw_gpu_device_options o;
    o.cost = &kQuick;
    if (options) o = *options;
    if (!o.threads) o.threads = 2;
    return Device(mw_gpu_device_create(&o));
}

const nlohmann::json *entry(const nlohmann::json &result, const std::string &name) {
    for (const auto &e : result["checks"])
        if (e["name"] == name) return &e;
    return nullptr;
}

TEST(GpuSelfCheck, EveryCasePassesWithTheReceiversKernels) {
    Device device = make_device();
    const nlohmann::json r = mw_gpu_self_check_perform(device.get(), "stamp");
    EXPECT_EQ(r["reason"], "pass");
    EXPECT_EQ(r["passed"], true);
    const auto &names = mw_self_check_case_names();
    ASSERT_EQ(r["checks"].size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const auto &e = r["checks"][i];
        EXPECT_EQ(e["name"], names[i]) << "cases run in the order the cache names them";
        EXPECT_EQ(e["max_code_error"], 0) << names[i];
        EXPECT_EQ(e["alpha_errors"], 0) << names[i];
        EXPECT_EQ(e["passed"], 1) << names[i];
    }
    EXPECT_EQ(r["build"], "stamp");
    EXPECT_EQ(r["gpu_registry_id"], std::to_string(mw_gpu_device_registry_id(device.get())));
    EXPECT_GT(r["encoders"].get<uint32_t>(), 60u);
    // The record is one the cache accepts.
    const mw_self_check_record parsed = mw_gpu_self_check_parse(&r);
    EXPECT_TRUE(parsed.valid);
    EXPECT_TRUE(parsed.passed);
}

// write_native that lets the 8-bit word's fourth byte through as alpha.
void leaky_native(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    const auto *descs = ctx.buffer<TileDesc>(1);
    if (gz >= ctx.count<TileDesc>(1)) return;
    const TileDesc &d = descs[gz];
    for (uint32_t ty = 0; ty < ctx.threads[1]; ++ty)
        for (uint32_t tx = 0; tx < ctx.threads[0]; ++tx) {
            const uint32_t x = gx * ctx.threads[0] + tx, y = gy * ctx.threads[1] + ty;
            if (x >= d.w || y >= d.h) continue;
            const size_t at = d.offset + (size_t(y) * d.w + x) * 4;
            if (at + 4 > ctx.buffer_lengths[0]) continue;
            uint32_t w;
            std::memcpy(&w, ctx.buffers[0] + at, 4);
            mw_float4 c = mw_decode_word(w, d.format);
            if (d.format == MW_TILE_FMT_BGRA) c.a = float(w >> 24) / 255.0f;
            mw_tex_write(ctx.textures[0], d.x + x, d.y + y, c);
        }
}
const mw_gpu_function kLeakyNative[] = {{"write_native", leaky_native, 0}};

TEST(GpuSelfCheck, AWriterThatKeepsTheFourthByteFailsTheRawCaseWithAlphaErrors) {
    Device device = make_device();
    mw_tile_shaders_register(device.get());
    mw_gpu_register_source(device.get(), MW_SRC_WRITE_NATIVE, kLeakyNative, 1);
    const nlohmann::json r = mw_gpu_self_check_perform(device.get(), "stamp");
    EXPECT_EQ(r["passed"], false);
    EXPECT_EQ(r["reason"], "pixels");
    const nlohmann::json *raw8 = entry(r, "raw-src8");
    ASSERT_NE(raw8, nullptr);
    EXPECT_EQ((*raw8)["passed"], 0);
    EXPECT_GT((*raw8)["alpha_errors"].get<uint32_t>(), 0u);
    EXPECT_EQ((*entry(r, "raw-src10"))["passed"], 1) << "the 10-bit word has no fourth byte";
}

// output_fs as the real one, but with an exact half of a code rounded down instead of up.
mw_float4 half_down_output(const mw_gpu_fragment_ctx &ctx, uint32_t x, uint32_t y) {
    const mw_output_uniforms *u = ctx.data<mw_output_uniforms>();
    const float m = u->source_max > 300.0f ? 1023.0f : 255.0f;
    const float out_max = ctx.float_constant(0, 255.0f);
    const mw_float4 c = mw_tex_read(ctx.textures[0], x, y);
    mw_float4 v = mw_warm(mw_writer_decode4(c, m), u->warmth);
    const float w = float(ctx.target->width), h = float(ctx.target->height);
    const mw_float4 g = ctx.textures[1] ? mw_tex_sample(ctx.textures[1], (float(x) + 0.5f) / w,
                                                        (float(y) + 0.5f) / h)
                                        : mw_float4{1, 1, 1, 1};
    auto code = [&](float value, float gain) {
        const float p = mw_clamp01(value * gain);
        return float(std::ceil(double(p) * m - 0.5)); // exact product, halves down
    };
    auto out = [&](float k) { return (mw_rint(k / m * out_max) + 0.25f) / out_max; };
    return {out(code(v.r, g.r)), out(code(v.g, g.g)), out(code(v.b, g.b)), c.a};
}
const mw_gpu_function kHalfDownOutput[] = {{"output_fs", nullptr, 0, half_down_output}};

TEST(GpuSelfCheck, OutputRoundingHalvesDownFailsTheOneHalfMap) {
    Device device = make_device();
    mw_output_shaders_register(device.get());
    mw_gpu_register_source(device.get(), MW_SRC_OUTPUT, kHalfDownOutput, 1);
    const nlohmann::json r = mw_gpu_self_check_perform(device.get(), "stamp");
    EXPECT_EQ(r["passed"], false);
    EXPECT_EQ(r["reason"], "pixels");
    ASSERT_EQ(r["checks"].size(), 60u);
    for (const auto &e : r["checks"]) {
        const std::string name = e["name"];
        // Odd codes times one half land exactly on a half; the maps around it land just
        // under and just over, where both rules agree.
        const bool on_half = name.find("-map2-") != std::string::npos;
        EXPECT_EQ(e["passed"], on_half ? 0 : 1) << name;
        const bool same_depth = name.find("src8-dst8") != std::string::npos ||
                                name.find("src10-dst10") != std::string::npos;
        if (on_half && same_depth) {
            EXPECT_EQ(e["max_code_error"], 1) << "one code: " << name;
        }
    }
}

TEST(GpuSelfCheck, ReachingTheGpuTimeBudgetEndsTheRunWithWhatItRecorded) {
    mw_vclock *vc = mw_vclock_create(MW_NS_PER_SEC);
    const mw_clock clock = mw_vclock_source(vc);
    mw_gpu_cost_model cost;
    cost.per_command_buffer_ns = 100 * MW_NS_PER_MS;
    mw_gpu_device_options o;
    o.clock = &clock;
    o.cost = &cost;
    nlohmann::json r;
    {
        Device device = make_device(&o);
        // Modelled GPU time passes only as the device clock moves: keep it moving until the
        // run has ended.
        std::atomic<bool> done{false};
        std::thread mover([&] {
            while (!done.load()) {
                mw_vclock_advance(vc, 10 * MW_NS_PER_MS);
                std::this_thread::yield();
            }
        });
        r = mw_gpu_self_check_perform(device.get(), "stamp");
        done = true;
        mover.join();
    }
    mw_vclock_destroy(vc);
    EXPECT_EQ(r["reason"], "budget");
    EXPECT_EQ(r["passed"], false);
    EXPECT_GE(r["gpu_ms"].get<double>(), 900.0);
    const auto &names = mw_self_check_case_names();
    ASSERT_GT(r["checks"].size(), 0u);
    ASSERT_LT(r["checks"].size(), 60u);
    for (size_t i = 0; i < r["checks"].size(); ++i)
        EXPECT_EQ(r["checks"][i]["name"], names[i]);
}

TEST(GpuSelfCheck, FailuresBeforeTheCasesAreNamed) {
    {
        const nlohmann::json r = mw_gpu_self_check_perform(nullptr, "stamp");
        EXPECT_EQ(r["reason"], "no-device");
        EXPECT_EQ(r["gpu_name"], "unknown");
    }
    struct Case {
        const char *source;
        const char *reason;
    };
    for (const Case &c : {Case{MW_SRC_WRITER_WARM, "pipeline"}, Case{MW_SRC_COPY, "pipeline"}}) {
        Device device = make_device();
        mw_tile_shaders_register(device.get());
        mw_output_shaders_register(device.get());
        mw_gpu_fail_source(device.get(), c.source, "broken");
        const nlohmann::json r = mw_gpu_self_check_perform(device.get(), "stamp");
        EXPECT_EQ(r["reason"], c.reason) << c.source;
        EXPECT_TRUE(r["checks"].empty());
    }
    Device device = make_device();
    mw_gpu_fail_allocations(device.get(), true);
    EXPECT_EQ(mw_gpu_self_check_perform(device.get(), "stamp")["reason"], "allocation");
}

// The presenter's hook: a first start runs the check and caches it; the next start takes the
// cached verdict without touching the GPU.
TEST(GpuSelfCheck, TheHookCachesTheVerdictForTheNextStart) {
    char tmpl[] = "/tmp/mw-self-check-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string home = tmpl;
    Device device = make_device();
    const char *reason = nullptr;
    EXPECT_TRUE(mw_gpu_self_check_consult(nullptr, device.get(), home.c_str(), &reason));
    EXPECT_STREQ(reason, "self-check-pass");
    // Any kernel failing now would fail a new run; the cached verdict stands.
    mw_gpu_fail_source(device.get(), MW_SRC_WRITER_PLAIN, "broken");
    reason = nullptr;
    EXPECT_TRUE(mw_gpu_self_check_consult(nullptr, device.get(), home.c_str(), &reason));
    EXPECT_STREQ(reason, "self-check-pass");
    EXPECT_FALSE(mw_gpu_self_check_consult(nullptr, device.get(), nullptr, &reason));
    EXPECT_STREQ(reason, "self-check-cache");
    std::filesystem::remove_all(home);
}

} // namespace
