/*
 * Turns the Mac's packets into Bluetooth jobs for a worker and keeps a table of the devices that a
 * release left away. A request is parsed, checked against the session and the permission, then
 * queued; its completion updates the table and is answered only if the session number still
 * matches. Once the picture stops, get-back passes queue a job per device away and repeat through
 * timers while devices remain and no session has started a move. The generation tells the worker
 * which jobs are out of date, and the pass number does the same for timers and get-back
 * completions.
 */
#include "receiver/devices/trackpad_follows.h"

#include "receiver/base/cfg_apply.h"
#include "receiver/devices/bt_address.h"
#include "receiver/devices/tf_codec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kJobMs = 10000;
constexpr int kAttemptMs = 2500;
constexpr int kGetBackAttemptMs = 2000;
constexpr int64_t kQuickRetryMs = 1000;
constexpr int64_t kQuickWindowMs = 60000;
// Retry delays once the quick window is over: 15000 ms, then 30000, then 60000 for the rest of the
// pass.
constexpr int64_t kBackoffMs = 15000;
constexpr int64_t kBackoffMaxMs = 60000;
// Compared with a strict "greater than", so the line can show from 60000 ms on.
constexpr int64_t kLineAfterMs = 59999;

// Control bytes become '?', except a line feed that is the last character, so one call gives one
// log line. The unsigned cast keeps the bytes of UTF-8 names, from 0x80 up, out of that test.
__attribute__((format(printf, 2, 3))) void logf(mw_trackpad_follows *tf, const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The Mac's texts (op, address, names) must not break or forge log lines.
    for (char *c = line; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 && !(c[0] == '\n' && c[1] == '\0')) *c = '?';
    if (tf->log)
        tf->log(tf->log_ctx, line);
    else
        fputs(line, stderr);
}

// Without a clock the time is always 0, so every interval measured here is 0 too.
int64_t now(const mw_trackpad_follows *tf) {
    return tf->ops.now_ms ? tf->ops.now_ms(tf->ops.ctx) : 0;
}

const char *op_name(int code) {
    switch (code) {
    case MW_TF_RELEASE:
        return "release";
    case MW_TF_TAKE_BACK:
        return "takeBack";
    case MW_TF_LIST:
        return "list";
    default:
        return "getBack";
    }
}

const char *kind_name(int32_t kind) {
    switch (kind) {
    case MW_BT_KIND_TRACKPAD:
        return "trackpad";
    case MW_BT_KIND_MOUSE:
        return "mouse";
    case MW_BT_KIND_KEYBOARD:
        return "keyboard";
    default:
        return "device";
    }
}

void copy(char *out, size_t size, const char *text) {
    mw_bt_copy_cut(out, size - 1, text ? text : "");
}

// An empty path, a file that cannot be opened and a text that does not read as on all mean off.
// Only the first 63 bytes count.
bool switch_on(const char *path) {
    if (!path[0]) return false;
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char text[64];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    return mw_cfg_switch_text_on(text);
}

// Sends an answer while the session in which the Mac asked is the active one.
void answer(mw_trackpad_follows *tf, int64_t seq, const char *op, bool ok, const char *reason,
            const mw_bt_result *result) {
    mw_tf_session &s = tf->session;
    // requests_seen guards the send callback, which only a request of this session supplies. A
    // get-back that ends early in a new session therefore stays silent until the Mac has sent
    // something.
    if (!s.active || !s.requests_seen || !s.send) return;
    mw_tf_answer a{seq,
                   op,
                   ok,
                   reason,
                   result != nullptr,
                   result ? result->ms : 0,
                   result ? result->devices : nullptr,
                   result ? result->count : 0};
    uint8_t packet[MW_TF_ANSWER_MAX];
    int n = mw_tf_answer_frame(&a, packet);
    if (n > 0) s.send(s.send_ctx, packet, static_cast<size_t>(n));
}

void fail(mw_trackpad_follows *tf, int64_t seq, const char *op, const char *reason) {
    answer(tf, seq, op, false, reason, nullptr);
}

