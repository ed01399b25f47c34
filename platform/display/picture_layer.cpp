#include "platform/display/picture_layer.h"

#include "platform/display/window_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// What one BGRA picture set in the layer changed since the one set before it.
struct Change {
    uint64_t run = 0;              // which run of the layer's it belongs to
    uint64_t frame = 0, after = 0; // after 0: a run starts here
    std::vector<mw_pixel_rect> rects;
};

// The last pictures' changes: a window half a second behind at 60 pictures a second.
constexpr size_t kChanges = 32;

} // namespace

struct mw_picture_layer {
    std::mutex lock;
    mw_picture_layer_wake_fn wake = nullptr;
    void *wake_ctx = nullptr;
    bool wake_pending = false;
    std::atomic<uint64_t> wakes{0};

    mw_vframe *picture = nullptr;
    std::shared_ptr<const mw_picture_bgra> bgra;
    bool picture_changed = false;
    bool hidden = true;
    mw_picture_cursor cursor;
    uint64_t generation = 0;
    // The run of pictures with frames set one after another, the newest at
    // changes[(changes_next + kChanges - 1) % kChanges]; changes_count of them are kept.
    Change changes[kChanges];
    size_t changes_next = 0, changes_count = 0;
    // Runs started so far: frame names restart with a new producer, so a frame is known by its
    // run and its name together.
    uint64_t runs = 0;
};

namespace {

// Under the lock: counts the change and answers whether the wake function must run.
bool changed(mw_picture_layer *l) {
    ++l->generation;
    if (l->wake_pending) return false;
    l->wake_pending = true;
    return true;
}

// The words of `in` as `out`'s own pixels, tightly packed.
void owned_copy(const mw_picture_bgra &in, mw_picture_bgra *out) {
    const size_t row = size_t(in.width) * 4;
    out->width = in.width;
    out->height = in.height;
    out->lent = nullptr;
    out->lent_pitch = 0;
    out->keep.reset();
    out->shm.reset();
    out->shm_offset = 0;
    // The same words: the same frame, changed as it was.
    out->frame = in.frame;
    out->after = in.after;
    out->changed = in.changed;
    out->pixels.resize(row * in.height);
    for (uint32_t y = 0; y < in.height; ++y)
        std::memcpy(out->pixels.data() + y * row, in.bytes() + y * in.pitch(), row);
}

bool inside(const mw_pixel_rect &r, const mw_picture_bgra &p) {
    return r.w > 0 && r.h > 0 && r.x < p.width && r.y < p.height && r.w <= p.width - r.x &&
           r.h <= p.height - r.y;
}

// Under the lock: a picture continues the run of changes when it names its frame and the one
// set last as the frame before it; one that names its frame alone starts a run.
void note_change(mw_picture_layer *l, const mw_picture_bgra *p) {
    if (!p || p->frame == 0) {
        l->changes_count = 0;
        return;
    }
    bool follows = p->after != 0 && l->changes_count > 0 &&
                   l->changes[(l->changes_next + kChanges - 1) % kChanges].frame == p->after;
    for (const mw_pixel_rect &r : p->changed)
        follows = follows && inside(r, *p);
    if (!follows) {
        l->changes_count = 0;
        ++l->runs;
    }
    Change &c = l->changes[l->changes_next];
    c.run = l->runs;
    c.frame = p->frame;
    c.after = follows ? p->after : 0;
    c.rects.assign(p->changed.begin(), p->changed.end());
    l->changes_next = (l->changes_next + 1) % kChanges;
    l->changes_count = std::min(l->changes_count + 1, kChanges);
}

void wake(mw_picture_layer *l, bool due) {
    if (!due) return;
    l->wakes.fetch_add(1);
    if (l->wake) l->wake(l->wake_ctx);
}

} // namespace

mw_picture_layer *mw_picture_layer_create(mw_picture_layer_wake_fn wake_fn, void *wake_ctx) {
    auto *l = new (std::nothrow) mw_picture_layer;
    if (!l) return nullptr;
    l->wake = wake_fn;
    l->wake_ctx = wake_ctx;
    return l;
}

void mw_picture_layer_destroy(mw_picture_layer *layer) {
    if (!layer) return;
    mw_vframe_release(layer->picture);
    delete layer;
}

void mw_picture_layer_set_picture(mw_picture_layer *layer, mw_vframe *picture) {
    if (!layer) {
        mw_vframe_release(picture);
        return;
    }
    mw_vframe *old;
    std::shared_ptr<const mw_picture_bgra> old_bgra;
    bool due;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        old = layer->picture;
        old_bgra.swap(layer->bgra);
        layer->picture = picture;
        layer->picture_changed = true;
        layer->changes_count = 0;
        due = changed(layer);
    }
    mw_vframe_release(old);
    wake(layer, due);
}

void mw_picture_layer_set_bgra(mw_picture_layer *layer,
                               std::shared_ptr<const mw_picture_bgra> picture) {
    if (!layer) return;
    mw_vframe *old;
    bool due;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        old = layer->picture;
        layer->picture = nullptr;
        note_change(layer, picture.get());
        // The replaced picture leaves the lock in `picture` and is let go of outside it.
        layer->bgra.swap(picture);
        layer->picture_changed = true;
        due = changed(layer);
    }
    mw_vframe_release(old);
    picture.reset();
    wake(layer, due);
}

void mw_picture_layer_set_hidden(mw_picture_layer *layer, bool hidden) {
    if (!layer) return;
    bool due;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        if (layer->hidden == hidden) return;
        layer->hidden = hidden;
        due = changed(layer);
    }
    wake(layer, due);
}

