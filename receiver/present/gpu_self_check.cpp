/*
 * Renders synthetic pictures offscreen through two different routes and demands that the resulting
 * pixels agree code for code. perform builds the queue and pipelines, runs the raw and output
 * cases for both depths and then the pool cases, and turns the outcome into a JSON report. The
 * helpers share one SelfCheck, which holds the pipelines, the GPU time used and the checks so far;
 * they report trouble by throwing, and perform catches it. mw_gpu_self_check_consult hands such a
 * run to the cache step, then asks it to stop and waits a bounded time for it to let go of the
 * device.
 */
#include "receiver/present/gpu_self_check.h"

#include "platform/gpu/gpu.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/copy_runs.h"
#include "receiver/intake/frame_store.h"
#include "receiver/intake/self_check.h"
#include "receiver/intake/tile_copy_gpu.h"
#include "receiver/intake/tile_writers.h"
#include "receiver/intake/warmth.h"
#include "receiver/present/output_pass.h"
#include "receiver/present/output_shaders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// A failure that ends the run, named by one word.
struct GPUCheck {
    const char *reason;
};
// Only the pointer travels in the exception and is read after unwinding, so reason has to be a
// string literal or live as long.
[[noreturn]] void fail(const char *reason) {
    throw GPUCheck{reason};
}

// The picture is 4 x 2 tiles of 64 pixels; at 4 bytes a pixel it takes 131072 bytes, which is also
// the room eight packed tiles need.
constexpr uint32_t kWidth = 256, kHeight = 128, kTile = 64;
constexpr size_t kSourceBytes = size_t(kWidth) * kHeight * 4;
// GPU time summed over the whole run, not wall time.
constexpr double kBudgetMs = 900.0;
constexpr int64_t kCommandWaitNs = 10'000'000'000; // a stuck command buffer ends the check
// The processor that stands in for the GPU needs seconds for the check in a sanitized build.
constexpr int64_t kRunWaitMs = 60'000;

struct TextureFree {
    void operator()(mw_gpu_texture *t) const { mw_gpu_texture_release(t); }
};
struct BufferFree {
    void operator()(mw_gpu_buffer *b) const { mw_gpu_buffer_release(b); }
};
struct CommandFree {
    void operator()(mw_gpu_command_buffer *cb) const { mw_gpu_command_buffer_release(cb); }
};
using Texture = std::unique_ptr<mw_gpu_texture, TextureFree>;
using Buffer = std::unique_ptr<mw_gpu_buffer, BufferFree>;
using Command = std::unique_ptr<mw_gpu_command_buffer, CommandFree>;

// The state of one run.
struct SelfCheck {
    mw_gpu_device *device = nullptr;
    const std::atomic<bool> *stop = nullptr; // set when nobody waits for the run any more
    mw_gpu_queue *queue = nullptr;
    nlohmann::json checks = nlohmann::json::array();
    double gpuMS = 0;
    uint32_t encoders = 0;
    // Encoder count when the open command buffer began. There is one such field, so command
    // buffers must be made and finished one at a time.
    uint32_t commandStartEncoders = 0;
    uint32_t alphaErrors = 0;
    mw_gpu_pipeline *plain = nullptr;
    mw_gpu_pipeline *warm = nullptr;
    mw_gpu_pipeline *native = nullptr;
    mw_gpu_pipeline *tileCopy = nullptr;
    // Indexed by MW_OUTPUT_8BIT and MW_OUTPUT_10BIT, while build_pipelines puts the 8-bit target
    // at 0 and the 10-bit one at 1, so the constants have to match.
    mw_gpu_pipeline *output[2] = {};
    mw_gpu_pipeline *convert[2] = {};

    SelfCheck() = default;
    // A copy would release the same pipelines and queue twice.
    SelfCheck(const SelfCheck &) = delete;
    SelfCheck &operator=(const SelfCheck &) = delete;
    ~SelfCheck() {
        // Runs after an early failure too, when some of these are still null.
        for (mw_gpu_pipeline *p : {plain, warm, native, tileCopy, output[0], output[1],
                                   convert[0], convert[1]})
            mw_gpu_pipeline_release(p);
        mw_gpu_queue_release(queue);
    }
};

enum class WriteKind { plain, warm, native };

// One encoder made: a refused encoding is a missing encoder.
void encoded(SelfCheck &c, int64_t rc) {
    if (rc < 0) fail("encoder");
    c.encoders++;
}