// The index holds only until the next removal or eviction, since both shift the later entries
// down.
int find_away(const mw_trackpad_follows *tf, const char *address) {
    for (int i = 0; i < tf->away_count; i++)
        if (mw_bt_address_equal(tf->away[i].address, address)) return i;
    return -1;
}

void away_remove(mw_trackpad_follows *tf, const char *address) {
    int i = find_away(tf, address);
    if (i < 0) return;
    // Closing the gap keeps the entries in the order they were added, which away_add relies on to
    // find the oldest at index 0.
    std::copy(tf->away + i + 1, tf->away + tf->away_count, tf->away + i);
    tf->away_count--;
}

void away_add(mw_trackpad_follows *tf, const mw_tf_job &job) {
    int i = find_away(tf, job.address);
    if (i < 0) {
        // A full table gives up its oldest entry: with A, B, C, D away, adding E leaves B, C, D,
        // E. A device already listed is updated in place and keeps its position.
        if (tf->away_count == MW_TF_AWAY_MAX) {
            std::copy(tf->away + 1, tf->away + MW_TF_AWAY_MAX, tf->away);
            tf->away_count--;
        }
        i = tf->away_count++;
    }
    mw_tf_away &a = tf->away[i];
    copy(a.address, sizeof a.address, job.address);
    copy(a.name, sizeof a.name, job.result.name);
    // The Mac's name comes from the job, stamped when it was made, because the session may have
    // been reset while the release ran.
    copy(a.mac_name, sizeof a.mac_name, job.mac_name);
    a.kind = job.result.kind;
}

// Fills in what all jobs share; start_job and getback_pass then overwrite the fields that differ
// for them. The session and pass numbers stamped here are what the completion is later checked
// against.
std::unique_ptr<mw_tf_job> new_job(mw_trackpad_follows *tf, int op, const char *address) {
    auto job = std::make_unique<mw_tf_job>();
    job->op = op;
    strcpy(job->method, "A");
    copy(job->address, sizeof job->address, address);
    int i = find_away(tf, address);
    if (i >= 0) {
        // getback_done falls back on this kind for its log text when the result carries none.
        job->kind = tf->away[i].kind;
        job->away = true;
    }
    job->start = now(tf);
    job->deadline = job->start + kJobMs;
    job->attempt_ms = kAttemptMs;
    job->want_list = true;
    job->bt = tf->bt;
    job->session = tf->session.number;
    job->pass = tf->getback.pass;
    copy(job->mac_name, sizeof job->mac_name, tf->session.mac_name);
    return job;
}

// False means the job was not taken: too many in flight, no worker, or a full ring. Only accepted
// jobs are counted, and each must come back through mw_trackpad_follows_job_done, which gives the
// slot back.
bool enqueue(mw_trackpad_follows *tf, std::unique_ptr<mw_tf_job> &job) {
    if (tf->in_flight >= MW_TF_IN_FLIGHT_MAX || !tf->ops.enqueue) return false;
    // Stamped last, after start_job has raised the generation; stamped earlier, a move would
    // supersede itself.
    job->generation = tf->generation.load();
    if (tf->ops.enqueue(tf->ops.ctx, job) != 0) return false;
    tf->in_flight++;
    return true;
}

void getback_pass(mw_trackpad_follows *tf);

void retry_fire(void *arg, uint64_t pass) {
    auto *tf = static_cast<mw_trackpad_follows *>(arg);
    // A timer cannot be cancelled, so an old one is recognised by its pass. It must leave
    // retry_scheduled alone, as the flag may now stand for a newer pass's timer.
    if (pass != tf->getback.pass) return;
    tf->getback.retry_scheduled = false;
    getback_pass(tf);
}

