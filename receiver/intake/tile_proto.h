// The tile-stream payload (packet type 0x24): wire constants, the parsed batch and its parser.
// Every byte here comes from the sender; the parser checks all of it before anything is used,
// keeps no state between packets and does no GPU work.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t MW_TILE_PACKET_TYPE = 0x24;
inline constexpr uint8_t MW_TILE_VERSION = 1;
inline constexpr size_t MW_TILE_HEADER_BYTES = 28;
inline constexpr size_t MW_TILE_ENTRY_HEAD_BYTES = 10;
inline constexpr uint32_t MW_TILE_SIDE_MIN = 8;
inline constexpr uint32_t MW_TILE_SIDE_MAX = 512;
inline constexpr uint32_t MW_TILE_FRAME_MAX = 8192;

// Header flag bits.
inline constexpr uint8_t MW_TILE_FLAG_FULL = 0x01;       // the packet carries every tile
inline constexpr uint8_t MW_TILE_FLAG_P3 = 0x02;         // Display P3 (clear: sRGB)
inline constexpr uint8_t MW_TILE_FLAG_MORE_BANDS = 0x04; // more bands of this frame follow

// Entry formats.
inline constexpr uint8_t MW_TILE_FMT_BGRA = 1;
inline constexpr uint8_t MW_TILE_FMT_NV12 = 2;
inline constexpr uint8_t MW_TILE_FMT_DEEP = 3;
inline constexpr uint8_t MW_TILE_FMT_DEEP_PQ = 4;
inline constexpr uint8_t MW_TILE_FMT_COPY = 5;
inline constexpr uint8_t MW_TILE_FMT_RESIDUAL = 6;
inline constexpr uint8_t MW_TILE_FMT_SCREEN = 7;
inline constexpr uint8_t MW_TILE_FMT_PATCH = 8;

inline constexpr uint8_t MW_TILE_CODEC_STORED = 0;
inline constexpr uint8_t MW_TILE_CODEC_LZ4 = 1;

inline constexpr uint8_t MW_TILE_NO_SLOT = 255; // screen entry: no kept-screen slot
inline constexpr uint32_t MW_TILE_SCREEN_SLOTS = 3;

inline constexpr size_t MW_TILE_COPY_BYTES = 4;    // dx i16, dy i16
inline constexpr size_t MW_TILE_SCREEN_BYTES = 4;  // save, restore, two zero bytes
inline constexpr size_t MW_TILE_RESIDUAL_HEAD = 8; // base, 3 reserved, dx i16, dy i16
inline constexpr size_t MW_TILE_PATCH_HEAD = 4;    // base, reserved, n u16
inline constexpr uint32_t MW_TILE_PATCH_MAX_TILE_PIXELS = 65536;
inline constexpr uint32_t MW_TILE_PAD_BITS = 0xC0000000u; // must be clear in 10-bit words

struct mw_tile_desc {
    uint32_t x, y, w, h;
    uint32_t format; // 1-4; a residual carries its base format
    uint32_t offset; // byte offset in the staging buffer, a multiple of 4
};

struct mw_tile_copy {
    uint32_t x, y, w, h; // destination tile rectangle
    int32_t dx, dy;      // source offset
};

struct mw_tile_residual {
    uint32_t base; // 0: the desc is no residual
    int32_t dx, dy;
};

struct mw_tile_patch {
    uint32_t x, y, w, h;
    uint32_t format; // base format 1, 3 or 4
    uint32_t count;  // pixels
    uint32_t first;  // index of the first pixel in patch_px / patch_words
};

static_assert(sizeof(mw_tile_desc) == 24, "uploaded unchanged as the writers' TileDesc");
static_assert(sizeof(mw_tile_residual) == 12, "uploaded unchanged as the writers' Residual");
static_assert(sizeof(mw_tile_copy) == 24);

// One parsed packet. The batch owns every array and every `owned` buffer; `src` entries of
// stored tiles borrow the payload, which must outlive every use of the batch that reads tile
// data. Two pixel tiles for one cell never both survive parsing: the later entry wins. So a
// parsed batch never has more descs than the frame has tiles, and its decoded bytes never
// pass mw_tile_max_decoded_bytes: buffers sized from batches can be capped there.
struct mw_tile_batch {
    mw_tile_desc *descs;
    const uint8_t **src;
    uint32_t *src_len; // compressed length when codec is 1
    uint8_t *codec;
    mw_tile_residual *residuals;
    uint8_t **owned; // decoded LZ4 residuals
    uint32_t residual_count;
    mw_tile_copy *copies;
    uint32_t copy_count;
    uint32_t count; // descs
    uint32_t tile;
    uint32_t width, height;
    uint32_t sequence;
    uint8_t flags;
    uint64_t capture_ns;
    uint32_t bgra;          // descs of format 1 (a residual counts by its base format)
    uint32_t nv12;          // descs of format 2
    uint32_t deep;          // descs of formats 3 and 4
    uint64_t decoded_bytes; // staging size: every desc's raw size rounded up to 4
    mw_tile_patch *patches;
    uint32_t patch_count;
    uint32_t *patch_px;    // y * 65536 + x per patch pixel
    uint32_t *patch_words; // the pixel words, same order
    uint32_t patch_pixels;
    void *video; // a motion frame's pixel buffer; never set by the parser, never owned
    uint8_t has_screen;
    uint8_t screen_save, screen_restore;
};

// Tile grid of a frame: ceil(width / tile) columns, ceil(height / tile) rows.
inline uint32_t mw_tile_columns(uint32_t width, uint32_t tile) {
    return tile ? (width + tile - 1) / tile : 0;
}
inline uint32_t mw_tile_rows(uint32_t height, uint32_t tile) {
    return tile ? (height + tile - 1) / tile : 0;
}

// Bytes of a decoded tile of a pixel format (1-4) and size; 0 for any other format.
uint64_t mw_tile_raw_size(uint32_t format, uint32_t w, uint32_t h);

// The most staging bytes a parsed batch of this frame size can ask for (every tile once, at
// four bytes a pixel).
inline uint64_t mw_tile_max_decoded_bytes(uint32_t width, uint32_t height) {
    return uint64_t(width) * height * 4;
}

// Parses a payload into `batch` (cleared first). Answers nullptr on success, else a short
// reason text; on failure the batch is released and cleared again.
const char *mw_tile_parse(const uint8_t *payload, size_t length, mw_tile_batch *batch);

// Frees what the batch owns and zeroes it (the motion `video` pointer is not freed). Safe on a
// batch whose header was read but whose arrays were never made, and on nullptr.
void mw_tile_batch_free(mw_tile_batch *batch);

// Parses one near-copy patch of the tile (x, y, w, h) and appends it to the batch.
const char *mw_tile_parse_patch(mw_tile_batch *batch, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h, const uint8_t *patch, size_t length);
