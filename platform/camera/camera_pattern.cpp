/*
 * Draws a moving picture in memory and hands it to the stream thread as a capture device would.
 * Opening makes a Grabber with its own copy of the config; the stream thread then calls take,
 * which picks the picture that is due, renders it into the Grabber's buffer and lends that buffer
 * out. Rendering makes YUYV first and compresses it when MJPEG is asked for. The backend carries a
 * plain pointer to the pattern, so the pattern has to live as long as the backend is used.
 */
#include "platform/camera/camera_pattern.h"

#include "platform/camera/camera_stream.h"
#include "platform/clock/clock.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/camera/jpeg_error.h"

struct mw_camera_pattern {
    mw_camera_pattern_config config;
};

namespace {

constexpr uint32_t kMaxSide = 8192;

// Smooth gradients that drift, and a bright box that slides: easy to compress, easy to see move.
void render_yuyv(uint32_t w, uint32_t h, uint32_t n, uint8_t *out) {
    const uint32_t box = w / 8 ? w / 8 : 1;
    // The box moves 8 pixels a picture and wraps before it would leave the right edge: at width
    // 640 it is 80 wide, the modulus is 560, and picture 70 starts at 0 again.
    const uint32_t bx = (n * 8) % (w > box ? w - box : 1), by = h / 3;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = out + size_t(y) * w * 2;
        const uint32_t v = 64 + 128 * y / h;
        for (uint32_t x = 0; x < w; x += 2) {
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t px = x + k;
                // The modulus keeps the gradient within 40 to 229, and adding n shifts it by one
                // level a picture. At width 640, pixel 320 of row 0 in picture 0 gets 40 + 75 =
                // 115.
                uint32_t luma = 40 + (150 * px / w + 40 * y / h + n) % 190;
                if (px >= bx && px < bx + box && y >= by && y < by + box) luma = 220;
                row[2 * px] = static_cast<uint8_t>(luma);
            }
            // Both pixels of a pair share one chroma sample each way: for x = 2, bytes 4 and 6 are
            // luma, 5 is Cb and 7 is Cr.
            row[2 * x + 1] = static_cast<uint8_t>(64 + 128 * x / w);
            row[2 * x + 3] = static_cast<uint8_t>(v);
        }
    }
}

