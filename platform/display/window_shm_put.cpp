#include "platform/display/window_shm_put.h"

#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Blocks kept attached at once: a panel's drawables (three) and the ones of a size change.
constexpr size_t kMaxAttached = 6;

struct Attached {
    std::weak_ptr<const mw_shared_block> block;
    uint64_t serial = 0;
    xcb_shm_seg_t seg = 0;
};

void refused(const char *why) {
    fprintf(stderr, "[disp] pictures in shared memory are copied into the window: %s\n", why);
}

// The visual's words are 0x00RRGGBB (or with alpha on top) in 32 bits of the client's byte
// order: the layout of a BGRA picture's bytes. SDL gives its windows a DirectColor visual where
// there is one (with its own identity colour map): the same words read the same there as in
// the software renderer's own puts of its surface.
bool bgra_layout(xcb_connection_t *c, xcb_visualid_t visual, uint8_t depth) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    if (setup->image_byte_order != (little ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    bool words = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) words = f.data->bits_per_pixel == 32;
    if (!words) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                            v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                           v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
        }
    return false;
}

} // namespace

struct mw_window_shm {
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 0;
    bool off = false; // the server refused once: no more puts
    std::vector<Attached> attached;
    // The put under way: its requests, and what stays alive until the server has read them.
    std::vector<xcb_void_cookie_t> pending;
    std::shared_ptr<const void> pending_hold;
    bool has_pending = false;
};

namespace {

// Requests sent checked with their answer dropped: an error would otherwise reach Xlib's
// handler on SDL's connection, which ends the process.
void detach(mw_window_shm *s, size_t i) {
    if (!xcb_connection_has_error(s->c))
        xcb_discard_reply(s->c, xcb_shm_detach_checked(s->c, s->attached[i].seg).sequence);
    s->attached.erase(s->attached.begin() + long(i));
}

void turn_off(mw_window_shm *s, const char *what, const xcb_generic_error_t *e) {
    char why[160];
    snprintf(why, sizeof why, "the X server refused the %s (error %d)", what,
             e ? e->error_code : 0);
    refused(why);
    s->off = true;
}

// The block's segment, attached now when it is not yet; 0 when the server refused it.
xcb_shm_seg_t segment(mw_window_shm *s, const std::shared_ptr<const mw_shared_block> &block) {
    for (size_t i = s->attached.size(); i-- > 0;)
        if (s->attached[i].block.expired()) detach(s, i);
    for (const Attached &a : s->attached)
        if (a.serial == block->serial) return a.seg;
    // The request takes the descriptor and closes it once sent: it gets one of its own.
    const int fd = fcntl(block->fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return 0;
    const xcb_shm_seg_t seg = xcb_generate_id(s->c);
    xcb_generic_error_t *e = xcb_request_check(s->c, xcb_shm_attach_fd_checked(s->c, seg, fd, 1));
    if (e || xcb_connection_has_error(s->c)) {
        turn_off(s, "shared memory", e);
        free(e);
        return 0;
    }
    if (s->attached.size() >= kMaxAttached) detach(s, 0);
    s->attached.push_back({block, block->serial, seg});
    return seg;
}

} // namespace

mw_window_shm *mw_window_shm_create(SDL_Window *window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!window || !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) {
        refused("not an X window");
        return nullptr;
    }
    xcb_connection_t *c = XGetXCBConnection(wm.info.x11.display);
    if (!c || xcb_connection_has_error(c)) {
        refused("no X connection");
        return nullptr;
    }
    // Descriptors pass only over a local socket; sent over TCP they would end the connection.
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr *>(&addr), &length) !=
            0 ||
        addr.ss_family != AF_UNIX) {
        refused("the X server is not on this machine");
        return nullptr;
    }
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_shm_id);
    xcb_shm_query_version_reply_t *version =
        ext && ext->present ? xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)
                            : nullptr;
    const bool fds = version && (version->major_version > 1 ||
                                 (version->major_version == 1 && version->minor_version >= 2));
    free(version);
    if (!fds) {
        refused("the X server has no MIT-SHM 1.2 (descriptor passing)");
        return nullptr;
    }
    const xcb_window_t xw = xcb_window_t(wm.info.x11.window);
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xw), nullptr);
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xw), nullptr);
    const bool layout =
        attributes && geometry && bgra_layout(c, attributes->visual, geometry->depth);
    const uint8_t depth = geometry ? geometry->depth : 0;
    free(attributes);
    free(geometry);
    if (!layout) {
        refused("the window's pixels are not 32-bit RGB words");
        return nullptr;
    }
    auto s = std::make_unique<mw_window_shm>();
    s->c = c;
    s->window = xw;
    s->depth = depth;
    s->gc = xcb_generate_id(c);
    const uint32_t no_exposures = 0;
    xcb_generic_error_t *e = xcb_request_check(
        c, xcb_create_gc_checked(c, s->gc, xw, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures));
    if (e) {
        free(e);
        refused("the X server made no graphics context for the window");
        return nullptr;
    }
    return s.release();
}

