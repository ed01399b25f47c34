/*
 * Wraps the input service's functions as plain function pointers, so the core can call them with
 * an untyped service pointer. The wrappers cast that pointer back and mostly turn a missing
 * service into no action or a false answer. Lease, visit and watch state all live in the same
 * mw_input_post. A visit packet takes two calls: visit_read checks it and hands back its control
 * bytes, and visit_on_packet parses those bytes again and advances the visit.
 */
#include "receiver/input/input_ops.h"

#include "platform/input/tap.h"
#include "receiver/input/posting.h"

#include <cstdlib>
#include <cstring>

namespace {

// An unchecked cast: in must point to an mw_input_post. Null stays null, so wrappers that look
// inside it test in first.
mw_input_post *post(void *in) { return static_cast<mw_input_post *>(in); }

// The environment is read at each call, and only the exact value "1" switches it on.
bool watch_switch() {
    const char *w = getenv("MW_WATCH_ON_IMAC");
    return w && strcmp(w, "1") == 0;
}

void from_sender(void *in, const uint8_t *p, size_t n) {
    if (in) mw_input_from_sender(post(in), p, n);
}
void from_sender_gated(void *in, const uint8_t *p, size_t n) {
    if (in) mw_input_from_sender_gated(post(in), p, n);
}
// Without a service, input is admitted unless the watch is set.
bool mode_admits(void *in, bool watch_set) {
    return in ? mw_input_mode_admits(post(in), watch_set) : !watch_set;
}
void control_mode(void *in, const uint8_t *p, size_t n) {
    if (in) mw_input_control_mode(post(in), p, n, watch_switch());
}
bool lease_active(void *in) { return in && post(in)->lease.active; }
void end_lease(void *in) {
    if (in) mw_input_end_watch_lease(post(in));
}
bool visiting(void *in) { return in && post(in)->visit_active; }
bool accessibility_ok() { return mw_input_access_query(nullptr).post; }
bool may_listen() { return mw_input_access_query(nullptr).listen; }
// Takes both answers from one query, so they describe the same moment; calling the two functions
// above would ask twice.
void access_both(bool *accessibility, bool *listen) {
    const mw_input_access a = mw_input_access_query(nullptr);
    *accessibility = a.post;
    *listen = a.listen;
}
void release_held(void *in) { mw_input_release_held(post(in)); } // null-safe
// control is written only after the packet parses, so a refused packet leaves the caller's bytes
// as they were.
bool visit_read(const uint8_t *p, size_t n, uint8_t control[12]) {
    mw_visit_message m;
    if (mw_visit_read_packet(0, p, n, &m) != 0) return false;
    memcpy(control, p, 12);
    return true;
}
// The outcome is the visit's state after the step; the actions wait in visit_todo.
int visit_on_packet(void *in, const uint8_t control[12], uint64_t now_ms, int reason) {
    if (!in) return 0;
    mw_visit_message m;
    // Bytes that do not parse change nothing; the caller gets the state the visit already had.
    if (mw_visit_read_packet(0, control, 12, &m) != 0) return post(in)->visit.state;
    mw_visit_on_packet(&post(in)->visit_todo, &post(in)->visit, &m, now_ms, reason);
    return post(in)->visit.state;
}
void visit_init(void *in) {
    if (in) mw_visit_init(&post(in)->visit);
}
// Gives null when there is no service, and the wrappers that do not test in pass that null on to
// the mw_watch functions.
mw_watch_state *watch(void *in) {
    return in ? &post(in)->watch : nullptr;
}
void watch_on_packet(void *in, uint8_t type, const uint8_t *p, size_t n, bool live,
                     uint64_t now_ms) {
    mw_watch_on_packet(watch(in), type, p, n, live, now_ms);
}
void watch_sync_mode(void *in) {
    mw_watch_sync_mode(watch(in));
}
void watch_reset(void *in) {
    mw_watch_reset(watch(in));
}
void watch_set_allowed(void *in, bool allowed) {
    if (in) mw_watch_set_allowed(watch(in), allowed ? 1 : 0);
}
bool watch_hello_field(void *in) {
    // Testing in first matters here, because enabled is read directly from the watch state.
    return in && watch(in)->enabled;
}
bool watch_holds_screen(void *in) {
    return mw_watch_holds_picture(watch(in), false);
}
void watch_end(void *in) {
    mw_watch_end(watch(in), 0);
}
void set_visit_active(void *in, bool on) {
    if (in) post(in)->visit_active = on;
}
// While a system prompt here is relayed, the Mac's keys may be a password: they are not logged,
// and held modifiers are not let go by the key-up timeout.
void set_relay_active(void *in, bool on) {
    if (in) post(in)->prompt_active = on;
}

} // namespace

// Filled once by a lambda, which lets the table be const. The table starts value-initialised, so a
// function pointer that is not assigned here stays null.
const mw_input_ops mw_input_service_ops = [] {
    mw_input_ops o{};
    o.from_sender = from_sender;
    o.from_sender_gated = from_sender_gated;
    o.mode_admits = mode_admits;
    o.control_mode = control_mode;
    o.watch_lease_active = lease_active;
    o.end_watch_lease = end_lease;
    o.visit_is_visiting = visiting;
    o.accessibility_ok = accessibility_ok;
    o.may_listen = may_listen;
    o.access_both = access_both;
    o.release_held = release_held;
    o.set_visit_active = set_visit_active;
    o.set_relay_active = set_relay_active;
    o.visit_read_packet = visit_read;
    o.visit_on_packet = visit_on_packet;
    o.visit_init = visit_init;
    o.watch_on_packet = watch_on_packet;
    o.watch_sync_mode = watch_sync_mode;
    o.watch_reset = watch_reset;
    o.watch_set_allowed = watch_set_allowed;
    o.watch_hello_field = watch_hello_field;
    o.watch_holds_screen = watch_holds_screen;
    o.watch_end = watch_end;
    return o;
}();