// Keeps at most one live timer per pass, and sets none once the table is empty or the session has
// started a move.
void schedule_retry(mw_trackpad_follows *tf) {
    mw_tf_getback &g = tf->getback;
    if (g.retry_scheduled || tf->away_count == 0 || tf->session.op_started || !tf->ops.after)
        return;
    int64_t delay = kQuickRetryMs;
    // For the first minute after the stop the retry comes every second. After that, a backoff of
    // 15000 waits 15000 and stores 30000, the next waits 30000 and stores 60000, and the cap holds
    // it there. The max covers a backoff still at 0, which happens when the picture stopped with
    // nothing away and a release finished afterwards.
    if (now(tf) - g.stopped_ms >= kQuickWindowMs) {
        delay = std::max(g.backoff_ms, kBackoffMs);
        g.backoff_ms = std::min(delay * 2, kBackoffMaxMs);
    }
    g.retry_scheduled = true;
    tf->ops.after(tf->ops.ctx, delay, retry_fire, tf, g.pass);
}

void getback_pass(mw_trackpad_follows *tf) {
    mw_tf_getback &g = tf->getback;
    // Passes never overlap: while jobs of an earlier one run, this returns, and getback_done
    // carries on when the last of them is back.
    if (g.running > 0 || tf->away_count == 0 || tf->session.op_started) return;
    for (int i = 0; i < tf->away_count; i++) {
        auto job = new_job(tf, MW_TF_GET_BACK, tf->away[i].address);
        // Only the start moves back; the deadline stays as new_job set it. In a pass 30 s after
        // the stop, the start is the stop and the deadline is 40 s after it.
        job->start = g.stopped_ms; // its ms count from the picture's end
        job->attempt_ms = kGetBackAttemptMs;
        job->seq = 0;
        if (enqueue(tf, job)) g.running++;
    }
    // With no job accepted no completion will come to continue the chain, so the timer has to.
    if (g.running == 0) schedule_retry(tf);
}

void start_job(mw_trackpad_follows *tf, int code, const char *op, const char *address,
               const char *method, int64_t seq) {
    auto job = new_job(tf, code, address);
    copy(job->method, sizeof job->method, method);
    job->seq = seq;
    // A list moves nothing, so it leaves running jobs and the get-back pass as they are. A release
    // or take back makes every earlier job out of date and stops get-back passes for the rest of
    // the session.
    if (code != MW_TF_LIST) {
        tf->generation.fetch_add(1);
        tf->session.op_started = true;
        tf->getback.pass++;
        tf->getback.retry_scheduled = false; // the old pass number makes it do nothing
        // new_job stamped the pass before it was raised above.
        job->pass = tf->getback.pass;
    }
    if (!enqueue(tf, job)) fail(tf, seq, op, "busy");
}

void refuse(mw_trackpad_follows *tf, const char *op, const char *address, int64_t seq) {
    logf(tf, "[trackpad] %s %s: Bluetooth is not allowed for Marlowave Display, nothing moved\n",
         op, address);
    fail(tf, seq, op, "bluetooth not allowed");
}

int authorization(const mw_trackpad_follows *tf) {
    return tf->authorization ? tf->authorization(tf->auth_ctx) : MW_TF_AUTH_GO;
}

// Edits the JSON as text, in place. {"a":1} of length 7 grows by 16, comma included, to
// {"a":1,"pointerHome":1} of length 23, while {} grows by 15 with no comma. Without a closing
// brace, or without room, text and length stay unchanged.
void insert_pointer_home(char *profile, size_t size, size_t *len) {
    static const char kMember[] = "\"pointerHome\":1";
    size_t end = *len;
    while (end > 0 && profile[end - 1] != '}')
        end--;
    if (end == 0) return;
    size_t close = end - 1, before = close;
    // Steps back over white space so that "{ }" still counts as empty and gets no comma.
    while (before > 0 && strchr(" \t\r\n", profile[before - 1]))
        before--;
    bool empty = before > 0 && profile[before - 1] == '{';
    size_t add = sizeof kMember - 1 + (empty ? 0 : 1);
    // The extra 1 is for the terminating zero, so the 23-byte example needs a buffer of 24.
    if (*len + add + 1 > size) return;
    // The ranges overlap, hence memmove; whatever follows the brace moves along with it.
    memmove(profile + close + add, profile + close, *len - close);
    if (!empty) profile[close++] = ',';
    memcpy(profile + close, kMember, sizeof kMember - 1);
    *len += add;
    profile[*len] = '\0';
}

