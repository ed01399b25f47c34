#include "platform/camera/camera_convert.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/camera/jpeg_error.h"

int mw_camera_yuyv_to_i420(const uint8_t *bytes, size_t size, size_t stride, mw_camera_frame *out) {
    if (!bytes || !out) return -1;
    const uint32_t w = mw_camera_frame_width(out), h = mw_camera_frame_height(out);
    if (w % 2 != 0 || stride < size_t(w) * 2) return -1;
    if (size / stride < h - 1 || size - stride * (h - 1) < size_t(w) * 2) return -1;
    size_t ys, cs;
    uint8_t *Y = mw_camera_frame_plane(out, 0, &ys);
    uint8_t *U = mw_camera_frame_plane(out, 1, &cs);
    uint8_t *V = mw_camera_frame_plane(out, 2, nullptr);
    for (uint32_t row = 0; row < h; row += 2) {
        const uint8_t *a = bytes + stride * row;
        const uint8_t *b = row + 1 < h ? a + stride : a;
        uint8_t *ya = Y + ys * row;
        uint8_t *yb = row + 1 < h ? ya + ys : nullptr;
        uint8_t *u = U + cs * (row / 2);
        uint8_t *v = V + cs * (row / 2);
        for (uint32_t x = 0; x < w / 2; ++x) {
            const uint8_t *pa = a + 4 * x, *pb = b + 4 * x;
            ya[2 * x] = pa[0];
            ya[2 * x + 1] = pa[2];
            if (yb) {
                yb[2 * x] = pb[0];
                yb[2 * x + 1] = pb[2];
            }
            u[x] = static_cast<uint8_t>((pa[1] + pb[1] + 1) >> 1);
            v[x] = static_cast<uint8_t>((pa[3] + pb[3] + 1) >> 1);
        }
    }
    return 0;
}

namespace {

void jpeg_quiet(j_common_ptr) {}

// Decodes into `rows` (three bytes a pixel, YCbCr, one row of the picture's width) and writes
// each row's luma and half its chroma. Only plain data lives in this frame because of longjmp.
int decode(const uint8_t *bytes, size_t size, mw_camera_frame *out, uint8_t *rows) {
    jpeg_decompress_struct info;
    mw_jpeg_error err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = mw_jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    const uint32_t w = mw_camera_frame_width(out), h = mw_camera_frame_height(out);
    const bool grey = info.num_components == 1;
    if (info.image_width != w || info.image_height != h ||
        (!grey && (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr))) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    size_t ys, cs;
    uint8_t *Y = mw_camera_frame_plane(out, 0, &ys);
    uint8_t *U = mw_camera_frame_plane(out, 1, &cs);
    uint8_t *V = mw_camera_frame_plane(out, 2, nullptr);
    const size_t row_bytes = size_t(w) * 3;
    while (info.output_scanline < h) {
        const uint32_t row = info.output_scanline;
        JSAMPROW pair[2] = {rows, rows + row_bytes};
        // Two rows at a time, so a chroma row is the mean of both.
        JDIMENSION got = 0;
        while (got < 2 && info.output_scanline < h)
            got += jpeg_read_scanlines(&info, pair + got, 2 - got);
        if (got == 1) memcpy(rows + row_bytes, rows, row_bytes);
        for (uint32_t r = 0; r < got; ++r) {
            const uint8_t *s = rows + r * row_bytes;
            uint8_t *y = Y + ys * (row + r);
            if (grey)
                memcpy(y, s, w);
            else
                for (uint32_t x = 0; x < w; ++x)
                    y[x] = s[3 * x];
        }
        uint8_t *u = U + cs * (row / 2), *v = V + cs * (row / 2);
        if (grey) {
            memset(u, 128, (w + 1) / 2);
            memset(v, 128, (w + 1) / 2);
            continue;
        }
        const uint8_t *a = rows, *b = rows + row_bytes;
        for (uint32_t x = 0; x < w; x += 2) {
            const uint32_t x1 = x + 1 < w ? x + 1 : x;
            u[x / 2] = static_cast<uint8_t>(
                (a[3 * x + 1] + a[3 * x1 + 1] + b[3 * x + 1] + b[3 * x1 + 1] + 2) >> 2);
            v[x / 2] = static_cast<uint8_t>(
                (a[3 * x + 2] + a[3 * x1 + 2] + b[3 * x + 2] + b[3 * x1 + 2] + 2) >> 2);
        }
    }
    // A picture cut short or with broken entropy data decodes with warnings: it is dropped
    // rather than shown half grey.
    const bool warned = err.mgr.num_warnings > 0;
    jpeg_finish_decompress(&info);
    const bool warned_at_end = err.mgr.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    return warned || warned_at_end ? -1 : 0;
}

} // namespace

int mw_camera_mjpeg_to_i420(const uint8_t *bytes, size_t size, mw_camera_frame *out) {
    if (!bytes || size < 4 || !out || size > (1u << 30)) return -1;
    // Rows for two scanlines; the size was checked against the frame's, which is capped.
    std::vector<uint8_t> rows(size_t(mw_camera_frame_width(out)) * 3 * 2);
    return decode(bytes, size, out, rows.data());
}
