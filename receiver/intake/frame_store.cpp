/*
 * Moves each frame through one slot: begin picks the slot and its base, next_band and mark_written
 * gather the tiles the frame writes, plan_copies lists what must still come from the base, and the
 * final commit makes the slot the new last frame. Each accepted commit or publish adds one write
 * in flight, which mw_frame_store_view_release takes off again. References, claims, pending marks
 * and writes in flight all feed choose_slot, which keeps a slot in use from being overwritten. A
 * broken-off frame goes through abandon; a failed write or presentation goes through
 * make_untrustworthy, which also withdraws the committed pictures.
 */
#include "receiver/intake/frame_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Matches no slot: token_matches refuses slot -1, and the epoch of an initialised store starts at
// 1.
constexpr mw_fs_view kEmptyView{0, 0, 0, -1};

// Each band carries the frame's header again, and next_band takes a difference in any field as a
// different frame.
bool same_header(const mw_fs_header &a, const mw_fs_header &b) {
    return a.sequence == b.sequence && a.width == b.width && a.height == b.height &&
           a.tile == b.tile && a.depth == b.depth && a.full == b.full && a.colour == b.colour &&
           a.capture_ns == b.capture_ns && a.expected_generation == b.expected_generation;
}

// Epoch, slot range and identity always; the generation when asked.
bool token_matches(const mw_frame_store *s, const mw_fs_view *v, bool with_generation) {
    // A reset raises the epoch and each reuse of a slot gives it a new identity, so a token kept
    // from before either one fails although its slot index is still in range.
    if (!s || !v || v->slot < 0 || v->slot >= MW_FS_SLOTS || v->epoch != s->epoch) return false;
    const mw_fs_slot &slot = s->slots[v->slot];
    if (v->identity != slot.identity) return false;
    return !with_generation || v->generation == slot.generation;
}

bool has_refs(const mw_fs_slot &slot) {
    for (uint32_t r : slot.refs)
        if (r) return true;
    return false;
}

// Free entries must be skipped by their claim number, because their zeroed view would otherwise
// name slot 0.
bool has_claims(const mw_frame_store *s, int32_t slot) {
    for (const mw_fs_claim &c : s->claims)
        if (c.claim && c.view.slot == slot) return true;
    return false;
}

// Undoes the count begin put on the base. It must run while s->base still names that slot, so
// callers clear base afterwards.
void drop_base_ref(mw_frame_store *s) {
    if (s->base >= 0 && s->slots[s->base].refs[MW_FS_REF_BASE] > 0)
        s->slots[s->base].refs[MW_FS_REF_BASE]--;
}

void clear_written(mw_frame_store *s) {
    if (s->written) std::memset(s->written, 0, size_t(s->columns) * s->rows);
}

// The slot keeps its identity and in_flight, so completions of bands already committed still match
// in view_release, and choose_slot passes the slot over until they have all arrived.
void abandon(mw_frame_store *s) {
    if (s->open >= 0) {
        mw_fs_slot &slot = s->slots[s->open];
        slot.committed = 0;
        slot.pending = 0;
        slot.generation = 0;
    }
    drop_base_ref(s);
    s->base = -1;
    s->copies_planned = 0;
    s->open = -1;
    s->band_open = 0;
    s->bands_taken = 0;
    s->base_given = 0;
    mw_dirty_bands_clear_current(&s->bands);
}

// A GPU write failed: no committed picture can be trusted, and the next frame must be whole.
void make_untrustworthy(mw_frame_store *s) {
    abandon(s);
    s->needs_full = 1;
    s->last = -1;
    // References, claims and writes in flight stay counted, because their holders still have to
    // give them back.
    for (mw_fs_slot &slot : s->slots)
        slot.committed = 0;
}

// begin and reserve_slot return these numbers as their own results.
enum Choice { kFree = 0, kWait = 1, kNone = 2 };