void getback_done(mw_trackpad_follows *tf, const mw_tf_job &job) {
    mw_tf_getback &g = tf->getback;
    g.running--;
    const mw_bt_result &r = job.result;
    const char *kind = kind_name(r.kind ? r.kind : job.kind);
    if (r.ok && r.connected) {
        logf(tf, "[trackpad] the %s %s is back with this iMac, %lld ms after the picture stopped\n",
             kind, job.address, static_cast<long long>(r.ms));
        away_remove(tf, job.address);
        g.not_back_logged = 0;
        // Sequence 0 marks news that no request asked for.
        answer(tf, 0, "changed", true, r.reason, &r);
    } else if (job.pass == g.pass && g.not_back_logged++ == 0) {
        bool plain = strcmp(r.reason, "not back") == 0;
        logf(tf, "[trackpad] the %s %s is not back yet%s%s%s: this iMac keeps trying\n", kind,
             job.address, plain ? "" : " (", plain ? "" : r.reason, plain ? "" : ")");
    }
    // The last job of a pass decides what follows. If the pass number moved on meanwhile, that
    // newer pass was held back by the running jobs and starts now; otherwise the timer is set.
    if (g.running > 0) return;
    if (job.pass != g.pass)
        getback_pass(tf);
    else
        schedule_retry(tf);
}

} // namespace

size_t mw_trackpad_follows_hello(mw_trackpad_follows *tf, char *profile, size_t size, size_t len) {
    mw_tf_session &s = tf->session;
    // Later calls in the same session only edit the profile. The number survives the reset, so
    // jobs of earlier sessions never match this one.
    if (!s.active) {
        uint64_t number = s.number + 1;
        s = mw_tf_session{};
        s.active = true;
        s.number = number;
        // Read once here: a change to the file takes effect with the next session.
        s.switch_on = switch_on(tf->switch_path);
        if (s.switch_on)
            logf(tf, "[trackpad] trackpad-follows is on for this session: the Mac may move the "
                     "trackpad\n");
    }
    if (s.switch_on && profile && len < size) insert_pointer_home(profile, size, &len);
    return len;
}

bool mw_trackpad_follows_offered(const mw_trackpad_follows *tf) {
    return tf->session.active && tf->session.switch_on;
}

int mw_trackpad_follows_request(mw_trackpad_follows *tf, const uint8_t *payload, size_t len,
                                bool session_ready, const char *mac_name, mw_tf_send_fn send,
                                void *ctx) {
    mw_tf_session &s = tf->session;
    if (!s.active || !s.switch_on) return 0;
    // Recorded before the packet is parsed, so that even an unreadable one can be answered.
    s.requests_seen = true;
    s.send = send;
    s.send_ctx = ctx;
    copy(s.mac_name, sizeof s.mac_name, mac_name);
    mw_tf_request req;
    if (mw_tf_request_read(payload, len, &req) != 0) {
        logf(tf,
             "[trackpad] a request this iMac could not read (%zu bytes): answered bad request\n",
             len);
        fail(tf, 0, "", "bad request");
        return 1;
    }
    if (req.code == 0) {
        fail(tf, req.seq, req.op, "unknown op");
        return 1;
    }
    if (!session_ready) {
        fail(tf, req.seq, req.op, "not ready");
        return 1;
    }
    switch (authorization(tf)) {
    case MW_TF_AUTH_NOT_ASKED: {
        // There is one slot for a request waiting on the permission question. A newer request
        // takes it, and the one it displaces is answered busy.
        mw_tf_pending &p = s.pending;
        if (p.held && p.session == s.number) fail(tf, p.seq, p.op, "busy");
        p = mw_tf_pending{true, s.number, req.code, {}, {}, {}, req.seq};
        copy(p.op, sizeof p.op, req.op);
        copy(p.address, sizeof p.address, req.address);
        copy(p.method, sizeof p.method, req.method);
        // The picture steps aside once per session, however many requests arrive while the
        // question is open.
        if (!s.question_logged) {
            s.question_logged = true;
            logf(tf,
                 "[trackpad] %s waits for macOS's Bluetooth question: the picture steps aside "
                 "for it\n",
                 req.op);
            if (tf->step_aside) tf->step_aside(tf->step_aside_ctx);
        }
        break;
    }
    case MW_TF_AUTH_REFUSED:
        refuse(tf, req.op, req.address, req.seq);
        break;
    default:
        start_job(tf, req.code, req.op, req.address, req.method, req.seq);
        break;
    }
    return 1;
}

