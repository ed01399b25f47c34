/*
 * Reads the Mac's hello, a JSON text, key by key and turns it into session state in the receiver.
 * mw_main_apply_hello stores each value and hands some on to the display, input, presenter and
 * hook callbacks as it goes, so later steps can build on earlier ones: the fallback sender name is
 * a translated text and needs the language first. Prompt relay, disks census and camera status
 * also need the receiver's own switch for them. The language functions can also be called on their
 * own and share session_language with the hello.
 */
#include "receiver/session/hello.h"

#include "receiver/base/json_scan.h"
#include "receiver/base/lang.h"
#include "receiver/base/time_stamp.h"
#include "receiver/session/supervision_rules.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// An integer member, 0 when missing; fractions are cut.
int64_t json_int(const char *text, size_t len, const char *key) {
    // The clamp comes before the cast, so 3000000000 gives 2147483647, and -2.9 gives -2.
    double v = 0;
    if (!mw_json_get_number(text, len, key, &v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483648LL;
    return static_cast<int64_t>(v);
}

void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src);
}

// The upper 32 bits of lane_seq_word hold the generation, the lower 32 the sequence. A hello that
// repeats the current generation changes nothing, so a running sequence is not set back.
void apply_lane_generation(mw_receiver *r, const char *text, size_t len) {
    double gen = 0;
    if (!mw_json_get_number(text, len, "\"laneGen\"", &gen)) return;
    // Written as a negated range so that a NaN is refused too.
    if (!(gen >= 1 && gen <= 4294967295.0)) return;
    auto g = static_cast<uint64_t>(gen);
    if (g == 0 || g == (r->lane_seq_word.load() >> 32)) return;
    double ms = 0;
    mw_json_get_number(text, len, "\"laneMs\"", &ms);
    if (!(ms > 0)) ms = 0;
    // The floor lies one second before laneMs: 5000 gives 4000. Below 1000 it is 0, as the
    // unsigned value cannot go negative.
    r->lane_time_floor.store(ms < 1000 ? 0 : static_cast<uint64_t>(ms - 1000));
    // Stored after the floor, so a reader that sees the new generation also finds its floor. The
    // shift leaves the sequence half at 0.
    r->lane_seq_word.store(g << 32);
    fprintf(stderr,
            "[cursor] lane: a new cursor sampler on the Mac (generation %u): its sequence starts "
            "again\n",
            static_cast<unsigned>(g));
}

} // namespace

void mw_main_apply_language(mw_receiver *r) {
    const char *use = strcmp(r->language_setting, "auto") != 0 ? r->language_setting
                      : r->session_language[0]                 ? r->session_language
                                                               : "auto";
    mw_lang_set(use);
    mw_lang_load();
}

void mw_main_take_ui_language(mw_receiver *r, const char *lang) {
    if (!lang || !lang[0]) return;
    // Kept even when the user has chosen a fixed language, so that mw_main_apply_language can use
    // it once the setting is "auto".
    snprintf(r->session_language, sizeof r->session_language, "%.7s", lang);
    if (strcmp(r->language_setting, "auto") == 0) mw_main_apply_language(r);
}

