// The test sender's prebuilt loop: a run of frames of the moving desktop drawn and compressed
// once, so that streaming only stitches packets together and the sender keeps up with rates a
// live drawing and LZ4 pass cannot reach (a whole 5K desktop a frame).
//
// Each frame keeps its changed tiles against the frame before it (the last frame's successor
// is the first), already LZ4-compressed and laid out as packet entries. The tiles under the two
// time-stamp bars are left out of them: they are painted with the stamp of the moment and
// compressed when the frame is sent (those that differ from what was sent there last), so the
// stamp on the screen still says when it left.
#pragma once

#include "tests/support/tilestream/packet_builder.h"

#include <cstdint>
#include <vector>

namespace sender_loop {

struct LoopOptions {
    uint32_t width = 0, height = 0, tile = 64;
    uint32_t frames = 2; // at least 2
    uint32_t fps = 30;   // the window moves as it would at this rate
    bool every_tile = false;
};

// Whether the tile at r differs between two pictures of one size.
bool tile_changed(const tilestream::Picture &a, const tilestream::Picture &b,
                  const tilestream::Rect &r);

// Frame i of the loop (before its stamp): the moving desktop at i frame periods; with
// every_tile, every odd frame has the lowest blue bit of each pixel flipped, so each tile differs
// from the frame before. Also the picture of the live (not prebuilt) stream at frame i.
void draw_frame(tilestream::Picture &out, const tilestream::Picture &base, uint64_t stamp_ms,
                uint32_t index, bool every_tile);

class PrebuiltLoop {
  public:
    explicit PrebuiltLoop(const LoopOptions &o);

    uint32_t frames() const { return uint32_t(frames_.size()); }
    // Compressed bytes of the changed tiles of all frames together.
    size_t bytes() const;
    // The tile packet for the loop's frame index % frames(), stamped with stamp_ms; with whole,
    // every tile (the first frame sent and the answer to a refresh request).
    std::vector<uint8_t> packet(uint32_t index, uint32_t sequence, uint64_t stamp_ms, bool whole);
    // The same into out, whose memory is kept from frame to frame (a 5K frame's fresh pages
    // would otherwise cost the sender more than stitching it).
    void packet_into(std::vector<uint8_t> &out, uint32_t index, uint32_t sequence,
                     uint64_t stamp_ms, bool whole);

  private:
    struct Frame {
        std::vector<uint8_t> entries; // the changed tiles outside the stamp bars, as on the wire
        uint32_t count = 0;
        std::vector<std::vector<uint32_t>> stamp_tiles; // their pixels, row by row
    };
    bool under_stamp(uint32_t column, uint32_t row) const;

    LoopOptions o_;
    tilestream::Geometry g_;
    tilestream::Picture base_, scratch_;
    std::vector<Frame> frames_;
    std::vector<std::pair<uint32_t, uint32_t>> stamp_tiles_; // (column, row)
    std::vector<std::vector<uint32_t>> stamp_sent_;          // what the receiver holds there
};

} // namespace sender_loop