void mw_trackpad_follows_resume(mw_trackpad_follows *tf) {
    mw_tf_pending &p = tf->session.pending;
    if (!p.held) return;
    if (p.session != tf->session.number) {
        p.held = false;
        return;
    }
    int auth = authorization(tf);
    // Still undecided: the request stays held for the next tick.
    if (auth == MW_TF_AUTH_NOT_ASKED) return;
    // Copied and let go before it runs, so that the next tick cannot start it again.
    mw_tf_pending taken = p;
    p.held = false;
    if (auth == MW_TF_AUTH_REFUSED)
        refuse(tf, taken.op, taken.address, taken.seq);
    else
        start_job(tf, taken.code, taken.op, taken.address, taken.method, taken.seq);
}

void mw_trackpad_follows_picture_stopped(mw_trackpad_follows *tf) {
    mw_tf_session &s = tf->session;
    uint64_t number = s.number + 1;
    // The reset drops the send callback and any held request. The raised number keeps jobs still
    // running from being answered in a later session.
    s = mw_tf_session{};
    s.number = number;
    mw_tf_getback &g = tf->getback;
    // Kept even with nothing away: a release still running may put a device away later.
    g.stopped_ms = now(tf);
    g.stopped = true;
    if (tf->away_count == 0) return;
    // Makes moves that are still queued or running out of date, so they give way to the getting
    // back.
    tf->generation.fetch_add(1);
    logf(tf, "[trackpad] the picture stopped with %d device%s away: this iMac takes %s back\n",
         tf->away_count, tf->away_count == 1 ? "" : "s", tf->away_count == 1 ? "it" : "them");
    g.pass++;
    g.retry_scheduled = false;
    g.backoff_ms = kBackoffMs;
    g.not_back_logged = 0;
    // Brings the line's state into step with the new stop time; it cannot show again for a minute.
    mw_trackpad_follows_ready_line(tf, nullptr);
    getback_pass(tf);
}

void mw_trackpad_follows_job_done(mw_trackpad_follows *tf, std::unique_ptr<mw_tf_job> job) {
    if (!job) return;
    // Comes first, so that a get-back pass started below can use the freed slot.
    tf->in_flight--;
    if (job->op == MW_TF_GET_BACK) {
        getback_done(tf, *job);
        mw_trackpad_follows_ready_line(tf, nullptr);
        return;
    }
    const mw_bt_result &r = job->result;
    const char *verdict = r.ok ? "ok" : "fail";
    if (job->op == MW_TF_LIST) {
        logf(tf, "[trackpad] list: %s%s%s, %d device%s, %lld ms\n", verdict, r.reason[0] ? " " : "",
             r.reason, r.count, r.count == 1 ? "" : "s", static_cast<long long>(r.ms));
    } else {
        // The method is text from the Mac; only the two known letters reach the log.
        char method =
            strcmp(job->method, "A") == 0 || strcmp(job->method, "B") == 0 ? job->method[0] : '?';
        logf(tf, "[trackpad] %s %s (%s) method %c: %s %s, %lld ms\n", op_name(job->op),
             job->address, r.name[0] ? r.name : kind_name(r.kind), method, verdict, r.reason,
             static_cast<long long>(r.ms));
    }
    mw_tf_session &s = tf->session;
    if (job->op == MW_TF_RELEASE && r.ok && r.released) {
        away_add(tf, *job);
        mw_trackpad_follows_ready_line(tf, nullptr);
        // The session ended while the release ran, so the pass at the stop did not include this
        // device. Its getting back starts here.
        if (!s.active) getback_pass(tf);
    } else if (job->op == MW_TF_TAKE_BACK && r.ok && r.connected) {
        away_remove(tf, job->address);
        mw_trackpad_follows_ready_line(tf, nullptr);
    }
    if (job->session == s.number) answer(tf, job->seq, op_name(job->op), r.ok, r.reason, &r);
}

