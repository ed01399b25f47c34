/*
 * Ticks come from the record's own nanosecond source when it has one, otherwise from SDL; the
 * microsecond clock divides monotonic nanoseconds.
 */
#include "receiver/display/disp_clock.h"

#include <SDL.h>

uint32_t mw_disp_ticks(const mw_disp *d) {
    // The cast to 32 bits makes the count wrap after about 49.7 days, so compare ticks by unsigned
    // difference.
    if (d && d->hooks.ticks)
        return static_cast<uint32_t>(
            static_cast<uint64_t>(mw_clock_now_ns(d->hooks.ticks) / MW_NS_PER_MS));
    return SDL_GetTicks();
}

int64_t mw_disp_now_us(void) {
    return mw_clock_monotonic_ns() / MW_NS_PER_US;
}