Texture texture(SelfCheck &c, mw_gpu_format format, uint32_t w, uint32_t h,
                mw_gpu_storage storage = MW_GPU_STORAGE_PRIVATE) {
    Texture t(mw_gpu_texture_new(c.device, format, w, h, storage));
    if (!t) fail("allocation");
    return t;
}

Buffer buffer(SelfCheck &c, size_t length) {
    Buffer b(mw_gpu_buffer_new(c.device, length, MW_GPU_STORAGE_SHARED));
    if (!b || !mw_gpu_buffer_contents(b.get())) fail("allocation");
    return b;
}

// Starts a command buffer unless the GPU budget is spent or nobody waits any more; this is the
// point where a stopped run ends.
Command check_command(SelfCheck &c) {
    if (c.gpuMS >= kBudgetMs) fail("budget");
    if (c.stop && c.stop->load()) fail("command");
    c.commandStartEncoders = c.encoders;
    Command cb(mw_gpu_command_buffer_new(c.queue));
    if (!cb) fail("command");
    return cb;
}

void check_finish(SelfCheck &c, mw_gpu_command_buffer *cb) {
    if (mw_gpu_commit(cb) != 0 || mw_gpu_wait_until_completed(cb, kCommandWaitNs) != 0 ||
        mw_gpu_command_buffer_status(cb) != MW_GPU_STATUS_COMPLETED)
        fail("command");
    // A command buffer without work, as in the first band of a pool frame with no copies, is not
    // held to the timing rules.
    if (c.encoders == c.commandStartEncoders) return;
    const double start = mw_gpu_gpu_start_time(cb), end = mw_gpu_gpu_end_time(cb);
    // Without usable times the budget could not be enforced, so missing or reversed ones end the
    // run.
    if (!(start > 0) || end < start) fail("gpu-timing");
    c.gpuMS += (end - start) * 1000.0;
    if (c.gpuMS >= kBudgetMs) fail("budget");
}

void check_write(SelfCheck &c, mw_gpu_command_buffer *cb, WriteKind kind, mw_gpu_buffer *source,
                 const TileDesc *descs, uint32_t count, mw_gpu_texture *frame, mw_gpu_texture *raw,
                 mw_gpu_texture *gain, const mw_output_uniforms *uniforms) {
    if (count == 0) return;
    Buffer desc_buffer = buffer(c, size_t(count) * sizeof(TileDesc));
    std::memcpy(mw_gpu_buffer_contents(desc_buffer.get()), descs, size_t(count) * sizeof(TileDesc));
    // The dispatch covers the largest tile in 16 x 16 groups, with one layer for each tile: eight
    // 64 x 64 tiles give 4 x 4 x 8 groups.
    uint32_t w = 0, h = 0;
    for (uint32_t i = 0; i < count; ++i) {
        w = std::max(w, descs[i].w);
        h = std::max(h, descs[i].h);
    }
    mw_gpu_dispatch d;
    d.buffers[0] = source;
    d.buffers[1] = desc_buffer.get();
    // The native writer binds raw alone; the other two bind the frame, the gain map and raw, and
    // the warm one also gets the warmth factors as bytes.
    if (kind == WriteKind::native) {
        d.pipeline = c.native;
        d.textures[0] = raw;
    } else {
        d.pipeline = kind == WriteKind::warm ? c.warm : c.plain;
        d.textures[0] = frame;
        d.textures[1] = gain;
        d.textures[2] = raw;
        if (kind == WriteKind::warm && uniforms)
            mw_gpu_dispatch_set_bytes(&d, 2, uniforms->warmth, sizeof uniforms->warmth);
    }
    d.threads[0] = d.threads[1] = 16;
    d.groups[0] = (w + 15) / 16;
    d.groups[1] = (h + 15) / 16;
    d.groups[2] = count;
    encoded(c, mw_gpu_encode_compute(cb, &d));
}

// Without uniforms and between equal formats a blit; otherwise the output pass (with uniforms)
// or the copy pass for destination depth `index`.
void check_draw(SelfCheck &c, mw_gpu_command_buffer *cb, mw_gpu_texture *source,
                mw_gpu_texture *destination, mw_gpu_texture *gain,
                const mw_output_uniforms *uniforms, int index) {
    if (!uniforms && mw_gpu_texture_format(source) == mw_gpu_texture_format(destination)) {
        encoded(c, mw_gpu_encode_copy_texture(cb, source, 0, 0, mw_gpu_texture_width(source),
                                              mw_gpu_texture_height(source), destination, 0, 0));
        return;
    }
    mw_gpu_render r;
    r.pipeline = uniforms ? c.output[index] : c.convert[index];
    r.target = destination;
    r.viewport[2] = kWidth;
    r.viewport[3] = kHeight;
    r.textures[0] = source;
    if (uniforms) {
        r.textures[1] = gain;
        std::memcpy(r.bytes, uniforms, sizeof *uniforms);
        r.bytes_length = sizeof *uniforms;
    }
    encoded(c, mw_gpu_encode_render(cb, &r));
}

