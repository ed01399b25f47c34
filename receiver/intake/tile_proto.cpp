/*
 * Turns one tile payload into a batch of pixel tiles, copies, patches and an optional screen
 * switch, or into a short reason for refusing it. One pass walks the header and the entries.
 * Residuals and patches are LZ4-decoded on the spot, while plain pixel tiles stay compressed and
 * point into the payload. Checks across cells follow, then the removal of overwritten tiles, in
 * that order. Until the end the batch's `count` is the header's entry count, because array room
 * and cleanup both rely on it. A refusal at any step frees the whole batch.
 */
#include "receiver/intake/tile_proto.h"

#include "receiver/intake/tile_lz4.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t be16(const uint8_t *p) {
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t *p) {
    // The casts come before the shifts: a byte of 0x80 or more shifted left by 24 as a plain int
    // would reach the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const uint8_t *p) {
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}
// Pixel words are little-endian, unlike the header, entry and index fields. Assembling them from
// bytes also means the payload needs no alignment.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The zero fill carries meaning: a residual base of 0 marks an ordinary tile and a null `owned`
// slot is harmless to free. No constructor runs, so this suits plain types only, and the memory
// goes back through free.
template <typename T> T *zeroed(size_t n) {
    return static_cast<T *>(std::calloc(n, sizeof(T)));
}

// The rectangle (x + dx, y + dy, w, h) lies inside the frame. Positions are unsigned and
// offsets signed, so the sums are taken in 64-bit signed arithmetic.
bool source_inside(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t dx, int32_t dy,
                   uint32_t width, uint32_t height) {
    // With x = 0 and dx = -8 this gives -8, which is refused; unsigned arithmetic would wrap to a
    // huge position instead.
    int64_t sx = int64_t(x) + dx;
    int64_t sy = int64_t(y) + dy;
    return sx >= 0 && sy >= 0 && sx + int64_t(w) <= int64_t(width) &&
           sy + int64_t(h) <= int64_t(height);
}

bool pad_bits_clear(const uint8_t *words, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (le32(words + i * 4) & MW_TILE_PAD_BITS) return false;
    return true;
}

bool is_base_format(uint32_t f) {
    return f == MW_TILE_FMT_BGRA || f == MW_TILE_FMT_DEEP || f == MW_TILE_FMT_DEEP_PQ;
}

// Smallest 64 * 2^k that is not below n (n > 0).
uint64_t patch_capacity_for(uint64_t n) {
    // For example 64 gives 64 and 65 gives 128. The patch arrays' capacity is recomputed from
    // their pixel count with this function, so changing the growth rule here changes both sides
    // together.
    uint64_t c = 64;
    while (c < n)
        c *= 2;
    return c;
}

// Working state of one parse. `descs` is both the number of pixel tiles so far and the next free
// slot in the batch's parallel arrays; it becomes the batch's `count` only when parsing succeeds.
struct Parse {
    const uint8_t *payload;
    size_t length;
    mw_tile_batch *b;
    uint32_t columns, rows;
    uint64_t cells;
    uint32_t entries; // the header's entry count
    uint32_t descs = 0;
    uint64_t residual_area = 0;
};

// Appends one pixel tile at slot `ps.descs` and moves that on, so anything else belonging to the
// same slot must be written before the call. The caller has checked the format and size. There is
// no bounds check here: each entry adds at most one desc and the arrays have a slot per entry.
void add_desc(Parse &ps, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t format,
              const uint8_t *src, uint32_t src_len, uint8_t codec) {
    mw_tile_batch *b = ps.b;
    uint32_t i = ps.descs++;
    // The offset is the staging total before this tile is added, so tiles lie back to back in desc
    // order.
    b->descs[i] = mw_tile_desc{x, y, w, h, format, uint32_t(b->decoded_bytes)};
    b->src[i] = src;
    b->src_len[i] = src_len;
    b->codec[i] = codec;
    // Rounding up keeps the next offset a multiple of 4: a 2 x 2 NV12 tile has 6 bytes and takes
    // 8.
    b->decoded_bytes += (mw_tile_raw_size(format, w, h) + 3) & ~uint64_t(3);
    if (format == MW_TILE_FMT_NV12)
        b->nv12++;
    else if (format == MW_TILE_FMT_BGRA)
        b->bgra++;
    else
        b->deep++;
}

