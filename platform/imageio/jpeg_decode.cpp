// JPEG through libjpeg-turbo. Every failure, and a file that ends early, jumps back to the
// setjmp here instead of exiting; progressive files with absurd scan counts and pictures whose
// coefficient buffers would pass the memory cap are refused the same way.
#include "platform/camera/jpeg_error.h"
#include "platform/imageio/decoded.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <jerror.h>

namespace mw::imageio {

namespace {

constexpr int kMaxScans = 1000;
constexpr long kMaxMemory = 512L << 20;
constexpr JDIMENSION kRowsAtOnce = 16;
// Cairo's ARGB32 words as bytes in memory.
constexpr J_COLOR_SPACE kNativeWords =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Warnings about the picture's own data fail the decode: libjpeg would go on with invented
// pixels (grey after a file that ends early, zeros after a marker in the scan). Others, such as
// stray bytes between markers, are harmless.
void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
        mw_jpeg_fail(info);
    default:
        break;
    }
}

void jpegProgress(j_common_ptr info) {
    auto *d = reinterpret_cast<j_decompress_ptr>(info);
    if (info->is_decompressor && d->input_scan_number > kMaxScans) mw_jpeg_fail(info);
}

// What the header says, filled in before any pixel is read.
struct JpegHeader {
    std::int64_t width, height;
    J_COLOR_SPACE space;
    bool adobe;
    JOCTET *icc; // malloc'd by the library
    unsigned iccSize;
    const JOCTET *exif; // inside the library's marker list
    unsigned exifSize;
};

const char *colourModel(J_COLOR_SPACE space) {
    switch (space) {
    case JCS_GRAYSCALE:
        return "Gray";
    case JCS_CMYK:
    case JCS_YCCK:
        return "CMYK";
    default:
        return "RGB";
    }
}

// The smallest M/8 (M = 1…8) whose longer side is still at least maxSide.
int scaleEighths(std::int64_t longer, int maxSide) {
    for (int m = 1; m < 8; ++m)
        if ((longer * m + 7) / 8 >= maxSide) return m;
    return 8;
}

void fillMetadata(const JpegHeader &header, Metadata *meta) {
    ExifTags tags = readExif({header.exif, header.exifSize});
    meta->width = header.width;
    meta->height = header.height;
    meta->colourModel = colourModel(header.space);
    meta->profile = profileDescription({header.icc, header.iccSize});
    meta->orientation = tags.orientation;
    meta->dateTimeOriginal = tags.dateTimeOriginal;
}

int exifOrientation(const JpegHeader &header) {
    return readExif({header.exif, header.exifSize}).orientation;
}

// Plain data only in this frame: the library jumps back into it. `canvas`, `meta` and `header`
// live in the caller's frame. Returns the orientation when decoding (1 for metadata alone), 0 on
// failure.
int decodeInner(const std::uint8_t *bytes, std::size_t size, int maxSide, Canvas *canvas,
                Metadata *meta, JpegHeader *headerOut) {
    jpeg_decompress_struct info;
    mw_jpeg_error err;
    jpeg_progress_mgr progress;
    std::memset(&info, 0, sizeof info);
    std::memset(&progress, 0, sizeof progress);
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = mw_jpeg_fail;
    err.mgr.emit_message = jpegMessage;
    err.mgr.output_message = [](j_common_ptr) {};
    JpegHeader &header = *headerOut;
    volatile int result = 0;
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxMemory;
    progress.progress_monitor = jpegProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) mw_jpeg_fail((j_common_ptr)&info);

    header.width = info.image_width;
    header.height = info.image_height;
    header.space = info.jpeg_color_space;
    header.adobe = info.saw_Adobe_marker;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0 && !header.exif) {
            header.exif = m->data;
            header.exifSize = m->data_length;
        }
    jpeg_read_icc_profile(&info, &header.icc, &header.iccSize);
    if (header.width <= 0 || header.height <= 0) mw_jpeg_fail((j_common_ptr)&info);

    if (meta) {
        fillMetadata(header, meta);
        result = 1;
    }
    if (canvas) {
        Layout layout = Layout::rgb;
        switch (header.space) {
        case JCS_GRAYSCALE:
            info.out_color_space = JCS_GRAYSCALE;
            layout = Layout::gray;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            info.out_color_space = JCS_CMYK;
            layout = header.adobe ? Layout::cmykInverted : Layout::cmyk;
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            info.out_color_space = JCS_RGB;
            break;
        default:
            mw_jpeg_fail((j_common_ptr)&info);
        }
        info.scale_num = unsigned(scaleEighths(std::max(header.width, header.height), maxSide));
        info.scale_denom = 8;
        info.dct_method = JDCT_ISLOW;
        info.do_fancy_upsampling = FALSE;
        jpeg_calc_output_dimensions(&info);
        if (!canvas->init(info.output_width, info.output_height, layout,
                          {header.icc, header.iccSize}))
            mw_jpeg_fail((j_common_ptr)&info);
        // Opaque colour with no profile to apply: libjpeg writes the canvas's words itself,
        // saving a pass over every pixel.
        bool direct = layout == Layout::rgb && !canvas->transforms();
        if (direct) info.out_color_space = kNativeWords;
        jpeg_start_decompress(&info);
        int components = direct ? 4 : layout == Layout::gray ? 1 : layout == Layout::rgb ? 3 : 4;
        if (info.output_components != components) mw_jpeg_fail((j_common_ptr)&info);
        if (direct) {
            while (info.output_scanline < info.output_height) {
                JSAMPROW rows[kRowsAtOnce];
                JDIMENSION y = info.output_scanline;
                JDIMENSION n = std::min<JDIMENSION>(kRowsAtOnce, info.output_height - y);
                for (JDIMENSION i = 0; i < n; ++i)
                    rows[i] = canvas->row(std::int64_t(y + i));
                if (jpeg_read_scanlines(&info, rows, n) == 0) mw_jpeg_fail((j_common_ptr)&info);
            }
        } else {
            JSAMPARRAY row = (*info.mem->alloc_sarray)(
                (j_common_ptr)&info, JPOOL_IMAGE, info.output_width * info.output_components, 1);
            while (info.output_scanline < info.output_height) {
                JDIMENSION y = info.output_scanline;
                if (jpeg_read_scanlines(&info, row, 1) != 1) mw_jpeg_fail((j_common_ptr)&info);
                canvas->putRow(y, row[0]);
            }
        }
        result = exifOrientation(header);
    }
    jpeg_destroy_decompress(&info);
    return result;
}

// Frees the profile the library handed out, whichever way the decode ended.
struct HeaderHolder {
    JpegHeader header{};
    ~HeaderHolder() { std::free(header.icc); }
};

} // namespace

std::optional<Metadata> jpegMetadata(std::span<const std::uint8_t> bytes) {
    Metadata meta;
    HeaderHolder h;
    if (!decodeInner(bytes.data(), bytes.size(), 0, nullptr, &meta, &h.header)) return std::nullopt;
    return meta;
}

std::optional<Decoded> jpegDecode(std::span<const std::uint8_t> bytes, int maxSide) {
    Canvas canvas;
    HeaderHolder h;
    int orientation = decodeInner(bytes.data(), bytes.size(), maxSide, &canvas, nullptr, &h.header);
    if (!orientation) return std::nullopt;
    return canvas.take(orientation);
}

} // namespace mw::imageio
