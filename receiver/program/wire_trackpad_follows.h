// Trackpad follows wired into the input table: the core's profile, 0x4B packets and picture
// stops reach it, the ready window reads its line, and its Bluetooth jobs run on the worker
// with their completions and retries on the main queue, and the step aside's tick resumes it.
// Without a Bluetooth stack table every job answers "no bluetooth".
#pragma once

#include "receiver/base/neighbour_ops.h"

struct mw_main_queue;
struct mw_bt_ops;

// The base table's members plus trackpad follows' (its worker's start and stop among them);
// made once, kept for the program's life.
// bt may be null (no Bluetooth here); it must outlive the program.
const mw_input_ops *mw_wire_trackpad_input(const mw_input_ops *base, const mw_bt_ops *bt);
// The Bluetooth permission its requests ask (null: go ahead); main thread.
void mw_wire_trackpad_authorization(int (*fn)(void *ctx), void *ctx);
// The main queue for completions and retries; null once the loop is over (later completions
// are dropped).
void mw_wire_trackpad_main_queue(mw_main_queue *queue);
