// The picture window's clocks: SDL ticks through the record's tick source, and monotonic
// microseconds for the picture statistics.
#pragma once

#include "receiver/display/disp.h"

#include <stdint.h>

uint32_t mw_disp_ticks(const mw_disp *d);
int64_t mw_disp_now_us(void);
