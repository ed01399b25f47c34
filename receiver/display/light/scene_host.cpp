#include "receiver/display/light/scene_host.h"

#include "platform/ui/render.h"
#include "platform/ui/surface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using mw::ui::Layer;
using mw::ui::LayerRef;
using mw::ui::Rect;

namespace {

// A GPU layer and the layer that shows its last flip in the host.
struct GpuEntry {
    mw_relight_gpu_layer *gpu = nullptr;
    LayerRef stand_in;
    uint64_t shown_id = 0; // the drawable shown as contents
};

bool finite_positive(double v) {
    return std::isfinite(v) && v > 0;
}

} // namespace

struct mw_scene_host {
    LayerRef root;
    LayerRef hole;
    // Set when create made the root. Only then does place() write the root's bounds, position and
    // scale; a root handed in keeps its own geometry.
    bool own_root = false;
    double width = 0, height = 0, scale = 1;
    double refresh_hz = 60;
    mw_display *panel = nullptr;
    std::vector<GpuEntry> gpus;
    std::vector<uint8_t> read; // the last flip's bytes
    std::unique_ptr<mw::ui::Surface> surface;
    bool showed = false;  // the last composition drew something
    bool touched = false; // changed since the surface was drawn
    bool flipped = false; // a GPU layer flipped since the surface was drawn
};

namespace {

void place(mw_scene_host *h) {
    const Rect bounds = Rect::make(0, 0, h->width, h->height);
    if (h->own_root) {
        h->root->setBounds(bounds);
        h->root->setPosition({h->width / 2, h->height / 2});
        h->root->setContentsScale(h->scale);
    }
    // The hole follows the root's bounds, not width and height, because a root handed in may have
    // another size.
    if (h->hole) h->hole->setFrame(h->root->bounds());
}

bool has_area(const mw_scene_host *h) {
    const Rect b = h->root->bounds();
    return finite_positive(b.width()) && finite_positive(b.height()) && b.width() * h->scale >= 1 &&
           b.height() * h->scale >= 1;
}

// The drawable as an image: its bytes are premultiplied BGRA rows, as the surface keeps them.
void show_flip(mw_scene_host *h, GpuEntry &e) {
    mw_display_layer *layer = mw_relight_gpu_display_layer(e.gpu);
    if (!layer) return;
    uint32_t w = 0, ht = 0;
    mw_gpu_format format{};
    uint64_t id = 0;
    // This first read passes no buffer and only asks for the size and the id, so a drawable
    // already shown costs no copy.
    size_t need = mw_display_layer_read_last(layer, nullptr, 0, &w, &ht, &format, &id);
    if (need == 0 || id == e.shown_id || w == 0 || ht == 0 || w > MW_RELIGHT_GPU_MAX_SIDE ||
        ht > MW_RELIGHT_GPU_MAX_SIDE)
        return;
    h->read.resize(need);
    // A newer flip may have arrived between the two reads, so size and id are taken again. One
    // that outgrew the buffer is given up here and tried at the next update, as shown_id has not
    // moved.
    need = mw_display_layer_read_last(layer, h->read.data(), h->read.size(), &w, &ht, &format, &id);
    if (need == 0 || need > h->read.size() || size_t(w) * ht * 4 > need) return;
    const double scale = mw_relight_gpu_scale(e.gpu) > 0 ? mw_relight_gpu_scale(e.gpu) : 1;
    auto surface = std::make_shared<mw::ui::Surface>(int(w), int(ht), scale);
    // Cairo wants a flush before its pixels are touched directly and mark_dirty afterwards, or it
    // may go on using stale content.
    cairo_surface_flush(surface->cairo());
    unsigned char *data = cairo_image_surface_get_data(surface->cairo());
    const int stride = cairo_image_surface_get_stride(surface->cairo());
    // The copy below trusts w and ht, so a surface that came out at another size must stop here.
    if (!data || surface->width() != int(w) || surface->height() != int(ht)) return;
    for (uint32_t y = 0; y < ht; ++y)
        std::memcpy(data + size_t(y) * size_t(stride), h->read.data() + size_t(y) * w * 4,
                    size_t(w) * 4);
    cairo_surface_mark_dirty(surface->cairo());
    e.stand_in->setContents(mw::ui::Image::fromSurface(std::move(surface)));
    e.shown_id = id;
}

// An animation of the layer or below runs at the media time (a held one counts too).
bool moves(const Layer &layer, double now) {
    // Each layer converts the media time to its own, which is why the recursion hands `now` down
    // unchanged.
    const double local = layer.localTimeAtMedia(now);
    for (const std::string &key : layer.animationKeys()) {
        const mw::ui::Animation *a = layer.animation(key);
        if (a && local >= a->beginTime && local <= a->endTime()) return true;
    }
    if (layer.mask() && moves(*layer.mask(), now)) return true;
    for (const LayerRef &l : layer.sublayers())
        if (moves(*l, now)) return true;
    return false;
}

// Looks only at the root's direct sublayers, by their presentation at the time given. The hole is
// passed over because it stands for the picture and gives nothing to lay over it.
bool shows_something(const mw_scene_host *h, double now) {
    for (const LayerRef &l : h->root->sublayers()) {
        if (l == h->hole) continue;
        const mw::ui::LayerProperties p = l->presentation(h->root->localTimeAtMedia(now));
        if (!p.hidden && p.opacity > 0) return true;
    }
    return false;
}

} // namespace