// Checks a residual tile and appends it as a desc of its base format, with the offset and base
// kept in the matching `residuals` slot. A stored residual borrows the payload; an LZ4 one is
// decoded into a buffer the batch owns.
const char *parse_residual(Parse &ps, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                           const uint8_t *entry, uint32_t length, uint8_t codec) {
    mw_tile_batch *b = ps.b;
    const uint64_t words = uint64_t(w) * h;
    // A 16 x 16 tile needs 256 * 4 + 8 = 1032 bytes, head included.
    const uint64_t need = words * 4 + MW_TILE_RESIDUAL_HEAD;

    // Distinct cells cover the frame exactly once, so residuals whose areas add up to more
    // than the frame must share a cell; refusing here keeps a hostile packet from making the
    // parser hold more decoded residual data than a legal packet ever can.
    ps.residual_area += words;
    if (ps.residual_area > uint64_t(b->width) * b->height) return "duplicate residual destination";

    const uint8_t *data = entry;
    uint64_t data_len = length;
    if (codec == MW_TILE_CODEC_LZ4) {
        // The spare byte leaves room for a result longer than `need`, which the size check below
        // then refuses.
        uint8_t *buf = static_cast<uint8_t *>(std::malloc(need + 1));
        if (!buf) return "allocation";
        // Ownership passes to the batch before decoding, so every later refusal frees the buffer
        // through the batch. The slot is the one add_desc takes next.
        b->owned[ps.descs] = buf;
        size_t got = 0;
        if (mw_tile_lz4_decode(entry, length, buf, need + 1, &got) != 0) return "bad residual LZ4";
        data = buf;
        data_len = got;
    }
    if (data_len != need) return "residual size mismatch";
    uint32_t base = data[0];
    if (!is_base_format(base)) return "bad residual base format";
    if (data[1] || data[2] || data[3]) return "residual reserved bytes";
    int32_t dx = int16_t(be16(data + 4));
    int32_t dy = int16_t(be16(data + 6));
    if (!source_inside(x, y, w, h, dx, dy, b->width, b->height))
        return "residual source outside frame";
    const uint8_t *diff = data + MW_TILE_RESIDUAL_HEAD;
    // The 10-bit formats leave the top two bits of each word unused and these must be zero. BGRA
    // uses all 32 bits, so it is exempt.
    if (base != MW_TILE_FMT_BGRA && !pad_bits_clear(diff, words)) return "residual pad bits";

    // Written before add_desc, which advances `ps.descs`; afterwards the index would name the next
    // tile.
    b->residuals[ps.descs] = mw_tile_residual{base, dx, dy};
    b->residual_count++;
    // The codec is stored even for an entry that arrived as LZ4, because `diff` already points at
    // decoded words.
    add_desc(ps, x, y, w, h, base, diff, uint32_t(words * 4), MW_TILE_CODEC_STORED);
    return nullptr;
}

// Decodes a patch if needed and hands it to mw_tile_parse_patch, which copies the pixels out. That
// is why the scratch buffer can be freed on return, unlike a residual's.
const char *parse_patch_entry(Parse &ps, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              const uint8_t *entry, uint32_t length, uint8_t codec) {
    // At most a quarter of the tile's pixels, at 6 bytes each (2 of index, 4 of word). A 64 x 64
    // tile allows 1024 pixels, so 6144 bytes plus the 4-byte head.
    const uint64_t max = (uint64_t(w) * h / 4) * 6;
    if (codec != MW_TILE_CODEC_LZ4) {
        if (length > max + 4) return "patch size mismatch";
        return mw_tile_parse_patch(ps.b, x, y, w, h, entry, length);
    }
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(max + 5));
    if (!buf) return "allocation";
    size_t got = 0;
    const char *why = nullptr;
    if (mw_tile_lz4_decode(entry, length, buf, max + 5, &got) != 0)
        why = "bad patch LZ4";
    else if (got > max + 4)
        why = "patch size mismatch";
    else
        why = mw_tile_parse_patch(ps.b, x, y, w, h, buf, got);
    std::free(buf);
    return why;
}

uint32_t cell_of(const mw_tile_batch *b, uint32_t columns, uint32_t x, uint32_t y) {
    return (y / b->tile) * columns + x / b->tile;
}