// Sorts the slots not otherwise in use by their claims: no claim makes a slot free, claims that
// are all submitted and waitable make it worth waiting for, and a single other claim rules it out.
// A free slot wins over a waiting one. The store is not changed.
Choice choose_slot(const mw_frame_store *s, int32_t exclude, int32_t *out) {
    int32_t choice = -1, wait = -1;
    for (int32_t i = 0; i < MW_FS_SLOTS; ++i) {
        // The last slot is a reserve: taken only when no other slot is free.
        if (i == MW_FS_SLOTS - 1 && choice >= 0) break;
        const mw_fs_slot &slot = s->slots[i];
        // A nonzero ready without writes_done is a committed or published picture whose writes
        // have not all completed. An abandoned slot has ready 0, so only in_flight holds it back.
        if (i == exclude || i == s->last || slot.pending || has_refs(slot) || slot.in_flight ||
            (slot.ready && !slot.writes_done))
            continue;
        bool claimed = false, blocked = false;
        for (const mw_fs_claim &c : s->claims) {
            if (!c.claim || c.view.slot != i) continue;
            claimed = true;
            // An unsubmitted claim has no end to wait for yet, so it blocks the slot instead of
            // making it a waiting one.
            if (!c.submitted || !c.waitable || c.ready_at_claim == 0 ||
                c.ready_at_claim > s->ready_counter)
                blocked = true;
        }
        if (blocked) continue;
        if (claimed) {
            if (wait < 0) wait = i;
            continue;
        }
        if (choice < 0) {
            choice = i;
        } else {
            const mw_fs_slot &had = s->slots[choice];
            // The newest committed picture is preferred, since fewer frames of changes lie between
            // it and the base. Of free slots at generations 4, 7 and 5 the one at 7 is taken, and
            // an uncommitted slot gives way to a committed one.
            if (slot.committed && (!had.committed || slot.generation > had.generation)) choice = i;
        }
    }
    if (choice >= 0) {
        *out = choice;
        return kFree;
    }
    if (wait >= 0) {
        *out = wait;
        return kWait;
    }
    *out = -1;
    return kNone;
}

// Number 0 is refused because free entries hold it and would be found.
mw_fs_claim *find_claim(mw_frame_store *s, uint64_t claim) {
    if (!s || claim == 0) return nullptr;
    for (mw_fs_claim &c : s->claims)
        if (c.claim == claim) return &c;
    return nullptr;
}

// Marks every tile the pixel rectangle touches in a columns x rows map.
void mark_tiles(const mw_frame_store *s, uint8_t *map, const mw_dirty_rect &r) {
    // Empty rectangles must leave here: at position 0 their right or bottom would be 0, and the
    // subtraction of 1 below would wrap.
    if (r.w == 0 || r.h == 0 || r.x >= s->width || r.y >= s->height) return;
    const uint32_t right = uint32_t(std::min<uint64_t>(uint64_t(r.x) + r.w, s->width));
    const uint32_t bottom = uint32_t(std::min<uint64_t>(uint64_t(r.y) + r.h, s->height));
    // right and bottom are exclusive, so the last tile is found from the pixel before them: with
    // 32-pixel tiles, x 0 and w 32 mark column 0 alone, while w 33 marks column 1 as well.
    for (uint32_t row = r.y / s->tile; row <= (bottom - 1) / s->tile; ++row)
        for (uint32_t c = r.x / s->tile; c <= (right - 1) / s->tile; ++c)
            map[row * s->columns + c] = 1;
}

} // namespace

int mw_frame_store_init(mw_frame_store *store, uint32_t width, uint32_t height, uint32_t tile) {
    if (!store) return -1;
    *store = mw_frame_store{};
    // Index 0 is a real slot, so "none" has to be -1, and it is set before the checks that can
    // fail.
    store->last = store->open = store->base = -1;
    if (tile < 1 || tile > 65535) return -1;
    // Rounded up, in 64 bits so that the sum cannot wrap: width 100 with tile 32 gives 4 columns,
    // the last one 4 pixels wide.
    const uint64_t columns = (uint64_t(width) + tile - 1) / tile;
    const uint64_t rows = (uint64_t(height) + tile - 1) / tile;
    if (columns > MW_FS_MAX_TILES_SIDE || rows > MW_FS_MAX_TILES_SIDE) return -1;
    // Bands as tall as a tile make each dirty band cover one row of the tile maps.
    if (mw_dirty_bands_init(&store->bands, width, height, tile) != 0) return -1;
    const size_t cells = size_t(columns * rows);
    // One block holds two maps of one byte per tile, first written and then needed;
    // mw_frame_store_free releases both through written.
    store->written = static_cast<uint8_t *>(std::calloc(cells * 2, 1));
    if (!store->written) return -1;
    store->needed = store->written + cells;
    store->columns = uint32_t(columns);
    store->rows = uint32_t(rows);
    store->width = width;
    store->height = height;
    store->tile = tile;
    store->epoch = 1;
    store->needs_full = 1;
    return 0;
}

