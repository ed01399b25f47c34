// PNG through libpng: errors jump back to the setjmp here, warnings are dropped, sizes and
// chunk allocations are capped before anything is allocated for the picture.
#include "platform/imageio/decoded.h"

#include <cstring>
#include <png.h>
#include <unistd.h>

namespace mw::imageio {

namespace {

// Reads PNG from memory into a Canvas or a Metadata, and writes an Image to a descriptor as PNG.
// Reading goes through readInner, which sets limits, parses the header, and then either fills the
// metadata or expands the picture to RGBA rows in the canvas; pngDecode converts those rows
// afterwards. Errors in both directions leave libpng by a long jump to the setjmp in readInner or
// writeInner, so objects with destructors stay in the callers' frames, along with state that must
// survive the jump.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(16) << 20;

struct Reader {
    const std::uint8_t *bytes;
    std::size_t size;
    std::size_t at;
};

void readBytes(png_structp png, png_bytep out, png_size_t n) {
    auto *r = static_cast<Reader *>(png_get_io_ptr(png));
    // `at` never passes `size`, so the subtraction cannot wrap as at + n could. png_error does not
    // return, so the copy runs only when n bytes remain.
    if (n > r->size - r->at) png_error(png, "truncated");
    std::memcpy(out, r->bytes + r->at, n);
    r->at += n;
}

void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Set up before the picture is read; lives in the caller's frame.
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int colourType = 0;
    int bitDepth = 0;
    // Read after a long jump, where a changed non-volatile local of the jumping frame would be
    // indeterminate; here in the caller's frame it keeps its value.
    bool rowsRead = false;
};

void fillMetadata(png_structp png, png_infop info, const PngHeader &h, Metadata *meta) {
    meta->width = h.width;
    meta->height = h.height;
    // Tests the colour bit of the stored type: a palette picture (type 3) has it and counts as
    // RGB, grey with alpha (type 4) does not.
    meta->colourModel = (h.colourType & PNG_COLOR_MASK_COLOR) ? "RGB" : "Gray";
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &icc, &iccSize) && icc)
        meta->profile = profileDescription({icc, iccSize});
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif) {
        ExifTags tags = readExif({exif, exifSize});
        meta->orientation = tags.orientation;
        meta->dateTimeOriginal = tags.dateTimeOriginal;
    }
}

// Zero means no eXIf chunk, distinct from the 1…8 readExif gives, so readInner knows whether to
// look again after the picture.
int pngOrientation(png_structp png, png_infop info) {
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &size, &exif) && exif) return readExif({exif, size}).orientation;
    return 0;
}

// Runs after png_read_update_info, when `info` already describes expanded RGBA, so the stored
// colour type has to come from the header.
bool setUpCanvas(png_structp png, png_infop info, const PngHeader &h, Canvas *canvas) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccSize = 0;
    std::span<const std::uint8_t> profile;
    if (png_get_iCCP(png, info, &name, &compression, &icc, &iccSize) && icc)
        profile = {icc, iccSize};
    // Grey pictures are expanded to RGB, so only an RGB profile applies.
    if (!(h.colourType & PNG_COLOR_MASK_COLOR)) profile = {};
    return canvas->init(h.width, h.height, Layout::rgba, profile);
}

