#include "receiver/intake/tile_writers.h"

#include "platform/gpu/gpu_kernel.h"
#include "receiver/intake/colour_shader.h"
#include "receiver/intake/residual_rows.h"
#include "receiver/intake/warm_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char *kNoKernel = "no kernel";

// Reads a little-endian word of a buffer; 0 past its end (never outside the allocation).
inline uint32_t word_at(const uint8_t *bytes, size_t length, uint64_t offset) {
    if (!bytes || offset + 4 > length) return 0;
    uint32_t w;
    std::memcpy(&w, bytes + offset, 4);
    return w;
}

inline uint8_t byte_at(const uint8_t *bytes, size_t length, uint64_t offset) {
    return bytes && offset < length ? bytes[offset] : 0;
}

// One row of 8-bit pixel words into a texture row, opaque (tiles carry no alpha). The rows
// never overlap, which lets the compiler copy them in vector-wide steps.
void opaque_row(uint32_t *__restrict out, const uint8_t *__restrict in, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, in + size_t(i) * 4, 4);
        out[i] = w | 0xff000000u;
    }
}

// A tile's rows are a few cache lines each, a texture row apart, which the prefetchers do not
// follow: a plain store to a cold line waits for the line to be read in first. From this many
// tiles on a dispatch writes its rows through streaming stores instead. Measured on 5K and
// 1080p frames (two threads and eight): a 10% update writes its rows 2.5-3x faster streamed
// (from 51 tiles at 1080p), a whole 1080p frame about 2x. Fewer tiles (a cursor's, say) may
// still find their lines cached from the frame before.
constexpr size_t kStreamTiles = 32;

// n words with `set` ORed in through streaming stores: a line of the texture is then written
// without first being read in. The caller fences once its rows are done.
void words_row_stream(uint32_t *out, const uint8_t *in, uint32_t n, uint32_t set) {
    uint32_t i = 0;
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        const __m128i bits = _mm_set1_epi32(int(set));
        for (; i + 4 <= n; i += 4) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + size_t(i) * 4));
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(v, bits));
        }
    }
#endif
    for (; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, in + size_t(i) * 4, 4);
        out[i] = w | set;
    }
}

void opaque_row_stream(uint32_t *out, const uint8_t *in, uint32_t n) {
    words_row_stream(out, in, n, 0xff000000u);
}

// The first texel of row y from column x of a 4-byte texture.
uint32_t *row_of(const mw_gpu_texture_data *t, uint64_t x, uint64_t y) {
    const size_t pitch = t->row_bytes ? t->row_bytes : size_t(t->width) * 4;
    return reinterpret_cast<uint32_t *>(t->texels + size_t(y) * pitch + size_t(x) * 4);
}

bool same_size(const mw_gpu_texture_data *a, const mw_gpu_texture_data *b) {
    return a && b && a->width == b->width && a->height == b->height;
}

bool word_texture_like(const mw_gpu_texture_data *t, const mw_gpu_texture_data *frame) {
    return t && t->format == MW_GPU_R32_UINT && same_size(t, frame);
}

// Words the exact-picture writers rebuild or colour in one step (a fraction of the L1 cache).
constexpr uint32_t kRowChunk = 256;

// Streamed stores are ordered by no later store: make them visible before the pass is over.
void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

bool unity_gain(const mw_gpu_texture_data *gain) {
    if (!gain || gain->width != 1 || gain->height != 1) return false;
    const mw_float4 g = mw_tex_read(gain, 0, 0);
    return g.r == 1.0f && g.g == 1.0f && g.b == 1.0f;
}

// The tint of every 8-bit code, channel by channel (the tint acts on each channel code alone),
// as texel words already in place: a pixel is then three loads and two ORs. Red's carries
// the opaque alpha.
void bgra_code_table(const float *gains, uint32_t (&table)[3][256]) {
    for (uint32_t code = 0; code < 256; ++code) {
        const mw_float4 c = mw_warm(mw_decode_word(code * 0x010101u, MW_TILE_FMT_BGRA), gains);
        table[0][code] = mw_unorm(c.r, 255) << 16 | 0xff000000u;
        table[1][code] = mw_unorm(c.g, 255) << 8;
        table[2][code] = mw_unorm(c.b, 255);
    }
}

// Decoding and tinting a 10-bit code also act on each channel alone.
void deep_code_tables(const float *gains, uint32_t format, float (&decoded)[1024],
                      float (&tinted)[3][1024]) {
    for (uint32_t code = 0; code < 1024; ++code) {
        const mw_float4 c = mw_decode_word(code * 0x100401u, format);
        decoded[code] = c.r;
        const mw_float4 warm = mw_warm(c, gains);
        tinted[0][code] = warm.r;
        tinted[1][code] = warm.g;
        tinted[2][code] = warm.b;
    }
}

// Everything one writer dispatch binds, resolved once a threadgroup.
struct Writer {
    const mw_gpu_texture_data *frame, *gain, *raw, *exact, *before;
    const uint8_t *staging;
    size_t staging_len;
    const TileDesc *descs;
    size_t descs_count;
    const float *gains;
    const mw_float4 *lut;
    size_t lut_count;
    const Residual *residuals;
    size_t residual_count;
    const mw_warm_codes *codes; // the intake's tables, when made for these gains
    uint32_t variant;
    bool unity;
    bool stream; // rows go out through streaming stores (kStreamTiles)