// Keeps the allocation, the geometry and the running counters. As the epoch moves and the counters
// go on, completions and claim numbers from before the reset match nothing made after it.
void mw_frame_store_reset(mw_frame_store *store) {
    if (!store) return;
    store->epoch++;
    for (mw_fs_slot &slot : store->slots)
        slot = mw_fs_slot{};
    for (mw_fs_claim &c : store->claims)
        c = mw_fs_claim{};
    clear_written(store);
    mw_dirty_bands_init(&store->bands, store->width, store->height, store->tile);
    store->bands_taken = 0;
    store->last = store->open = store->base = -1;
    store->copies_planned = 0;
    store->band_open = 0;
    store->base_given = 0;
    store->needs_full = 1;
    store->open_previous_generation = 0;
}

void mw_frame_store_free(mw_frame_store *store) {
    if (!store) return;
    std::free(store->written);
    store->written = nullptr;
    store->needed = nullptr;
}

// The generation is 0 because the open frame gets one only at its final commit.
mw_fs_view mw_frame_store_view_token(const mw_frame_store *store) {
    if (!store || store->open < 0) return kEmptyView;
    return mw_fs_view{store->epoch, store->slots[store->open].identity, 0, store->open};
}

int mw_frame_store_view_valid(const mw_frame_store *store, const mw_fs_view *view) {
    if (!token_matches(store, view, true)) return 0;
    const mw_fs_slot &slot = store->slots[view->slot];
    return slot.committed && !slot.pending;
}

int mw_frame_store_view_ref(mw_frame_store *store, int32_t kind, int32_t delta,
                            const mw_fs_view *view) {
    if (kind < 0 || kind >= MW_FS_REF_KINDS || !token_matches(store, view, true)) return -1;
    mw_fs_slot &slot = store->slots[view->slot];
    // Taking a reference needs a committed picture, but giving one back needs only a matching
    // token, so holders can still let go after make_untrustworthy has cleared committed.
    if (delta == 1) {
        if (!slot.committed || slot.pending) return -1;
        slot.refs[kind]++;
        return 0;
    }
    if (delta == -1) {
        if (slot.refs[kind] == 0) return -1;
        slot.refs[kind]--;
        return 0;
    }
    return -1;
}

// Finding a frame still open drops that frame and demands a whole one next. Every other result but
// 0 leaves the store unchanged, so after 1 or 2 the caller can retry with the same header.
int mw_frame_store_begin(mw_frame_store *store, const mw_fs_header *header,
                         const mw_fs_view *base_view) {
    if (!store || !header) return -1;
    if (store->open >= 0) {
        abandon(store);
        store->needs_full = 1;
        return -2;
    }
    if (header->width != store->width || header->height != store->height ||
        header->tile != store->tile)
        return -1;
    // This comes before needs_full is looked at, so a whole frame is refused too while last has
    // another depth or colour.
    if (store->last >= 0) {
        const mw_fs_header &had = store->slots[store->last].header;
        if (header->depth != had.depth || header->colour != had.colour) return -2;
    }
    int32_t base = store->last;
    if (base_view) {
        // A published motion output is a valid view but has generation 0, so it cannot serve as a
        // base.
        if (base_view->generation == 0 || !mw_frame_store_view_valid(store, base_view)) return -2;
        base = base_view->slot;
    }
    if (store->needs_full || base < 0) {
        if (base_view || !header->full) return -2;
        base = -1;
    }

    int32_t chosen = -1;
    const Choice c = choose_slot(store, base, &chosen);
    if (c != kFree) return int(c);
    mw_fs_slot &slot = store->slots[chosen];
    // A slot returned as kFree already meets these conditions. Should choose_slot change and break
    // one, the frame is refused here before any state is touched.
    if (chosen == base || has_refs(slot) || has_claims(store, chosen) || slot.in_flight ||
        (slot.ready && !slot.writes_done))
        return -1;

    // Must be read before generation and committed are cleared below. plan_copies uses it to tell
    // how old the slot's picture is.
    store->open_previous_generation = slot.committed ? slot.generation : 0;
    store->open_header = *header;
    store->open = chosen;
    store->base = base;
    store->base_given = base_view != nullptr;
    store->bands_taken = 0;
    store->copies_planned = 0;
    clear_written(store);
    mw_dirty_bands_clear_current(&store->bands);
    // The new identity ends every token for the slot's former picture.
    slot.identity = ++store->identity_counter;
    slot.generation = 0;
    slot.ready = 0;
    slot.committed = 0;
    slot.pending = 1;
    slot.writes_done = 0;
    if (base >= 0) store->slots[base].refs[MW_FS_REF_BASE]++;
    return 0;
}