mw_scene_host *mw_scene_host_create(const mw_scene_host_config &c) {
    auto h = std::make_unique<mw_scene_host>();
    h->width = finite_positive(c.width) ? c.width : 0;
    h->height = finite_positive(c.height) ? c.height : 0;
    h->scale = finite_positive(c.scale) ? c.scale : 1;
    // Not a number fails both comparisons and so becomes 60 too.
    h->refresh_hz = c.refresh_hz >= 1 && c.refresh_hz <= 1000 ? c.refresh_hz : 60;
    h->root = c.root;
    if (!h->root) {
        h->root = Layer::make("mw.scene.host");
        h->root->setActionsEnabled(false);
        h->own_root = true;
    }
    if (c.hole) {
        h->hole = Layer::make("mw.scene.picture");
        h->hole->setActionsEnabled(false);
        h->hole->setHole(true);
        h->root->addSublayer(h->hole);
    }
    place(h.get());
    return h.release();
}

void mw_scene_host_destroy(mw_scene_host *h) {
    if (!h) return;
    std::unique_ptr<mw_scene_host> owned(h);
    // The GPU layers go before the panel, since each was begun with it as its display.
    for (GpuEntry &e : h->gpus) {
        e.stand_in->removeFromSuperlayer();
        mw_relight_gpu_destroy(e.gpu);
    }
    h->gpus.clear();
    if (h->hole) h->hole->removeFromSuperlayer();
    if (h->panel) mw_display_destroy(h->panel);
}

const LayerRef &mw_scene_host_root(const mw_scene_host *h) {
    return h->root;
}

const LayerRef &mw_scene_host_hole(const mw_scene_host *h) {
    return h->hole;
}

double mw_scene_host_scale(const mw_scene_host *h) {
    return h ? h->scale : 1;
}

void mw_scene_host_resize(mw_scene_host *h, double width, double height, double scale) {
    if (!h) return;
    const double w = finite_positive(width) ? width : 0, ht = finite_positive(height) ? height : 0;
    // A bad scale keeps the present one, while a bad width or height becomes 0 and leaves a root
    // made here without area.
    const double sc = finite_positive(scale) ? scale : h->scale;
    // An unchanged size returns before touched is set, so repeated calls do not cause a redraw.
    if (w == h->width && ht == h->height && sc == h->scale) return;
    h->width = w;
    h->height = ht;
    h->scale = sc;
    h->touched = true;
    place(h);
}

LayerRef mw_scene_host_relight_gpu(mw_scene_host *h, mw_relight_gpu_params params) {
    if (!h || !has_area(h)) return nullptr;
    // The panel is made for the first GPU relight and shared by later ones. At 60 Hz its period is
    // 16666667 ns.
    if (!h->panel) {
        mw_display_options o;
        o.period_ns = int64_t(std::llround(1e9 / h->refresh_hz));
        h->panel = mw_display_create_offscreen(&o);
        if (!h->panel) return nullptr;
    }
    const Rect bounds = h->root->bounds();
    params.display = h->panel;
    params.width = bounds.width();
    params.height = bounds.height();
    params.host_scale = h->scale;
    mw_relight_gpu_layer *gpu = mw_relight_gpu_begin_with(std::move(params));
    if (!gpu) return nullptr;
    GpuEntry e;
    e.gpu = gpu;
    e.stand_in = Layer::make(mw_relight_gpu_name(gpu));
    e.stand_in->setActionsEnabled(false);
    e.stand_in->setFrame(bounds);
    e.stand_in->setZPosition(MW_RELIGHT_GPU_Z);
    e.stand_in->setContentsGravity(mw::ui::ContentsGravity::resize);
    // Just above the picture when the host has one, else on top of what is there.
    const auto &subs = h->root->sublayers();
    auto it = h->hole ? std::find(subs.begin(), subs.end(), h->hole) : subs.end();
    if (it != subs.end())
        h->root->insertSublayer(e.stand_in, size_t(it - subs.begin()) + 1);
    else
        h->root->addSublayer(e.stand_in);
    show_flip(h, e); // its first frame is drawn by now
    // The entry is copied after show_flip, so it already holds the id shown and the next update
    // does not count that frame as a flip.
    h->gpus.push_back(e);
    h->touched = true;
    return h->gpus.back().stand_in;
}