    explicit Writer(const mw_gpu_kernel_ctx &ctx) {
        variant = ctx.variant;
        frame = ctx.textures[0];
        gain = ctx.textures[1];
        raw = (variant & MW_WRITER_RAW) ? ctx.textures[2] : nullptr;
        exact = (variant & (MW_WRITER_EXACT | MW_WRITER_FUSED)) ? ctx.textures[3] : nullptr;
        before = (variant & MW_WRITER_FUSED) ? ctx.textures[4] : nullptr;
        staging = ctx.buffers[0];
        staging_len = ctx.buffer_lengths[0];
        descs = ctx.buffer<TileDesc>(1);
        descs_count = ctx.count<TileDesc>(1);
        gains = (variant & MW_WRITER_WARM) && ctx.buffer_lengths[2] >= 12 ? ctx.buffer<float>(2)
                                                                          : nullptr;
        lut = (variant & MW_WRITER_LUT) ? ctx.buffer<mw_float4>(3) : nullptr;
        lut_count = lut ? ctx.count<mw_float4>(3) : 0;
        residuals = (variant & MW_WRITER_FUSED) ? ctx.buffer<Residual>(4) : nullptr;
        residual_count = residuals ? ctx.count<Residual>(4) : 0;
        unity = unity_gain(gain);
        // The tiles of this dispatch (one threadgroup layer each), not the room of the descs
        // buffer, which a whole frame may have grown long before this batch.
        stream = std::min<size_t>(descs_count, ctx.groups[2]) >= kStreamTiles;
        codes = nullptr;
        if (gains && !lut && ctx.buffer_lengths[MW_WRITER_CODES_SLOT] >= sizeof(mw_warm_codes)) {
            const auto *c = ctx.buffer<mw_warm_codes>(MW_WRITER_CODES_SLOT);
            if (std::memcmp(c->gains, gains, 3 * sizeof(float)) == 0) codes = c;
        }
    }

    mw_float4 lut_entry(uint32_t i) const { return i < lut_count ? lut[i] : mw_float4{0, 0, 0, 1}; }

    mw_float4 tint(mw_float4 c, uint32_t format) const {
        if (lut && format == MW_TILE_FMT_BGRA) {
            return {lut_entry(mw_unorm(c.r, 255)).r, lut_entry(mw_unorm(c.g, 255)).g,
                    lut_entry(mw_unorm(c.b, 255)).b, c.a};
        }
        if (lut && format == MW_TILE_FMT_DEEP) {
            return {lut_entry(mw_unorm(c.r, 1023) + 256).r, lut_entry(mw_unorm(c.g, 1023) + 256).g,
                    lut_entry(mw_unorm(c.b, 1023) + 256).b, c.a};
        }
        return gains ? mw_warm(c, gains) : c;
    }

    void put(int64_t X, int64_t Y, mw_float4 c, uint32_t format) const {
        if (raw) mw_tex_write(raw, X, Y, c);
        put_tinted(X, Y, tint(c, format));
    }

    // The frame's half of put(): the gain map on an already tinted colour.
    void put_tinted(int64_t X, int64_t Y, mw_float4 c) const {
        if (!unity && frame) {
            const mw_float4 g = mw_tex_sample(gain, (float(X) + 0.5f) / float(frame->width),
                                              (float(Y) + 0.5f) / float(frame->height));
            c.r *= g.r;
            c.g *= g.g;
            c.b *= g.b;
        }
        mw_tex_write(frame, X, Y, c);
    }

    // The pixel word of a 4-byte format at tile position (x, y).
    uint32_t word(const TileDesc &d, uint32_t index, uint32_t x, uint32_t y) const {
        const int64_t X = int64_t(d.x) + x, Y = int64_t(d.y) + y;
        if (variant & MW_WRITER_EXACT) return mw_tex_read_uint(exact, X, Y);
        uint32_t w =
            word_at(staging, staging_len, uint64_t(d.offset) + (uint64_t(y) * d.w + x) * 4);
        if (variant & MW_WRITER_FUSED) {
            if (index < residual_count && residuals[index].base != 0)
                w = mw_residual_rebuild(mw_tex_read_uint(before, X, Y), w,
                                        d.format == MW_TILE_FMT_BGRA ? 1u : 3u);
            mw_tex_write_uint(exact, X, Y, w);
        }
        return w;
    }

    // Rows go to the raw texture where they go in the frame, so it must be the frame's match.
    bool raw_like_frame() const {
        return !raw || (raw->format == MW_GPU_BGRA8_UNORM && raw->width == frame->width &&
                        raw->height == frame->height);
    }

    // An opaque 8-bit tile into 8-bit textures with no gain map and no warmth table: each
    // texel is its word made opaque, or that through a table of 3 x 256 output codes.
    bool bgra_rows(const TileDesc &d) const {
        return d.format == MW_TILE_FMT_BGRA && unity && !lut && frame &&
               frame->format == MW_GPU_BGRA8_UNORM && raw_like_frame();
    }

    // The copy fast path: such a tile with nothing to apply, words from the staging buffer.
    bool plain_copy(const TileDesc &d) const {
        return bgra_rows(d) && !gains && !(variant & (MW_WRITER_EXACT | MW_WRITER_FUSED));
    }