// A result of -1 leaves the frame as it was; -2 means the band did not fit, the open frame is
// dropped and a whole one must follow.
int mw_frame_store_next_band(mw_frame_store *store, const mw_fs_header *header, int has_copies,
                             int has_screen) {
    if (!store || !header || store->open < 0 || store->copies_planned || store->band_open)
        return -1;
    // A band with copies or a screen is accepted only as the frame's first, and copies need a base
    // to read from.
    const bool continues = same_header(*header, store->open_header) &&
                           !((has_copies || has_screen) && store->bands_taken > 0) &&
                           !(has_copies && store->base < 0);
    if (!continues) {
        abandon(store);
        store->needs_full = 1;
        return -2;
    }
    store->bands_taken++;
    store->band_open = 1;
    return 0;
}

int mw_frame_store_mark_written(mw_frame_store *store, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h) {
    if (!store || store->open < 0 || !store->band_open || store->copies_planned) return -1;
    const uint32_t W = store->width, H = store->height, t = store->tile;
    // w > W - x cannot wrap as x + w > W could, because x < W is checked first.
    if (w == 0 || h == 0 || x >= W || y >= H || w > W - x || h > H - y) return -1;
    if (x % t || y % t) return -1;
    // The map has one mark per tile, so a partly covered tile would count as written and miss its
    // copy. Only the frame's edge may cut a tile: at width 100 and tile 32, x 96 passes with w 4
    // but not with w 2.
    if ((x + w) % t && x + w != W) return -1;
    if ((y + h) % t && y + h != H) return -1;
    mark_tiles(store, store->written, mw_dirty_rect{x, y, w, h});
    mw_dirty_bands_add_rect(&store->bands, x, y, w, h);
    return 0;
}