// Refuses combinations that would leave a cell's result open. Patches may not share a cell with a
// pixel tile or another patch. Copies are not marked in either grid, so a copy and a patch may
// share one.
const char *check_cells(Parse &ps) {
    mw_tile_batch *b = ps.b;
    if (b->patch_count) {
        // Per cell: 0 is free, 1 holds a pixel tile, 2 holds a patch.
        uint8_t *grid = zeroed<uint8_t>(ps.cells);
        if (!grid) return "allocation";
        for (uint32_t i = 0; i < ps.descs; ++i)
            grid[cell_of(b, ps.columns, b->descs[i].x, b->descs[i].y)] = 1;
        const char *why = nullptr;
        for (uint32_t i = 0; i < b->patch_count && !why; ++i) {
            uint8_t &c = grid[cell_of(b, ps.columns, b->patches[i].x, b->patches[i].y)];
            if (c == 1)
                why = "patch over a pixel tile";
            else if (c == 2)
                why = "duplicate patch";
            else
                c = 2;
        }
        std::free(grid);
        if (why) return why;
    }
    // One residual anywhere makes the rule strict for the whole batch: no cell may then have two
    // descs, even two ordinary ones. keep_last_per_cell relies on this, since it does not move
    // `residuals` or `owned`.
    if (b->residual_count) {
        uint8_t *grid = zeroed<uint8_t>(ps.cells);
        if (!grid) return "allocation";
        const char *why = nullptr;
        for (uint32_t i = 0; i < ps.descs && !why; ++i) {
            uint8_t &c = grid[cell_of(b, ps.columns, b->descs[i].x, b->descs[i].y)];
            if (c) why = "duplicate residual destination";
            c = 1;
        }
        std::free(grid);
        if (why) return why;
    }
    return nullptr;
}

// Two pixel tiles for one cell: the later entry wins. The tile writers run every desc of a
// batch in parallel, so an earlier desc left in the batch could land on top of the later one.
// Dropping the earlier ones here makes the outcome the same on every path. A batch with
// residual tiles never gets here with duplicates (they are refused).
const char *keep_last_per_cell(Parse &ps) {
    mw_tile_batch *b = ps.b;
    const uint32_t n = ps.descs;
    if (n < 2) return nullptr;
    bool ordered = true;
    uint32_t prev = cell_of(b, ps.columns, b->descs[0].x, b->descs[0].y);
    for (uint32_t i = 1; i < n && ordered; ++i) {
        uint32_t c = cell_of(b, ps.columns, b->descs[i].x, b->descs[i].y);
        ordered = c > prev;
        prev = c;
    }
    if (ordered) return nullptr; // strictly increasing cells: no cell twice

    uint64_t *keys = zeroed<uint64_t>(n);
    uint8_t *drop = zeroed<uint8_t>(n);
    if (!keys || !drop) {
        std::free(keys);
        std::free(drop);
        return "allocation";
    }
    // The cell sits in the high half and the desc index in the low half, so sorting groups equal
    // cells and keeps packet order within each. Descs 0, 1, 2 in cells 5, 3, 5 sort as (3,1),
    // (5,0), (5,2), and desc 0 is dropped.
    for (uint32_t i = 0; i < n; ++i)
        keys[i] = (uint64_t(cell_of(b, ps.columns, b->descs[i].x, b->descs[i].y)) << 32) | i;
    std::sort(keys, keys + n);
    bool any = false;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if ((keys[i] >> 32) == (keys[i + 1] >> 32)) {
            drop[uint32_t(keys[i])] = 1; // not the last entry of its cell
            any = true;
        }
    }
    std::free(keys);
    if (any) {
        // The totals start again from zero because add_desc counts the survivors anew and gives
        // them new, gapless offsets.
        b->decoded_bytes = 0;
        b->bgra = b->nv12 = b->deep = 0;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (drop[i]) continue;
            // Compaction is in place. `kept` never passes `i`, so a write cannot reach an unread
            // desc, and the values are copied out first.
            mw_tile_desc d = b->descs[i];
            const uint8_t *src = b->src[i];
            uint32_t len = b->src_len[i];
            uint8_t codec = b->codec[i];
            ps.descs = kept;
            add_desc(ps, d.x, d.y, d.w, d.h, d.format, src, len, codec);
            kept++;
        }
        ps.descs = kept;
        // Clears the slots left over behind the survivors, so no stale source pointer remains.
        for (uint32_t i = kept; i < n; ++i) {
            b->descs[i] = mw_tile_desc{};
            b->src[i] = nullptr;
            b->src_len[i] = 0;
            b->codec[i] = 0;
        }
    }
    std::free(drop);
    return nullptr;
}