    // The warm fast path: the same with warmth gains.
    bool warm_copy(const TileDesc &d) const {
        return bgra_rows(d) && gains && !(variant & (MW_WRITER_EXACT | MW_WRITER_FUSED));
    }

    // The deep warm path: 10-bit tiles (plain or PQ) with warmth gains and no warmth table go
    // through code tables too. Without the intake's tables a tile makes its own, which costs
    // about as much as tinting a thousand pixels, so small tiles then keep the per-pixel path.
    bool deep_warm(const TileDesc &d) const {
        return (d.format == MW_TILE_FMT_DEEP || d.format == MW_TILE_FMT_DEEP_PQ) && gains && !lut &&
               (codes || uint64_t(d.w) * d.h >= 1024);
    }

    struct DeepTables {
        const float *decoded;
        const float (*tinted)[1024];
        float own_decoded[1024];
        float own_tinted[3][1024];
    };

    void deep_tables(uint32_t format, DeepTables &t) const {
        const int pq = format == MW_TILE_FMT_DEEP_PQ ? 1 : 0;
        if (codes) {
            t.decoded = codes->deep_decoded[pq];
            t.tinted = codes->deep_tinted[pq];
            return;
        }
        deep_code_tables(gains, format, t.own_decoded, t.own_tinted);
        t.decoded = t.own_decoded;
        t.tinted = t.own_tinted;
    }

    void deep_pixel(const DeepTables &t, int64_t X, int64_t Y, uint32_t word) const {
        const uint32_t r = (word >> 20) & 1023, g = (word >> 10) & 1023, b = word & 1023;
        if (raw) mw_tex_write(raw, X, Y, {t.decoded[r], t.decoded[g], t.decoded[b], 1.0f});
        put_tinted(X, Y, {t.tinted[0][r], t.tinted[1][g], t.tinted[2][b], 1.0f});
    }

    // The exact-picture writers go a row at a time where every texture they write clips where
    // the frame does: the exact picture (and, for a residual tile, the previous one) are word
    // textures of the frame's size, and a raw texture has the frame's size too.
    bool exact_rows(bool residual) const {
        if (!(variant & (MW_WRITER_EXACT | MW_WRITER_FUSED)) || !word_texture_like(exact, frame))
            return false;
        if (raw && !same_size(raw, frame)) return false;
        return !(variant & MW_WRITER_FUSED) || !residual || word_texture_like(before, frame);
    }

    // How a row of words becomes colour: the 8-bit rows (with the warmth code tables when
    // `table`), the deep code tables, or pixel by pixel.
    struct RowColour {
        bool bgra;
        const mw_warm_rows_tables *table;
        const DeepTables *deep;
    };

