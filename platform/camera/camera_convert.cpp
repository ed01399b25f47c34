/*
 * Converts camera pictures, packed YUYV or JPEG, into planar I420 frames, and I420 frames into
 * RGBA. The caller supplies the target frame, and its width and height set what the input must
 * match; a failed conversion may leave it partly written. JPEG goes through libjpeg, which
 * delivers the coded planes directly where the sampling allows and scanlines otherwise. Since
 * libjpeg errors leave by longjmp, working memory is allocated one level above the decoder.
 */
#include "platform/camera/camera_convert.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/camera/jpeg_error.h"

// Four bytes, Y0 U Y1 V, describe two pixels, so the width must be even. The input has chroma for
// each row and I420 for every second one, so two rows are averaged.
int mw_camera_yuyv_to_i420(const uint8_t *bytes, size_t size, size_t stride, mw_camera_frame *out) {
    if (!bytes || !out) return -1;
    const uint32_t w = mw_camera_frame_width(out), h = mw_camera_frame_height(out);
    if (w % 2 != 0 || stride < size_t(w) * 2) return -1;
    // The last row may lack its padding. For 640x480 with a stride of 1300, 1300 * 479 + 1280 =
    // 623,980 bytes are enough. Dividing first keeps the product from overflowing and the
    // subtraction from going below zero.
    if (size / stride < h - 1 || size - stride * (h - 1) < size_t(w) * 2) return -1;
    size_t ys, cs;
    uint8_t *Y = mw_camera_frame_plane(out, 0, &ys);
    uint8_t *U = mw_camera_frame_plane(out, 1, &cs);
    uint8_t *V = mw_camera_frame_plane(out, 2, nullptr);
    for (uint32_t row = 0; row < h; row += 2) {
        const uint8_t *a = bytes + stride * row;
        // With an odd height the last row is paired with itself, which leaves its chroma
        // unchanged, and yb is null so that nothing is written past the luma plane.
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
            // Adding 1 before the shift rounds halves up: 100 and 101 give 202 >> 1 = 101.
            u[x] = static_cast<uint8_t>((pa[1] + pb[1] + 1) >> 1);
            v[x] = static_cast<uint8_t>((pa[3] + pb[3] + 1) >> 1);
        }
    }
    return 0;
}