// YUYV to one 4:2:2 JPEG, as a webcam's MJPEG. Plain data only in this frame (longjmp).
bool compress(const uint8_t *yuyv, uint32_t w, uint32_t h, uint8_t *row, unsigned char **jpeg,
              unsigned long *size) {
    jpeg_compress_struct info;
    mw_jpeg_error err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = mw_jpeg_fail;
    // libjpeg requires that error_exit does not return, so the jump target has to be set before
    // the first call that can fail.
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // The caller passes a null buffer and size 0, so libjpeg allocates the output with malloc and
    // grows it as needed; the final address and length are stored when compression finishes.
    jpeg_mem_dest(&info, jpeg, size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    // Reads in_color_space, so that is set first, and overwrites quality and sampling, so those
    // come after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    // The chroma components stay at 1 x 1 from the defaults, so luma at 2 x 1 halves chroma across
    // but not down, which is 4:2:2.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        const uint8_t *s = yuyv + size_t(info.next_scanline) * w * 2;
        // Spreads each pair into two full YCbCr pixels: for x = 2, luma bytes 4 and 6 go to row
        // bytes 6 and 9, and Cb byte 5 goes to both 7 and 10.
        for (uint32_t x = 0; x < w; x += 2) {
            row[3 * x] = s[2 * x];
            row[3 * x + 3] = s[2 * x + 2];
            row[3 * x + 1] = row[3 * x + 4] = s[2 * x + 1];
            row[3 * x + 2] = row[3 * x + 5] = s[2 * x + 3];
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// State of one stream. Open fills it before the thread starts; after that only take changes it.
struct Grabber {
    mw_camera_pattern_config config;
    uint32_t width, height;
    int64_t start_ns = 0;
    uint32_t next = 0; // the next picture's index
    uint32_t given = 0;
    // The picture lent out through raw; the next take renders over it.
    std::vector<uint8_t> bytes;
};

int take(void *g, mw_camera_raw *raw, int timeout_ms) {
    auto *gr = static_cast<Grabber *>(g);
    const auto &c = gr->config;
    if (c.vanish_after && gr->given >= c.vanish_after) {
        // A device that went away stays quiet while the stream waits to be closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms > 0 ? 1 : 0));
        return -1;
    }
    uint32_t index = gr->next;
    int64_t due = 0;
    if (c.paced) {
        const int64_t period = 1000000000LL / (c.fps ? c.fps : 30);
        // Counted from the start, not from the previous picture, so late wake-ups do not add up.
        due = gr->start_ns + int64_t(index) * period;
        const int64_t now = mw_clock_monotonic_ns();
        if (due > now) {
            const int64_t wait = due - now;
            // Too early for this call: `next` is left alone, so the following take tries the same
            // picture again.
            if (wait > int64_t(timeout_ms) * 1000000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        } else {
            // Pictures the taker was too slow for are skipped: only the newest is handed on.
            index += uint32_t((now - due) / period);
            // The stamp follows the skip: at 30 fps, index 3 taken 80 ms late becomes index 5,
            // because two whole periods of 33.3 ms have passed.
            due = gr->start_ns + int64_t(index) * period;
        }
    }
    gr->next = index + 1;
    if (!mw_camera_pattern_render(c.format, gr->width, gr->height, index, gr->bytes)) return -1;
    ++gr->given;
    size_t size = gr->bytes.size();
    // Only the reported size is halved, the buffer stays whole. With corrupt_every 3, pictures 3,
    // 6 and 9 are cut.
    if (c.format == MW_CAMERA_MJPEG && c.corrupt_every && gr->given % c.corrupt_every == 0)
        size /= 2;
    raw->bytes = gr->bytes.data();
    raw->size = size;
    raw->stride = size_t(gr->width) * 2;
    // An unpaced stream leaves `due` at 0 and is stamped with the present time.
    raw->time_ns = due ? due : mw_clock_monotonic_ns();
    return 1;
}

// Nothing to give back, since the lent bytes belong to the Grabber.
void put(void *) {}
void destroy(void *g) {
    delete static_cast<Grabber *>(g);
}
const mw_camera_grabber_ops kGrabber{take, put, destroy};

mw_camera_pattern *of(void *ctx) {
    return static_cast<mw_camera_pattern *>(ctx);
}

int list(void *ctx, mw_camera_device *out, int max) {
    if (of(ctx)->config.absent || max < 1) return 0;
    mw_camera_device d{};
    snprintf(d.path, sizeof d.path, "pattern");
    snprintf(d.name, sizeof d.name, "Pattern Camera");
    out[0] = d;
    return 1;
}

int modes(void *ctx, const char *path, mw_camera_mode *out, int max) {
    const auto &c = of(ctx)->config;
    if (c.absent || c.refused || !path || strcmp(path, "pattern") != 0) return -1;
    const mw_camera_mode all[] = {{c.format, c.width, c.height, 1, c.fps},
                                  {c.format, 640, 480, 1, c.fps}};
    int n = 0;
    for (const auto &m : all)
        if (n < max) out[n++] = m;
    return n;
}

mw_camera_access access(void *ctx) {
    const auto &c = of(ctx)->config;
    // Absent wins over refused when both are set.
    if (c.absent) return MW_CAMERA_ACCESS_NONE;
    return c.refused ? MW_CAMERA_ACCESS_REFUSED : MW_CAMERA_ACCESS_ALLOWED;
}

mw_camera *open(void *ctx, const char *path, const mw_camera_mode *mode,
                mw_camera_deliver_fn deliver, void *deliver_ctx) {
    const auto &c = of(ctx)->config;
    // Accepts even sizes up to the limit, not just the listed modes. The picture size follows the
    // mode, while pacing follows the config's fps.
    if (c.absent || c.refused || !path || strcmp(path, "pattern") != 0 || !mode ||
        mode->format != c.format || mode->width % 2 || !mode->width || !mode->height ||
        mode->width > kMaxSide || mode->height > kMaxSide)
        return nullptr;
    auto *g = new (std::nothrow) Grabber{c, mode->width, mode->height, 0, 0, 0, {}};
    if (!g) return nullptr;
    g->start_ns = mw_clock_monotonic_ns();
    // The stream owns g from here, also when starting fails, so it must not be deleted here.
    return mw_camera_stream_start(&kGrabber, g, mode, deliver, deliver_ctx);
}

} // namespace

bool mw_camera_pattern_render(int format, uint32_t width, uint32_t height, uint32_t index,
                              std::vector<uint8_t> &out) {
    if (width == 0 || height == 0 || width % 2 || width > kMaxSide || height > kMaxSide)
        return false;
    std::vector<uint8_t> yuyv(size_t(width) * height * 2);
    render_yuyv(width, height, index, yuyv.data());
    if (format == MW_CAMERA_YUYV) {
        out.swap(yuyv);
        return true;
    }
    if (format != MW_CAMERA_MJPEG) return false;
    std::vector<uint8_t> row(size_t(width) * 3);
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const bool ok = compress(yuyv.data(), width, height, row.data(), &jpeg, &size);
    if (ok) out.assign(jpeg, jpeg + size);
    free(jpeg);
    return ok;
}

mw_camera_pattern *mw_camera_pattern_new(const mw_camera_pattern_config *config) {
    auto *p = new (std::nothrow) mw_camera_pattern;
    // Without a config the defaults of the struct stay in place.
    if (p && config) p->config = *config;
    return p;
}

void mw_camera_pattern_free(mw_camera_pattern *pattern) {
    delete pattern;
}

mw_camera_backend mw_camera_pattern_backend(mw_camera_pattern *pattern) {
    return mw_camera_backend{pattern, list, modes, access, open};
}
