/*
 * Runs the tile intake on a processor GPU with a recorder in the presenter's place, then compares
 * the resulting picture with a reference model. A packet goes in through take; the intake calls
 * back with finished frames, which the recorder commits and keeps until settle has waited for
 * them. Once take returns the GPU work has been waited for, so compare can read the texture. The
 * recorder's lists and counters change under one mutex, which is never held during a GPU wait.
 */
#include "tests/receiver/intake/apply/apply_harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace applytest {

namespace {

constexpr int64_t kWait = 20LL * 1000000000;

// The extra reference keeps the command buffer alive after the callback returns; settle gives it
// back.
void frame_ready(void *ctx, const mw_tile_ready_frame *f) {
    auto *r = static_cast<Recorder *>(ctx);
    mw_gpu_command_buffer_retain(f->cb);
    mw_gpu_commit(f->cb);
    std::lock_guard<std::mutex> lock(r->m);
    r->committed.push_back(f->cb);
    r->ready_sequences.push_back(f->batch->sequence);
}

int quiesce(void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    // Must come before the lock: settle takes the same mutex, which is not recursive.
    r->settle();
    std::lock_guard<std::mutex> lock(r->m);
    r->quiesces++;
    // A failing quiesce is still counted but leaves quiet false, so tests can tell an attempt from
    // a granted one.
    r->quiet = !r->quiesce_fails;
    return r->quiesce_fails ? -1 : 0;
}

void quiesce_done(void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    std::lock_guard<std::mutex> lock(r->m);
    r->quiesce_dones++;
    r->quiet = false;
}

void reset_planning(void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    std::lock_guard<std::mutex> lock(r->m);
    r->planning_resets++;
}

void colour_space(void *ctx, int p3) {
    auto *r = static_cast<Recorder *>(ctx);
    std::lock_guard<std::mutex> lock(r->m);
    r->colour_spaces.push_back(p3);
}

void drawable(void *ctx, uint32_t w, uint32_t h, int deep) {
    auto *r = static_cast<Recorder *>(ctx);
    std::lock_guard<std::mutex> lock(r->m);
    r->drawables.push_back(std::to_string(w) + "x" + std::to_string(h) + (deep ? " deep" : ""));
}

void trace_line(void *ctx, const char *line) {
    auto *r = static_cast<Recorder *>(ctx);
    std::lock_guard<std::mutex> lock(r->m);
    r->trace.emplace_back(line);
}

bool is_large(void *, uint32_t tiles, uint32_t grid) {
    // Large means at least a fifth of the grid: of 100 tiles, 20 is large and 19 is not. The
    // product is taken in 64 bits so it cannot overflow.
    return uint64_t(tiles) * 5 >= grid;
}

} // namespace

// The table points at this recorder, which must therefore stay in place while the intake uses it.
// trace_on is read now, so changing it later has no effect.
mw_tile_present_ops Recorder::ops() {
    mw_tile_present_ops o{};
    o.ctx = this;
    o.frame_ready = frame_ready;
    o.quiesce = quiesce;
    o.quiesce_done = quiesce_done;
    o.reset_planning = reset_planning;
    o.set_colour_space = colour_space;
    o.set_drawable = drawable;
    o.trace_line = trace_on ? trace_line : nullptr;
    o.batch_is_large = is_large;
    return o;
}

bool Recorder::settle() {
    std::vector<mw_gpu_command_buffer *> cbs;
    {
        std::lock_guard<std::mutex> lock(m);
        // Takes the whole list under the lock and waits outside it, so callbacks can go on
        // recording meanwhile.
        cbs.swap(committed);
    }
    bool ok = true;
    for (auto *cb : cbs) {
        // After one failed wait the rest are released without waiting.
        ok = ok && mw_gpu_wait_until_completed(cb, kWait) == 0;
        mw_gpu_command_buffer_release(cb);
    }
    return ok;
}

Recorder::~Recorder() {
    settle();
}