void mw_picture_layer_set_cursor(mw_picture_layer *layer, bool visible, double x, double y) {
    if (!layer) return;
    bool due;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        layer->cursor.visible = visible;
        layer->cursor.x = x;
        layer->cursor.y = y;
        due = changed(layer);
    }
    wake(layer, due);
}

void mw_picture_layer_set_cursor_image(mw_picture_layer *layer, const uint8_t *rgba, uint32_t width,
                                       uint32_t height, double scale) {
    if (!layer) return;
    std::vector<uint8_t> copy;
    if (rgba && width && height) copy.assign(rgba, rgba + size_t(width) * height * 4);
    bool due;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        layer->cursor.rgba.swap(copy);
        layer->cursor.width = layer->cursor.rgba.empty() ? 0 : width;
        layer->cursor.height = layer->cursor.rgba.empty() ? 0 : height;
        layer->cursor.scale = scale > 0 ? scale : 1;
        due = changed(layer);
    }
    wake(layer, due);
}

void mw_picture_layer_take(mw_picture_layer *layer, mw_picture_layer_content *out) {
    if (!layer || !out) return;
    mw_picture_layer_content_clear(out);
    std::lock_guard<std::mutex> g(layer->lock);
    out->picture = mw_vframe_retain(layer->picture);
    out->bgra = layer->bgra;
    out->picture_changed = layer->picture_changed;
    out->hidden = layer->hidden;
    out->cursor = layer->cursor;
    out->generation = layer->generation;
    layer->picture_changed = false;
    layer->wake_pending = false;
}

bool mw_picture_layer_untaken(mw_picture_layer *layer) {
    if (!layer) return false;
    std::lock_guard<std::mutex> g(layer->lock);
    return layer->picture_changed;
}

bool mw_picture_layer_copy_bgra(mw_picture_layer *layer, mw_picture_bgra *out) {
    if (!layer || !out) return false;
    mw_vframe *picture = nullptr;
    std::shared_ptr<const mw_picture_bgra> bgra;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        picture = mw_vframe_retain(layer->picture);
        bgra = layer->bgra;
    }
    bool ok = false;
    if (bgra && bgra->width && bgra->height && bgra->whole()) {
        owned_copy(*bgra, out);
        ok = true;
    } else if (picture) {
        size_t y_pitch = 0, uv_pitch = 0;
        const uint8_t *y = mw_vframe_plane(picture, 0, &y_pitch);
        const uint8_t *uv = mw_vframe_plane(picture, 1, &uv_pitch);
        const uint32_t w = mw_vframe_width(picture), h = mw_vframe_height(picture);
        if (y && uv && w && h) {
            out->width = w;
            out->height = h;
            out->pixels.assign(size_t(w) * h * 4, 0);
            mw_display_nv12_to_bgra(y, y_pitch, uv, uv_pitch, w, h, out->pixels.data());
            ok = true;
        }
    }
    mw_vframe_release(picture);
    return ok;
}

std::shared_ptr<const mw_picture_bgra> mw_picture_layer_peek_bgra(mw_picture_layer *layer) {
    if (!layer) return nullptr;
    std::lock_guard<std::mutex> g(layer->lock);
    return layer->bgra;
}

bool mw_picture_layer_changed_rects(mw_picture_layer *layer, uint64_t from_run, uint64_t from,
                                    const mw_picture_bgra &to, size_t capacity,
                                    std::vector<mw_pixel_rect> *out, uint64_t *run) {
    if (run) *run = 0;
    if (!layer || !out || to.frame == 0) return false;
    out->clear();
    std::lock_guard<std::mutex> g(layer->lock);
    // `to` itself, the newest picture of its frame: pictures set after it are passed over.
    size_t i = 0;
    const Change *c = nullptr;
    for (; i < layer->changes_count && !c; ++i) {
        const Change &e = layer->changes[(layer->changes_next + kChanges - 1 - i) % kChanges];
        if (e.frame == to.frame) c = &e;
    }
    if (!c) return false;
    if (run) *run = c->run;
    if (from == 0 || c->run != from_run) return false;
    for (;;) {
        if (c->frame == from) {
            mw_pixel_rects_cap(*out, capacity);
            return true;
        }
        if (c->after == 0 || i >= layer->changes_count) break;
        out->insert(out->end(), c->rects.begin(), c->rects.end());
        const uint64_t want = c->after;
        c = &layer->changes[(layer->changes_next + kChanges - 1 - i++) % kChanges];
        if (c->frame != want || c->run != from_run) break;
    }
    out->clear();
    return false;
}

bool mw_picture_layer_own_lent(mw_picture_layer *layer) {
    if (!layer) return false;
    std::shared_ptr<const mw_picture_bgra> old;
    {
        std::lock_guard<std::mutex> g(layer->lock);
        if (!layer->bgra || !layer->bgra->lent) return false;
        auto copy = std::make_shared<mw_picture_bgra>();
        if (layer->bgra->whole()) owned_copy(*layer->bgra, copy.get());
        old = std::move(layer->bgra);
        layer->bgra = std::move(copy);
    }
    return true; // the lent picture is let go of outside the lock
}

void mw_picture_layer_content_clear(mw_picture_layer_content *content) {
    if (!content) return;
    mw_vframe_release(content->picture);
    content->picture = nullptr;
    content->bgra.reset();
}

uint64_t mw_picture_layer_wakes(const mw_picture_layer *layer) {
    return layer ? layer->wakes.load() : 0;
}