// The texture's words, row after row, through a blit into a shared buffer.
std::vector<uint32_t> read_back(SelfCheck &c, mw_gpu_texture *t) {
    const uint32_t w = mw_gpu_texture_width(t), h = mw_gpu_texture_height(t);
    // Rows are padded to a multiple of 256 bytes: 100 pixels take 400 bytes and get 512, while 256
    // pixels take 1024 and need no padding.
    const size_t pitch = (size_t(w) * 4 + 255) / 256 * 256;
    Buffer b = buffer(c, pitch * h);
    Command cb = check_command(c);
    encoded(c, mw_gpu_encode_copy_texture_to_buffer(cb.get(), t, 0, 0, w, h, b.get(), 0, pitch));
    check_finish(c, cb.get());
    std::vector<uint32_t> words(size_t(w) * h);
    const auto *bytes = static_cast<const uint8_t *>(mw_gpu_buffer_contents(b.get()));
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(words.data() + size_t(y) * w, bytes + y * pitch, size_t(w) * 4);
    return words;
}

// Channel layout of a texture format's words: 10-bit fields at 0, 10, 20 and alpha at 30, or
// bytes with alpha at 24.
struct Layout {
    uint32_t bits, alpha_shift, alpha_full;
};
Layout layout_of(mw_gpu_format f) {
    return f == MW_GPU_BGR10A2_UNORM ? Layout{10, 30, 3} : Layout{8, 24, 255};
}

// Gives the largest difference over the three colour fields and leaves alpha out: the 8-bit words
// 0x102030 and 0x102233 differ by 0, 2 and 3, so the result is 3.
uint32_t channel_error(uint32_t a, uint32_t b, const Layout &l) {
    const uint32_t mask = (1u << l.bits) - 1;
    uint32_t worst = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const int32_t x = int32_t((a >> (i * l.bits)) & mask), y = int32_t((b >> (i * l.bits)) & mask);
        worst = std::max(worst, uint32_t(x > y ? x - y : y - x));
    }
    return worst;
}

uint32_t check_compare(SelfCheck &c, mw_gpu_texture *a, mw_gpu_texture *b) {
    const std::vector<uint32_t> wa = read_back(c, a), wb = read_back(c, b);
    // Both textures are read with the layout of a, so they have to share a format.
    const Layout l = layout_of(mw_gpu_texture_format(a));
    const size_t n = std::min(wa.size(), wb.size());
    uint32_t worst = 0;
    for (size_t i = 0; i < n; ++i) {
        worst = std::max(worst, channel_error(wa[i], wb[i], l));
        // A pixel counts once, even when alpha is wrong in both textures.
        if ((wa[i] >> l.alpha_shift) != l.alpha_full || (wb[i] >> l.alpha_shift) != l.alpha_full)
            c.alphaErrors++;
    }
    return worst;
}

// Adds one entry to the report and clears the alpha count for the next case; a difference of one
// code in one pixel is enough to fail it.
void check_record(SelfCheck &c, const std::string &name, uint32_t max_code_error) {
    c.checks.push_back({{"alpha_errors", c.alphaErrors},
                        {"max_code_error", max_code_error},
                        {"name", name},
                        {"passed", max_code_error == 0 && c.alphaErrors == 0 ? 1 : 0},
                        {"tolerance", 0}});
    c.alphaErrors = 0;
}

// Pixel (x, y) of the synthetic picture of frame f at depth 8 or 10, as the tile stream
// carries it (the 8-bit fourth byte is not opaque; the 10-bit top bits are set).
uint32_t picture_word(uint32_t depth, uint32_t x, uint32_t y, uint32_t f) {
    const uint32_t n = (1u << depth) - 1, size = n + 1;
    // At f = 0 and depth 8, pixel (10, 2) has u = 44: blue 44, green 308 - 256 = 52, red 211,
    // fourth byte 12. A row of 256 pixels runs through all 8-bit codes, and the steps of 17
    // between rows let the 10-bit picture reach all 1024.
    const uint32_t u = (x + 17 * y + 132 * f) % size;
    const uint32_t blue = u, green = (7 * u) % size, red = n - u;
    if (depth == 8) return blue | green << 8 | red << 16 | ((x + y + 20 * f) % 256) << 24;
    return blue | green << 10 | red << 20 | 3u << 30;
}

