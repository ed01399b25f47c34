// Which pool plane the next frame (or snapshot) is copied into: the least recently readied
// plane that no present still reads, else the plane whose readers finish first.
#pragma once

#include <cstdint>

// Verdicts: 0 the oldest plane was free, 1 an older plane was passed over because it is still
// read, 2 no plane qualified (the answer is the one whose readers finish first).
inline constexpr int MW_POOL_PICK_OLDEST = 0;
inline constexpr int MW_POOL_PICK_PASSED_OVER = 1;
inline constexpr int MW_POOL_PICK_WAIT = 2;

// ready[i]: when plane i's content was last made ready; read[i]: the claim number of the last
// present that reads it; completed: the newest claim number whose present has completed.
int mw_pool_pick_plane(uint32_t count, const uint64_t *ready, const uint64_t *read,
                       uint64_t completed, int *verdict);

// The pool's per-plane stamps, as the write-plane choice sees them. The planes of a planned
// present not yet issued and of the frame held by the ready path are excluded (-1: none).
struct mw_pool_plane_stamps {
    uint32_t count; // planes, at most 7
    const uint64_t *ready_stamp;
    const uint64_t *claim_stamp;
    int32_t planned_plane;
    int32_t held_plane;
};

// mw_pool_pick_plane over the planes not excluded, mapped back to the plane index; -1 (verdict
// 2) when every plane is excluded.
int mw_pool_pick_write_plane_among(const mw_pool_plane_stamps *planes, uint64_t completed,
                                   int *verdict);

// Round robin: plane = generation modulo count; verdict 1 when that plane is still read.
int mw_pool_pick_round_robin(uint64_t generation, uint32_t count, const uint64_t *read,
                             uint64_t completed, int *verdict);