    // n words of a row into the frame (and the raw texture) from (X, Y) on.
    void colour_row(const TileDesc &d, const RowColour &c, uint64_t X, uint64_t Y,
                    const uint8_t *words, uint32_t n) const {
        if (c.bgra) {
            uint32_t *out = row_of(frame, X, Y);
            if (c.table) {
                mw_warm_row(out, words, n, *c.table, stream, true);
            } else if (stream) {
                opaque_row_stream(out, words, n);
            } else {
                opaque_row(out, words, n);
            }
            if (raw && stream) {
                opaque_row_stream(row_of(raw, X, Y), words, n);
            } else if (raw) {
                opaque_row(row_of(raw, X, Y), words, n);
            }
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, words + size_t(i) * 4, 4);
            if (c.deep) {
                deep_pixel(*c.deep, int64_t(X + i), int64_t(Y), w);
            } else {
                put(int64_t(X + i), int64_t(Y), mw_decode_word(w, d.format), d.format);
            }
        }
    }

    // Row y of a tile from x0 to x1 through an exact-picture writer (see exact_rows): the words
    // of the exact picture, or the staging words (rebuilt on the previous exact picture for a
    // residual tile) kept in the exact picture, then their colour. A small block at a time, so
    // the colour is made from words still cached. false: the staging buffer does not hold the
    // row, which then goes pixel by pixel.
    bool exact_row(const TileDesc &d, bool residual, const RowColour &c, uint32_t x0, uint32_t x1,
                   uint32_t y) const {
        const uint64_t Y = uint64_t(d.y) + y, X0 = uint64_t(d.x) + x0;
        if (Y >= frame->height || X0 >= frame->width) return true; // nothing of it lands
        const uint32_t n = uint32_t(std::min<uint64_t>(x1 - x0, frame->width - X0));
        uint32_t *kept = row_of(exact, X0, Y);
        if (variant & MW_WRITER_EXACT) {
            colour_row(d, c, X0, Y, reinterpret_cast<const uint8_t *>(kept), n);
            return true;
        }
        const uint64_t from = uint64_t(d.offset) + (uint64_t(y) * d.w + x0) * 4;
        if (!staging || from + uint64_t(n) * 4 > staging_len) return false;
        const uint32_t *reference = residual ? row_of(before, X0, Y) : nullptr;
        alignas(64) uint32_t rebuilt[kRowChunk];
        for (uint32_t i = 0; i < n; i += kRowChunk) {
            const uint32_t k = std::min(kRowChunk, n - i);
            const uint8_t *words = staging + from + size_t(i) * 4;
            if (reference) {
                mw_residual_rows(rebuilt, reference + i, words, k, d.format);
                words = reinterpret_cast<const uint8_t *>(rebuilt);
            }
            if (stream) {
                words_row_stream(kept + i, words, k, 0);
            } else {
                std::memcpy(kept + i, words, size_t(k) * 4);
            }
            colour_row(d, c, X0 + i, Y, words, k);
        }
        return true;
    }

    void copy_rows(const TileDesc &d, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                   const mw_warm_rows_tables *table = nullptr) const {
        for (uint32_t y = y0; y < y1; ++y) {
            const int64_t Y = int64_t(d.y) + y;
            if (Y >= frame->height) return;
            const uint64_t X0 = uint64_t(d.x) + x0;
            if (X0 >= frame->width) return;
            const uint32_t n = uint32_t(std::min<uint64_t>(x1 - x0, frame->width - X0));
            const uint64_t from = uint64_t(d.offset) + (uint64_t(y) * d.w + x0) * 4;
            if (from + uint64_t(n) * 4 > staging_len) return;
            uint32_t *out =
                reinterpret_cast<uint32_t *>(frame->texels) + size_t(Y) * frame->width + X0;
            uint32_t *raw_out =
                raw ? reinterpret_cast<uint32_t *>(raw->texels) + size_t(Y) * raw->width + X0
                    : nullptr;
            if (!table && stream) {
                // Both rows from the staging row (still cached), not the raw row from the
                // frame's row, which the streamed store has just sent past the caches.
                opaque_row_stream(out, staging + from, n);
                if (raw_out) opaque_row_stream(raw_out, staging + from, n);
                continue;
            }
            if (!table) {
                opaque_row(out, staging + from, n);
                if (raw_out) std::memcpy(raw_out, out, size_t(n) * 4);
                continue;
            }
            mw_warm_row(out, staging + from, n, *table, stream, true);
            if (raw_out && stream) {
                opaque_row_stream(raw_out, staging + from, n);
            } else if (raw_out) {
                opaque_row(raw_out, staging + from, n);
            }
        }
    }

    void nv12_block(const TileDesc &d, uint32_t qx, uint32_t qy) const {
        const uint32_t cw = d.w / 2, ch = d.h / 2;
        if (cw == 0 || ch == 0) return;
        const uint64_t chroma = uint64_t(d.offset) + uint64_t(d.w) * d.h;
        const uint32_t cols[3] = {qx ? qx - 1 : 0, qx, std::min(qx + 1, cw - 1)};
        const uint32_t rows[3] = {qy ? qy - 1 : 0, qy, std::min(qy + 1, ch - 1)};
        float cb[3][3], cr[3][3];
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const uint64_t at = chroma + uint64_t(rows[j]) * d.w + 2ull * cols[i];
                cb[j][i] = float(byte_at(staging, staging_len, at));
                cr[j][i] = float(byte_at(staging, staging_len, at + 1));
            }
        auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t i = 0; i < 2; ++i) {
                auto sited = [&](const float(&s)[3][3]) {
                    auto horizontal = [&](int row) {
                        return i == 0 ? mix(s[row][0], s[row][1], 0.75f)
                                      : mix(s[row][1], s[row][2], 0.25f);
                    };
                    return j == 0 ? mix(horizontal(0), horizontal(1), 0.75f)
                                  : mix(horizontal(1), horizontal(2), 0.25f);
                };
                const uint32_t lx = 2 * qx + i, ly = 2 * qy + j;
                const float y = float(
                    byte_at(staging, staging_len, uint64_t(d.offset) + uint64_t(ly) * d.w + lx));
                const mw_float4 c = mw_yuv(y, sited(cb), sited(cr));
                // The raw picture takes NV12 colour too: scroll copies move the raw picture
                // and redraw the frame from it, so a hole there would scroll as stale pixels.
                put(int64_t(d.x) + lx, int64_t(d.y) + ly, c, MW_TILE_FMT_NV12);
            }
    }
};