const char *parse(Parse &ps) {
    const uint8_t *pl = ps.payload;
    mw_tile_batch *b = ps.b;
    if (!pl || ps.length < MW_TILE_HEADER_BYTES) return "short header";
    if (pl[0] != MW_TILE_VERSION) return "unsupported version";

    b->flags = pl[1];
    b->tile = be16(pl + 2);
    b->width = be32(pl + 4);
    b->height = be32(pl + 8);
    b->sequence = be32(pl + 12);
    b->capture_ns = be64(pl + 16);
    ps.entries = be32(pl + 24);
    b->count = ps.entries; // until the arrays exist; mw_tile_batch_free copes with that
    // Later code relies on these limits. A nonzero tile side makes the grid divisions valid, even
    // sides make every edge tile even too, so NV12 sizes come out whole, and positions below 8192
    // fit the 16-bit halves of a packed patch pixel.
    if (b->tile < MW_TILE_SIDE_MIN || b->tile > MW_TILE_SIDE_MAX || (b->tile & 1) ||
        b->width == 0 || b->width > MW_TILE_FRAME_MAX || (b->width & 1) || b->height == 0 ||
        b->height > MW_TILE_FRAME_MAX || (b->height & 1))
        return "bad geometry";

    ps.columns = mw_tile_columns(b->width, b->tile);
    ps.rows = mw_tile_rows(b->height, b->tile);
    ps.cells = uint64_t(ps.columns) * ps.rows;
    // Room for two entries per cell, such as a copy and its patch, plus one screen entry. The
    // check after the loop holds the rest to exactly two per cell.
    if (uint64_t(ps.entries) > ps.cells * 2 + 1) return "too many tiles";
    // Refuses an entry count the payload cannot hold before anything is allocated for it: 128
    // bytes leave 100 after the header, so at most 10 entry heads.
    if ((ps.length - MW_TILE_HEADER_BYTES) / MW_TILE_ENTRY_HEAD_BYTES < ps.entries)
        return "truncated entries";

    // At least one element, because calloc may return null for a size of zero and that would read
    // as an allocation failure.
    const size_t n = std::max<size_t>(ps.entries, 1);
    b->descs = zeroed<mw_tile_desc>(n);
    b->src = zeroed<const uint8_t *>(n);
    b->src_len = zeroed<uint32_t>(n);
    b->codec = zeroed<uint8_t>(n);
    b->copies = zeroed<mw_tile_copy>(n);
    b->residuals = zeroed<mw_tile_residual>(n);
    b->owned = zeroed<uint8_t *>(n);
    if (!b->descs || !b->src || !b->src_len || !b->codec || !b->copies || !b->residuals ||
        !b->owned)
        return "allocation";

    size_t p = MW_TILE_HEADER_BYTES;
    for (uint32_t e = 0; e < ps.entries; ++e) {
        // `p` never passes `length`, so what remains is a plain subtraction.
        const size_t left = ps.length - p;
        if (left < MW_TILE_ENTRY_HEAD_BYTES) return "truncated entry";
        const uint8_t *head = pl + p;
        const uint32_t column = be16(head);
        const uint32_t row = be16(head + 2);
        const uint8_t format = head[4];
        const uint8_t codec = head[5];
        const uint32_t length = be32(head + 6);
        if (column >= ps.columns || row >= ps.rows) return "tile outside frame";
        if (format < MW_TILE_FMT_BGRA || format > MW_TILE_FMT_PATCH) return "bad format";
        const uint32_t x = column * b->tile;
        const uint32_t y = row * b->tile;
        // Tiles in the last column and row are cut at the frame edge: with width 1000 and tile 64,
        // column 15 starts at 960 and is 40 wide.
        const uint32_t w = std::min(b->tile, b->width - x);
        const uint32_t h = std::min(b->tile, b->height - y);
        const uint8_t *body = head + MW_TILE_ENTRY_HEAD_BYTES;
        const size_t after = left - MW_TILE_ENTRY_HEAD_BYTES;

        if (format == MW_TILE_FMT_COPY) {
            if (codec != MW_TILE_CODEC_STORED || length != MW_TILE_COPY_BYTES)
                return "bad copy entry";
            if (after < MW_TILE_COPY_BYTES) return "entry past end";
            int32_t dx = int16_t(be16(body));
            int32_t dy = int16_t(be16(body + 2));
            if (dx == 0 && dy == 0) return "copy without a move";
            if (!source_inside(x, y, w, h, dx, dy, b->width, b->height))
                return "copy source outside frame";
            b->copies[b->copy_count++] = mw_tile_copy{x, y, w, h, dx, dy};
            p += MW_TILE_ENTRY_HEAD_BYTES + MW_TILE_COPY_BYTES;
            continue;
        }
        if (format == MW_TILE_FMT_SCREEN) {
            // Accepted only as the first entry and at cell 0, 0, so a packet can carry at most
            // one.
            if (e != 0 || column || row || codec != MW_TILE_CODEC_STORED ||
                length != MW_TILE_SCREEN_BYTES)
                return "bad screen entry";
            if (after < MW_TILE_SCREEN_BYTES) return "entry past end";
            const uint8_t save = body[0], restore = body[1];
            auto bad_slot = [](uint8_t s) {
                return s >= MW_TILE_SCREEN_SLOTS && s != MW_TILE_NO_SLOT;
            };
            // Save and restore may be equal only when both mean no slot.
            if (bad_slot(save) || bad_slot(restore) ||
                (save == restore && save != MW_TILE_NO_SLOT) || body[2] || body[3])
                return "bad screen slots";
            if (b->flags & MW_TILE_FLAG_FULL) return "screen with a full frame";
            b->has_screen = 1;
            b->screen_save = save;
            b->screen_restore = restore;
            p += MW_TILE_ENTRY_HEAD_BYTES + MW_TILE_SCREEN_BYTES;
            continue;
        }
        if (codec > MW_TILE_CODEC_LZ4) return "bad codec";
        if (after < length) return "entry past end";
        if (format == MW_TILE_FMT_PATCH) {
            if (b->flags & MW_TILE_FLAG_FULL) return "patch in a full frame";
            if (const char *why = parse_patch_entry(ps, x, y, w, h, body, length, codec))
                return why;
            p += MW_TILE_ENTRY_HEAD_BYTES + size_t(length);
            continue;
        }
        if (format == MW_TILE_FMT_RESIDUAL) {
            if (const char *why = parse_residual(ps, x, y, w, h, body, length, codec)) return why;
            p += MW_TILE_ENTRY_HEAD_BYTES + size_t(length);
            continue;
        }
        // Only a stored tile's size can be checked here. An LZ4 tile is passed on undecoded, with
        // its compressed length in `src_len`.
        if (codec == MW_TILE_CODEC_STORED && length != mw_tile_raw_size(format, w, h))
            return "raw size mismatch";
        if (codec == MW_TILE_CODEC_LZ4 && length == 0) return "empty entry";
        add_desc(ps, x, y, w, h, format, body, length, codec);
        p += MW_TILE_ENTRY_HEAD_BYTES + size_t(length);
    }
    if (p != ps.length) return "trailing bytes";
    if (uint64_t(ps.descs) + b->copy_count + b->patch_count > ps.cells * 2) return "too many tiles";
    if (const char *why = check_cells(ps)) return why;
    if (const char *why = keep_last_per_cell(ps)) return why;
    // From here `count` means descs. Owned residual buffers sit in slots below it, so freeing the
    // batch still reaches them all.
    b->count = ps.descs;
    return nullptr;
}

} // namespace