int mw_frame_store_plan_copies(mw_frame_store *store, mw_fs_run *runs, int32_t capacity,
                               mw_fs_copy_summary *summary) {
    // Null runs is accepted only with capacity 0. No run is stored then, so above stays at -1 and
    // runs is never read.
    if (!store || store->open < 0 || !store->band_open || capacity < 0 || (!runs && capacity))
        return -1;
    mw_frame_store &s = *store;
    const size_t cells = size_t(s.columns) * s.rows;
    mw_fs_copy_summary sum{0, s.open_previous_generation == 0 ? 1u : 0u, 0, 0};

    // Which tiles the slot lacks of the base's picture.
    bool all = true;
    std::memset(s.needed, 0, cells);
    // The slot still holds the picture of its previous generation. With the slot at 5 and the base
    // at 8, the bands changed in 6, 7 and 8 are needed. An explicit base, or a history that cannot
    // answer, needs every tile.
    if (s.base >= 0 && !s.base_given && s.open_previous_generation <= s.slots[s.base].generation) {
        mw_dirty_rect changed[MW_DIRTY_MAX_BANDS];
        const int n =
            mw_dirty_bands_rects_between(&s.bands, s.open_previous_generation,
                                         s.slots[s.base].generation, changed, MW_DIRTY_MAX_BANDS);
        if (n >= 0) {
            all = false;
            for (int i = 0; i < n; ++i)
                mark_tiles(&s, s.needed, changed[i]);
        }
    }
    if (all) std::memset(s.needed, 1, cells);

    // Horizontal runs of needed, unwritten tiles; a run continues the one straight above it
    // when both have the same x and w. At most one stored run ends at a row's top for each x,
    // so the run above is found through the column where it starts.
    int32_t above[MW_FS_MAX_TILES_SIDE], below[MW_FS_MAX_TILES_SIDE];
    std::fill(above, above + MW_FS_MAX_TILES_SIDE, -1);
    int32_t count = 0;
    int result = 0;
    for (uint32_t row = 0; row < s.rows && result == 0; ++row) {
        std::fill(below, below + MW_FS_MAX_TILES_SIDE, -1);
        const uint32_t y = row * s.tile;
        const uint32_t h = std::min(s.tile, s.height - y);
        uint32_t c = 0;
        while (c < s.columns && result == 0) {
            const size_t at = size_t(row) * s.columns + c;
            if (!s.needed[at] || s.written[at]) {
                ++c;
                continue;
            }
            uint32_t end = c;
            while (end < s.columns && s.needed[size_t(row) * s.columns + end] &&
                   !s.written[size_t(row) * s.columns + end])
                ++end;
            const uint32_t x = c * s.tile;
            const uint32_t w = uint32_t(std::min<uint64_t>(uint64_t(end) * s.tile, s.width) - x);
            sum.tiles += end - c;
            sum.pixels += uint64_t(w) * h;
            const int32_t up = above[c];
            // With 32-pixel tiles, columns 2 to 4 needed in rows 0 and 1 become one run with x 64,
            // y 0, w 96 and h 64.
            if (up >= 0 && runs[up].x == x && runs[up].w == w && runs[up].y + runs[up].h == y) {
                runs[up].h += h;
                below[c] = up;
            } else if (count == capacity) {
                // Ends both loops. The summary is still filled in but counts only up to the run
                // that did not fit, and copies_planned stays 0, so the call can be repeated with
                // more room.
                result = -3;
            } else {
                runs[count] = mw_fs_run{x, y, w, h};
                below[c] = count++;
            }
            c = end;
        }
        std::copy(below, below + MW_FS_MAX_TILES_SIDE, above);
    }
    sum.run_count = uint32_t(count);
    if (summary) *summary = sum;
    if (result) return result;
    // Without a base there is nothing to copy from, so the frame's own bands must have written
    // every tile.
    if (s.base < 0 && sum.tiles > 0) return -2;
    // Closes the frame to further bands and marks, which would make the plan stale, and opens the
    // way to the final commit.
    s.copies_planned = 1;
    return 0;
}

// With partial set, this ends one band and leaves the frame open. A false ok drops the frame but
// keeps last and needs_full, so the next frame can still build on the last committed one.
int mw_frame_store_commit(mw_frame_store *store, int partial, int ok, mw_fs_view *out_view) {
    if (out_view) *out_view = kEmptyView;
    if (!store || store->open < 0 || !store->band_open) return -1;
    if (!ok) {
        abandon(store);
        return -1;
    }
    mw_fs_slot &slot = store->slots[store->open];
    if (partial) {
        if (store->copies_planned) return -1;
        // Each accepted commit expects its own view_release: a frame of three bands raises
        // in_flight three times.
        slot.in_flight++;
        store->band_open = 0;
        return 0;
    }
    if (!store->copies_planned) return -1;
    slot.in_flight++;
    store->band_open = 0;
    slot.header = store->open_header;
    slot.generation = ++store->generation_counter;
    slot.ready = ++store->ready_counter;
    slot.committed = 1;
    slot.pending = 0;
    // Over an explicit base the slot's earlier content says nothing about this frame.
    if (store->base_given) mw_dirty_bands_add_all(&store->bands);
    // The history is keyed by generation, the same number plan_copies later asks with.
    mw_dirty_bands_commit(&store->bands, slot.generation);
    drop_base_ref(store);
    const int32_t done = store->open;
    store->last = done;
    store->open = store->base = -1;
    store->base_given = 0;
    store->copies_planned = 0;
    store->needs_full = 0;
    if (out_view) *out_view = mw_fs_view{store->epoch, slot.identity, slot.generation, done};
    return 0;
}

void mw_frame_store_abort(mw_frame_store *store) {
    if (store) abandon(store);
}