// A threadgroup covers its threads' block of the tile and every block a whole grid further
// on, so the tile path dispatches one threadgroup per tile: a thread then copies whole rows,
// and the per-threadgroup set-up runs once a tile instead of once every 16 x 16 pixels. A
// dispatch whose grid covers the tile writes each block once, as before.
void k_write_tiles(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    const Writer w(ctx);
    if (gz >= w.descs_count) return;
    const TileDesc d = w.descs[gz];
    const uint32_t tw = ctx.threads[0], th = ctx.threads[1];
    const uint64_t stride_x = uint64_t(ctx.groups[0]) * tw, stride_y = uint64_t(ctx.groups[1]) * th;
    if (d.format == MW_TILE_FMT_NV12) {
        const uint32_t qw = (d.w + 1) / 2, qh = (d.h + 1) / 2;
        for (uint64_t by = uint64_t(gy) * th; by < qh; by += stride_y)
            for (uint64_t bx = uint64_t(gx) * tw; bx < qw; bx += stride_x)
                for (uint32_t ty = 0; ty < th; ++ty)
                    for (uint32_t tx = 0; tx < tw; ++tx) {
                        const uint64_t qx = bx + tx, qy = by + ty;
                        if (2 * qx >= d.w || 2 * qy >= d.h) continue;
                        w.nv12_block(d, uint32_t(qx), uint32_t(qy));
                    }
        return;
    }
    const bool plain = w.plain_copy(d), warm = !plain && w.warm_copy(d);
    const bool bgra_rows = w.bgra_rows(d);
    const bool deep_warm = !bgra_rows && w.deep_warm(d);
    const bool residual =
        gz < w.residual_count && w.residuals[gz].base != 0 && (w.variant & MW_WRITER_FUSED);
    const bool exact_rows = w.exact_rows(residual);
    uint32_t own[3][256];
    uint8_t own_bytes[3][256];
    mw_warm_rows_tables table{nullptr, nullptr};
    if (bgra_rows && w.gains) {
        if (w.codes) {
            table = {w.codes->bgra, w.codes->bgra_bytes};
        } else {
            bgra_code_table(w.gains, own);
            table.words = own;
            if (mw_warm_rows_wide_available()) {
                mw_warm_rows_bytes(own, own_bytes);
                table.bytes = own_bytes;
            }
        }
    }
    Writer::DeepTables deep;
    if (deep_warm) w.deep_tables(d.format, deep);
    const Writer::RowColour colour{bgra_rows, bgra_rows && w.gains ? &table : nullptr,
                                   deep_warm ? &deep : nullptr};
    // With one threadgroup across, the blocks of a row band are one run of whole rows.
    const uint64_t across = ctx.groups[0] == 1 ? std::max<uint64_t>(tw, d.w) : tw;
    for (uint64_t y0 = uint64_t(gy) * th; y0 < d.h; y0 += stride_y) {
        const uint32_t y1 = uint32_t(std::min<uint64_t>(d.h, y0 + th));
        for (uint64_t x0 = uint64_t(gx) * tw; x0 < d.w; x0 += std::max(stride_x, across)) {
            const uint32_t x1 = uint32_t(std::min<uint64_t>(d.w, x0 + across));
            if (plain || warm) {
                w.copy_rows(d, uint32_t(x0), x1, uint32_t(y0), y1, warm ? &table : nullptr);
                continue;
            }
            for (uint32_t y = uint32_t(y0); y < y1; ++y) {
                if (exact_rows && w.exact_row(d, residual, colour, uint32_t(x0), x1, y)) continue;
                for (uint32_t x = uint32_t(x0); x < x1; ++x) {
                    if (deep_warm) {
                        w.deep_pixel(deep, int64_t(d.x) + x, int64_t(d.y) + y, w.word(d, gz, x, y));
                    } else {
                        w.put(int64_t(d.x) + x, int64_t(d.y) + y,
                              mw_decode_word(w.word(d, gz, x, y), d.format), d.format);
                    }
                }
            }
        }
    }
    if (w.stream) stream_fence();
}

// exact_tiles: staging words (rebuilt on before for residuals) into the exact texture.
void k_exact_tiles(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    const size_t n = ctx.count<TileDesc>(1);
    if (gz >= n) return;
    const TileDesc d = ctx.buffer<TileDesc>(1)[gz];
    if (d.format == MW_TILE_FMT_NV12) return;
    const Residual *res = ctx.buffer<Residual>(2);
    const bool residual = res && gz < ctx.count<Residual>(2) && res[gz].base != 0;
    const uint32_t x0 = gx * ctx.threads[0], y0 = gy * ctx.threads[1];
    const uint32_t x1 = std::min(d.w, x0 + ctx.threads[0]);
    const uint32_t y1 = std::min(d.h, y0 + ctx.threads[1]);
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const int64_t X = int64_t(d.x) + x, Y = int64_t(d.y) + y;
            uint32_t w = word_at(ctx.buffers[0], ctx.buffer_lengths[0],
                                 uint64_t(d.offset) + (uint64_t(y) * d.w + x) * 4);
            if (residual)
                w = mw_residual_rebuild(mw_tex_read_uint(ctx.textures[0], X, Y), w,
                                        d.format == MW_TILE_FMT_BGRA ? 1u : 3u);
            mw_tex_write_uint(ctx.textures[1], X, Y, w);
        }
}