void mw_main_apply_hello(mw_receiver *r, const char *text, size_t len) {
    const mw_input_ops *in = r->ops.input;
    // 1. Volume control.
    r->audio_volume_session = json_int(text, len, "\"audioVolume\"") == 1;
    r->last_volume_sent = -1;
    r->last_volume_received = -1;
    // The phase is only raised here; a repeated hello does not throw a later phase back to 1.
    if (r->phase < 1) r->phase = 1;
    // 2. Language and the sender's name.
    char lang[16];
    mw_json_get_string(text, len, "\"uiLanguage\"", lang, sizeof lang);
    if (lang[0]) mw_main_take_ui_language(r, lang);
    mw_json_get_text(text, len, "\"senderName\"", r->sender_name, sizeof r->sender_name);
    // The translated fallback goes to the display only; sender_name itself stays empty.
    const char *shown =
        r->sender_name[0] ? r->sender_name : mw_lang_tr("receiver.status.sender_connected");
    MW_OPV(r->ops.display, ready_note_sender_name, shown);
    // 3. The mode line.
    char preset[64], source[64], codec[64];
    mw_json_get_text(text, len, "\"capturePreset\"", preset, sizeof preset);
    mw_json_get_text(text, len, "\"captureSource\"", source, sizeof source);
    mw_json_get_text(text, len, "\"codec\"", codec, sizeof codec);
    auto width = static_cast<uint32_t>(json_int(text, len, "\"captureWidth\""));
    auto height = static_cast<uint32_t>(json_int(text, len, "\"captureHeight\""));
    MW_OPV(r->ops.display, status_mode_requested, r->mode_line, sizeof r->mode_line, width, height,
           source, preset, codec);
    // 4. Sunrise (on when missing), then day/night and the tree.
    r->mac_sunrise = mw_json_sunrise_flag(text, len, 1) != 0;
    MW_OPV(&r->hooks, mac_sunrise, r, r->mac_sunrise);
    MW_OPV(&r->hooks, mac_day_night, r, text, len);
    // 5. What the Mac wants in this session.
    r->refresh_allowed = json_int(text, len, "\"tileRefresh\"") > 0;
    r->visits_allowed = json_int(text, len, "\"desktopVisit\"") > 0;
    // A refresh reason counts only together with tile refresh, so refresh_allowed has to be set
    // first.
    r->refresh_reason = r->refresh_allowed && json_int(text, len, "\"tileRefreshReason\"") > 0;
    r->watch_allowed = json_int(text, len, "\"watchOnIMac\"") == 1;
    MW_OPV(in, watch_set_allowed, r->input, r->watch_allowed);
    r->condition_report = json_int(text, len, "\"receiverCondition\"") > 0;
    // 6. Prompt relay: a new record, keeping its sequence number.
    bool was_active = mw_prompt_relay_active(&r->prompt_relay);
    // was_active is read before this reset because the reset replaces the record. Held input is
    // then released only if a relay was really running.
    mw_prompt_relay_reset(&r->prompt_relay,
                          json_int(text, len, "\"promptRelay\"") >= 1 && r->prompt_relay_switch);
    if (was_active) MW_OPV(in, release_held, r->input);
    MW_OPV(in, set_relay_active, r->input, false);
    // 7. and 8. Disks census and camera status.
    r->disks_on = json_int(text, len, "\"imacDisks\"") >= 1 && r->imac_disks_switch;
    r->disks_last_sent = 0;
    if (in && in->disks_census_enable) {
        // Off first, then the wanted state, so a census left on by an earlier hello is not simply
        // carried on. The camera status below follows the same pattern.
        in->disks_census_enable(false);
        in->disks_census_enable(r->disks_on);
    }
    r->camera_on = json_int(text, len, "\"cameraState\"") >= 1 && r->camera_state_switch;
    r->camera_last_sent = 0;
    if (in && in->camera_status_enable) {
        in->camera_status_enable(false);
        in->camera_status_enable(r->camera_on);
    }
    // 9. Warmth pipelines.
    if (r->mac_warmth_on && r->refresh_allowed)
        MW_OPV(r->ops.presenter, warmth_prepare, r->presenter);
    // 10. Live.
    r->session_live = true;
    mw_progress_heard(&r->progress);
    // 11. Cursor lane generation.
    apply_lane_generation(r, text, len);
    // 12.
    int night = r->hooks.mac_night_word ? r->hooks.mac_night_word(r) : r->mac_night;
    fprintf(stderr, "[main] %s hello from sender (night word %d)\n", mw_main_time_stamp(), night);
    MW_OPV(&r->hooks, cable_sender_connected, r);
    copy_text(r->status_key, sizeof r->status_key, "receiver.status.sender_connected_profile_sent");
}
