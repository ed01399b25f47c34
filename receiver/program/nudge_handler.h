// What the receiver does with the Mac's nudges: an update-now request is answered with the
// updater's state, the Mac's asleep/locked state goes to the ready window, and a nap request
// is decided by the nap verdict, touches the wake helper's "nap-now" file when it may nap, and
// is answered through the listener. Main thread, except mw_nudge_stamp (listener thread).
#pragma once

#include "receiver/session/receiver.h"

#include <cstdint>

// The listener's stamp callback: the wall-clock ms, kept as the waiting flag and returned.
uint64_t mw_nudge_stamp(void *r);
// The listener's arrival callback (the loop looks at the waiting flag itself).
void mw_nudge_arrived(void *r);
// Answers every waiting nudge (the core's nudge_handle hook).
void mw_nudge_handle(mw_receiver *r, int64_t imac_idle_s);
// The loop's nudge step: not watching, with a live session, the handler answers; while watching
// every waiting nudge is answered "in use" with the iMac's idle seconds.
void mw_nudge_loop_step(mw_receiver *r, bool watching, bool live, int64_t imac_idle_s);
// Start-up: the nudge key, the find record and the listener on UDP 54322 (unless switched off
// by MW_RECEIVER_NUDGE=0 or without HOME); sets r->nudge_on. The Bonjour registration goes
// through platform/dnssd.
void mw_main_nudge_start(mw_receiver *r);
// Wall-clock ms: the clock handed to the nudge listener.
uint64_t mw_wall_ms(void);
// Another wall clock for the stamps and the verdict (tests; null: the real one).
void mw_nudge_set_wall_clock(const struct mw_clock *wall);
// The picture's rest in seconds, -1 unless a frame arrived in the last 5 s.
int64_t mw_picture_rest_s(const mw_receiver *r, int64_t now_wall_ms);