// Called from the worker while the main thread raises the generation, hence the atomic. A release
// queued at generation 5 is out of date once a take back raises it to 6.
bool mw_trackpad_follows_superseded(void *arg, const mw_tf_job *job) {
    auto *tf = static_cast<mw_trackpad_follows *>(arg);
    return job->generation != tf->generation.load();
}

void mw_trackpad_follows_set_step_aside(mw_trackpad_follows *tf, void (*fn)(void *ctx), void *ctx) {
    tf->step_aside = fn;
    tf->step_aside_ctx = ctx;
}

// Besides returning the text, this moves the shown state, so it is also called with a null counter
// after changes. As nothing here sets a timer for the minute, the line appears with the first call
// after it has passed.
const char *mw_trackpad_follows_ready_line(mw_trackpad_follows *tf, uint32_t *counter) {
    const mw_tf_getback &g = tf->getback;
    bool shown = tf->away_count > 0 && !tf->session.active && g.stopped &&
                 now(tf) - g.stopped_ms > kLineAfterMs;
    if (shown != tf->line_shown) {
        tf->line_shown = shown;
        tf->line_counter++;
        logf(tf, shown ? "[trackpad] not back a minute after the picture stopped: the ready screen "
                         "says how\n"
                       : "[trackpad] the ready screen's trackpad line goes\n");
    }
    if (counter) *counter = tf->line_counter;
    if (!shown) return nullptr;
    const char *lang = tf->language ? tf->language() : "";
    if (!lang) lang = "";
    // The text is rebuilt only when the line has come or gone, or the language changed.
    // cached_counter starts at UINT32_MAX, so the first text is always built.
    if (tf->cached_counter == tf->line_counter && strcmp(tf->cached_lang, lang) == 0)
        return tf->line;
    // One line speaks for all devices away: the first trackpad if there is one, else the oldest
    // entry.
    const mw_tf_away *a = &tf->away[0];
    for (int i = 0; i < tf->away_count; i++)
        if (tf->away[i].kind == MW_BT_KIND_TRACKPAD) {
            a = &tf->away[i];
            break;
        }
    bool mouse = a->kind == MW_BT_KIND_MOUSE, named = a->mac_name[0] != '\0';
    static const char *const kKeys[2][2] = {
        {"receiver.standby.trackpad_with_mac_generic", "receiver.standby.trackpad_with_mac"},
        {"receiver.standby.mouse_with_mac_generic", "receiver.standby.mouse_with_mac"}};
    static const char *const kTexts[2][2] = {
        {"Your trackpad is still with your Mac. Turn it off and on, and it comes back to this "
         "iMac.",
         "Your trackpad is still with %{name}. Turn it off and on, and it comes back to this "
         "iMac."},
        {"Your mouse is still with your Mac. Turn it off and on, and it comes back to this iMac.",
         "Your mouse is still with %{name}. Turn it off and on, and it comes back to this iMac."}};
    const char *text = tf->lookup ? tf->lookup(kKeys[mouse][named]) : nullptr;
    // A text beginning with "[[" counts as a missing translation, like null or empty.
    if (!text || !text[0] || strncmp(text, "[[", 2) == 0) text = kTexts[mouse][named];
    size_t n = 0;
    for (const char *p = text; *p && n + 1 < sizeof tf->line;) {
        if (named && strncmp(p, "%{name}", 7) == 0) {
            // The name is copied as it is and not scanned again, so a "%{name}" inside it stays
            // literal. Both loops leave a byte for the terminating zero.
            for (const char *q = a->mac_name; *q && n + 1 < sizeof tf->line; q++)
                tf->line[n++] = *q;
            p += 7;
        } else {
            tf->line[n++] = *p++;
        }
    }
    tf->line[n] = '\0';
    copy(tf->cached_lang, sizeof tf->cached_lang, lang);
    tf->cached_counter = tf->line_counter;
    return tf->line;
}
