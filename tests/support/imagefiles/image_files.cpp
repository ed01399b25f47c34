/*
 * Builds image files as byte vectors in memory, so that a test knows exactly which pixels,
 * orientation, profile and metadata went in. A Picture comes from filled or quadrants, may be
 * turned by storedForOrientation, and then goes to one of the encoders; EXIF blocks and ICC
 * profiles travel beside it as plain bytes. No state is shared between calls: an encoder sets up
 * its library objects, gathers the output in a vector and releases those objects before it
 * returns. The step that puts bytes on disk is writeFile.
 */
#include "tests/support/imagefiles/image_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <stdexcept>
#include <zlib.h>

namespace mwtest {

Picture Picture::filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                        std::uint8_t a) {
    // Widening width to size_t first keeps the product from overflowing int: 50000 x 50000 x 4 is
    // 10,000,000,000 bytes. A zero width or height gives an empty vector, and the loop below does
    // not run.
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = a;
    }
    return p;
}

Picture Picture::quadrants(int width, int height) {
    Picture p = filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The halves round down, so an odd size gives the spare column or row to the right or
            // bottom: width 5 splits into columns 0-1 and 2-4. Each pixel meets exactly one of the
            // four conditions, and its alpha stays 255 from filled.
            bool right = x >= width / 2, bottom = y >= height / 2;
            std::uint8_t *q = p.at(x, y);
            if (!right && !bottom) q[0] = 255;             // red
            if (right && !bottom) q[1] = 255;              // green
            if (!right && bottom) q[2] = 255;              // blue
            if (right && bottom) q[0] = q[1] = q[2] = 255; // white
        }
    return p;
}

namespace {

// Works backwards: for each output pixel, source names the input pixel to copy, so the output has
// no holes. swap exchanges width and height for the quarter turns and the transpose. The
// coordinates from source must lie inside p, since at does not check them.
Picture mapped(const Picture &p, bool swap, auto source) {
    Picture out{swap ? p.height : p.width, swap ? p.width : p.height,
                std::vector<std::uint8_t>(p.rgba.size())};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            auto [sx, sy] = source(x, y);
            std::memcpy(out.at(x, y), p.at(sx, sy), 4);
        }
    return out;
}

Picture rotateCW(const Picture &p) {
    // A 3 x 2 picture becomes 2 x 3, and output (0, 0) reads (0, 1): the bottom-left corner moves
    // to the top left.
    return mapped(p, true, [&](int x, int y) { return std::pair{y, p.height - 1 - x}; });
}
Picture rotateCCW(const Picture &p) {
    // For the same 3 x 2 picture output (0, 0) reads (2, 0): the top-right corner moves to the top
    // left.
    return mapped(p, true, [&](int x, int y) { return std::pair{p.width - 1 - y, x}; });
}
Picture rotate180(const Picture &p) {
    return mapped(p, false, [&](int x, int y) {
        return std::pair{p.width - 1 - x, p.height - 1 - y};
    });
}
Picture mirrorH(const Picture &p) {
    return mapped(p, false, [&](int x, int y) { return std::pair{p.width - 1 - x, y}; });
}
Picture mirrorV(const Picture &p) {
    return mapped(p, false, [&](int x, int y) { return std::pair{x, p.height - 1 - y}; });
}
Picture transpose(const Picture &p) {
    return mapped(p, true, [](int x, int y) { return std::pair{y, x}; });
}

// Low byte first, to match the "II" mark that exifBlock starts with: 0x8769 is stored as 69 87.
// put32 keeps the same order by writing its low half first.
void put16(std::vector<std::uint8_t> &b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t> &b, unsigned v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

} // namespace

// Applies the inverse of what the tag asks of a viewer. Tag 6 asks for a clockwise quarter turn,
// so the stored picture is turned counterclockwise, and 8 is the reverse case. The other
// transforms undo themselves and are used as they are. Orientation 1 and values outside 1 to 8
// give an unchanged copy.
Picture storedForOrientation(const Picture &upright, int orientation) {
    switch (orientation) {
    case 2:
        return mirrorH(upright);
    case 3:
        return rotate180(upright);
    case 4:
        return mirrorV(upright);
    case 5:
        return transpose(upright);
    case 6:
        return rotateCCW(upright);
    case 7:
        // Together these flip about the other diagonal: with a 3 x 2 upright picture, output (0,
        // 0) reads the transpose at (1, 2), which is upright (2, 1), the bottom-right corner.
        return rotate180(transpose(upright));
    case 8:
        return rotateCW(upright);
    default:
        return upright;
    }
}