void mw_frame_store_view_release(mw_frame_store *store, int ok, const mw_fs_view *view) {
    // Tokens from view_token and reserve_slot have generation 0 and are matched without it, so one
    // taken during a band still works after the frame has its generation.
    if (!view || !token_matches(store, view, view->generation != 0)) return;
    mw_fs_slot &slot = store->slots[view->slot];
    if (slot.in_flight == 0) return;
    slot.in_flight--;
    slot.writes_done = slot.in_flight == 0;
    // This holds for the writes of an abandoned frame too, and it also drops whichever frame is
    // open now.
    if (!ok) make_untrustworthy(store);
}

// Needs no open frame, but one may open while the reservation lasts; pending keeps the slot from
// being chosen until publish or cancel.
int mw_frame_store_reserve_slot(mw_frame_store *store, mw_fs_view *out_view) {
    if (out_view) *out_view = kEmptyView;
    if (!store || store->open >= 0) return -1;
    int32_t chosen = -1;
    const Choice c = choose_slot(store, store->last, &chosen);
    if (c != kFree) return int(c);
    mw_fs_slot &slot = store->slots[chosen];
    slot = mw_fs_slot{};
    slot.identity = ++store->identity_counter;
    slot.pending = 1;
    if (out_view) *out_view = mw_fs_view{store->epoch, slot.identity, 0, chosen};
    return 0;
}

int mw_frame_store_publish_reserved(mw_frame_store *store, const mw_fs_view *view) {
    // The open frame's slot is pending as well and its token would match, so it is ruled out by
    // index.
    if (!token_matches(store, view, false) || !store->slots[view->slot].pending ||
        view->slot == store->open)
        return -1;
    mw_fs_slot &slot = store->slots[view->slot];
    slot.pending = 0;
    // Stands for one write, to be ended by one view_release. The generation stays 0 and last does
    // not move.
    slot.in_flight = 1;
    slot.committed = 1;
    slot.ready = ++store->ready_counter;
    return 0;
}

void mw_frame_store_cancel_reserved(mw_frame_store *store, const mw_fs_view *view) {
    if (!token_matches(store, view, false) || !store->slots[view->slot].pending ||
        view->slot == store->open)
        return;
    // Identity 0 is never handed out, so the cancelled token no longer matches.
    store->slots[view->slot] = mw_fs_slot{};
}

// Returns 0 when the view is not valid or the table is full. The claim keeps its slot from being
// chosen until it is cancelled or done.
uint64_t mw_frame_store_claim(mw_frame_store *store, const mw_fs_view *view) {
    if (!mw_frame_store_view_valid(store, view)) return 0;
    for (mw_fs_claim &c : store->claims) {
        if (c.claim) continue;
        c = mw_fs_claim{};
        c.view = *view;
        c.claim = ++store->claim_counter;
        c.ready_at_claim = store->slots[view->slot].ready;
        return c.claim;
    }
    return 0;
}

uint64_t mw_frame_store_claim_submit(mw_frame_store *store, uint64_t claim, uint32_t waitable) {
    mw_fs_claim *c = find_claim(store, claim);
    // The view is checked again because a failure may have withdrawn the picture since the claim
    // was made. A claim refused for that reason keeps its entry until claim_cancel.
    if (!c || c->submitted || !mw_frame_store_view_valid(store, &c->view)) return 0;
    c->submitted = 1;
    c->waitable = waitable;
    c->submit = ++store->submit_counter;
    return c->submit;
}

int mw_frame_store_claim_cancel(mw_frame_store *store, uint64_t claim) {
    mw_fs_claim *c = find_claim(store, claim);
    if (!c || c->submitted) return -1;
    *c = mw_fs_claim{};
    return 0;
}

int mw_frame_store_claim_done(mw_frame_store *store, uint64_t claim, int ok) {
    mw_fs_claim *c = find_claim(store, claim);
    if (!c || !c->submitted) return -1;
    // Must come before the entry is cleared, since the view lives in it. A failure on a picture
    // already withdrawn changes nothing more.
    const bool still_valid = mw_frame_store_view_valid(store, &c->view);
    *c = mw_fs_claim{};
    if (!ok && still_valid) make_untrustworthy(store);
    return 0;
}
