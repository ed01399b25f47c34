/*
 * Measures time since a mark; a due result leaves the mark alone, so the caller must advance it.
 */
#include "receiver/input/period.h"

int mw_period_due(uint64_t now, uint64_t *mark, uint64_t period, uint64_t *elapsed) {
    if (now < *mark) {
        *mark = now;
        if (elapsed) *elapsed = 0;
        return MW_PERIOD_CLOCK_BACK;
    }
    uint64_t e = now - *mark;
    if (elapsed) *elapsed = e;
    return e >= period ? MW_PERIOD_DUE : MW_PERIOD_NOT_DUE;
}