void mw_window_shm_destroy(mw_window_shm *s, bool server_gone) {
    if (!s) return;
    std::unique_ptr<mw_window_shm> owned(s);
    if (server_gone) return;
    mw_window_shm_settle(s);
    while (!s->attached.empty())
        detach(s, s->attached.size() - 1);
    if (!xcb_connection_has_error(s->c)) {
        xcb_discard_reply(s->c, xcb_free_gc_checked(s->c, s->gc).sequence);
        xcb_flush(s->c);
    }
}

unsigned long mw_window_shm_window(const mw_window_shm *s) {
    return s ? s->window : 0;
}

bool mw_window_shm_put_start(mw_window_shm *s, const std::shared_ptr<const mw_shared_block> &block,
                             size_t offset, size_t pitch, uint32_t width, uint32_t height,
                             std::shared_ptr<const void> hold) {
    const mw_pixel_rect whole{0, 0, width, height};
    return mw_window_shm_put_rects_start(s, block, offset, pitch, width, height, &whole, 1,
                                         std::move(hold));
}

bool mw_window_shm_put_rects_start(mw_window_shm *s,
                                   const std::shared_ptr<const mw_shared_block> &block,
                                   size_t offset, size_t pitch, uint32_t width, uint32_t height,
                                   const mw_pixel_rect *rects, size_t count,
                                   std::shared_ptr<const void> hold) {
    if (!mw_window_shm_settle(s)) return false;
    if (!s || s->off || !block || block->fd < 0 || xcb_connection_has_error(s->c)) return false;
    // The request's fields: 16-bit sizes and a 32-bit offset, the rows inside the block.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || pitch % 4 != 0 ||
        pitch / 4 < width || pitch / 4 > UINT16_MAX || offset > UINT32_MAX ||
        offset > block->size || (block->size - offset) / pitch < height || !rects || count == 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const mw_pixel_rect &r = rects[i];
        if (r.w == 0 || r.h == 0 || r.x >= width || r.y >= height || r.w > width - r.x ||
            r.h > height - r.y)
            return false;
    }
    const xcb_shm_seg_t seg = segment(s, block);
    if (!seg) return false;
    // Checked, so their answers are also the sign that the server has read the words.
    s->pending.clear();
    for (size_t i = 0; i < count; ++i) {
        const mw_pixel_rect &r = rects[i];
        s->pending.push_back(xcb_shm_put_image_checked(
            s->c, s->window, s->gc, uint16_t(pitch / 4), uint16_t(height), uint16_t(r.x),
            uint16_t(r.y), uint16_t(r.w), uint16_t(r.h), int16_t(r.x), int16_t(r.y), s->depth,
            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, uint32_t(offset)));
    }
    s->pending_hold = std::move(hold);
    s->has_pending = true;
    xcb_flush(s->c);
    return !xcb_connection_has_error(s->c);
}

bool mw_window_shm_settle(mw_window_shm *s) {
    if (!s || !s->has_pending) return true;
    s->has_pending = false;
    // Each answer is taken, so that no error is left to reach SDL's connection; the last
    // first, whose one round trip answers the others too.
    xcb_generic_error_t *first = nullptr;
    for (auto cookie = s->pending.rbegin(); cookie != s->pending.rend(); ++cookie) {
        xcb_generic_error_t *e = xcb_request_check(s->c, *cookie);
        if (e && !first)
            first = e;
        else
            free(e);
    }
    s->pending.clear();
    // Read by now, or never to be: either way the words may be written again.
    s->pending_hold.reset();
    if (first) {
        turn_off(s, "picture", first);
        free(first);
        return false;
    }
    return !xcb_connection_has_error(s->c);
}

bool mw_window_shm_busy(const mw_window_shm *s) {
    return s && s->has_pending;
}

bool mw_window_shm_put(mw_window_shm *s, const std::shared_ptr<const mw_shared_block> &block,
                       size_t offset, size_t pitch, uint32_t width, uint32_t height) {
    return mw_window_shm_put_start(s, block, offset, pitch, width, height, nullptr) &&
           mw_window_shm_settle(s);
}

size_t mw_window_shm_attached(const mw_window_shm *s) {
    return s ? s->attached.size() : 0;
}
