// The stall rule shared by the main loop and the event tap's thread: the loop writes a heartbeat
// each pass, and a heartbeat this old means the loop has stalled, so the tap lets this machine's
// own mouse and keys through instead of holding them for a loop that does not run.
#pragma once

#include <cstdint>

// A loop this late (ms) has stalled.
constexpr uint64_t kMwLoopStallMs = 1000;

// True when there is no heartbeat yet (0), or when it lies before now by more than limit. A
// heartbeat after now (another thread wrote it meanwhile) is not late.
bool mw_loop_is_late(uint64_t now, uint64_t heartbeat, uint64_t limit);