namespace {

// Replaces libjpeg's default, which prints each message to stderr.
void jpeg_quiet(j_common_ptr) {}

size_t pad16(uint32_t w) {
    // Rounds up to whole 16-pixel blocks: 641 becomes 656.
    return (size_t(w) + 15) / 16 * 16;
}

// Webcams send 4:2:2 or 4:2:0 with luma sampled twice across: those are read as the coded
// planes themselves, no colour conversion, no upsampling.
bool raw_fits(const jpeg_decompress_struct &info) {
    if (info.num_components != 3) return false;
    const jpeg_component_info *c = info.comp_info;
    return c[0].h_samp_factor == 2 && (c[0].v_samp_factor == 1 || c[0].v_samp_factor == 2) &&
           c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 &&
           c[2].v_samp_factor == 1;
}

// One band of max_v * 8 rows at a time into the scratch planes (padded to whole blocks), then
// into the frame: luma copied, chroma copied (4:2:0) or two rows averaged (4:2:2).
void read_raw(jpeg_decompress_struct *info, mw_camera_frame *out, uint8_t *scratch) {
    const uint32_t w = mw_camera_frame_width(out), h = mw_camera_frame_height(out);
    const size_t ystride = pad16(w), cstride = ystride / 2, cw = (w + 1) / 2;
    const int vs = info->comp_info[0].v_samp_factor;
    const int band = vs * DCTSIZE;
    // Scratch holds 16 luma rows, then room for 16 rows of each half-width chroma plane. Together
    // that is ystride * 32 bytes, which must agree with the allocation in mw_camera_mjpeg_to_i420.
    uint8_t *sy = scratch, *scb = sy + ystride * 16, *scr = scb + cstride * 16;
    JSAMPROW yrows[16], cbrows[8], crrows[8];
    for (int r = 0; r < 16; ++r)
        yrows[r] = sy + ystride * r;
    for (int r = 0; r < 8; ++r) {
        cbrows[r] = scb + cstride * r;
        crrows[r] = scr + cstride * r;
    }
    JSAMPARRAY planes[3] = {yrows, cbrows, crrows};
    size_t ys, cs;
    uint8_t *Y = mw_camera_frame_plane(out, 0, &ys);
    uint8_t *U = mw_camera_frame_plane(out, 1, &cs);
    uint8_t *V = mw_camera_frame_plane(out, 2, nullptr);
    while (info->output_scanline < h) {
        const uint32_t row = info->output_scanline;
        // A raw read always delivers a whole band of padded rows, even past the bottom edge, so it
        // cannot go straight into the frame. At height 1080 with 4:2:0 the last band starts at row
        // 1072 and only 8 of its 16 rows are copied.
        if (jpeg_read_raw_data(info, planes, JDIMENSION(band)) == 0) return;
        const uint32_t rows = h - row < uint32_t(band) ? h - row : uint32_t(band);
        for (uint32_t r = 0; r < rows; ++r)
            memcpy(Y + ys * (row + r), yrows[r], w);
        // Chroma rows of this band in the frame: band / 2 of them (row is even).
        const uint32_t crows = (rows + 1) / 2;
        for (uint32_t r = 0; r < crows; ++r) {
            uint8_t *u = U + cs * (row / 2 + r), *v = V + cs * (row / 2 + r);
            if (vs == 2) {
                memcpy(u, cbrows[r], cw);
                memcpy(v, crrows[r], cw);
                continue;
            }
            // In 4:2:2 a band has 8 chroma rows for 8 luma rows, so rows 0 and 1 merge into the
            // first frame row and rows 6 and 7 into the fourth.
            const uint8_t *a = cbrows[2 * r], *b = cbrows[2 * r + 1 < 8 ? 2 * r + 1 : 2 * r];
            const uint8_t *c = crrows[2 * r], *d = crrows[2 * r + 1 < 8 ? 2 * r + 1 : 2 * r];
            for (size_t x = 0; x < cw; ++x) {
                u[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
                v[x] = static_cast<uint8_t>((c[x] + d[x] + 1) >> 1);
            }
        }
    }
}

// Any other layout: YCbCr (or grey) scanlines, two at a time, so a chroma row is their mean.
void read_rows(jpeg_decompress_struct *info, mw_camera_frame *out, uint8_t *rows) {
    const uint32_t w = mw_camera_frame_width(out), h = mw_camera_frame_height(out);
    const bool grey = info->out_color_space == JCS_GRAYSCALE;
    size_t ys, cs;
    uint8_t *Y = mw_camera_frame_plane(out, 0, &ys);
    uint8_t *U = mw_camera_frame_plane(out, 1, &cs);
    uint8_t *V = mw_camera_frame_plane(out, 2, nullptr);
    const size_t row_bytes = size_t(w) * 3;
    while (info->output_scanline < h) {
        // Taken before reading, because output_scanline moves on with each row. Full pairs keep it
        // even, which the row / 2 below relies on.
        const uint32_t row = info->output_scanline;
        JSAMPROW pair[2] = {rows, rows + row_bytes};
        JDIMENSION got = 0;
        // libjpeg may return fewer rows than asked for, so the pair is filled in a loop.
        while (got < 2 && info->output_scanline < h) {
            const JDIMENSION n = jpeg_read_scanlines(info, pair + got, 2 - got);
            if (n == 0) return;
            got += n;
        }
        // An odd height leaves a single last row; copying it makes the four-sample mean below come
        // out as that row's own.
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
            // 128 is the neutral chroma value, so a grey picture stays without colour.
            memset(u, 128, (w + 1) / 2);
            memset(v, 128, (w + 1) / 2);
            continue;
        }
        const uint8_t *a = rows, *b = rows + row_bytes;
        for (uint32_t x = 0; x < w; x += 2) {
            // With an odd width the last column stands in for its missing neighbour.
            const uint32_t x1 = x + 1 < w ? x + 1 : x;
            // Mean of a 2x2 block, rounded by the added 2: samples 10, 10, 11 and 11 give 44 >> 2
            // = 11.
            u[x / 2] = static_cast<uint8_t>(
                (a[3 * x + 1] + a[3 * x1 + 1] + b[3 * x + 1] + b[3 * x1 + 1] + 2) >> 2);
            v[x / 2] = static_cast<uint8_t>(
                (a[3 * x + 2] + a[3 * x1 + 2] + b[3 * x + 2] + b[3 * x1 + 2] + 2) >> 2);
        }
    }
}

// Only plain data lives in this frame and the readers it calls, because of longjmp.
int decode(const uint8_t *bytes, size_t size, mw_camera_frame *out, uint8_t *scratch,
           uint8_t *rows) {
    jpeg_decompress_struct info;
    mw_jpeg_error err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = mw_jpeg_fail;
    err.mgr.output_message = jpeg_quiet;
    // Set before the first libjpeg call that can fail. The branch releases what the decoder had
    // allocated and reports the picture as unusable.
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
    // The size test that follows matters for memory: the readers take their row and column bounds
    // from the frame, not from the picture.
    const bool grey = info.num_components == 1;
    // Cameras send baseline pictures; a progressive one could ask for scan after scan of work.
    if (info.progressive_mode || info.image_width != mw_camera_frame_width(out) ||
        info.image_height != mw_camera_frame_height(out) ||
        (!grey && (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr))) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    const bool raw = raw_fits(info);
    // Output settings have to be made between reading the header and jpeg_start_decompress, which
    // fixes the output layout from them.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    info.raw_data_out = raw ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    if (raw)
        read_raw(&info, out, scratch);
    else
        read_rows(&info, out, rows);
    // A picture cut short or with broken entropy data decodes with warnings: it is dropped
    // rather than shown half grey.
    const bool short_read = info.output_scanline < info.output_height;
    const bool warned = err.mgr.num_warnings > 0;
    // jpeg_finish_decompress raises an error while rows are still unread, so a short picture is
    // destroyed directly.
    if (short_read) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_finish_decompress(&info);
    // Finishing reads on to the end of the image and can add warnings, so the count is looked at
    // again.
    const bool warned_at_end = err.mgr.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    return warned || warned_at_end ? -1 : 0;
}

} // namespace