// gain_rects / gain_rects_codes: raw colour over rectangles, tinted and gained, into frame.
void k_gain_rects(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    const size_t n = ctx.count<mw_gpu_rect>(0);
    if (gz >= n) return;
    const mw_gpu_rect r = ctx.buffer<mw_gpu_rect>(0)[gz];
    const bool codes = ctx.constant(0, 0) != 0;
    const bool deep = codes && ctx.buffer_lengths[3] >= 4 && *ctx.buffer<uint32_t>(3) != 0;
    const mw_gpu_texture_data *raw = ctx.textures[0], *frame = ctx.textures[1];
    const float *gains = (ctx.variant & MW_WRITER_WARM) && ctx.buffer_lengths[1] >= 12
                             ? ctx.buffer<float>(1)
                             : nullptr;
    const mw_float4 *lut = (ctx.variant & MW_WRITER_LUT) ? ctx.buffer<mw_float4>(2) : nullptr;
    const size_t lut_count = lut ? ctx.count<mw_float4>(2) : 0;
    const bool unity = unity_gain(ctx.textures[2]);
    const uint32_t x0 = gx * ctx.threads[0], y0 = gy * ctx.threads[1];
    const uint32_t x1 = std::min(r.w, x0 + ctx.threads[0]);
    const uint32_t y1 = std::min(r.h, y0 + ctx.threads[1]);
    auto entry = [&](uint32_t i, int ch) {
        if (i >= lut_count) return 0.0f;
        return ch == 0 ? lut[i].r : ch == 1 ? lut[i].g : lut[i].b;
    };
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const int64_t X = int64_t(r.x) + x, Y = int64_t(r.y) + y;
            mw_float4 c = mw_tex_read(raw, X, Y);
            uint32_t format = 0;
            if (codes) {
                const float m = deep ? 1023.0f : 255.0f;
                c = {std::nearbyint(c.r * m) / m, std::nearbyint(c.g * m) / m,
                     std::nearbyint(c.b * m) / m, 1.0f};
                format = deep ? MW_TILE_FMT_DEEP : MW_TILE_FMT_BGRA;
            }
            if (lut && format == MW_TILE_FMT_BGRA) {
                c = {entry(mw_unorm(c.r, 255), 0), entry(mw_unorm(c.g, 255), 1),
                     entry(mw_unorm(c.b, 255), 2), c.a};
            } else if (lut && format == MW_TILE_FMT_DEEP) {
                c = {entry(mw_unorm(c.r, 1023) + 256, 0), entry(mw_unorm(c.g, 1023) + 256, 1),
                     entry(mw_unorm(c.b, 1023) + 256, 2), c.a};
            } else if (gains) {
                c = mw_warm(c, gains);
            }
            if (!unity && frame) {
                const mw_float4 g =
                    mw_tex_sample(ctx.textures[2], (float(X) + 0.5f) / float(frame->width),
                                  (float(Y) + 0.5f) / float(frame->height));
                c.r *= g.r;
                c.g *= g.g;
                c.b *= g.b;
            }
            mw_tex_write(frame, X, Y, c);
        }
}

// patch_raw: one thread a patched pixel, 1-D groups.
void k_patch_raw(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t, uint32_t) {
    const PatchPixel *px = ctx.buffer<PatchPixel>(0);
    const size_t have = ctx.count<PatchPixel>(0);
    const uint32_t n = ctx.buffer_lengths[1] >= 4 ? *ctx.buffer<uint32_t>(1) : 0;
    for (uint32_t t = 0; t < ctx.threads[0]; ++t) {
        const uint64_t i = uint64_t(gx) * ctx.threads[0] + t;
        if (i >= n || i >= have) return;
        const PatchPixel p = px[i];
        const uint32_t format = p.format == 1 ? MW_TILE_FMT_BGRA : MW_TILE_FMT_DEEP;
        mw_tex_write(ctx.textures[0], p.pos & 0xffff, p.pos >> 16, mw_decode_word(p.word, format));
    }
}

// write_native: uncorrected colour of format-1 tiles, or any other format read as 10-bit.
void k_write_native(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    if (gz >= ctx.count<TileDesc>(1)) return;
    const TileDesc d = ctx.buffer<TileDesc>(1)[gz];
    const uint32_t x0 = gx * ctx.threads[0], y0 = gy * ctx.threads[1];
    const uint32_t x1 = std::min(d.w, x0 + ctx.threads[0]);
    const uint32_t y1 = std::min(d.h, y0 + ctx.threads[1]);
    const uint32_t format = d.format == MW_TILE_FMT_BGRA ? MW_TILE_FMT_BGRA : MW_TILE_FMT_DEEP;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const uint32_t w = word_at(ctx.buffers[0], ctx.buffer_lengths[0],
                                       uint64_t(d.offset) + (uint64_t(y) * d.w + x) * 4);
            mw_tex_write(ctx.textures[0], int64_t(d.x) + x, int64_t(d.y) + y,
                         mw_decode_word(w, format));
        }
}

// copy_tiles: tile copies between planes, requantised to whole codes.
void k_copy_tiles(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    if (gz >= ctx.count<mw_gpu_copy_tile>(0)) return;
    const mw_gpu_copy_tile c = ctx.buffer<mw_gpu_copy_tile>(0)[gz];
    const float codes = ctx.buffer_lengths[1] >= 4 ? *ctx.buffer<float>(1) : 255.0f;
    const uint32_t edge = ctx.buffer_lengths[2] >= 4 ? *ctx.buffer<uint32_t>(2) : 0;
    auto q = [&](float v) { return (std::floor(v * codes + 0.5f) + 0.25f) / codes; };
    for (uint32_t ty = 0; ty < ctx.threads[1]; ++ty)
        for (uint32_t tx = 0; tx < ctx.threads[0]; ++tx) {
            const uint32_t x = gx * ctx.threads[0] + tx, y = gy * ctx.threads[1] + ty;
            if (x >= edge || y >= edge) continue;
            const int64_t X = int64_t(c.x) + x, Y = int64_t(c.y) + y;
            const mw_float4 v = mw_tex_read(ctx.textures[0], X + c.dx, Y + c.dy);
            mw_tex_write(ctx.textures[1], X, Y, {q(v.r), q(v.g), q(v.b), 1.0f});
        }
}

// copy_diff: counts pixels of the rectangles whose two texels differ.
void k_copy_diff(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    if (gz >= ctx.count<mw_gpu_rect>(0) || ctx.buffer_lengths[1] < 4) return;
    const mw_gpu_rect r = ctx.buffer<mw_gpu_rect>(0)[gz];
    uint32_t differ = 0;
    for (uint32_t ty = 0; ty < ctx.threads[1]; ++ty)
        for (uint32_t tx = 0; tx < ctx.threads[0]; ++tx) {
            const uint32_t x = gx * ctx.threads[0] + tx, y = gy * ctx.threads[1] + ty;
            if (x >= r.w || y >= r.h) continue;
            const mw_float4 a = mw_tex_read(ctx.textures[0], int64_t(r.x) + x, int64_t(r.y) + y);
            const mw_float4 b = mw_tex_read(ctx.textures[1], int64_t(r.x) + x, int64_t(r.y) + y);
            if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) ++differ;
        }
    if (differ) mw_gpu_atomic_add(ctx.buffer<uint32_t>(1), differ);
}

// fill_warmth_lut: the warmth table from the gains (four floats at buffer 1).
void k_fill_warmth_lut(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t, uint32_t) {
    mw_float4 *lut = ctx.buffer<mw_float4>(0);
    const size_t n = ctx.count<mw_float4>(0);
    if (ctx.buffer_lengths[1] < 12) return;
    const float *gains = ctx.buffer<float>(1);
    for (uint32_t t = 0; t < ctx.threads[0]; ++t) {
        const uint32_t i = gx * ctx.threads[0] + t;
        if (i < 1024 && 256 + i < n) {
            const float v = float(i) / 1023.0f;
            const mw_float4 c = mw_warm({v, v, v, 1}, gains);
            lut[256 + i] = {c.r, c.g, c.b, 1};
        }
        if (i < 256 && i < n) {
            const float v = float(i) / 255.0f;
            const mw_float4 c = mw_warm({v, v, v, 1}, gains);
            lut[i] = {c.r, c.g, c.b, 1};
        }
    }
}

float sharp_luma(const mw_gpu_texture_data *luma, float u, float v);

// write_video: a whole motion-video frame (luma at texture 4, chroma at 5) scaled over the
// frame, one thread a frame pixel.
void k_write_video(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t) {
    const mw_gpu_texture_data *frame = ctx.textures[0];
    if (!frame) return;
    const float *gains = (ctx.variant & MW_WRITER_WARM) && ctx.buffer_lengths[2] >= 12
                             ? ctx.buffer<float>(2)
                             : nullptr;
    const bool unity = unity_gain(ctx.textures[1]);
    for (uint32_t ty = 0; ty < ctx.threads[1]; ++ty)
        for (uint32_t tx = 0; tx < ctx.threads[0]; ++tx) {
            const uint32_t X = gx * ctx.threads[0] + tx, Y = gy * ctx.threads[1] + ty;
            if (X >= frame->width || Y >= frame->height) continue;
            const float u = (float(X) + 0.5f) / float(frame->width);
            const float v = (float(Y) + 0.5f) / float(frame->height);
            const bool sharp = ctx.constant(1, 0) != 0;
            const mw_float4 l = sharp ? mw_float4{sharp_luma(ctx.textures[4], u, v), 0, 0, 1}
                                      : mw_tex_sample(ctx.textures[4], u, v);
            const mw_float4 c = mw_tex_sample(ctx.textures[5], u, v);
            mw_float4 out = mw_yuv(l.r * 255.0f, c.r * 255.0f, c.g * 255.0f);
            if (gains) out = mw_warm(out, gains);
            if (!unity) {
                const mw_float4 g = mw_tex_sample(ctx.textures[1], u, v);
                out.r *= g.r;
                out.g *= g.g;
                out.b *= g.b;
            }
            mw_tex_write(frame, X, Y, out);
        }
}

// Luma through a Catmull-Rom cubic from nine bilinear taps, clamped to the four central
// source pixels so that edges and thin lines get no halos.
float sharp_luma(const mw_gpu_texture_data *luma, float u, float v) {
    if (!luma || !luma->width || !luma->height) return 0;
    const float px = u * float(luma->width) - 0.5f, py = v * float(luma->height) - 0.5f;
    const float bx = std::floor(px), by = std::floor(py);
    auto taps = [](float f, float base, float(&w)[3], float(&at)[3]) {
        const float f2 = f * f, f3 = f2 * f;
        const float w0 = -0.5f * f + f2 - 0.5f * f3;
        const float w1 = 1.0f - 2.5f * f2 + 1.5f * f3;
        const float w2 = 0.5f * f + 2.0f * f2 - 1.5f * f3;
        const float w3 = -0.5f * f2 + 0.5f * f3;
        w[0] = w0;
        w[1] = w1 + w2;
        w[2] = w3;
        at[0] = base - 0.5f;
        at[1] = base + 0.5f + (w[1] != 0.0f ? w2 / w[1] : 0.0f);
        at[2] = base + 2.5f;
    };
    float wx[3], ax[3], wy[3], ay[3];
    taps(px - bx, bx, wx, ax);
    taps(py - by, by, wy, ay);
    float sum = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            sum += wx[i] * wy[j] * mw_tex_sample_pixel(luma, ax[i], ay[j]).r;
    auto at = [&](float x, float y) {
        const int64_t ix = std::clamp<int64_t>(int64_t(x), 0, int64_t(luma->width) - 1);
        const int64_t iy = std::clamp<int64_t>(int64_t(y), 0, int64_t(luma->height) - 1);
        return mw_tex_read(luma, ix, iy).r;
    };
    const float c[4] = {at(bx, by), at(bx + 1, by), at(bx, by + 1), at(bx + 1, by + 1)};
    const float lo = std::fmin(std::fmin(c[0], c[1]), std::fmin(c[2], c[3]));
    const float hi = std::fmax(std::fmax(c[0], c[1]), std::fmax(c[2], c[3]));
    return std::fmin(std::fmax(sum, lo), hi);
}

void k_write_video_sharp(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    mw_gpu_kernel_ctx c = ctx;
    c.constants.count = 1;
    c.constants.index[0] = 1;
    c.constants.value[0] = 1;
    k_write_video(c, gx, gy, gz);
}

// gain_rects_codes is gain_rects with the code snap switched on (function constant 0).
void k_gain_rects_codes(const mw_gpu_kernel_ctx &ctx, uint32_t gx, uint32_t gy, uint32_t gz) {
    mw_gpu_kernel_ctx c = ctx;
    c.constants.count = 1;
    c.constants.index[0] = 0;
    c.constants.value[0] = 1;
    k_gain_rects(c, gx, gy, gz);
}

template <uint32_t V> struct WriterSource {
    static constexpr mw_gpu_function functions[] = {
        {"write_tiles", k_write_tiles, V},
        {"write_tiles_raw", k_write_tiles, V | MW_WRITER_RAW},
        {"gain_rects", k_gain_rects, V},
        {"gain_rects_codes", k_gain_rects_codes, V},
        {"write_video", k_write_video, V},
        {"write_video_sharp", k_write_video_sharp, V},
        {"fill_warmth_lut", (V & MW_WRITER_LUT) ? k_fill_warmth_lut : nullptr, V},
    };
};

const mw_gpu_function kExactTiles[] = {{"exact_tiles", k_exact_tiles, 0}};
const mw_gpu_function kPatchRaw[] = {{"patch_raw", k_patch_raw, 0}};
const mw_gpu_function kWriteNative[] = {{"write_native", k_write_native, 0}};
const mw_gpu_function kCopyTiles[] = {{"copy_tiles", k_copy_tiles, 0}};
const mw_gpu_function kCopyDiff[] = {{"copy_diff", k_copy_diff, 0}};

} // namespace

int mw_tile_shaders_register(mw_gpu_device *device) {
    struct Entry {
        const char *name;
        const mw_gpu_function *functions;
        size_t count;
    };
    constexpr uint32_t W = MW_WRITER_WARM, L = MW_WRITER_LUT, E = MW_WRITER_EXACT,
                       F = MW_WRITER_FUSED;
    const Entry entries[] = {
        {MW_SRC_WRITER_PLAIN, WriterSource<0>::functions, 7},
        {MW_SRC_WRITER_WARM, WriterSource<W>::functions, 7},
        {MW_SRC_WRITER_WARM_LUT, WriterSource<W | L>::functions, 7},
        {MW_SRC_WRITER_EXACT, WriterSource<E>::functions, 7},
        {MW_SRC_WRITER_EXACT_WARM, WriterSource<E | W>::functions, 7},
        {MW_SRC_WRITER_EXACT_WARM_LUT, WriterSource<E | W | L>::functions, 7},
        {MW_SRC_WRITER_FUSED, WriterSource<F>::functions, 7},
        {MW_SRC_WRITER_FUSED_WARM, WriterSource<F | W>::functions, 7},
        {MW_SRC_WRITER_FUSED_WARM_LUT, WriterSource<F | W | L>::functions, 7},
        {MW_SRC_EXACT_TILES, kExactTiles, 1},
        {MW_SRC_PATCH_RAW, kPatchRaw, 1},
        {MW_SRC_WRITE_NATIVE, kWriteNative, 1},
        {MW_SRC_COPY_TILES, kCopyTiles, 1},
        {MW_SRC_COPY_DIFF, kCopyDiff, 1},
    };
    for (const Entry &e : entries)
        if (mw_gpu_register_source(device, e.name, e.functions, e.count) != 0) return -1;
    return 0;
}

mw_gpu_pipeline *mw_tile_build_pipeline(mw_gpu_device *device, const char *source,
                                        const char *function, const char **error) {
    const char *compile_error = nullptr;
    mw_gpu_library *library = mw_gpu_library_new(device, source, &compile_error);
    if (!library) {
        if (error) *error = compile_error ? compile_error : kNoKernel;
        return nullptr;
    }
    mw_gpu_pipeline *p = mw_gpu_pipeline_new(library, function, nullptr);
    mw_gpu_library_release(library);
    if (!p && error) *error = kNoKernel;
    return p;
}

void mw_warm_codes_fill(const float *gains, mw_warm_codes *codes) {
    if (!gains || !codes) return;
    *codes = {};
    std::memcpy(codes->gains, gains, 3 * sizeof(float));
    bgra_code_table(gains, codes->bgra);
    mw_warm_rows_bytes(codes->bgra, codes->bgra_bytes);
    deep_code_tables(gains, MW_TILE_FMT_DEEP, codes->deep_decoded[0], codes->deep_tinted[0]);
    deep_code_tables(gains, MW_TILE_FMT_DEEP_PQ, codes->deep_decoded[1], codes->deep_tinted[1]);
}