mw_gpu_format format_of(uint32_t depth) {
    return depth == 8 ? MW_GPU_BGRA8_UNORM : MW_GPU_BGR10A2_UNORM;
}
uint32_t tile_format_of(uint32_t depth) {
    return depth == 8 ? MW_TILE_FMT_BGRA : MW_TILE_FMT_DEEP;
}

// Gain maps 0-4: white; a 4 x 2 map of 16-bit gains; one half; one half less and more by
// about a millionth, so that odd codes land on, just under and just over half a code.
Texture gain_map(SelfCheck &c, int map) {
    if (map == 0 || map == 1) {
        const uint32_t w = map == 0 ? 1 : 4, h = map == 0 ? 1 : 2;
        Texture t = texture(c, MW_GPU_RGBA16_UNORM, w, h, MW_GPU_STORAGE_SHARED);
        // 65535 is a gain of 1 in this format, so map 0 leaves the colours as they are and the
        // fourth channel of map 1 stays full.
        std::vector<uint16_t> texels(size_t(w) * h * 4, 65535);
        if (map == 1)
            for (uint32_t i = 0; i < h; ++i)
                for (uint32_t j = 0; j < w; ++j) {
                    // Gains change between neighbouring texels and differ by channel: the first
                    // texel gets 27001, 31003 and 65535.
                    uint16_t *p = &texels[(size_t(i) * w + j) * 4];
                    p[0] = (i + j) % 2 == 0 ? 27001 : 65535;
                    p[1] = (i + j / 3) % 2 == 0 ? 31003 : 61001;
                    p[2] = j % 2 == 0 ? 65535 : 44003;
                }
        if (mw_gpu_texture_write(t.get(), 0, 0, w, h, texels.data(), size_t(w) * 8) != 0)
            fail("allocation");
        return t;
    }
    // A 16-bit texel steps by about 0.000015, too coarse for offsets of a millionth, hence the
    // float format.
    const float v = map == 2 ? 0.5f : map == 3 ? 0.4999989867210388f : 0.5000010132789612f;
    Texture t = texture(c, MW_GPU_RGBA32_FLOAT, 1, 1, MW_GPU_STORAGE_SHARED);
    const float texel[4] = {v, v, v, 1.0f};
    if (mw_gpu_texture_write(t.get(), 0, 0, 1, 1, texel, sizeof texel) != 0) fail("allocation");
    return t;
}

mw_output_uniforms uniforms_for(uint32_t depth, bool warm) {
    mw_output_uniforms u{};
    u.warmth[0] = u.warmth[1] = u.warmth[2] = 1.0f;
    if (warm) {
        const mw_warmth_gains_rgb g = mw_warmth_gains(0.6);
        u.warmth[0] = float(g.r);
        u.warmth[1] = float(g.g);
        u.warmth[2] = float(g.b);
    }
    u.warmth[3] = 0.0f;
    u.source_max = depth == 8 ? 255.0f : 1023.0f;
    return u;
}