// The entries point forward, so the offsets are worked out first and the bytes pushed afterwards
// must add up to them. With both tags the IFD at 8 ends at 38, the EXIF IFD starts there and the
// date text lies at 56; with the date alone these are 26 and 44. With neither, the block is 14
// bytes with no entries.
std::vector<std::uint8_t> exifBlock(std::optional<int> orientation,
                                    std::optional<std::string> date) {
    std::vector<std::uint8_t> b = {'I', 'I', 0x2A, 0};
    put32(b, 8);
    unsigned entries = (orientation ? 1 : 0) + (date ? 1 : 0);
    // IFD0 at 8: entries, next-IFD offset; the EXIF IFD right after it; then the date text.
    unsigned ifd0End = 8 + 2 + entries * 12 + 4;
    unsigned exifIfd = ifd0End, exifEnd = exifIfd + 2 + 12 + 4;
    put16(b, entries);
    // TIFF wants the entries of an IFD in ascending tag order, so 0x0112 has to come before
    // 0x8769.
    if (orientation) {
        put16(b, 0x0112);
        put16(b, 3);
        put32(b, 1);
        // A 16-bit value fills only the first half of the four-byte value field; the zero after it
        // pads the entry to its 12 bytes. The value is not range-checked, so a test can store an
        // orientation such as 9.
        put16(b, unsigned(*orientation));
        put16(b, 0);
    }
    if (date) {
        put16(b, 0x8769);
        put16(b, 4);
        put32(b, 1);
        put32(b, exifIfd);
    }
    // A zero offset ends the chain of IFDs. These four bytes are the last term in ifd0End, so they
    // are written with or without a date.
    put32(b, 0);
    if (date) {
        put16(b, 1);
        put16(b, 0x9003);
        put16(b, 2);
        // The count includes the closing NUL: a 19-character date gives 20. That does not fit in
        // the four-byte value field, so the field holds the offset of the text instead.
        put32(b, unsigned(date->size() + 1));
        put32(b, exifEnd);
        put32(b, 0);
        b.insert(b.end(), date->begin(), date->end());
        b.push_back(0);
    }
    return b;
}

std::vector<std::uint8_t> encodeJpeg(const Picture &picture, const JpegOptions &options) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    // A null buffer and a zero size make jpeg_mem_dest allocate the memory itself and enlarge it
    // as the output grows.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    using C = JpegOptions::Colour;
    bool cmyk = options.colour == C::cmyk || options.colour == C::cmykAdobe;
    info.input_components = options.colour == C::gray ? 1 : cmyk ? 4 : 3;
    info.in_color_space = options.colour == C::gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space and overwrite the other settings, so the input fields
    // must be set before this call, and the quality, marker and progression choices after it.
    jpeg_set_defaults(&info);
    // jpeg_set_colorspace also sets write_Adobe_marker, so it has to run before the flag gets its
    // final value.
    if (cmyk) jpeg_set_colorspace(&info, JCS_CMYK);
    // libjpeg writes the Adobe marker for CMYK itself; plain CMYK leaves it out.
    info.write_Adobe_marker = options.colour == C::cmykAdobe;
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline; moved
    // below the loop, they would be an error.
    if (!options.exif.empty()) {
        std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), options.exif.begin(), options.exif.end());
        jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    if (!options.icc.empty())
        jpeg_write_icc_profile(&info, options.icc.data(), unsigned(options.icc.size()));
    // One buffer serves every row and is sized for the widest case, four bytes a pixel. Gray uses
    // the first width bytes of it and RGB the first 3 * width.
    std::vector<std::uint8_t> row(std::size_t(picture.width) * 4);
    while (info.next_scanline < info.image_height) {
        int y = int(info.next_scanline);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t *p = picture.at(x, y);
            if (options.colour == C::gray) {
                row[x] = p[0];
            } else if (cmyk) {
                // Naive CMYK, K = 0; Adobe files store each ink inverted.
                std::uint8_t c = 255 - p[0], m = 255 - p[1], yy = 255 - p[2];
                // Red (255, 0, 0) gives inks 0, 255, 255, 0 in plain CMYK and 255, 0, 0, 255 when
                // inverted.
                bool inv = options.colour == C::cmykAdobe;
                row[x * 4] = inv ? 255 - c : c;
                row[x * 4 + 1] = inv ? 255 - m : m;
                row[x * 4 + 2] = inv ? 255 - yy : yy;
                row[x * 4 + 3] = inv ? 255 : 0;
            } else {
                std::memcpy(&row[x * 3], p, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Finishing flushes the last data and stores the final address and length in out and size, so
    // neither may be read earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);
    // The buffer came from malloc inside libjpeg and is left to the caller; jpeg_destroy_compress
    // does not free it.
    std::free(out);
    return bytes;
}

namespace {

// libpng hands over the file piece by piece; the vector arrives through the io pointer given to
// png_set_write_fn and must live until png_write_end is done.
void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto *v = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + n);
}
void noFlush(png_structp) {}

} // namespace