uint64_t mw_tile_raw_size(uint32_t format, uint32_t w, uint32_t h) {
    const uint64_t px = uint64_t(w) * h;
    switch (format) {
    case MW_TILE_FMT_BGRA:
    case MW_TILE_FMT_DEEP:
    case MW_TILE_FMT_DEEP_PQ:
        return px * 4;
    case MW_TILE_FMT_NV12:
        // One luma byte per pixel plus two chroma bytes per 2 x 2 block: 64 x 64 gives 4096 + 2048
        // = 6144.
        return px + px / 2;
    default:
        return 0;
    }
}

// On success the caller must release the batch with mw_tile_batch_free. Any earlier contents are
// overwritten without being freed.
const char *mw_tile_parse(const uint8_t *payload, size_t length, mw_tile_batch *batch) {
    if (!batch) return "allocation";
    *batch = mw_tile_batch{};
    Parse ps{payload, length, batch, 0, 0, 0, 0};
    const char *why = parse(ps);
    if (why) mw_tile_batch_free(batch);
    return why;
}

void mw_tile_batch_free(mw_tile_batch *batch) {
    if (!batch) return;
    // A batch can be released after its header was read but before its arrays were made;
    // `count` is then the peer's entry count and `owned` is still null.
    if (batch->owned)
        for (uint32_t i = 0; i < batch->count; ++i)
            std::free(batch->owned[i]);
    std::free(batch->owned);
    std::free(batch->residuals);
    std::free(batch->descs);
    std::free(const_cast<uint8_t **>(batch->src));
    std::free(batch->src_len);
    std::free(batch->codec);
    std::free(batch->copies);
    std::free(batch->patches);
    std::free(batch->patch_px);
    std::free(batch->patch_words);
    *batch = mw_tile_batch{};
}

