// Builds tile-stream payloads (packet type 0x24) byte by byte from the wire format, for tests.
// Each entry keeps what it means (pixels, offsets, slots) beside the bytes it becomes, so the
// reference model can apply a packet without reading the bytes back.
#pragma once

#include "tests/support/tilestream/picture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tilestream {

struct Geometry {
    uint32_t width = 0, height = 0, tile = 0;
    uint32_t columns() const { return tile ? (width + tile - 1) / tile : 0; }
    uint32_t rows() const { return tile ? (height + tile - 1) / tile : 0; }
    Rect tile_rect(uint32_t column, uint32_t row) const;
};

struct Entry {
    uint16_t column = 0, row = 0;
    uint8_t format = 0, codec = 0;
    // The entry payload before LZ4, heads of residuals and patches included. For formats 1
    // and 2 these are the tile's pixels as the receiver decodes them.
    std::vector<uint8_t> body;
    std::vector<uint8_t> wire; // the LZ4 block, or a raw entry's bytes; empty when stored
    uint32_t length = 0;       // the head's length field
    bool raw = false;          // written by raw_entry: bytes only, no meaning

    // The bytes that follow the entry head.
    const std::vector<uint8_t> &on_wire() const { return (raw || codec == 1) ? wire : body; }

    // What the entry means beyond the body.
    std::vector<uint32_t> words;   // formats 3/4 pixels, residual differences, patch words
    std::vector<uint16_t> indices; // patch pixel indices
    int32_t dx = 0, dy = 0;        // copy and residual offsets
    uint8_t base = 0;              // residual and patch base format
    uint8_t save = 255, restore = 255;
};

struct Packet {
    uint8_t version = 1;
    uint8_t flags = 0;
    Geometry geometry;
    uint32_t sequence = 0;
    uint64_t capture_ns = 0;
    std::vector<Entry> entries;
    std::vector<uint8_t> bytes; // the whole payload

    bool full_frame() const { return flags & 1; }
    bool more_bands() const { return flags & 4; }
};

class PacketBuilder {
  public:
    PacketBuilder(uint32_t width, uint32_t height, uint32_t tile);

    PacketBuilder &version(uint8_t v);
    PacketBuilder &sequence(uint32_t s);
    PacketBuilder &capture_ns(uint64_t t);
    PacketBuilder &flags(uint8_t f);
    PacketBuilder &full_frame(bool on = true);
    PacketBuilder &display_p3(bool on = true);
    PacketBuilder &more_bands(bool on = true);
    // Writes this entry count into the header instead of the real one.
    PacketBuilder &entry_count(uint32_t n);
    // Appends bytes after the last entry.
    PacketBuilder &trailing(std::vector<uint8_t> bytes);

    // Pixel tiles; `codec` 1 stores the bytes as one LZ4 block.
    PacketBuilder &bgra(uint32_t column, uint32_t row, std::vector<uint8_t> pixels,
                        uint8_t codec = 0);
    PacketBuilder &nv12(uint32_t column, uint32_t row, std::vector<uint8_t> planes,
                        uint8_t codec = 0);
    PacketBuilder &deep(uint32_t column, uint32_t row, std::vector<uint32_t> words,
                        uint8_t codec = 0, bool pq = false);
    // A tile of `picture` in format 1-4, cut at the tile's place.
    PacketBuilder &tile_from(const Picture &picture, uint32_t column, uint32_t row, uint8_t format,
                             uint8_t codec = 0);
    // Every tile of `picture` in one format; also sets the full-frame flag.
    PacketBuilder &all_tiles_from(const Picture &picture, uint8_t format, uint8_t codec = 0);

    PacketBuilder &copy(uint32_t column, uint32_t row, int32_t dx, int32_t dy);
    PacketBuilder &residual(uint32_t column, uint32_t row, uint8_t base, int32_t dx, int32_t dy,
                            std::vector<uint32_t> differences, uint8_t codec = 0);
    PacketBuilder &patch(uint32_t column, uint32_t row, uint8_t base, std::vector<uint16_t> indices,
                         std::vector<uint32_t> words, uint8_t codec = 0);
    PacketBuilder &screen(uint8_t save, uint8_t restore);
    // Any head and bytes, for packets the parser must refuse.
    PacketBuilder &raw_entry(uint32_t column, uint32_t row, uint8_t format, uint8_t codec,
                             uint32_t length, std::vector<uint8_t> bytes);

    const Geometry &geometry() const { return packet_.geometry; }
    Packet build() const &;
    Packet build() &&; // moves the entries out instead of copying them
    // The entries spread over `bands` packets of one frame, in order: every band carries the
    // header, the last one without the more-bands flag.
    std::vector<Packet> build_bands(size_t bands) const;

  private:
    PacketBuilder &add(Entry e);
    static void write(Packet &p, std::optional<uint32_t> count, const std::vector<uint8_t> &tail);
    Packet finish(Packet p) const;

    Packet packet_;
    std::optional<uint32_t> entry_count_;
    std::vector<uint8_t> trailing_;
};

// One bare LZ4 block of `bytes` (liblz4's LZ4_compress_default).
std::vector<uint8_t> lz4_block(const std::vector<uint8_t> &bytes);

} // namespace tilestream
