// Which GL drivers count as drawing on the processor, so a window takes the software renderer.
#include "platform/display/window_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Checks two separate helpers of the window's renderer: one judges a GL driver by its name, the
// other converts NV12 to BGRA. The name table shows that letter case does not matter, that LLVM
// alone is not enough because a hardware driver may name it as well, and that null counts as not
// software. The conversion is compared with a floating-point reference worked out pixel by pixel.
TEST(WindowRenderer, SoftwareGlDriversAreToldFromGpus) {
    const struct {
        const char *text;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Gallium 0.4 on softpipe", true},
        {"Mesa DRI Intel(R) HD Graphics 620 (KBL GT2)", false},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"LLVMPIPE", true},
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mw_display_gl_is_software(c.text), c.software) << (c.text ? c.text : "null");
}

// Every pixel of an odd-sized NV12 picture against limited-range BT.709 in doubles, each 2x2
// block with its own chroma sample: within one code, extremes clipped, alpha opaque.
TEST(WindowRenderer, Nv12BecomesBgraWithinOneCodeOfTheMatrix) {
    // Both pitches are wider than their rows, so mixing up pitch and width shows. Five rows of
    // luma need (5 + 1) / 2 = 3 rows of chroma.
    const uint32_t w = 7, h = 5, y_pitch = 9, uv_pitch = 10;
    std::vector<uint8_t> y(y_pitch * h), uv(uv_pitch * ((h + 1) / 2));
    const uint8_t lumas[] = {0, 16, 17, 100, 128, 200, 235, 255};
    const uint8_t chromas[] = {0, 16, 64, 128, 129, 200, 240, 255};
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) y[r * y_pitch + x] = lumas[(r * w + x) % 8];
    for (uint32_t r = 0; r < (h + 1) / 2; ++r)
        for (uint32_t x = 0; x < 8; ++x) uv[r * uv_pitch + x] = chromas[(r * 3 + x) % 8];
    std::vector<uint8_t> out(size_t(w) * h * 4);
    mw_display_nv12_to_bgra(y.data(), y_pitch, uv.data(), uv_pitch, w, h, out.data());
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            // Stretches 16..235 to 0..255: luma 235 gives 255, and luma 0 gives about -18.6, which
            // is clipped later.
            const double l = (y[r * y_pitch + x] - 16) * 255.0 / 219;
            // Pixel (5,3) uses chroma row 1, bytes 4 and 5.
            const double u = (uv[(r / 2) * uv_pitch + (x / 2) * 2] - 128) * 255.0 / 224;
            const double v = (uv[(r / 2) * uv_pitch + (x / 2) * 2 + 1] - 128) * 255.0 / 224;
            // In the order of the output bytes: blue, green, red.
            const double want[3] = {l + 2 * (1 - kb) * u,
                                    l - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * v,
                                    l + 2 * (1 - kr) * v};
            const uint8_t *got = &out[(size_t(r) * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], std::clamp(std::round(want[c]), 0.0, 255.0), 1)
                    << "pixel " << x << "," << r << " channel " << c;
            EXPECT_EQ(got[3], 255);
        }
}

} // namespace