// The counters advance only after the whole patch has passed, so a refused one may leave words in
// the arrays but never counted ones.
const char *mw_tile_parse_patch(mw_tile_batch *batch, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h, const uint8_t *patch, size_t length) {
    if (!batch || (!patch && length)) return "short patch";
    if (length < MW_TILE_PATCH_HEAD) return "short patch";
    const uint32_t base = patch[0];
    if (!is_base_format(base)) return "bad patch base format";
    if (patch[1]) return "patch reserved byte";
    const uint64_t area = uint64_t(w) * h;
    // 65536 pixels is the most a 16-bit index can address, for example a 256 x 256 tile.
    if (area > MW_TILE_PATCH_MAX_TILE_PIXELS) return "patch on a tile too large";
    const uint32_t n = be16(patch + 2);
    // Also refuses an empty tile, whose area / 4 is 0, so the divisions by `w` below never see
    // zero.
    if (n == 0 || n > area / 4) return "bad patch size";
    if (length != MW_TILE_PATCH_HEAD + 6 * size_t(n)) return "patch size mismatch";

    // Patches of distinct cells hold at most a quarter of the frame's pixels together; more
    // means two patches share a cell, so the arrays never grow past a legal packet's need.
    if (batch->width && batch->height &&
        uint64_t(batch->patch_pixels) + n > uint64_t(batch->width) * batch->height / 4)
        return "duplicate patch";

    // While parsing, `count` is the header's entry count: room for a patch in every entry.
    const uint32_t room = std::max<uint32_t>(batch->count, 1);
    if (!batch->patches) {
        batch->patches = zeroed<mw_tile_patch>(room);
        if (!batch->patches) return "allocation";
    }
    if (batch->patch_count >= room) return "allocation";
    // Capacity is not stored but derived: 100 pixels held means room for 128, and adding 50 makes
    // 150, which grows both arrays to 256.
    const uint64_t have = batch->patch_pixels ? patch_capacity_for(batch->patch_pixels) : 0;
    const uint64_t want = uint64_t(batch->patch_pixels) + n;
    if (want > have) {
        const uint64_t cap = patch_capacity_for(want);
        uint32_t *px = static_cast<uint32_t *>(std::realloc(batch->patch_px, cap * 4));
        // Each pointer is saved as soon as its realloc succeeds, since the old block is then gone.
        // If the other one fails, the batch still owns two valid blocks.
        if (px) batch->patch_px = px;
        uint32_t *words = static_cast<uint32_t *>(std::realloc(batch->patch_words, cap * 4));
        if (words) batch->patch_words = words;
        if (!px || !words) return "allocation";
    }

    const uint8_t *indices = patch + MW_TILE_PATCH_HEAD;
    const uint8_t *words = indices + 2 * size_t(n);
    const uint32_t first = batch->patch_pixels;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = be16(indices + 2 * i);
        // Strictly rising indices mean no pixel appears twice in a patch.
        if (index >= area || (i > 0 && index <= previous)) return "bad patch index";
        previous = index;
        const uint32_t word = le32(words + 4 * i);
        if (base != MW_TILE_FMT_BGRA && (word & MW_TILE_PAD_BITS)) return "patch pad bits";
        // In a 64-wide tile at x 128, y 64, index 130 is row 2, column 2, so the frame position is
        // x 130, y 66, packed as 66 * 65536 + 130.
        batch->patch_px[first + i] = ((y + index / w) << 16) | (x + index % w);
        batch->patch_words[first + i] = word;
    }
    batch->patches[batch->patch_count++] = mw_tile_patch{x, y, w, h, base, n, first};
    batch->patch_pixels += n;
    return nullptr;
}
