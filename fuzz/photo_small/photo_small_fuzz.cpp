// The photo analysis's readers below the screen locator, on small frames. The input is
//   byte 0, 1: width and height, 4 to 67 pixels (low six bits + 4);
//   byte 2, 3: the point the screen's centre is sought from, scaled to the frame;
//   then the frame's RGBA bytes, repeated to fill it.
// Every step gets exactly the frame's planes, so a read past them is caught.
//
// The cell sampler is left out: it fits a surface to every cell of the test screen's grid
// whatever the photo's size, seconds a call under the fuzzer's instrumentation.
//
// Checked besides memory safety: candidates lie in the frame and a found bezel has four finite
// corners.
#include "main/calibration/homography.h"
#include "main/calibration/marker_candidates.h"
#include "main/calibration/planes.h"
#include "main/calibration/screen_edges.h"

#include <cmath>
#include <cstdint>
#include <vector>

using namespace corvex::Calibration;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int64_t width = 4 + (data[0] & 63);
    const int64_t height = 4 + (data[1] & 63);
    const double sx = (width - 1) / 255.0, sy = (height - 1) / 255.0;
    const Point seek{data[2] * sx, data[3] * sy};
    data += 4;
    size -= 4;

    std::vector<uint8_t> frame(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; size && i < frame.size(); ++i)
        frame[i] = data[i % size];

    const Planes planes(width, height, frame);
    require(planes.width == width && planes.height == height);
    const std::span<const float> lum(planes.lum.data(), planes.lum.size());
    const Blocks blocks(planes);
    const double level =
        centreLevel(width, height, lum, static_cast<int64_t>(seek.x), static_cast<int64_t>(seek.y));

    std::vector<Disc> discs;
    if (blocks.ok && std::isfinite(level)) {
        for (const Candidate &c : findCandidates(width, height, lum, blocks, level)) {
            require(c.x >= 0 && c.x < width && c.y >= 0 && c.y < height && c.area > 0);
            const RingResult ring =
                ringTest(width, height, lum, blocks.size, blocks.nx, blocks.ny, blocks.high, c);
            const Point centre = refinedCentre(width, height, lum, blocks.size, blocks.nx,
                                               blocks.ny, blocks.high, c);
            if (ring.passes) discs.push_back({centre.x, centre.y, ring.radius});
        }
    }

    const Bezel bezel = findScreenEdges(width, height, lum, discs, seek);
    if (bezel.ok) {
        require(bezel.corners.size() == 4);
        for (const Point &p : bezel.corners)
            require(std::isfinite(p.x) && std::isfinite(p.y));
    }

    return 0;
}