std::vector<std::uint8_t> encodePng(const Picture &picture, const PngOptions &options) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendBytes, noFlush);
    using C = PngOptions::Colour;
    int type = options.colour == C::rgba        ? PNG_COLOR_TYPE_RGB_ALPHA
               : options.colour == C::rgb       ? PNG_COLOR_TYPE_RGB
               : options.colour == C::gray      ? PNG_COLOR_TYPE_GRAY
               : options.colour == C::grayAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                                                : PNG_COLOR_TYPE_PALETTE;
    // A palette picture is written with 8-bit indexes whatever bitDepth says, which is also why it
    // takes the one-byte path below.
    int depth = options.colour == C::palette ? 8 : options.bitDepth;
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), depth, type,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette: the distinct colours of the picture (at most 256), alpha through tRNS.
    std::vector<std::array<std::uint8_t, 4>> palette;
    if (options.colour == C::palette) {
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
            std::array<std::uint8_t, 4> c{picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2],
                                          picture.rgba[i + 3]};
            // Alpha is part of the comparison, so one RGB colour with two alphas takes two
            // entries. Entries keep the order of first appearance: quadrants gives red 0, green 1,
            // blue 2, white 3. The 257th distinct colour throws, as an index has only 8 bits.
            if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
            if (palette.size() > 256) throw std::runtime_error("too many colours for a palette");
        }
        std::vector<png_color> colours;
        std::vector<png_byte> alphas;
        for (auto &c : palette) {
            colours.push_back({c[0], c[1], c[2]});
            alphas.push_back(c[3]);
        }
        // Both tables are filled in the same order, so entry n of tRNS is the alpha of colour n in
        // PLTE.
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
        png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    }
    if (!options.icc.empty())
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, options.icc.data(),
                     png_uint_32(options.icc.size()));
    // Set before png_write_info, the EXIF chunk lands ahead of the pixel data; with
    // exifAfterPicture it is set after the pixels, and png_write_end writes it.
    if (!options.exif.empty() && !options.exifAfterPicture)
        png_set_eXIf_1(png, info, png_uint_32(options.exif.size()),
                       const_cast<png_bytep>(options.exif.data()));
    png_write_info(png, info);
    int channels = type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                   : type == PNG_COLOR_TYPE_RGB        ? 3
                   : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                       : 1;
    int bytesPer = depth == 16 ? 2 : 1;
    // All rows are kept at once because png_write_image takes the whole picture, which lets it go
    // over the rows several times for Adam7.
    std::vector<std::vector<std::uint8_t>> rows(std::size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        auto &row = rows[y];
        row.resize(std::size_t(picture.width) * channels * bytesPer);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t *p = picture.at(x, y);
            std::uint8_t v[4] = {p[0], p[1], p[2], p[3]};
            std::uint8_t c[4];
            if (type == PNG_COLOR_TYPE_PALETTE) {
                // The same four bytes were collected above, so the search always finds them, and
                // the distance from the start is the index.
                std::array<std::uint8_t, 4> key{p[0], p[1], p[2], p[3]};
                c[0] =
                    std::uint8_t(std::find(palette.begin(), palette.end(), key) - palette.begin());
            } else if (channels <= 2) {
                // Gray takes the red channel alone, with no weighting, so the input should already
                // be gray if its brightness matters. The alpha in c[1] is written out only when
                // there are two channels.
                c[0] = v[0];
                c[1] = v[3];
            } else {
                std::memcpy(c, v, 4);
            }
            for (int k = 0; k < channels; ++k) {
                if (bytesPer == 2) {
                    // 16-bit: the 8-bit value repeated, so scaling back gives it exactly.
                    row[(x * channels + k) * 2] = c[k];
                    row[(x * channels + k) * 2 + 1] = c[k];
                } else {
                    row[x * channels + k] = c[k];
                }
            }
        }
    }
    // The row vectors are not resized after this point, so the pointers stay valid through the
    // write.
    std::vector<png_bytep> pointers;
    for (auto &r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    if (!options.exif.empty() && options.exifAfterPicture)
        png_set_eXIf_1(png, info, png_uint_32(options.exif.size()),
                       const_cast<png_bytep>(options.exif.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Width and height go only into the header and no pixels are allocated, so even the largest 32-bit
// sizes still give 65 bytes.
std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [](std::vector<std::uint8_t> &v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(std::uint8_t(x >> s));
    };
    auto chunk = [&](const char *type, const std::vector<std::uint8_t> &data) {
        be32(b, std::uint32_t(data.size()));
        // The CRC covers the chunk type and the data but not the length, so these two are joined
        // first. For IEND, with no data, it covers the four type letters alone.
        std::vector<std::uint8_t> crcd(type, type + 4);
        crcd.insert(crcd.end(), data.begin(), data.end());
        b.insert(b.end(), crcd.begin(), crcd.end());
        be32(b, std::uint32_t(crc32(0, crcd.data(), uInt(crcd.size()))));
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return b;
}

std::vector<std::uint8_t> encodeHeic(const Picture &picture, int orientation,
                                     const std::vector<std::uint8_t> &exif) {
    heif_context *ctx = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    // Without an HEVC encoder the context is the only thing to free, and the empty result lets a
    // caller tell this case apart.
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code !=
        heif_error_Ok) {
        heif_context_free(ctx);
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image *image = nullptr;
    heif_image_create(picture.width, picture.height, heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, picture.width, picture.height, 8);
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            std::memcpy(plane + y * stride + x * 3, picture.at(x, y), 3);
    heif_encoding_options *options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle *handle = nullptr;
    heif_context_encode_image(ctx, image, encoder, options, &handle);
    // The EXIF item is attached to an encoded image, so this must follow the encoding; if that
    // failed, handle is still null and both this and its release are skipped.
    if (handle && !exif.empty())
        heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size()));
    std::vector<std::uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // A lambda without captures converts to the C function pointer; the output vector reaches it
    // through userdata.
    writer.write = [](heif_context *, const void *data, size_t size, void *userdata) {
        auto *v = static_cast<std::vector<std::uint8_t> *>(userdata);
        auto *p = static_cast<const std::uint8_t *>(data);
        v->insert(v->end(), p, p + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    heif_context_write(ctx, &writer, &out);
    if (handle) heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

namespace {

// Takes over the profile and closes it, so callers must not use the handle afterwards.
std::vector<std::uint8_t> saved(cmsHPROFILE profile, const std::string &description) {
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // With a null buffer this call only reports the size needed; the second call fills the vector.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

cmsToneCurve *srgbCurve() {
    // IEC 61966-2-1: parametric type 4.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

} // namespace

std::vector<std::uint8_t> displayP3Profile(const std::string &description) {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve *curve = srgbCurve();
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve. The three array slots share one pointer, so
    // it is freed once.
    cmsFreeToneCurve(curve);
    return saved(p, description);
}

std::vector<std::uint8_t> grayProfile(const std::string &description) {
    cmsToneCurve *curve = srgbCurve();
    // D50 is the white point of the ICC connection space, so the gray axis needs no adaptation.
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saved(p, description);
}

void writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers a missing
    // folder as well as a failed write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace mwtest
