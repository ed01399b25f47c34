// Fuzz target of locating the test screen in a photo. The input is
//   byte 0, 1: width and height, 256 minus the byte's low six bits (193 to 256, so both sides of
//              the smallest photo accepted);
//   byte 2:    the screen's aspect, 1 + byte / 64;
//   byte 3:    even: the rest are the frame's RGBA bytes, repeated to fill it;
//              odd:  the rest draw on a background of grey level byte 3, ten bytes a shape:
//                    kind (even: a quad by four corners, odd: a disc by centre and radius),
//                    eight coordinates scaled to the frame, and a grey level. A lit quad with
//                    dark discs is what a photographed test screen looks like, which random
//                    pixels never are.
//
// Checked besides memory safety: every corner, mapping and measure given is finite, a located
// screen has four corners and a sound mapping, and the way it was located is one of the four.
#include "main/calibration/screen_locate.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace corvex::Calibration;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool finite(const Point &p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void fill(std::vector<uint8_t> &frame, int64_t width, int64_t x, int64_t y, uint8_t level) {
    uint8_t *p = &frame[static_cast<size_t>(4 * (y * width + x))];
    p[0] = p[1] = p[2] = level;
}

// Inside when on one side of all four edges (either winding); a crossed quad fills less.
bool insideQuad(const Point (&q)[4], double x, double y) {
    int pos = 0, neg = 0;
    for (int i = 0; i < 4; ++i) {
        const Point &a = q[i], &b = q[(i + 1) % 4];
        const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        pos += c > 0;
        neg += c < 0;
    }
    return pos == 0 || neg == 0;
}

void draw(std::vector<uint8_t> &frame, int64_t w, int64_t h, const uint8_t *cmd) {
    const double sx = (w - 1) / 255.0, sy = (h - 1) / 255.0;
    const uint8_t level = cmd[9];
    if (cmd[0] % 2 == 0) {
        Point q[4];
        for (int i = 0; i < 4; ++i)
            q[i] = {cmd[1 + 2 * i] * sx, cmd[2 + 2 * i] * sy};
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                if (insideQuad(q, x + 0.5, y + 0.5)) fill(frame, w, x, y, level);
        return;
    }
    const double cx = cmd[1] * sx, cy = cmd[2] * sy, r = cmd[3] / 16.0;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= r * r) fill(frame, w, x, y, level);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int64_t width = 256 - (data[0] & 63);
    const int64_t height = 256 - (data[1] & 63);
    const double aspect = 1 + data[2] / 64.0;
    const uint8_t mode = data[3];
    data += 4;
    size -= 4;

    // Exactly the frame's size, so a read past it is caught.
    std::vector<uint8_t> frame(static_cast<size_t>(width * height * 4));
    if (mode % 2 == 0) {
        for (size_t i = 0; size && i < frame.size(); ++i)
            frame[i] = data[i % size];
    } else {
        for (size_t i = 0; i < frame.size(); i += 4)
            frame[i] = frame[i + 1] = frame[i + 2] = mode, frame[i + 3] = 255;
        for (size_t at = 0; at + 10 <= size && at < 160; at += 10)
            draw(frame, width, height, data + at);
    }

    const ScreenLocation loc = locateScreen(width, height, frame, aspect);

    for (const Point &p : loc.corners)
        require(finite(p));
    for (const Point &p : loc.bezel.corners)
        require(finite(p));
    if (loc.h)
        for (double v : *loc.h)
            require(std::isfinite(v));
    for (const auto &v : {loc.viewAngle, loc.cellPixels, loc.blurPixels})
        if (v) require(std::isfinite(*v));
    require(loc.located == "none" || loc.located == "markers" || loc.located == "bezel" ||
            loc.located == "markers+bezel");
    if (loc.located != "none") {
        require(loc.corners.size() == 4);
        require(loc.h && isSoundScreenMapping(*loc.h));
    }
    require(loc.corners.empty() || loc.corners.size() == 4);
    return 0;
}