// Plain data only in this frame. Returns the orientation (1 for metadata alone), 0 on failure.
int readInner(const std::uint8_t *bytes, std::size_t size, Canvas *canvas, Metadata *meta,
              PngHeader *header) {
    // Only a look at the signature: the reader still starts at 0, because png_read_info consumes
    // these eight bytes itself.
    if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return 0;
    Reader reader{bytes, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return 0;
    png_infop info = png_create_info_struct(png);
    png_infop end = info ? png_create_info_struct(png) : nullptr;
    // `end` is also null when `info` could not be made, so one test covers both failures.
    if (!end) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    // Volatile because it changes after setjmp and is read after a jump back.
    volatile int result = 0;
    if (setjmp(png_jmpbuf(png))) {
        // A fault after every row arrived (in the chunks after the picture) spoils nothing.
        int kept = header->rowsRead ? result : 0;
        png_destroy_read_struct(&png, &info, &end);
        return kept;
    }
    png_set_read_fn(png, &reader, readBytes);
    // The limits must be in place before png_read_info, which already parses and stores chunks.
    png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->colourType = png_get_color_type(png, info);
    header->bitDepth = png_get_bit_depth(png, info);
    // The side limits alone would admit 30,000 × 30,000, nine times the pixel cap.
    if (std::int64_t(header->width) * header->height > kMaxPixels) png_error(png, "too large");
    if (meta) {
        fillMetadata(png, info, *header, meta);
        png_destroy_read_struct(&png, &info, &end);
        return 1;
    }
    // These steps bring every colour type and depth to 8-bit RGBA: palettes, small grey depths and
    // tRNS are expanded, 16-bit samples scaled to 8, grey widened to RGB, and an opaque alpha
    // added where there is none.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_row writes this many bytes into a canvas row of width × 4, so any other length must
    // stop here.
    if (png_get_rowbytes(png, info) != png_size_t(header->width) * 4) png_error(png, "layout");
    if (!setUpCanvas(png, info, *header, canvas)) png_error(png, "memory");
    int orientation = pngOrientation(png, info);
    // An interlaced file takes seven passes, each merging its pixels into rows left by the earlier
    // ones. The rows must therefore stay RGBA in the canvas until the last pass ends.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < header->height; ++y)
            png_read_row(png, canvas->row(y), nullptr);
    // No libpng call stands between this and the next assignment, so a jump cannot find the rows
    // complete but the result still 0.
    header->rowsRead = true;
    result = orientation ? orientation : 1;
    // eXIf may follow the picture.
    png_read_end(png, end);
    if (!orientation) {
        int late = pngOrientation(png, end);
        if (late) result = late;
    }
    png_destroy_read_struct(&png, &info, &end);
    return result;
}

struct Writer {
    int fd;
    bool ok;
};

// Loops because write may take only part: if 5,000 of 8,192 bytes go out, the next turn sends the
// remaining 3,192. An interrupted call is repeated; any other failure, or zero bytes written, ends
// the encoding.
void writeBytes(png_structp png, png_bytep data, png_size_t n) {
    auto *w = static_cast<Writer *>(png_get_io_ptr(png));
    while (n > 0 && w->ok) {
        ssize_t k = ::write(w->fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            w->ok = false;
            png_error(png, "write");
        }
        data += k;
        n -= png_size_t(k);
    }
}

// Given a null flush function, libpng would use its default, which treats the io pointer as a
// FILE; here that is a Writer.
void flushNothing(png_structp) {}

// Expects image.height rows of width × 4 straight-alpha bytes. The descriptor stays open, and a
// failure leaves in it whatever was already written.
bool writeInner(int fd, const Image &image, const std::uint8_t *straight) {
    Writer writer{fd, true};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &writer, writeBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (std::int64_t y = 0; y < image.height; ++y)
        png_write_row(png, straight + y * image.width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return writer.ok;
}

} // namespace

std::optional<Metadata> pngMetadata(std::span<const std::uint8_t> bytes) {
    Metadata meta;
    PngHeader header;
    if (!readInner(bytes.data(), bytes.size(), nullptr, &meta, &header)) return std::nullopt;
    return meta;
}

std::optional<Decoded> pngDecode(std::span<const std::uint8_t> bytes) {
    Canvas canvas;
    PngHeader header;
    int orientation = readInner(bytes.data(), bytes.size(), &canvas, nullptr, &header);
    if (!orientation) return std::nullopt;
    // Only now are all passes merged, so the RGBA rows can become premultiplied words.
    canvas.convertInPlace();
    return canvas.take(orientation);
}

bool writePng(int fd, const Image &image) {
    // The row loop trusts these sizes, so the buffer must match them exactly.
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide ||
        image.height > kMaxSide ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return false;
    std::vector<std::uint8_t> straight(image.rgba);
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        unsigned a = straight[i + 3];
        // Zero alpha would divide by zero, and full alpha leaves the colours unchanged.
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c)
            straight[i + c] = std::uint8_t(std::min(255u, (straight[i + c] * 255u + a / 2) / a));
    }
    return writeInner(fd, image, straight.data());
}

} // namespace mw::imageio
