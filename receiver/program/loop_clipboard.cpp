#include "receiver/program/loop_clipboard.h"

#include "platform/clock/clock.h"
#include "platform/pasteboard/clipboard_text.h"
#include "platform/pasteboard/pasteboard.h"
#include "receiver/base/input_log.h"
#include "receiver/base/json_write.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/pasteboard_tools.h"
#include "receiver/base/stall_write.h"
#include "receiver/base/text_read.h"
#include "receiver/input/clipboard_watch.h"
#include "receiver/input/period.h"
#include "receiver/session/dispatch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kPayloadMax = MW_CLIPBOARD_ESCAPED_MAX + 12; // {"text":"", "}" and the end
constexpr size_t kPacketMax = kPayloadMax + 5;

bool secure(const mw_receiver *r) {
    return __atomic_load_n(&r->session.state, __ATOMIC_ACQUIRE) == MW_SESSION_SECURE;
}

bool wanted(const mw_receiver *r) {
    return mw_session_live(r->sock >= 0, r->session_live) &&
           strcmp(r->control_mode, "receiverMaster") == 0 && !mw_picture_aside(r);
}

// The session could not take the packet now: the change is read again at the next poll.
void forget(mw_receiver *r, const char *previous) {
    mw_clipboard_watch_reset(&r->clipboard_watch);
    snprintf(r->clipboard_last, sizeof r->clipboard_last, "%s", previous);
}

void send(mw_receiver *r, const char *text) {
    auto previous = std::make_unique<char[]>(sizeof r->clipboard_last);
    memcpy(previous.get(), r->clipboard_last, sizeof r->clipboard_last);
    snprintf(r->clipboard_last, sizeof r->clipboard_last, "%s", text);

    auto packet = std::make_unique<uint8_t[]>(kPacketMax);
    size_t n = mw_clipboard_payload(text, reinterpret_cast<char *>(packet.get() + 5), kPayloadMax);
    mw_put_be32(packet.get(), static_cast<uint32_t>(n + 1));
    packet[4] = MW_PKT_CLIPBOARD;
    if (!r->clipboard_worker_on) {
        if (mw_main_send_packet(r, packet.get(), n + 5) > 0) forget(r, previous.get());
        return;
    }
    // Sealed now, with the session's next nonce: the raw write sends the outbox's packet
    // before anything sealed after it, so the Mac opens them in order.
    auto sealed = std::make_unique<uint8_t[]>(MW_SESSION_SEAL_BUFFER);
    size_t sealed_len = 0;
    int rc = mw_session_seal_into(&r->session, packet.get(), n + 5, sealed.get(),
                                  MW_SESSION_SEAL_BUFFER, &sealed_len);
    if (rc < 0) {
        r->broken.store(1);
        return;
    }
    if (rc > 0 || mw_outbox_post(&r->outbox, sealed.get(), sealed_len) < 0)
        forget(r, previous.get());
}

int copy_tool(const char *text, size_t len) {
    return mw_pasteboard_copy(text, len);
}

void note_written(mw_receiver *r, const std::string &text, long before) {
    mw_clipboard_mark_seen(&r->clipboard_watch, mw_pasteboard_ops_get());
    mw_input_log("[input] clipboard: the Mac's text (%zu bytes) written here (change count %ld "
                 "-> %ld)\n",
                 text.size(), before, r->clipboard_watch.seen);
}

// The Mac's text goes to the inbox's worker; the loop notes the clipboard's change once the
// tool has run (mw_clipboard_loop_step).
void write_mac_text(mw_receiver *r, const char *text) {
    if (mw_clipboard_inbox_post(&r->clipboard_inbox, text, copy_tool) >= 0) return;
    // No worker could be started: the tool runs here, as the only way left.
    long before = mw_clipboard_change_count();
    mw_pasteboard_write_text(text);
    note_written(r, text, before);
}

// Runs of the inbox's worker that finished since the last pass: their change is this
// machine's own, not a text to send back.
void take_written(mw_receiver *r) {
    std::string text;
    if (mw_clipboard_inbox_take_written(&r->clipboard_inbox, &text) == 0) return;
    note_written(r, text, r->clipboard_watch.seen);
}

void session_end(mw_receiver *r) {
    r->clipboard_poll_ms = 0;
    r->clipboard_last[0] = '\0';
    mw_clipboard_watch_reset(&r->clipboard_watch);
}

} // namespace

size_t mw_clipboard_payload(const char *text, char *out, size_t size) {
    if (!out || size < kPayloadMax) return 0;
    static constexpr char kHead[] = "{\"text\":\"";
    memcpy(out, kHead, sizeof kHead - 1);
    size_t at = sizeof kHead - 1;
    mw_json_escape(text, out + at, MW_CLIPBOARD_ESCAPED_MAX + 1);
    at += strlen(out + at);
    out[at++] = '"';
    out[at++] = '}';
    out[at] = '\0';
    return at;
}

void mw_clipboard_loop_step(mw_receiver *r, uint64_t now_ms) {
    if (!r) return;
    take_written(r);
    // While the Mac's text is being written, the clipboard is about to change under us.
    if (!wanted(r) || mw_clipboard_inbox_busy(&r->clipboard_inbox)) return;
    if (mw_period_due(now_ms, &r->clipboard_poll_ms, MW_CLIPBOARD_POLL_MS, nullptr) ==
        MW_PERIOD_NOT_DUE)
        return;
    if (!secure(r) || (r->clipboard_worker_on && mw_outbox_has_pending(&r->outbox))) return;
    r->clipboard_poll_ms = now_ms;

    char text[MW_CLIPBOARD_TEXT_MAX + 1];
    long count = -1;
    int64_t start = mw_clock_monotonic_ns();
    int got = r->clipboard_popen
                  ? mw_pb_paste(text, sizeof text)
                  : mw_clipboard_take_local_change(&r->clipboard_watch, mw_pasteboard_ops_get(),
                                                   text, sizeof text);
    if (!r->clipboard_popen) count = r->clipboard_watch.seen;
    int64_t took_us = (mw_clock_monotonic_ns() - start) / 1000;
    if (took_us > r->clipboard_read_longest_us) r->clipboard_read_longest_us = took_us;
    if (got != 1) return;
    // The cut to the byte budget must not leave half a character: the Mac's JSON reader would
    // refuse the whole text.
    text[mw_utf8_whole_length(text, strlen(text))] = '\0';
    if (strcmp(text, r->clipboard_last) == 0) return;
    if (!r->clipboard_popen)
        mw_input_log("[input] clipboard: this iMac's text changed (%zu bytes, change count %ld): "
                     "sending it to the Mac\n",
                     strlen(text), count);
    send(r, text);
}

void mw_loop_clipboard_install(mw_receiver *r) {
    if (!r) return;
    r->hooks.clipboard_write = write_mac_text;
    r->hooks.clipboard_session_end = session_end;
}
