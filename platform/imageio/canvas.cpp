/*
 * Turns decoded image rows of several pixel layouts into premultiplied 32-bit ARGB, through an
 * embedded ICC profile when one fits. init() must succeed first: it sizes the buffers and builds
 * the optional lcms transform. Rows then arrive through putRow(), or already lie in the canvas and
 * are changed by convertInPlace(); both use convert(). take() comes last and moves the pixels out.
 */
#include "platform/imageio/decoded.h"

#include <cstring>
#include <lcms2.h>
#include <new>

namespace mw::imageio {

namespace {

// Bytes per source pixel; rgba and both cmyk layouts share the default of 4.
int channels(Layout layout) {
    switch (layout) {
    case Layout::gray:
        return 1;
    case Layout::rgb:
        return 3;
    default:
        return 4;
    }
}

// Divides c * a by 255 with rounding, without a division: c 200 and a 128 give t = 25728, then
// (25728 + 100) >> 8 = 100. An alpha of 255 returns c unchanged.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
    unsigned t = unsigned(c) * a + 128;
    return std::uint8_t((t + (t >> 8)) >> 8);
}

// Alpha sits in the top byte: r 200, g 0, b 0, a 128 gives 0x80640000.
std::uint32_t word(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(premultiply(r, a)) << 16) |
           (std::uint32_t(premultiply(g, a)) << 8) | premultiply(b, a);
}

// The lcms input format and the colour space the profile must describe for the layout.
struct ProfileUse {
    cmsUInt32Number format;
    cmsColorSpaceSignature space;
};

ProfileUse profileUse(Layout layout) {
    switch (layout) {
    case Layout::gray:
        return {TYPE_GRAY_8, cmsSigGrayData};
    case Layout::rgb:
        return {TYPE_RGB_8, cmsSigRgbData};
    case Layout::rgba:
        return {TYPE_RGBA_8, cmsSigRgbData};
    case Layout::cmyk:
        return {TYPE_CMYK_8, cmsSigCmykData};
    case Layout::cmykInverted:
        return {TYPE_CMYK_8_REV, cmsSigCmykData};
    }
    return {TYPE_RGB_8, cmsSigRgbData};
}

} // namespace

Canvas::Canvas() = default;

// The canvas owns the transform; it stays null when no profile was usable.
Canvas::~Canvas() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

bool Canvas::init(std::int64_t width, std::int64_t height, Layout layout,
                  std::span<const std::uint8_t> icc, std::int64_t maxPixels) {
    // Each side is bounded before the multiplication, so width * height * 4 cannot overflow 64
    // bits.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || width * height > maxPixels)
        return false;
    width_ = width;
    height_ = height;
    layout_ = layout;
    try {
        pixels_.assign(std::size_t(width * height * 4), 0);
        // Holds one row of RGB output from the transform, reused for each row.
        scratch_.assign(std::size_t(width * 3), 0);
    } catch (const std::bad_alloc &) {
        pixels_ = {};
        return false;
    }
    // Profiles over 64 MiB are skipped. A profile that is unreadable or describes another colour
    // space is no error: transform_ stays null and convert() uses its plain formulas.
    if (!icc.empty() && icc.size() <= std::size_t(64) << 20) {
        cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        if (in) {
            ProfileUse use = profileUse(layout);
            if (cmsGetColorSpace(in) == use.space) {
                cmsHPROFILE srgb = cmsCreate_sRGBProfile();
                if (srgb) {
                    transform_ = cmsCreateTransform(in, use.format, srgb, TYPE_RGB_8,
                                                    INTENT_RELATIVE_COLORIMETRIC, 0);
                    // lcms lets both profiles be closed once the transform has been created.
                    cmsCloseProfile(srgb);
                }
            }
            cmsCloseProfile(in);
        }
    }
    return true;
}

// `in` is one row in the layout; `out` receives its words (may alias `in` for rgba, since each
// pixel is read before its four bytes are written).
void Canvas::convert(const std::uint8_t *in, std::uint8_t *out) {
    int n = channels(layout_);
    const std::uint8_t *rgb = nullptr;
    if (transform_) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, scratch_.data(),
                       cmsUInt32Number(width_));
        rgb = scratch_.data();
    }
    for (std::int64_t x = 0; x < width_; ++x) {
        const std::uint8_t *p = in + x * n;
        std::uint8_t r = 0, g = 0, b = 0, a = 255;
        if (rgb) {
            r = rgb[x * 3];
            g = rgb[x * 3 + 1];
            b = rgb[x * 3 + 2];
        } else {
            switch (layout_) {
            case Layout::gray:
                r = g = b = p[0];
                break;
            case Layout::rgb:
            case Layout::rgba:
                r = p[0];
                g = p[1];
                b = p[2];
                break;
            case Layout::cmyk:
                // Plain CMYK counts ink, so each channel is the paper left by its ink times that
                // left by black: 0, 255, 255, 0 gives pure red.
                r = std::uint8_t((255 - p[0]) * (255 - p[3]) / 255);
                g = std::uint8_t((255 - p[1]) * (255 - p[3]) / 255);
                b = std::uint8_t((255 - p[2]) * (255 - p[3]) / 255);
                break;
            case Layout::cmykInverted:
                // Inverted values already say how much light is left, so they multiply directly:
                // 200 with black 128 gives 100.
                r = std::uint8_t(p[0] * p[3] / 255);
                g = std::uint8_t(p[1] * p[3] / 255);
                b = std::uint8_t(p[2] * p[3] / 255);
                break;
            }
        }
        // The transform writes three colour bytes and no alpha, so alpha comes from the source
        // pixel in either case.
        if (layout_ == Layout::rgba) a = p[3];
        std::uint32_t w = word(r, g, b, a);
        std::memcpy(out + x * 4, &w, 4);
    }
}

// A row outside the canvas is dropped. row must hold width_ pixels in the layout given to init().
void Canvas::putRow(std::int64_t y, const std::uint8_t *row) {
    if (y < 0 || y >= height_) return;
    convert(row, pixels_.data() + std::size_t(y * width_ * 4));
}

// Needs a layout of four bytes per pixel: with fewer, writing one pixel would overwrite source
// pixels not yet read. Run it once, since a second pass would premultiply again.
void Canvas::convertInPlace() {
    for (std::int64_t y = 0; y < height_; ++y) {
        std::uint8_t *r = this->row(y);
        convert(r, r);
    }
}

// Leaves the canvas without pixels though its size stays set, so no row may be put afterwards. The
// orientation is passed along; the pixels are not turned.
Decoded Canvas::take(int orientation) {
    Decoded d;
    d.width = width_;
    d.height = height_;
    d.argb = std::move(pixels_);
    d.orientation = orientation;
    return d;
}

std::optional<std::string> profileDescription(std::span<const std::uint8_t> icc) {
    if (icc.empty() || icc.size() > std::size_t(64) << 20) return std::nullopt;
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!p) return std::nullopt;
    char text[256] = {};
    // The buffer takes at most 256 bytes including the end mark; a missing or empty description
    // gives nullopt.
    cmsUInt32Number n =
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(p);
    if (n == 0 || text[0] == 0) return std::nullopt;
    return std::string(text);
}

} // namespace mw::imageio
