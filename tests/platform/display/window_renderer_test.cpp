// Which GL drivers count as drawing on the processor, so a window takes the software renderer.
#include "platform/display/window_renderer.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace
