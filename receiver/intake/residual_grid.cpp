/*
 * Remembers, one byte per tile, in which format the receiver's picture is exact, and refuses a
 * batch whose residual tiles would be built on anything else. The check, the reject log and the
 * history update share one search for the first failing tile; it demands that every cell under the
 * shifted source rectangle holds the residual's base format. The update runs the check itself and
 * touches the grid only after it passes, copies first and descs second.
 */
#include "receiver/intake/residual_grid.h"

#include <cstdlib>

namespace {

constexpr uint64_t kMaxCells = uint64_t(1) << 20; // (8192 / 8)^2: the largest legal grid

bool exact_value(uint8_t v) {
    return v == MW_TILE_FMT_BGRA || v == MW_TILE_FMT_DEEP || v == MW_TILE_FMT_DEEP_PQ;
}

uint32_t grid_columns(const mw_tile_grid *g) {
    return mw_tile_columns(g->width, g->tile);
}

// The cells touched by the rectangle (x + dx, y + dy, w, h); false when it leaves the frame.
struct Span {
    uint32_t c0, c1, r0, r1;
};
bool source_span(const mw_tile_grid *g, uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t dx,
                 int32_t dy, Span *s) {
    // Widened to signed 64 bits before adding, so a negative offset or a sum beyond 32 bits is
    // compared with the frame instead of wrapping around into it.
    const int64_t sx = int64_t(x) + dx, sy = int64_t(y) + dy;
    if (w == 0 || h == 0 || sx < 0 || sy < 0 || sx + int64_t(w) > int64_t(g->width) ||
        sy + int64_t(h) > int64_t(g->height))
        return false;
    // The far ends use the last pixel inside the rectangle. With tile 8, x = 6, dx = 4 and w = 8
    // the source covers pixels 10 to 17, hence columns 1 to 2.
    s->c0 = uint32_t(sx / g->tile);
    s->c1 = uint32_t((sx + w - 1) / g->tile);
    s->r0 = uint32_t(sy / g->tile);
    s->r1 = uint32_t((sy + h - 1) / g->tile);
    return true;
}

// The one value every touched cell holds, or 0 when the source leaves the frame, the cells
// differ, or the value is not exact.
uint8_t common_value(const mw_tile_grid *g, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                     int32_t dx, int32_t dy) {
    Span s;
    if (!source_span(g, x, y, w, h, dx, dy, &s)) return 0;
    const uint32_t cols = grid_columns(g);
    const uint8_t v = g->cells[s.r0 * cols + s.c0];
    if (!exact_value(v)) return 0;
    for (uint32_t r = s.r0; r <= s.r1; ++r)
        for (uint32_t c = s.c0; c <= s.c1; ++c)
            if (g->cells[r * cols + c] != v) return 0;
    return v;
}

bool geometry_matches(const mw_tile_grid *g, const mw_tile_batch *b) {
    return g && b && g->cells && g->tile && g->width == b->width && g->height == b->height &&
           g->tile == b->tile;
}

// Index of the first residual desc whose source is not exact in its base, or -1.
int64_t first_failing(const mw_tile_grid *g, const mw_tile_batch *b) {
    if (!b->residuals) return -1;
    for (uint32_t i = 0; i < b->count; ++i) {
        const mw_tile_residual &r = b->residuals[i];
        // A base of 0 names no source, so there is nothing to verify. For other bases the 0 that
        // common_value returns on failure can never match, and neither can a base that is not an
        // exact format.
        if (r.base == 0) continue;
        const mw_tile_desc &d = b->descs[i];
        if (common_value(g, d.x, d.y, d.w, d.h, r.dx, r.dy) != r.base) return i;
    }
    return -1;
}

} // namespace

int mw_tile_grid_init(mw_tile_grid *grid, uint32_t width, uint32_t height, uint32_t tile) {
    if (!grid) return -1;
    // The old cells are freed first, so the struct must be zeroed or come from an earlier call.
    // Any failure below leaves no cells, and geometry_matches then refuses every batch until a
    // later call succeeds.
    std::free(grid->cells);
    const uint32_t rejects = grid->rejects_logged;
    *grid = mw_tile_grid{};
    grid->rejects_logged = rejects;
    if (!width || !height || !tile) return -1;
    const uint64_t cells = uint64_t(mw_tile_columns(width, tile)) * mw_tile_rows(height, tile);
    if (cells > kMaxCells) return -1;
    grid->cells = static_cast<uint8_t *>(std::calloc(cells, 1));
    if (!grid->cells) return -1;
    grid->width = width;
    grid->height = height;
    grid->tile = tile;
    return 0;
}

void mw_tile_grid_free(mw_tile_grid *grid) {
    if (!grid) return;
    std::free(grid->cells);
    grid->cells = nullptr;
    grid->width = grid->height = grid->tile = 0;
}

const char *mw_residual_check(const mw_tile_grid *grid, const mw_tile_batch *batch) {
    if (!geometry_matches(grid, batch)) return "residual history geometry";
    if (first_failing(grid, batch) >= 0) return "residual source not exact in base format";
    return nullptr;
}

void mw_residual_reject_log(const mw_tile_grid *grid, const mw_tile_batch *batch,
                            uint32_t *reject_counter, FILE *log) {
    if (!reject_counter || *reject_counter > 4 || !geometry_matches(grid, batch)) return;
    const int64_t i = first_failing(grid, batch);
    if (i < 0) return;
    const mw_tile_desc &d = batch->descs[i];
    const mw_tile_residual &r = batch->residuals[i];
    *reject_counter += 1;
    // The reject is counted even without a log to write to.
    if (!log) return;
    std::fprintf(log, "[tile] residual reject %u: tile x=%u y=%u dx=%d dy=%d base=%u; sources",
                 *reject_counter, d.x, d.y, r.dx, r.dy, r.base);
    Span s;
    if (!source_span(grid, d.x, d.y, d.w, d.h, r.dx, r.dy, &s)) {
        std::fputs(" outside frame", log);
    } else {
        const uint32_t cols = grid_columns(grid);
        for (uint32_t row = s.r0; row <= s.r1; ++row)
            for (uint32_t c = s.c0; c <= s.c1; ++c)
                std::fprintf(log, " (%u,%u)=%u", c, row, grid->cells[row * cols + c]);
    }
    std::fputc('\n', log);
}

const char *mw_residual_history_update(mw_tile_grid *grid, const mw_tile_batch *batch) {
    // A refused batch leaves the grid as it was, and so does the allocation failure below, because
    // no cell has been written by then.
    if (const char *why = mw_residual_check(grid, batch)) return why;
    const uint32_t cols = grid_columns(grid);
    const uint32_t rows = mw_tile_rows(grid->height, grid->tile);
    auto cell = [&](uint32_t x, uint32_t y) -> uint8_t * {
        const uint32_t c = x / grid->tile, r = y / grid->tile;
        return (c < cols && r < rows) ? &grid->cells[r * cols + c] : nullptr;
    };
    if (batch->copy_count && batch->copies) {
        // All sources are read before any destination is written: copies see the picture as
        // it stood before the batch.
        uint8_t *values = static_cast<uint8_t *>(std::malloc(batch->copy_count));
        if (!values) return "allocation";
        for (uint32_t i = 0; i < batch->copy_count; ++i) {
            const mw_tile_copy &c = batch->copies[i];
            // A source that leaves the frame, mixes formats or is not exact yields 0, which marks
            // the destination as not exact rather than refusing the batch.
            values[i] = common_value(grid, c.x, c.y, c.w, c.h, c.dx, c.dy);
        }
        for (uint32_t i = 0; i < batch->copy_count; ++i)
            if (uint8_t *p = cell(batch->copies[i].x, batch->copies[i].y)) *p = values[i];
        std::free(values);
    }
    // Descs come after copies, so a tile named by both ends with the desc's format. Positions
    // outside the grid are skipped.
    for (uint32_t i = 0; i < batch->count; ++i)
        if (uint8_t *p = cell(batch->descs[i].x, batch->descs[i].y))
            *p = uint8_t(batch->descs[i].format);
    return nullptr;
}