Apply::Apply(uint32_t threads, int scroll_copy, bool residual, bool trace, int pool_copies,
             bool pool_motion) {
    mw_gpu_device_options o;
    o.threads = threads;
    device = mw_gpu_device_create(&o);
    queue = mw_gpu_queue_new(device, "tb.tile.test");
    dispatch = mw_dispatch_create();
    log = std::tmpfile();
    // Has to be set before ops() is called below, which picks the trace callback from it.
    recorder.trace_on = trace;
    mw_tile_intake_config c;
    c.device = device;
    c.queue = queue;
    c.dispatch = dispatch;
    c.decode_tasks = threads;
    c.ops = recorder.ops();
    c.log = log;
    c.pool = pool_copies >= 0;
    c.pool_copies = pool_copies;
    c.pool_motion = pool_motion;
    c.pool_copy_blit_min = 2;
    intake = mw_tile_intake_create(&c);
    // On failure intake stays null for the test to check.
    if (intake) {
        mw_tile_scroll_copy_pipeline(intake, scroll_copy);
        mw_tile_residual_pipeline(intake, residual);
    }
}

Apply::~Apply() {
    // Empties the recorder while the device still exists; its own destructor runs only after this
    // body and then finds nothing left. The intake goes next, before the queue, device, dispatch
    // and log it was given.
    recorder.settle();
    mw_tile_intake_destroy(intake);
    mw_gpu_queue_release(queue);
    mw_gpu_device_destroy(device);
    mw_dispatch_destroy(dispatch);
    if (log) std::fclose(log);
}

int Apply::take(const tilestream::Packet &p) {
    const int rc = mw_tile_take_packet(intake, p.bytes.data(), p.bytes.size());
    recorder.settle();
    // Bands before the last are committed by the apply itself: the queue runs in order, so an
    // empty command buffer behind them says when they are done.
    mw_gpu_command_buffer *fence = mw_gpu_command_buffer_new(queue);
    mw_gpu_commit(fence);
    mw_gpu_wait_until_completed(fence, kWait);
    mw_gpu_command_buffer_release(fence);
    return rc;
}

std::string Apply::log_text() {
    // A stream needs a flush or a reposition between writing and reading; the seek to the end
    // afterwards lets later log lines append.
    std::fflush(log);
    std::rewind(log);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, log))
        text += buf;
    std::fseek(log, 0, SEEK_END);
    return text;
}

uint32_t compare(const Apply &a, const tilestream::PictureModel &model, uint32_t tolerance,
                 std::string *where, const tilestream::OutputColour &out) {
    const mw_gpu_texture *t = mw_tile_intake_picture(a.intake);
    if (!t) {
        if (where) *where = "no frame texture";
        return UINT32_MAX;
    }
    const uint32_t w = mw_gpu_texture_width(t), h = mw_gpu_texture_height(t);
    if (w != model.width() || h != model.height()) {
        if (where) *where = "frame size differs from the model";
        return UINT32_MAX;
    }
    const bool deep = mw_gpu_texture_format(t) == MW_GPU_BGR10A2_UNORM;
    std::vector<uint32_t> px(size_t(w) * h);
    mw_gpu_texture_read(t, 0, 0, w, h, px.data(), size_t(w) * 4);
    uint32_t worst = 0;
    bool described = false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = px[size_t(y) * w + x];
            // Red, green and blue sit from high bits to low, 10 bits each when deep and 8
            // otherwise; the top bits are ignored. For example, 0x00102030 in 8 bits gives 16, 32
            // and 48.
            const uint32_t got[3] = {deep ? (v >> 20) & 1023 : (v >> 16) & 255,
                                     deep ? (v >> 10) & 1023 : (v >> 8) & 255,
                                     deep ? v & 1023 : v & 255};
            const auto want = model.frame_codes(x, y, deep ? 1023 : 255, out);
            for (int c = 0; c < 3; ++c) {
                // Subtracts the smaller from the larger, as unsigned 3 - 5 would wrap.
                const uint32_t d = got[c] > want[c] ? got[c] - want[c] : want[c] - got[c];
                if (d > tolerance && !described && where) {
                    std::ostringstream s;
                    s << "pixel (" << x << "," << y << ") channel " << c << ": frame " << got[c]
                      << ", model " << want[c];
                    *where = s.str();
                    described = true;
                }
                // Tolerance only decides what gets described; the worst difference covers every
                // pixel.
                worst = std::max(worst, d);
            }
        }
    return worst;
}

} // namespace applytest
