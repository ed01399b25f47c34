/*
 * Encodes the last step of a present: the frame is copied or rendered into the drawable, whole or
 * only where it changed since the frame the drawable already holds. That saving rests on two
 * histories, a table of the frame identity each surface holds (under ahead_lock) and the dirty
 * bands between identities (under bands_lock), tied together by the band generation. The encode
 * call reads both, picks a route, can add a compute check, then records the new content, which a
 * completed handler withdraws if the command buffer fails. Pipelines are built beforehand, except
 * those of the checks, which are built on first use.
 */
#include "receiver/present/output_pass.h"

#include "receiver/present/gpu_stage_trace.h"
#include "receiver/present/output_shaders.h"
#include "receiver/present/present_mode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <utility>

namespace {

constexpr const char *kNoFunction = "no function";

bool is10(mw_gpu_format f) {
    return f == MW_GPU_BGR10A2_UNORM;
}

int depth_index(mw_gpu_format f) {
    return is10(f) ? MW_OUTPUT_10BIT : MW_OUTPUT_8BIT;
}

// Builds a pipeline whose function constant 0 is the largest code of the target format, which is
// why each depth needs its own. On failure *error gets the compile message or a fixed text; on
// success it is left as it was, so callers set it to null first.
mw_gpu_pipeline *render_pipeline(mw_gpu_device *device, const char *source, const char *function,
                                 mw_gpu_format format, const char **error) {
    const char *compile_error = nullptr;
    mw_gpu_library *library = mw_gpu_library_new(device, source, &compile_error);
    if (!library) {
        if (error) *error = compile_error ? compile_error : kNoFunction;
        return nullptr;
    }
    mw_gpu_constants k;
    k.float_count = 1;
    k.float_index[0] = 0;
    k.float_value[0] = mw_output_max_for_format(format);
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(library, function, &k);
    // Released whether or not the pipeline was made, so no path out of here still owns the
    // library.
    mw_gpu_library_release(library);
    if (!p && error) *error = kNoFunction;
    return p;
}

// The attribute sits on a separate declaration because GCC does not accept it there on a
// definition. It lets the compiler check the arguments against the format string.
void log_line(mw_output_pass *pass, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_line(mw_output_pass *pass, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(pass->log ? pass->log : stderr, fmt, ap);
    va_end(ap);
}

// Clips a rectangle to width x height; false when nothing is left.
bool clip(mw_dirty_rect &r, uint32_t width, uint32_t height) {
    // The origin is tested before the subtractions because they are unsigned: at x = 1930 and
    // width = 1920, width - x would wrap to a huge number. A rectangle at x = 1900 with w = 64 is
    // cut to w = 20.
    if (r.x >= width || r.y >= height) return false;
    r.w = std::min(r.w, width - r.x);
    r.h = std::min(r.h, height - r.y);
    return r.w > 0 && r.h > 0;
}

} // namespace

// ---- records -------------------------------------------------------------------------------

OutputColour::~OutputColour() {
    mw_gpu_texture_release(gain);
}

mw_output_colour_ref mw_output_colour_new(mw_gpu_texture *gain, const float *warmth,
                                          float source_max) {
    auto c = std::make_shared<OutputColour>();
    // The record takes its own reference, which its destructor gives back; the caller keeps and
    // releases its own.
    if (gain) mw_gpu_texture_retain(gain);
    c->gain = gain;
    for (int i = 0; i < 3; ++i)
        c->uniforms.warmth[i] = warmth ? warmth[i] : 1.0f;
    c->uniforms.warmth[3] = 1.0f;
    // The value is snapped to one of two scales: 1023 stays 1023, while 255, 1 or 0 all become
    // 255.
    c->uniforms.source_max = source_max > 300.0f ? 1023.0f : 255.0f;
    return c;
}

MWFrameView::~MWFrameView() {
    mw_gpu_texture_release(pixels);
}

// The copy adds a reference of its own to the texture, since each view's destructor releases one.
MWFrameView::MWFrameView(const MWFrameView &o)
    : pixels(o.pixels), colour(o.colour), token(o.token), ready(o.ready), claim(o.claim),
      committed(o.committed), kind(o.kind), output_epoch(o.output_epoch) {
    if (pixels) mw_gpu_texture_retain(pixels);
}

MWFrameView &MWFrameView::operator=(const MWFrameView &o) {
    if (this != &o) {
        // Copying first retains the new texture before the move releases the old one, so a texture
        // held by both views cannot be freed in between.
        MWFrameView copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// Emptying o.pixels hands the reference over without a retain; otherwise both destructors would
// release the same one. The plain fields are copied and keep their values in o.
MWFrameView::MWFrameView(MWFrameView &&o) noexcept
    : pixels(std::exchange(o.pixels, nullptr)), colour(std::move(o.colour)), token(o.token),
      ready(o.ready), claim(o.claim), committed(o.committed), kind(o.kind),
      output_epoch(o.output_epoch) {}

MWFrameView &MWFrameView::operator=(MWFrameView &&o) noexcept {
    if (this != &o) {
        // If both views hold the same texture, this drops only this view's reference; the one
        // owned by o keeps the texture alive until it is taken over on the next line.
        mw_gpu_texture_release(pixels);
        pixels = std::exchange(o.pixels, nullptr);
        colour = std::move(o.colour);
        token = o.token;
        ready = o.ready;
        claim = o.claim;
        committed = o.committed;
        kind = o.kind;
        output_epoch = o.output_epoch;
    }
    return *this;
}

void MWFrameView::set_pixels(mw_gpu_texture *texture) {
    // Retain comes before release so that setting the texture the view already holds does not free
    // it.
    if (texture) mw_gpu_texture_retain(texture);
    mw_gpu_texture_release(pixels);
    pixels = texture;
}

// ---- drawable content table ----------------------------------------------------------------

uint64_t mw_drawable_content_lookup(mw_drawable_content_table *t, uint32_t surface,
                                    uint64_t generation) {
    // Surface 0 marks a free entry and identity 0 means unknown, so a lookup for surface 0 is
    // refused before it can match an unused entry.
    if (!t || surface == 0) return 0;
    // Both surface and generation must match. An entry recorded before the band tracker was
    // restarted is answered as unknown, because identities can only be compared within one
    // generation.
    for (auto &e : t->entries)
        if (e.surface == surface && e.generation == generation) {
            // A hit counts as a use, which keeps surfaces still in rotation from being the ones
            // evicted by a record.
            e.last_use = ++t->counter;
            return e.identity;
        }
    return 0;
}

void mw_drawable_content_clear(mw_drawable_content_table *t, uint32_t surface) {
    if (!t) return;
    // The generation is ignored, so an entry from an earlier tracker run goes too. An emptied
    // entry has surface 0 and can be taken by the next new surface.
    for (auto &e : t->entries)
        if (e.surface == surface) e = {};
}

void mw_drawable_content_record(mw_drawable_content_table *t, uint32_t surface, uint64_t generation,
                                uint64_t identity) {
    if (!t || surface == 0) return;
    // Recording an unknown frame removes the entry, so the next present to that surface copies
    // everything.
    if (identity == 0) {
        mw_drawable_content_clear(t, surface);
        return;
    }
    mw_drawable_content_entry *slot = nullptr;
    // The surface's own entry is looked for before a free one, which keeps at most one entry per
    // surface; with two, a lookup could find an outdated frame.
    for (auto &e : t->entries)
        if (e.surface == surface) {
            slot = &e;
            break;
        }
    if (!slot)
        for (auto &e : t->entries)
            if (e.surface == 0) {
                slot = &e;
                break;
            }
    if (!slot) {
        // With the table full, the least recently used entry gives way: last uses of 7, 3 and 9
        // replace the one with 3. The evicted surface merely loses its history and gets a whole
        // copy next time.
        slot = &t->entries[0];
        for (auto &e : t->entries)
            if (e.last_use < slot->last_use) slot = &e;
    }
    *slot = {surface, generation, identity, ++t->counter};
}

void mw_drawable_content_reset(mw_drawable_content_table *t) {
    if (t) *t = {};
}

// ---- pipelines and the pass ----------------------------------------------------------------

mw_gpu_pipeline *mw_tile_output_pipeline(mw_gpu_device *device, mw_gpu_format format,
                                         const char **error) {
    return render_pipeline(device, MW_SRC_OUTPUT, "output_fs", format, error);
}

mw_gpu_pipeline *mw_tile_copy_pipeline(mw_gpu_device *device, mw_gpu_format format,
                                       const char **error) {
    return render_pipeline(device, MW_SRC_COPY, "copy_fs", format, error);
}

// Takes no function constant, unlike the render pipelines, because the source range arrives with
// each dispatch in the uniforms.
mw_gpu_pipeline *mw_tile_materialize_pipeline(mw_gpu_device *device, const char **error) {
    const char *compile_error = nullptr;
    mw_gpu_library *library = mw_gpu_library_new(device, MW_SRC_MATERIALIZE, &compile_error);
    if (!library) {
        if (error) *error = compile_error ? compile_error : kNoFunction;
        return nullptr;
    }
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(library, "materialize", nullptr);
    mw_gpu_library_release(library);
    if (!p && error) *error = kNoFunction;
    return p;
}

// Completed handlers keep raw pointers to the pass or its table, so the pass must outlive every
// command buffer it has encoded into.
mw_output_pass::~mw_output_pass() {
    for (int i = 0; i < 2; ++i) {
        mw_gpu_pipeline_release(output_pipeline[i]);
        mw_gpu_pipeline_release(copy_pipeline[i]);
    }
    mw_gpu_pipeline_release(materialize);
    mw_gpu_pipeline_release(snap_diff);
    mw_gpu_pipeline_release(output_verify);
}

// Null is returned only for a missing device or a failed shader registration. A pipeline that does
// not build leaves a null entry in a usable pass, so callers ask mw_output_pass_deep_ok and
// mw_output_pass_colour_ok before relying on 10-bit or colour output.
std::unique_ptr<mw_output_pass> mw_output_pass_create(const mw_output_pass_config &config) {
    if (!config.device || mw_output_shaders_register(config.device) != 0) return nullptr;
    auto pass = std::make_unique<mw_output_pass>();
    pass->device = config.device;
    pass->log = config.log;
    pass->bands_lock = config.bands_lock;
    pass->bands = config.bands;
    pass->band_generation = config.band_generation;
    // Without a configured lock the pass keeps the one it was constructed with. The pointer is
    // later dereferenced without a test, so it must not be null.
    if (config.ahead_lock) pass->ahead_lock = config.ahead_lock;
    pass->pool_group = config.pool_group;
    // The order must agree with MW_OUTPUT_8BIT and MW_OUTPUT_10BIT, since depth_index turns a
    // drawable's format into an index into these same arrays.
    const mw_gpu_format formats[2] = {MW_GPU_BGRA8_UNORM, MW_GPU_BGR10A2_UNORM};
    for (int i = 0; i < 2; ++i) {
        const char *error = nullptr;
        pass->copy_pipeline[i] = mw_tile_copy_pipeline(config.device, formats[i], &error);
        if (!pass->copy_pipeline[i] && i == MW_OUTPUT_10BIT)
            log_line(pass.get(), "[tile] 10-bit copy pipeline unavailable: %s\n",
                     error ? error : kNoFunction);
        if (config.colour) {
            const char *why = nullptr;
            pass->output_pipeline[i] = mw_tile_output_pipeline(config.device, formats[i], &why);
            // A later failure replaces an earlier one, so build_error ends up with the last
            // message.
            if (!pass->output_pipeline[i] && why) pass->build_error = why;
        }
    }
    if (config.colour) {
        const char *why = nullptr;
        pass->materialize = mw_tile_materialize_pipeline(config.device, &why);
        if (!pass->materialize && why) pass->build_error = why;
    }
    return pass;
}

bool mw_output_pass_deep_ok(const mw_output_pass *pass) {
    return pass && pass->copy_pipeline[MW_OUTPUT_10BIT];
}

bool mw_output_pass_colour_ok(const mw_output_pass *pass) {
    return pass && pass->output_pipeline[0] && pass->output_pipeline[1];
}

void mw_output_pass_rearm_route_log(mw_output_pass *pass) {
    if (pass) pass->route_logged.store(false);
}

void mw_output_pass_reset_content(mw_output_pass *pass) {
    if (!pass) return;
    std::lock_guard<std::mutex> lock(*pass->ahead_lock);
    mw_drawable_content_reset(&pass->table);
}

mw_output_stats mw_output_pass_stats(mw_output_pass *pass) {
    if (!pass) return {};
    std::lock_guard<std::mutex> lock(pass->stats_lock);
    return pass->stats;
}

// The two locks are taken one after the other and not nested, so no order between them has to be
// kept. The generation handed out belongs with the returned identity: passing both to
// mw_output_pass_changed_rects lets it refuse them if the tracker was restarted in the meantime.
uint64_t mw_output_pass_drawable_frame(mw_output_pass *pass, const mw_drawable *drawable,
                                       uint64_t *generation) {
    if (!pass || !drawable) return 0;
    uint64_t g = 0;
    if (pass->bands_lock && pass->band_generation) {
        std::lock_guard<std::mutex> lock(*pass->bands_lock);
        g = *pass->band_generation;
    }
    if (generation) *generation = g;
    std::lock_guard<std::mutex> lock(*pass->ahead_lock);
    return mw_drawable_content_lookup(&pass->table, mw_drawable_surface_id(drawable), g);
}

int mw_output_pass_changed_rects(mw_output_pass *pass, uint64_t generation, uint64_t from,
                                 uint64_t to, mw_dirty_rect *rects, uint32_t capacity) {
    if (!pass || !pass->bands_lock || !pass->bands || !pass->band_generation) return -1;
    std::lock_guard<std::mutex> lock(*pass->bands_lock);
    // Checked under the same lock as the query below, so the tracker cannot restart between the
    // two. The -1 means the changes are unknown, which a caller must not take for 0, no changes.
    if (*pass->band_generation != generation) return -1;
    return mw_dirty_bands_rects_between(pass->bands, from, to, rects, capacity);
}

// ---- encoding ------------------------------------------------------------------------------

namespace {

// What the partial-present bookkeeping learned before the route.
struct Partial {
    bool applies = false;
    uint32_t surface = 0;
    uint64_t generation = 0;
    uint64_t held = 0; // the frame the drawable held before, 0 unknown
    // -1 means the changes are unknown and the whole frame must be copied, 0 that nothing needs
    // writing, and a larger value how many entries at the front of rects are valid.
    int32_t count = -1;
    mw_dirty_rect rects[MW_DIRTY_MAX_BANDS];
};

// Gathers the facts one by one and returns at the first one missing, with count still -1, so every
// doubt ends in a whole copy. The surface and generation are filled in first because the caller
// records the new content under them even then.
void find_changes(mw_output_pass *pass, mw_drawable *drawable, uint32_t width, uint32_t height,
                  uint64_t identity, bool same, Partial &p) {
    p.surface = drawable ? mw_drawable_surface_id(drawable) : 0;
    if (pass->bands_lock && pass->band_generation) {
        std::lock_guard<std::mutex> lock(*pass->bands_lock);
        p.generation = *pass->band_generation;
    }
    if (p.surface == 0 || identity == 0 || !same) return;
    // A surface the system emptied holds nothing any more.
    if (mw_drawable_set_purgeable(drawable, MW_PURGEABLE_KEEP_CURRENT) == MW_PURGEABLE_EMPTY)
        return;
    {
        std::lock_guard<std::mutex> lock(*pass->ahead_lock);
        p.held = mw_drawable_content_lookup(&pass->table, p.surface, p.generation);
    }
    // The bands are asked for changes going forward from the held frame. If the drawable holds
    // frame 12 and frame 10 is to be shown, count stays -1.
    if (p.held == 0 || p.held > identity || !pass->bands_lock || !pass->bands) return;
    int n;
    {
        std::lock_guard<std::mutex> lock(*pass->bands_lock);
        // The tracker was started again since the generation was read: its history no longer
        // speaks of the frame the drawable holds.
        if (pass->band_generation && *pass->band_generation != p.generation) return;
        n = mw_dirty_bands_rects_between(pass->bands, p.held, identity, p.rects,
                                         MW_DIRTY_MAX_BANDS);
    }
    if (n < 0) return;
    uint32_t kept = 0;
    // Compacts in place: kept never runs ahead of i, so no unread rectangle is overwritten. Of
    // three rectangles with the second outside the picture, the first and third remain and count
    // becomes 2.
    for (int i = 0; i < n; ++i)
        if (clip(p.rects[i], width, height)) p.rects[kept++] = p.rects[i];
    p.count = int32_t(kept);
}

} // namespace

// Only encodes; committing cb is left to the caller, and it must not happen earlier because
// handlers are added here. What the drawable held is read before the route and overwritten after
// it, so those steps cannot change places. A missing argument or an empty size returns the NONE
// route with the table and counters untouched.
mw_output_result mw_tile_encode_output(mw_output_pass *pass, const mw_output_switches &sw,
                                       mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                                       mw_gpu_texture *drawable_texture, mw_drawable *drawable,
                                       uint32_t width, uint32_t height, uint64_t identity,
                                       const OutputColour *colour) {
    mw_output_result result{MW_OUTPUT_ROUTE_NONE, -1, 0};
    if (!pass || !cb || !frame || !drawable_texture || width == 0 || height == 0) return result;
    const mw_gpu_format frame_format = mw_gpu_texture_format(frame);
    const mw_gpu_format drawable_format = mw_gpu_texture_format(drawable_texture);
    // The drawable's format picks the pipeline, not the frame's, because the maximum code built
    // into it is that of the target.
    const int depth = depth_index(drawable_format);

    // 1. The pipeline, and whether the codes can go on as they are.
    mw_gpu_pipeline *pipeline = colour ? pass->output_pipeline[depth] : pass->copy_pipeline[depth];
    // Only here can pixels be copied without a shader: no colour to apply and the same code layout
    // on both sides.
    const bool same = !colour && frame_format == drawable_format;

    // 2. In pool-motion the whole frame is always output, whatever the switches ask.
    if (sw.pool_motion && (sw.copy_ahead || !sw.full_copies || sw.copy_verify) &&
        !pass->pool_motion_logged.exchange(true))
        log_line(pass,
                 "[tile] pool-motion output epoch=%" PRIu64
                 ": ahead/pdirty use full safe output; pverify uses corrected codes\n",
                 identity);

    // 3. Partial presents. Whole-frame copies learn the same: the drawable still receives the
    // whole frame, but rows the content table shows it already holds are not written again by
    // the processor (which stands in for the GPU here), byte for byte the same picture.
    const bool blit = same && (!sw.copy_render || !pipeline);
    Partial partial;
    partial.applies = !sw.pool_motion && !sw.full_copies;
    // With copy_verify on, a requested whole copy really writes every pixel, so the check does not
    // test a shortened one.
    const bool skip_held = !sw.pool_motion && sw.full_copies && blit && !sw.copy_verify;
    if (partial.applies || skip_held)
        find_changes(pass, drawable, width, height, identity, same, partial);

    // 4. The route.
    GPUTraceRecord *trace = mw_gpu_stage_trace_current();
    if (blit) {
        result.route = MW_OUTPUT_ROUTE_BLIT;
        // A whole-frame copy that skipped rows already held still reports -1 and is counted as
        // whole, while pixels gives only what was really copied.
        result.rects = partial.applies ? partial.count : -1;
        // At 0 the drawable already shows this picture. Nothing is encoded and pixels stays 0, but
        // the route remains BLIT, so the table below still records the new identity.
        if (partial.count != 0) {
            const int sample =
                trace ? mw_gpu_stage_trace_sample(trace, cb, MW_GPU_TRACE_PRESENT_STAGE,
                                                  MW_GPU_ENCODER_BLIT)
                      : -1;
            if (partial.count < 0) {
                if (mw_gpu_encode_copy_texture(cb, frame, 0, 0, width, height, drawable_texture, 0,
                                               0) == 0)
                    result.pixels = uint64_t(width) * height;
            } else {
                // Source and destination positions are the same, so the rest of the drawable keeps
                // the held frame. Rectangles of 1920 by 64 and 1920 by 32 add up to 184320 pixels.
                for (int32_t i = 0; i < partial.count; ++i) {
                    const mw_dirty_rect &r = partial.rects[i];
                    if (mw_gpu_encode_copy_texture(cb, frame, r.x, r.y, r.w, r.h, drawable_texture,
                                                   r.x, r.y) == 0)
                        result.pixels += uint64_t(r.w) * r.h;
                }
            }
            if (trace) mw_gpu_stage_trace_sample_end(trace, cb, sample);
        }
    } else if (pipeline) {
        mw_gpu_render r;
        r.pipeline = pipeline;
        r.target = drawable_texture;
        r.viewport[2] = width;
        r.viewport[3] = height;
        r.textures[0] = frame;
        if (colour) {
            r.textures[1] = colour->gain;
            std::memcpy(r.bytes, &colour->uniforms, sizeof(mw_output_uniforms));
            r.bytes_length = sizeof(mw_output_uniforms);
        }
        const int sample = trace ? mw_gpu_stage_trace_sample(trace, cb, MW_GPU_TRACE_PRESENT_STAGE,
                                                             MW_GPU_ENCODER_RENDER)
                                 : -1;
        // The route is set only once the pass is encoded. After a failure it stays NONE, and step
        // 6 then removes the surface's entry instead of claiming the new frame.
        if (mw_gpu_encode_render(cb, &r) == 0) {
            result.route = MW_OUTPUT_ROUTE_RENDER;
            result.pixels = uint64_t(width) * height;
        }
        if (trace) mw_gpu_stage_trace_sample_end(trace, cb, sample);
        result.rects = -1;
    }

    // 5. Verification.
    if (sw.pool_motion && sw.copy_verify) {
        // This check is given the colour, so it can follow a colour pass too. The plain comparison
        // in the other branch is limited to outputs where both textures should hold equal codes.
        mw_tile_encode_output_verify(pass, cb, frame, drawable_texture, width, height, identity,
                                     colour);
    } else if (!colour && sw.copy_verify &&
               ((result.route == MW_OUTPUT_ROUTE_BLIT && result.rects >= 0) ||
                (result.route == MW_OUTPUT_ROUTE_RENDER && frame_format == drawable_format))) {
        mw_tile_verify_drawable(pass, cb, frame, drawable_texture, drawable, width, height,
                                result.rects, partial.held, identity);
    }

    // 6. What the drawable now holds.
    if (partial.applies || skip_held) {
        {
            std::lock_guard<std::mutex> lock(*pass->ahead_lock);
            // A coloured drawable holds altered codes that a later partial copy must not build on,
            // so it is recorded as unknown.
            const bool holds = result.route != MW_OUTPUT_ROUTE_NONE && !colour;
            // Written at encode time, before the GPU has run, so that the next present to this
            // surface can already use it. The handler below takes it back if the work fails.
            mw_drawable_content_record(&pass->table, partial.surface, partial.generation,
                                       holds ? identity : 0);
        }
        if (partial.surface != 0) {
            const uint32_t surface = partial.surface;
            std::mutex *lock = pass->ahead_lock;
            mw_drawable_content_table *table = &pass->table;
            mw_gpu_add_completed_handler(cb, [surface, lock, table](mw_gpu_command_buffer *done) {
                if (mw_gpu_command_buffer_status(done) != MW_GPU_STATUS_ERROR) return;
                std::lock_guard<std::mutex> guard(*lock);
                // Clears by surface alone, so an entry recorded since by a newer frame goes as
                // well. That frame may have been a partial copy on top of the failed one, and the
                // price is one whole copy.
                mw_drawable_content_clear(table, surface);
            });
        }
    } else if (drawable) {
        // Drawn without the bookkeeping (a colour pass, a verified copy): what the table said
        // the surface held is gone.
        std::lock_guard<std::mutex> lock(*pass->ahead_lock);
        mw_drawable_content_clear(&pass->table, mw_drawable_surface_id(drawable));
    }

    // 7. Counters.
    {
        std::lock_guard<std::mutex> lock(pass->stats_lock);
        if (result.route == MW_OUTPUT_ROUTE_BLIT && result.rects >= 0)
            pass->stats.partial_outputs++;
        else
            pass->stats.whole_outputs++;
        pass->stats.output_pixels += result.pixels;
    }

    // 8. The route, once.
    if (!pass->route_logged.exchange(true)) {
        const int path = mw_present_copy_path(is10(frame_format), is10(drawable_format),
                                              result.route != MW_OUTPUT_ROUTE_NONE);
        log_line(pass, "[disp] present: %s\n", mw_present_copy_path_name(path));
    }
    return result;
}

int mw_tile_encode_materialize(mw_output_pass *pass, mw_gpu_command_buffer *cb, mw_gpu_texture *raw,
                               mw_gpu_texture *frame, const OutputColour *colour) {
    // A null colour is allowed and means neutral factors, but without the materialize pipeline
    // nothing is encoded and -1 is returned.
    if (!pass || !pass->materialize || !cb || !raw || !frame) return -1;
    mw_gpu_dispatch d;
    d.pipeline = pass->materialize;
    d.textures[0] = raw;
    d.textures[1] = frame;
    d.textures[2] = colour ? colour->gain : nullptr;
    mw_output_uniforms u{};
    if (colour) {
        u = colour->uniforms;
    } else {
        u.warmth[0] = u.warmth[1] = u.warmth[2] = u.warmth[3] = 1.0f;
        // With no colour record to supply the range, it is taken from the raw texture's own
        // format.
        u.source_max = is10(mw_gpu_texture_format(raw)) ? 1023.0f : 255.0f;
    }
    mw_gpu_dispatch_set_bytes(&d, 0, &u, sizeof u);
    const uint32_t w = mw_gpu_texture_width(raw), h = mw_gpu_texture_height(raw);
    d.threads[0] = d.threads[1] = 16;
    // Rounds up so a partial group at the edge is still run: 1080 rows give 68 groups, which cover
    // 1088. The last group therefore reaches past the picture.
    d.groups[0] = (w + 15) / 16;
    d.groups[1] = (h + 15) / 16;
    return mw_gpu_encode_compute(cb, &d);
}

// ---- verify passes -------------------------------------------------------------------------

namespace {

constexpr int64_t kVerifyRetryNs = 10 * MW_NS_PER_SEC;
// Stages index the per-stage arrays of the trace record, so this must stay below
// MW_GPU_TRACE_STAGES, which is 13.
constexpr uint32_t kVerifyStage = 9;

std::mutex g_verify_lock;        // builds of the verify pipelines, process-wide
bool g_snap_diff_failed = false; // a snap_diff build failed: never tried again

// Unlike the builders above it needs a non-null error. It passes the same string as source and as
// function name, and a missing function leaves *error alone, so callers supply a text of their
// own.
mw_gpu_pipeline *compute_pipeline(mw_gpu_device *device, const char *source, const char **error) {
    const char *compile_error = nullptr;
    mw_gpu_library *library = mw_gpu_library_new(device, source, &compile_error);
    if (!library) {
        *error = compile_error;
        return nullptr;
    }
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(library, source, nullptr);
    mw_gpu_library_release(library);
    return p;
}

void set_groups(mw_gpu_dispatch &d, uint32_t width, uint32_t height) {
    d.threads[0] = d.threads[1] = 16;
    d.groups[0] = (width + 15) / 16;
    d.groups[1] = (height + 15) / 16;
}

// A verify's result buffer and pool-group entry, owned by its completed handler: given back
// when the handler is gone, also for a command buffer dropped without a commit.
struct VerifyHold {
    mw_gpu_buffer *result = nullptr;
    mw_group *group = nullptr;
    // Takes over the caller's reference to the buffer, which the caller must not release
    // afterwards. The group is entered here, while encoding, so a wait on it already covers a
    // check that has not been committed yet.
    VerifyHold(mw_gpu_buffer *r, mw_group *g) : result(r), group(g) {
        if (group) mw_group_enter(group);
    }
    ~VerifyHold() {
        mw_gpu_buffer_release(result);
        if (group) mw_group_leave(group);
    }
    // A copy would release the buffer and leave the group a second time.
    VerifyHold(const VerifyHold &) = delete;
    VerifyHold &operator=(const VerifyHold &) = delete;
    // The length comes from the array passed in, so the buffer must hold at least N words: 4 bytes
    // for one, 8 for two. The values are final only once the command buffer has completed.
    template <size_t N> void read(uint32_t (&out)[N]) const {
        std::memcpy(out, mw_gpu_buffer_contents(result), sizeof out);
    }
};

// Called from completed handlers, hence the lock shared with the encoder's counters and
// mw_output_pass_stats.
void count_failure(mw_output_pass *pass) {
    std::lock_guard<std::mutex> lock(pass->stats_lock);
    pass->stats.verify_failures++;
}

} // namespace

mw_gpu_pipeline *mw_tile_snap_diff_pipeline(mw_output_pass *pass) {
    if (!pass) return nullptr;
    std::lock_guard<std::mutex> lock(g_verify_lock);
    // A pipeline this pass already has is returned even after another pass failed to build its
    // own. Otherwise one failure stops the attempts of every pass until
    // mw_tile_verify_forget_failure.
    if (pass->snap_diff || g_snap_diff_failed) return pass->snap_diff;
    const char *error = nullptr;
    pass->snap_diff = compute_pipeline(pass->device, MW_SRC_SNAP_DIFF, &error);
    if (!pass->snap_diff) {
        g_snap_diff_failed = true;
        log_line(pass, "[tile] verify unavailable: %s\n", error ? error : "?");
    }
    return pass->snap_diff;
}

void mw_tile_verify_forget_failure(void) {
    std::lock_guard<std::mutex> lock(g_verify_lock);
    g_snap_diff_failed = false;
}

// Must be encoded after the work that writes the textures, in the same command buffer or a later
// one. On -1 no handler was added and report is not called; on 0 it gets the count when the
// command buffer completes.
int mw_tile_encode_snap_diff(mw_output_pass *pass, mw_gpu_command_buffer *cb, mw_gpu_texture *a,
                             mw_gpu_texture *b, uint32_t width, uint32_t height,
                             std::function<void(uint32_t differ)> report) {
    if (!pass || !cb || !a || !b) return -1;
    mw_gpu_pipeline *pipeline = mw_tile_snap_diff_pipeline(pass);
    if (!pipeline) return -1;
    mw_gpu_buffer *count = mw_gpu_buffer_new(pass->device, 4, MW_GPU_STORAGE_SHARED);
    if (!count) return -1;
    // The count has to start from zero, and a new buffer is not relied on to be cleared.
    std::memset(mw_gpu_buffer_contents(count), 0, 4);
    mw_gpu_dispatch d;
    d.pipeline = pipeline;
    d.textures[0] = a;
    d.textures[1] = b;
    d.buffers[0] = count;
    set_groups(d, width, height);
    GPUTraceRecord *trace = mw_gpu_stage_trace_current();
    const int sample =
        trace ? mw_gpu_stage_trace_sample(trace, cb, kVerifyStage, MW_GPU_ENCODER_COMPUTE) : -1;
    const int encoded = mw_gpu_encode_compute(cb, &d);
    if (trace) mw_gpu_stage_trace_sample_end(trace, cb, sample);
    if (encoded != 0) {
        // No VerifyHold owns the buffer yet, so this path has to release it itself.
        mw_gpu_buffer_release(count);
        return -1;
    }
    // The shared pointer keeps the handler copyable although VerifyHold is not. With a null group,
    // this comparison does not hold up a wait on the pool.
    auto hold = std::make_shared<VerifyHold>(count, nullptr);
    mw_gpu_add_completed_handler(
        cb, [hold, report = std::move(report)](mw_gpu_command_buffer *) mutable {
            uint32_t n[1];
            hold->read(n);
            // Gives the result buffer back before report runs, so a slow report does not keep it.
            hold.reset();
            if (report) report(n[0]);
        });
    return 0;
}

// The comparison covers the whole width by height, not just the rectangles written, so it also
// finds stale pixels where a change was missed. The rectangle count and the earlier frame only go
// into the log line.
void mw_tile_verify_drawable(mw_output_pass *pass, mw_gpu_command_buffer *cb, mw_gpu_texture *frame,
                             mw_gpu_texture *drawable_texture, mw_drawable *drawable,
                             uint32_t width, uint32_t height, int32_t rects, uint64_t held_before,
                             uint64_t identity) {
    const uint32_t surface = drawable ? mw_drawable_surface_id(drawable) : 0;
    mw_tile_encode_snap_diff(
        pass, cb, frame, drawable_texture, width, height,
        [pass, surface, identity, held_before, rects](uint32_t n) {
            if (n == 0) return;
            log_line(pass,
                     "[tile] drawable verify: %u px differ (surface %u, frame %llu from %llu, %d "
                     "rects)\n",
                     n, surface, (unsigned long long)identity, (unsigned long long)held_before,
                     rects);
            count_failure(pass);
        });
}

int mw_tile_encode_output_verify(mw_output_pass *pass, mw_gpu_command_buffer *cb,
                                 mw_gpu_texture *frame, mw_gpu_texture *drawable_texture,
                                 uint32_t width, uint32_t height, uint64_t identity,
                                 const OutputColour *colour) {
    if (!pass || !cb || !frame || !drawable_texture) return -1;
    mw_gpu_pipeline *pipeline;
    {
        // Held over both the test and the build, so two threads presenting at once do not each
        // build the pipeline.
        std::lock_guard<std::mutex> lock(g_verify_lock);
        const int64_t now = mw_gpu_device_now_ns(pass->device);
        // After a failure at 100 s on the device clock, presents before 110 s skip the build and
        // return -1 below.
        if (!pass->output_verify && now >= pass->output_verify_retry_ns) {
            const char *error = nullptr;
            pass->output_verify = compute_pipeline(pass->device, MW_SRC_OUTPUT_VERIFY, &error);
            if (!pass->output_verify) {
                // Logged once; tried again now and then rather than at every present.
                pass->output_verify_retry_ns = now + kVerifyRetryNs;
                if (!pass->output_verify_logged)
                    log_line(pass, "[tile] pool-motion pverify unavailable: %s\n",
                             error ? error : "pipeline");
                pass->output_verify_logged = true;
            }
        }
        pipeline = pass->output_verify;
    }
    if (!pipeline) return -1;
    mw_gpu_buffer *result = mw_gpu_buffer_new(pass->device, 8, MW_GPU_STORAGE_SHARED);
    if (!result) return -1;
    std::memset(mw_gpu_buffer_contents(result), 0, 8);
    mw_output_uniforms u{};
    // Without a colour the uniforms stay zero, and the second value of mode tells the kernel that
    // no colour was given.
    if (colour) u = colour->uniforms;
    const float mode[2] = {mw_output_max_for_format(mw_gpu_texture_format(drawable_texture)),
                           colour ? 1.0f : 0.0f};
    mw_gpu_dispatch d;
    d.pipeline = pipeline;
    d.textures[0] = frame;
    d.textures[1] = drawable_texture;
    // Without a colour the kernel reads no gain, so none is bound.
    d.textures[2] = colour ? colour->gain : nullptr;
    mw_gpu_dispatch_set_bytes(&d, 0, &u, sizeof u);
    mw_gpu_dispatch_set_bytes(&d, 1, mode, sizeof mode);
    // Slots 0 and 1 carry the bytes set above, so the result takes slot 2.
    d.buffers[2] = result;
    // The groups are sized from the drawable texture itself; the width and height arguments play
    // no part.
    set_groups(d, mw_gpu_texture_width(drawable_texture), mw_gpu_texture_height(drawable_texture));
    (void)width;
    (void)height;
    if (mw_gpu_encode_compute(cb, &d) != 0) {
        mw_gpu_buffer_release(result);
        return -1;
    }
    // Enters the pool group, so whoever waits on it also waits for the report to be written.
    auto hold = std::make_shared<VerifyHold>(result, pass->pool_group);
    mw_gpu_add_completed_handler(cb, [pass, hold, identity](mw_gpu_command_buffer *done) mutable {
        uint32_t r[2];
        hold->read(r);
        // After a GPU error the two values may be incomplete, so they are neither logged nor
        // counted.
        if (mw_gpu_command_buffer_status(done) != MW_GPU_STATUS_ERROR) {
            log_line(pass,
                     "[tile] pool-motion pverify output=%llu max_corrected_error=%u "
                     "bad_pixels=%u\n",
                     (unsigned long long)identity, r[1], r[0]);
            // Adds one failure per checked output, however many pixels were bad.
            if (r[0] != 0) count_failure(pass);
        }
        hold.reset(); // leaves the pool group once the report is done
    });
    return 0;
}
