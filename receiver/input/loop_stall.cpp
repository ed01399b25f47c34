/*
 * Judges a heartbeat's age, testing order first so the subtraction cannot wrap.
 */
#include "receiver/input/loop_stall.h"

bool mw_loop_is_late(uint64_t now, uint64_t heartbeat, uint64_t limit) {
    if (heartbeat == 0) return true;
    return now > heartbeat && now - heartbeat > limit;
}