std::string name_of(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string name_of(const char *fmt, ...) {
    char text[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// Sends one picture down two routes that must agree: a writer given gain and warmth followed by a
// plain draw, and the native writer followed by the output pass, which gets them at draw time.
// Makes 21 checks for a depth: one raw, and 5 maps x 2 warmth settings x 2 targets.
void raw_and_output_cases(SelfCheck &c, uint32_t depth) {
    const mw_gpu_format F = format_of(depth);
    Buffer source = buffer(c, kSourceBytes);
    auto *words = static_cast<uint32_t *>(mw_gpu_buffer_contents(source.get()));
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            words[y * kWidth + x] = picture_word(depth, x, y, 0);
    const TileDesc desc{0, 0, kWidth, kHeight, tile_format_of(depth), 0};
    Texture frame = texture(c, F, kWidth, kHeight), raw = texture(c, F, kWidth, kHeight),
            native = texture(c, F, kWidth, kHeight);
    for (int map = 0; map <= 4; ++map) {
        Texture gain = gain_map(c, map);
        for (int warm = 0; warm <= 1; ++warm) {
            const mw_output_uniforms u = uniforms_for(depth, warm != 0);
            {
                Command cb = check_command(c);
                check_write(c, cb.get(), warm ? WriteKind::warm : WriteKind::plain, source.get(),
                            &desc, 1, frame.get(), raw.get(), gain.get(), &u);
                check_write(c, cb.get(), WriteKind::native, source.get(), &desc, 1, nullptr,
                            native.get(), nullptr, nullptr);
                check_finish(c, cb.get());
            }
            if (map == 0 && warm == 0) {
                uint32_t worst = check_compare(c, raw.get(), native.get());
                const std::vector<uint32_t> got = read_back(c, native.get());
                const Layout l = layout_of(F);
                const uint32_t alpha = depth == 8 ? 0xff000000u : 0xc0000000u;
                for (size_t i = 0; i < got.size(); ++i) {
                    // The source's own top bits are replaced by full alpha: an 8-bit word with
                    // fourth byte 12 is expected back with 255. Checking against the source finds
                    // an error that both writers share, which comparing them with each other would
                    // miss.
                    const uint32_t want = (words[i] & ~alpha) | alpha;
                    worst = std::max(worst, channel_error(got[i], want, l));
                    if ((got[i] & alpha) != alpha) c.alphaErrors++;
                }
                check_record(c, name_of("raw-src%u", depth), worst);
            }
            // Crosses source and target depth. When they are equal the reference is a plain blit;
            // otherwise it goes through the convert pipeline.
            for (uint32_t dst : {8u, 10u}) {
                const int index = dst == 8 ? MW_OUTPUT_8BIT : MW_OUTPUT_10BIT;
                Texture reference = texture(c, format_of(dst), kWidth, kHeight);
                Texture output = texture(c, format_of(dst), kWidth, kHeight);
                Command cb = check_command(c);
                check_draw(c, cb.get(), frame.get(), reference.get(), nullptr, nullptr, index);
                check_draw(c, cb.get(), native.get(), output.get(), gain.get(), &u, index);
                check_finish(c, cb.get());
                // The comparison is an argument, so it has filled in the alpha count before the
                // record is made.
                check_record(c,
                             name_of("output-src%u-dst%u-map%d-warm%d", depth, dst, map, warm),
                             check_compare(c, reference.get(), output.get()));
            }
        }
    }
}

// ---- pool cases ----------------------------------------------------------------------------

struct StoreFree {
    // The store's contents go first, then the struct, which pool_case allocates with new.
    void operator()(mw_frame_store *s) const {
        mw_frame_store_free(s);
        delete s;
    }
};

// A nonzero return from the frame store ends the run with a reason of its own, apart from a pixel
// difference.
void pool_step(int rc) {
    if (rc != 0) fail("pool-policy");
}

void copied(int64_t rc) {
    // The copy encoders refuse a copy onto the same texture or outside one: not the GPU's
    // fault, so the run ends as any other unexpected failure.
    if (rc < 0) throw std::runtime_error("copy refused");
}

// Plays nine frames of a scripted scroll or caret picture twice: into one reference texture edited
// in place, and through the frame store, where a frame is built in an open plane from its base
// plane. The two are compared after each frame, and the result is the worst code error.
uint32_t pool_case(SelfCheck &c, uint32_t depth, const char *layout, int method) {
    const mw_gpu_format F = format_of(depth);
    std::unique_ptr<mw_frame_store, StoreFree> store(new mw_frame_store{});
    pool_step(mw_frame_store_init(store.get(), kWidth, kHeight, kTile));
    Texture planes[MW_FS_SLOTS];
    for (Texture &p : planes)
        p = texture(c, F, kWidth, kHeight);
    Texture reference = texture(c, F, kWidth, kHeight), scratch = texture(c, F, kWidth, kHeight),
            frame = texture(c, F, kWidth, kHeight);
    Texture gain = gain_map(c, 0);
    const bool caret = std::strcmp(layout, "caret") == 0;
    const bool fragmented = std::strcmp(layout, "fragmented") == 0;
    // The value handed to mw_copy_plan_hybrid is all that sets the three methods apart.
    const int32_t blit_min = method == MW_POOL_COPIES_BLIT     ? 1
                             : method == MW_POOL_COPIES_HYBRID ? 2
                                                               : MW_POOL_BLIT_NEVER;
    uint32_t worst = 0;
    for (uint32_t f = 0; f <= 8; ++f) {
        mw_fs_header h{};
        h.sequence = f + 1;
        h.width = kWidth;
        h.height = kHeight;
        h.tile = kTile;
        h.depth = depth == 8 ? 1 : 2;
        h.full = f == 0;
        h.capture_ns = f + 1;
        h.expected_generation = 1;
        pool_step(mw_frame_store_begin(store.get(), &h, nullptr));
        // Read after begin, which settles the base and open slots for this frame. Without a base
        // the pointer is null and nothing may be copied.
        mw_gpu_texture *base = store->base >= 0 ? planes[store->base].get() : nullptr;
        mw_gpu_texture *open = planes[store->open].get();

        // The frame's script over its eight tiles.
        std::vector<mw_tile_copy> copies;
        std::vector<TileDesc> written;
        Buffer source = buffer(c, kSourceBytes);
        auto *words = static_cast<uint32_t *>(mw_gpu_buffer_contents(source.get()));
        for (uint32_t n = 0; n < 8; ++n) {
            // Tiles 0 to 3 form the top row, 4 to 7 the bottom one: n = 6 is at (128, 64).
            const uint32_t x = kTile * (n % 4), y = n < 4 ? 0 : kTile;
            bool write = false;
            if (caret && f > 0) {
                // One tile changes in a frame, the first on odd frames and the last on even ones;
                // the other seven must come from the base.
                write = n == (f % 2 ? 0u : 7u);
            } else {
                int32_t dx = 7, dy = 0;
                if (fragmented) {
                    // Neighbouring tiles get different offsets, so they cannot share one run.
                    static const int32_t kDx[4] = {7, -13, 31, -5};
                    dx = kDx[(f + n) % 4];
                    dy = n < 4 ? 5 : -5;
                }
                const int64_t sx = int64_t(x) + dx, sy = int64_t(y) + dy;
                // Frame 0 has nothing to copy from, and a source must lie wholly inside the
                // picture. In the slide layout the last column would read from x = 199, past the
                // limit of 192, so it is written instead.
                const bool copy = f > 0 && sx >= 0 && sx <= kWidth - kTile && sy >= 0 &&
                                  sy <= kHeight - kTile;
                if (copy) copies.push_back({x, y, kTile, kTile, dx, dy});
                // Some tiles are copied and then written as well, such as n = 4 in frame 1, which
                // tests that the write lands over the copy.
                write = !copy || (f + n) % 5 == 0;
            }
            if (!write) continue;
            const uint32_t k = uint32_t(written.size());
            // Tiles are packed in write order, 64 x 64 x 4 = 16384 bytes each.
            written.push_back({x, y, kTile, kTile, tile_format_of(depth), 16384 * k});
            uint32_t *tile = words + size_t(k) * kTile * kTile;
            for (uint32_t j = 0; j < kTile; ++j)
                for (uint32_t i = 0; i < kTile; ++i)
                    tile[j * kTile + i] = picture_word(depth, x + i, y + j, f);
        }

        // First band: the scroll copies.
        pool_step(mw_frame_store_next_band(store.get(), &h, copies.empty() ? 0 : 1, 0));
        {
            Command cb = check_command(c);
            if (!copies.empty()) {
                const uint32_t n = uint32_t(copies.size());
                std::vector<mw_copy_run> runs(n);
                const uint32_t run_count = mw_copy_runs_build(copies.data(), n, runs.data());
                // Source and destination are the same texture and overlap at such small offsets,
                // so the reference copies go through scratch.
                copied(mw_encode_copy_runs_via_scratch(cb.get(), reference.get(), scratch.get(),
                                                       runs.data(), run_count));
                c.encoders += 2;
                std::vector<mw_copy_run> blits(n);
                std::vector<mw_tile_copy> pieces(n);
                uint32_t blit_count = 0, piece_count = 0;
                if (mw_copy_plan_hybrid(copies.data(), n, kWidth / kTile, kHeight / kTile, kTile,
                                        blit_min, blits.data(), &blit_count, pieces.data(),
                                        &piece_count) != 0)
                    throw std::runtime_error("copy plan");
                if (blit_count) {
                    copied(mw_encode_copy_runs_direct(cb.get(), base, open, blits.data(),
                                                      blit_count));
                    c.encoders++;
                }
                if (piece_count) {
                    copied(mw_encode_copy_tiles(cb.get(), c.device, c.tileCopy, base, open,
                                                pieces.data(), piece_count, kTile));
                    c.encoders++;
                }
                // Marked tiles are left out of what mw_frame_store_plan_copies carries over in the
                // second band.
                for (const mw_tile_copy &t : copies)
                    pool_step(mw_frame_store_mark_written(store.get(), t.x, t.y, kTile, kTile));
            }
            const mw_fs_view token = mw_frame_store_view_token(store.get());
            pool_step(mw_frame_store_commit(store.get(), 1, 1, nullptr));
            check_finish(c, cb.get());
            // The token is held until the GPU has finished, since its work uses the planes.
            mw_frame_store_view_release(store.get(), 1, &token);
        }

        // Second band: the tile writes, and what the frame carries forward from its base.
        pool_step(mw_frame_store_next_band(store.get(), &h, 0, 0));
        {
            Command cb = check_command(c);
            const uint32_t count = uint32_t(written.size());
            // The copies have completed by now, so a tile in both bands ends up with its written
            // pixels. The same source goes into the reference through the plain writer and into
            // the open plane through the native one.
            check_write(c, cb.get(), WriteKind::plain, source.get(), written.data(), count,
                        frame.get(), reference.get(), gain.get(), nullptr);
            check_write(c, cb.get(), WriteKind::native, source.get(), written.data(), count,
                        nullptr, open, nullptr, nullptr);
            for (const TileDesc &d : written)
                pool_step(mw_frame_store_mark_written(store.get(), d.x, d.y, d.w, d.h));
            mw_fs_run runs[8];
            mw_fs_copy_summary summary{};
            // Planned after the writes are marked: a carry over a fresh tile would put the old
            // pixels back.
            pool_step(mw_frame_store_plan_copies(store.get(), runs, 8, &summary));
            for (uint32_t i = 0; i < summary.run_count; ++i) {
                const mw_copy_run run{runs[i].x, runs[i].y, runs[i].w, runs[i].h, 0, 0};
                // Frame 0 writes all eight tiles, so nothing should be left to carry when there is
                // no base.
                if (!base) throw std::runtime_error("carry without a base");
                copied(mw_encode_copy_runs_direct(cb.get(), base, open, &run, 1));
                c.encoders++;
            }
            mw_fs_view view{};
            pool_step(mw_frame_store_commit(store.get(), 0, 1, &view));
            check_finish(c, cb.get());
            mw_frame_store_view_release(store.get(), 1, &view);
        }
        // Compared within the loop, so an error that a later frame would paint over still counts.
        worst = std::max(worst, check_compare(c, reference.get(), open));
    }
    return worst;
}

// Adds 18 checks: two depths, three layouts, three copy methods.
void pool_cases(SelfCheck &c) {
    static const char *const kMethods[] = {"compute", "blit", "hybrid"};
    static const int kMethodIds[] = {MW_POOL_COPIES_COMPUTE, MW_POOL_COPIES_BLIT,
                                     MW_POOL_COPIES_HYBRID};
    for (uint32_t depth : {8u, 10u})
        for (const char *layout : {"slide", "caret", "fragmented"})
            for (int m = 0; m < 3; ++m) {
                const uint32_t worst = pool_case(c, depth, layout, kMethodIds[m]);
                check_record(c, name_of("pool-src%u-%s-%s", depth, layout, kMethods[m]), worst);
            }
}

// The kernels the check needs, registered with the device when it does not know them yet.
void ensure_sources(mw_gpu_device *device) {
    auto known = [&](const char *source) {
        mw_gpu_library *library = mw_gpu_library_new(device, source, nullptr);
        mw_gpu_library_release(library);
        return library != nullptr;
    };
    if (!known(MW_SRC_WRITER_PLAIN) || !known(MW_SRC_WRITER_WARM) ||
        !known(MW_SRC_WRITE_NATIVE) || !known(MW_SRC_COPY_TILES))
        mw_tile_shaders_register(device);
    if (!known(MW_SRC_OUTPUT) || !known(MW_SRC_COPY)) mw_output_shaders_register(device);
}

void build_pipelines(SelfCheck &c) {
    auto kernel = [&](const char *source, const char *function) {
        mw_gpu_pipeline *p = mw_tile_build_pipeline(c.device, source, function, nullptr);
        if (!p) fail("pipeline");
        return p;
    };
    c.plain = kernel(MW_SRC_WRITER_PLAIN, "write_tiles_raw");
    c.warm = kernel(MW_SRC_WRITER_WARM, "write_tiles_raw");
    c.native = kernel(MW_SRC_WRITE_NATIVE, "write_native");
    c.tileCopy = kernel(MW_SRC_COPY_TILES, "copy_tiles");
    const mw_gpu_format formats[2] = {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM};
    for (int i = 0; i < 2; ++i) {
        c.output[i] = mw_tile_output_pipeline(c.device, formats[i], nullptr);
        if (!c.output[i]) fail("pipeline");
        c.convert[i] = mw_tile_copy_pipeline(c.device, formats[i], nullptr);
        if (!c.convert[i]) fail("pipeline");
    }
}

std::string iso_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace

namespace {

// Runs the cases in order and turns an exception into a reason, so a run cut short still gives a
// report with the checks made until then.
nlohmann::json perform(mw_gpu_device *device, const std::string &build_stamp,
                       const std::atomic<bool> *stop) {
    SelfCheck c;
    c.device = device;
    c.stop = stop;
    const char *reason = nullptr;
    try {
        if (!device) fail("no-device");
        c.queue = mw_gpu_queue_new(device, "Marlowave GPU self-check (offscreen, startup)");
        if (!c.queue) fail("queue");
        ensure_sources(device);
        build_pipelines(c);
        raw_and_output_cases(c, 8);
        raw_and_output_cases(c, 10);
        pool_cases(c);
    } catch (const GPUCheck &e) {
        reason = e.reason;
    } catch (...) {
        reason = "exception";
    }
    // 2 x 21 raw and output checks plus 18 pool checks make 60; adding or removing a case means
    // changing this number.
    bool passed = !reason && c.checks.size() == 60;
    for (const auto &e : c.checks)
        passed = passed && e["passed"].get<int>() == 1;
    // A run that got to its end without passing is put down to the pixels.
    if (!reason) reason = passed ? "pass" : "pixels";
    return nlohmann::json{
        {"build", build_stamp},
        {"checks", c.checks},
        {"date", iso_now()},
        {"encoders", c.encoders},
        {"gpu_ms", c.gpuMS},
        {"gpu_name", device ? mw_gpu_device_name(device) : std::string("unknown")},
        {"gpu_registry_id", std::to_string(device ? mw_gpu_device_registry_id(device) : 0)},
        {"passed", passed},
        {"reason", reason},
        {"schema", 1}};
}

// A run the cache step stopped waiting for stops at its next command buffer; the caller waits
// for that (bounded) before the device can go.
struct RunWatch {
    // Guards the three plain flags; stop is atomic because check_command reads it without the
    // lock.
    std::mutex m;
    std::condition_variable cv;
    bool stop_asked = false, started = false, finished = false;
    std::atomic<bool> stop{false};
};

} // namespace

// Runs on the calling thread and has no stop flag, so a caller cannot cut it short.
nlohmann::json mw_gpu_self_check_perform(mw_gpu_device *device, const std::string &build_stamp) {
    return perform(device, build_stamp, nullptr);
}

bool mw_gpu_self_check_consult(void *, mw_gpu_device *device, const char *home,
                               const char **reason) {
    // Shared with the run, which may still be going when the bounded wait below gives up.
    auto watch = std::make_shared<RunWatch>();
    auto run = [watch](mw_gpu_device *d, const std::string &stamp) {
        {
            std::lock_guard<std::mutex> g(watch->m);
            // Asked to stop before it began: it returns an empty result without touching the
            // device.
            if (watch->stop_asked) return nlohmann::json();
            watch->started = true;
        }
        nlohmann::json r = perform(d, stamp, &watch->stop);
        std::lock_guard<std::mutex> g(watch->m);
        // Set after perform has returned, so its pipelines and queue are already released.
        watch->finished = true;
        watch->cv.notify_all();
        return r;
    };
    std::optional<nlohmann::json> result;
    const char *why = nullptr;
    const bool pass = mw_gpu_self_check_run(device, home, run, &result, &why, kRunWaitMs);
    {
        std::unique_lock<std::mutex> g(watch->m);
        // Both are set under the lock: stop_asked keeps a run from starting, and stop ends a
        // running one at its next command buffer.
        watch->stop_asked = true;
        watch->stop = true;
        // Waits up to 15 s, the longest command wait plus 5 s, and returns at once when the run
        // never started or has finished.
        watch->cv.wait_for(g, std::chrono::nanoseconds(kCommandWaitNs + 5'000'000'000),
                           [&] { return !watch->started || watch->finished; });
    }
    mw_gpu_self_check_log(result, why);
    if (reason) *reason = why;
    return pass;
}