int mw_camera_mjpeg_to_i420(const uint8_t *bytes, size_t size, mw_camera_frame *out) {
    if (!bytes || size < 4 || !out || size > (1u << 30)) return -1;
    // Scratch for a band of coded planes and for two scanlines; the frame's sides are capped.
    const uint32_t w = mw_camera_frame_width(out);
    // For a width of 1280 this is 40,960 bytes of planes and 7,680 for two scanlines at three
    // bytes a pixel. The vector lives here, outside decode, so that a longjmp never skips its
    // destructor.
    std::vector<uint8_t> scratch(pad16(w) * 32 + size_t(w) * 6);
    return decode(bytes, size, out, scratch.data(), scratch.data() + pad16(w) * 32);
}

namespace {

uint8_t clamp_byte(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// Writes tightly packed rows of w * 4 bytes with alpha at 255. Each chroma sample is simply
// repeated over its 2x2 block, without interpolation.
int mw_camera_i420_to_rgba(const mw_camera_frame *frame, bool full_range, uint8_t *out,
                           size_t size) {
    if (!frame || !out) return -1;
    const uint32_t w = mw_camera_frame_width(frame), h = mw_camera_frame_height(frame);
    if (size < size_t(w) * h * 4) return -1;
    size_t ys = 0, cbs = 0, crs = 0;
    const uint8_t *yp = mw_camera_frame_plane(frame, 0, &ys);
    const uint8_t *cbp = mw_camera_frame_plane(frame, 1, &cbs);
    const uint8_t *crp = mw_camera_frame_plane(frame, 2, &crs);
    if (!yp || !cbp || !crp) return -1;
    // 16.16 fixed point of the BT.601 matrices.
    const int32_t ky = full_range ? 65536 : 76309, y0 = full_range ? 0 : 16;
    const int32_t rv = full_range ? 91881 : 104597, gu = full_range ? 22553 : 25675,
                  gv = full_range ? 46802 : 53279, bu = full_range ? 116130 : 132201;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *yr = yp + size_t(y) * ys;
        const uint8_t *cbr = cbp + size_t(y / 2) * cbs;
        const uint8_t *crr = crp + size_t(y / 2) * crs;
        uint8_t *o = out + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            // 32768 is one half in 16.16, so the shifts below round to nearest instead of down.
            const int32_t l = (int32_t(yr[x]) - y0) * ky + 32768;
            const int32_t u = int32_t(cbr[x / 2]) - 128, v = int32_t(crr[x / 2]) - 128;
            // Strong chroma pushes sums out of the byte range: at full range, luma 255 with Cr 255
            // gives 433, which is clamped to 255.
            o[4 * x] = clamp_byte((l + rv * v) >> 16);
            o[4 * x + 1] = clamp_byte((l - gu * u - gv * v) >> 16);
            o[4 * x + 2] = clamp_byte((l + bu * u) >> 16);
            o[4 * x + 3] = 255;
        }
    }
    return 0;
}