mw_relight_gpu_layer *mw_scene_host_gpu_of(const mw_scene_host *h, const LayerRef &stand_in) {
    if (!h || !stand_in) return nullptr;
    for (const GpuEntry &e : h->gpus)
        if (e.stand_in == stand_in) return e.gpu;
    return nullptr;
}

void mw_scene_host_remove_gpu(mw_scene_host *h, const LayerRef &stand_in) {
    if (!h || !stand_in) return;
    for (auto it = h->gpus.begin(); it != h->gpus.end(); ++it) {
        if (it->stand_in != stand_in) continue;
        it->stand_in->removeFromSuperlayer();
        mw_relight_gpu_destroy(it->gpu);
        h->gpus.erase(it);
        h->touched = true;
        // Returns at once, because the erase has made the iterator invalid.
        return;
    }
}

int mw_scene_host_update(mw_scene_host *h) {
    if (!h) return 0;
    int flipped = 0;
    for (GpuEntry &e : h->gpus) {
        const uint64_t before = e.shown_id;
        show_flip(h, e);
        if (e.shown_id != before) flipped = 1;
    }
    // Stays set in the host until the next composition, so a caller may ignore the result without
    // losing the redraw.
    if (flipped) h->flipped = true;
    return flipped;
}

void mw_scene_host_touch(mw_scene_host *h) {
    if (h) h->touched = true;
}

int mw_scene_host_animating(mw_scene_host *h, double now) {
    if (!h) return 0;
    if (h->touched || h->flipped) return 1;
    for (const GpuEntry &e : h->gpus)
        if (!mw_relight_gpu_done(e.gpu)) return 1;
    const bool shows = shows_something(h, now);
    if (shows != h->showed) return 1;
    return shows && moves(*h->root, now) ? 1 : 0;
}

int mw_scene_host_compose(mw_scene_host *h, double now, uint32_t *out, int w, int ht, int pitch) {
    if (!h || !out || w <= 0 || ht <= 0 || pitch < w) return 0;
    mw_scene_host_update(h);
    // Must be asked before showed is overwritten, because it compares with what the last
    // composition showed.
    const bool again = mw_scene_host_animating(h, now);
    h->showed = shows_something(h, now);
    if (!h->showed) {
        // The flags can be cleared without drawing: once something shows again it differs from
        // showed, and that alone forces a draw.
        h->touched = h->flipped = false;
        return 0;
    }
    const Rect b = h->root->bounds();
    // The scale comes from the width of the output, not from the host: 1920 pixels over 960 points
    // give 2.
    const double scale = finite_positive(b.width()) ? double(w) / b.width() : h->scale;
    bool draw = again;
    if (!h->surface || h->surface->width() != w || h->surface->height() != ht ||
        h->surface->scale() != scale) {
        h->surface = std::make_unique<mw::ui::Surface>(w, ht, scale);
        draw = true;
    }
    mw::ui::Surface &s = *h->surface;
    if (s.width() != w || s.height() != ht) return 0; // beyond what a surface holds
    if (draw) {
        mw::ui::renderLayerTree(*h->root, s, now);
        cairo_surface_flush(s.cairo());
        // Cleared only after a real draw; the early return above leaves the flags set.
        h->touched = h->flipped = false;
    }
    const unsigned char *data = cairo_image_surface_get_data(s.cairo());
    const int stride = cairo_image_surface_get_stride(s.cairo());
    if (!data) return 0;
    // The pitch counts words and the stride counts bytes, so the two cannot be exchanged.
    for (int y = 0; y < ht; ++y)
        std::memcpy(out + size_t(y) * size_t(pitch), data + size_t(y) * size_t(stride),
                    size_t(w) * 4);
    return 1;
}

void mw_scene_overlay_straighten(uint32_t *words, int w, int h, int pitch) {
    if (!words || w <= 0 || h <= 0 || pitch < w) return;
    for (int y = 0; y < h; ++y) {
        uint32_t *row = words + size_t(y) * size_t(pitch);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = row[x], a = v >> 24;
            // Full alpha needs no division and zero alpha would divide by zero; its colour bits
            // are cleared as well.
            if (a == 255 || a == 0) {
                if (a == 0) row[x] = 0;
                continue;
            }
            uint32_t px = a << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128
                // = 128. A colour above its alpha, such as 200 at 100, would give 510 and is
                // capped at 255 so that it cannot spill into the next channel.
                const uint32_t c = ((v >> shift) & 0xFF) * 255 + a / 2;
                px |= std::min(c / a, 255u) << shift;
            }
            row[x] = px;
        }
    }
}
