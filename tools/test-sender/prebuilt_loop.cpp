/*
 * Draws a run of desktop frames once in the constructor and later stitches them into packets. For
 * each frame it stores ready entries for the changed tiles outside the stamp bars and raw pixels
 * for the tiles under them. When sending, packet_into() puts those pixels back into scratch_,
 * paints the stamp and compresses the stamp tiles that differ from stamp_sent_. The stored entries
 * are differences from the frame before, so a receiver needs a whole packet first and then
 * consecutive indices. Building a packet already updates stamp_sent_, so one that is built has to
 * be sent.
 */
#include "tools/test-sender/prebuilt_loop.h"

#include <algorithm>
#include <cstring>

namespace sender_loop {

namespace {

uint64_t frame_ms(uint32_t index, uint32_t fps) {
    // Multiplying in 64 bits before dividing keeps rounding errors from adding up: at 30 fps,
    // frames 1, 2 and 3 lie at 33, 66 and 100 ms. An fps of 0 counts as 1.
    return uint64_t(index) * 1000 / std::max(1u, fps);
}

} // namespace

bool tile_changed(const tilestream::Picture &a, const tilestream::Picture &b,
                  const tilestream::Rect &r) {
    // A tile's rows are not adjacent in memory, so each is compared on its own, and the first
    // difference ends the search.
    for (uint32_t y = r.y; y < r.y + r.h; y++)
        if (memcmp(&a.words[size_t(y) * a.width + r.x], &b.words[size_t(y) * b.width + r.x],
                   r.w * 4) != 0)
            return true;
    return false;
}

void draw_frame(tilestream::Picture &out, const tilestream::Picture &base, uint64_t stamp_ms,
                uint32_t index, bool every_tile) {
    tilestream::moving_desktop(out, base, stamp_ms);
    if (every_tile && (index & 1))
        for (uint32_t &w : out.words)
            w ^= 1;
}

PrebuiltLoop::PrebuiltLoop(const LoopOptions &o) : o_(o), g_{o.width, o.height, o.tile} {
    // A single frame would be its own predecessor and hold no changes. With every_tile, 5 frames
    // become 6, since frames 4 and 0 would both be unflipped.
    o_.frames = std::max(2u, o_.frames);
    // Every tile changes only while the flipped frames alternate, across the loop's end too.
    if (o_.every_tile && (o_.frames & 1)) o_.frames++;
    base_ = tilestream::desktop_picture(o_.width, o_.height, 7);
    scratch_ = base_;
    for (uint32_t row = 0; row < g_.rows(); row++)
        for (uint32_t col = 0; col < g_.columns(); col++)
            if (under_stamp(col, row)) stamp_tiles_.emplace_back(col, row);
    // The length of a packet without tiles, used below to cut the header off each frame's packet.
    // This holds only while the header is equally long whatever follows it.
    const size_t header =
        tilestream::PacketBuilder(o_.width, o_.height, o_.tile).build().bytes.size();

    tilestream::Picture before, now;
    // The loop's last frame is the predecessor of frame 0, so wrapping around needs no whole
    // packet.
    draw_frame(before, base_, frame_ms(o_.frames - 1, o_.fps), o_.frames - 1, o_.every_tile);
    frames_.resize(o_.frames);
    for (uint32_t i = 0; i < o_.frames; i++) {
        draw_frame(now, base_, frame_ms(i, o_.fps), i, o_.every_tile);
        Frame &f = frames_[i];
        tilestream::PacketBuilder b(o_.width, o_.height, o_.tile);
        for (uint32_t row = 0; row < g_.rows(); row++)
            for (uint32_t col = 0; col < g_.columns(); col++)
                if (!under_stamp(col, row) && tile_changed(now, before, g_.tile_rect(col, row))) {
                    b.tile_from(now, col, row, 1, 1);
                    // packet_into() has to announce these entries without parsing them, hence the
                    // count beside the bytes.
                    f.count++;
                }
        std::vector<uint8_t> bytes = std::move(b).build().bytes;
        f.entries.assign(bytes.begin() + long(header), bytes.end());
        // Same order as stamp_tiles_: index k means the same tile here, there and in stamp_sent_.
        for (const auto &[col, row] : stamp_tiles_) {
            const tilestream::Rect r = g_.tile_rect(col, row);
            std::vector<uint32_t> words;
            words.reserve(size_t(r.w) * r.h);
            for (uint32_t y = r.y; y < r.y + r.h; y++) {
                const uint32_t *line = &now.words[size_t(y) * now.width + r.x];
                words.insert(words.end(), line, line + r.w);
            }
            f.stamp_tiles.push_back(std::move(words));
        }
        std::swap(before, now);
    }
}

bool PrebuiltLoop::under_stamp(uint32_t column, uint32_t row) const {
    const tilestream::Rect r = g_.tile_rect(column, row);
    // The limit keeps height minus rows below from wrapping on a very low picture. Tiles a bar
    // covers only in part count too: at width 1920 with 64-pixel tiles, the column starting at 896
    // is under it and the one at 960 is not.
    const uint32_t rows = std::min(o_.height, tilestream::stamp_rows(o_.width));
    const bool left = r.x < (o_.width + 1) / 2;
    return left && (r.y < rows || r.y + r.h > o_.height - rows);
}

size_t PrebuiltLoop::bytes() const {
    size_t n = 0;
    for (const Frame &f : frames_)
        n += f.entries.size();
    return n;
}

std::vector<uint8_t> PrebuiltLoop::packet(uint32_t index, uint32_t sequence, uint64_t stamp_ms,
                                          bool whole) {
    std::vector<uint8_t> out;
    packet_into(out, index, sequence, stamp_ms, whole);
    return out;
}

void PrebuiltLoop::packet_into(std::vector<uint8_t> &out, uint32_t index, uint32_t sequence,
                               uint64_t stamp_ms, bool whole) {
    const uint32_t i = index % frames();
    const Frame &f = frames_[i];
    // Restoring the frame's own pixels first clears the previous stamp from these tiles. The rest
    // of scratch_ is never sent.
    for (size_t k = 0; k < stamp_tiles_.size(); k++) {
        const tilestream::Rect r = g_.tile_rect(stamp_tiles_[k].first, stamp_tiles_[k].second);
        for (uint32_t y = 0; y < r.h; y++)
            memcpy(&scratch_.words[size_t(r.y + y) * scratch_.width + r.x],
                   &f.stamp_tiles[k][size_t(y) * r.w], size_t(r.w) * 4);
    }
    tilestream::paint_stamp_bgra(scratch_, stamp_ms, true);
    tilestream::PacketBuilder b(o_.width, o_.height, o_.tile);
    b.sequence(sequence).capture_ns(stamp_ms * 1000000ull);
    // New buffers are filled with zeros, which is not what the receiver holds, so the first packet
    // must be whole.
    stamp_sent_.resize(stamp_tiles_.size());
    uint32_t stamped = 0;
    for (size_t k = 0; k < stamp_tiles_.size(); k++) {
        const auto [col, row] = stamp_tiles_[k];
        const tilestream::Rect r = g_.tile_rect(col, row);
        std::vector<uint32_t> &sent = stamp_sent_[k];
        sent.resize(size_t(r.w) * r.h);
        bool same = !whole;
        for (uint32_t y = 0; y < r.h; y++) {
            uint32_t *held = &sent[size_t(y) * r.w];
            const uint32_t *line = &scratch_.words[size_t(r.y + y) * scratch_.width + r.x];
            // The comparison stops at the first different row, but the copy below runs for every
            // row. Otherwise stamp_sent_ would mix old and new pixels.
            same = same && memcmp(held, line, size_t(r.w) * 4) == 0;
            memcpy(held, line, size_t(r.w) * 4);
        }
        if (same) continue;
        b.tile_from(scratch_, col, row, 1, 1);
        stamped++;
    }
    if (whole) {
        // Rare (the start and refresh requests): drawn and compressed afresh.
        tilestream::Picture now;
        // The same index gives the same picture as in the constructor, so the stored differences
        // of the next frame fit on top of this one.
        draw_frame(now, base_, frame_ms(i, o_.fps), i, o_.every_tile);
        b.full_frame();
        for (uint32_t row = 0; row < g_.rows(); row++)
            for (uint32_t col = 0; col < g_.columns(); col++)
                if (!under_stamp(col, row)) b.tile_from(now, col, row, 1, 1);
        out = std::move(b).build().bytes;
        return;
    }
    // The builder has seen only the stamp tiles, while the header must also cover the entries
    // appended below: 3 stamp tiles and 10 stored ones make 13.
    b.entry_count(stamped + f.count);
    const std::vector<uint8_t> head = std::move(b).build().bytes;
    out.clear();
    out.reserve(head.size() + f.entries.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), f.entries.begin(), f.entries.end());
}

} // namespace sender_loop
