// Periodic steps driven by the main loop's passes: due when the period has passed, or when the
// clock went back (the mark is then rebased).
#pragma once

#include <cstdint>

enum { MW_PERIOD_NOT_DUE = 0, MW_PERIOD_DUE = 1, MW_PERIOD_CLOCK_BACK = 2 };

// 2 when now is before the mark (the mark becomes now), 1 when at least period passed, else 0.
// elapsed (may be null) gets now - mark, 0 after a rebase.
int mw_period_due(uint64_t now, uint64_t *mark, uint64_t period, uint64_t *elapsed);
