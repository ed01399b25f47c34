/*
 * Describes this machine to the Mac as one JSON object and sends it as a framed packet. The
 * builder asks the platform's ops tables, with a fallback value for each optional answer, appends
 * the fixed members, and then inserts optional ones before the closing brace. The sender has the
 * session add its pairing fields to the same text, fills in the header in front of it and clears
 * the packet afterwards. The builder also leaves the geometry and the name on the receiver, where
 * the sender's log line reads them.
 */
#include "receiver/session/profile.h"

#include "receiver/base/json_write.h"
#include "receiver/base/machine_info.h"
#include "receiver/base/packet_types.h"
#include "receiver/base/stall_write.h"
#include "receiver/input/panel_geometry.h"
#include "receiver/link/nudge_listener.h"
#include "receiver/session/dispatch.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// The port the nudge listener runs on (it follows the receiver's port); the usual one where
// the listener is a stand-in.
int nudge_port() {
    uint16_t port = mw_nudge_listener_port();
    return port ? port : MW_NUDGE_PORT;
}

constexpr const char *kAppVersion = "1.0.2+1000299";

const char *tf(bool v) {
    return v ? "true" : "false";
}

// False without HOME or when the path cannot be built; the callers then act as if the file were
// absent.
bool support_file(const char *name, char *path, size_t size) {
    const char *home = getenv("HOME");
    return home && mw_cfg_support_path(home, name, path, size) == 0;
}

// The file's presence is the switch: its content is not read, so an empty file counts as on.
bool support_file_exists(const char *name) {
    char path[1024];
    struct stat st;
    return support_file(name, path, sizeof path) && stat(path, &st) == 0;
}

// "input-gain": the first 31 bytes as a decimal number within 0.1 to 2, else 1.0.
double input_gain_switch() {
    char path[1024];
    if (!support_file("input-gain", path, sizeof path)) return 1.0;
    char text[32] = {};
    if (mw_support_read(path, text, sizeof text) < 0) return 1.0;
    char *end = nullptr;
    double v = strtod(text, &end);
    // Written as a negated range so that "nan", which strtod accepts, also ends up at 1.0. A value
    // out of range is not clamped here: 2.5 gives 1.0, not 2. Text after the number, such as a
    // newline, does no harm.
    if (end == text || !(v >= 0.1 && v <= 2.0)) return 1.0;
    return v;
}

// Finds "P3" or "p3" anywhere, as in "Display P3". The loop stops at the last character, so s[1]
// never reads past the terminator.
bool contains_p3(const char *s) {
    for (; s[0] && s[1]; s++)
        if (toupper(static_cast<unsigned char>(s[0])) == 'P' && s[1] == '3') return true;
    return false;
}

// The machine description, collected once per receiver.
const char *capability_json(mw_receiver *r) {
    if (!r->capability_ready) {
        // Set before collecting, so a description that fails or does not fit is not tried again
        // for each profile.
        r->capability_ready = true;
        auto info = std::make_unique<mw_sysinfo>();
        mw_sysinfo_collect(info.get());
        char text[768];
        int n = mw_sysinfo_json(info.get(), text, sizeof text);
        // A length of sizeof text or more means the text was cut; a cut JSON object would spoil
        // the profile it is placed in. The copy includes the terminator.
        if (n > 0 && static_cast<size_t>(n) < sizeof text)
            memcpy(r->capability, text, static_cast<size_t>(n) + 1);
    }
    return r->capability;
}

// Inserts a member text (without its comma) before the closing brace when it fits.
void insert_member(char *buf, size_t cap, size_t *len, const char *member) {
    // Text that does not end in a closing brace is left untouched.
    if (*len < 2 || buf[*len - 1] != '}') return;
    bool empty = buf[*len - 2] == '{';
    // One more byte for the comma unless the object is empty. Adding "b":2 to {"a":1} takes 5 + 1
    // bytes, so 7 becomes 13 and the buffer needs 14 with the terminator; with less room nothing
    // changes.
    size_t add = strlen(member) + (empty ? 0 : 1);
    if (*len + add + 1 > cap) return;
    // Starts on the old closing brace, which is overwritten and written again after the member.
    char *at = buf + *len - 1;
    if (!empty) *at++ = ',';
    memcpy(at, member, strlen(member));
    at += strlen(member);
    *at++ = '}';
    *len += add;
    buf[*len] = 0;
}

} // namespace

double mw_input_gain_switch(void) {
    return input_gain_switch();
}

// Appends at len, or fails for good: len becomes -1 and later calls return at once. A caller can
// therefore append several pieces and check once at the end.
void mw_buf_appendf(mw_buf *b, const char *fmt, ...) {
    if (b->len < 0) return;
    size_t at = static_cast<size_t>(b->len);
    if (at >= b->capacity) {
        b->len = -1;
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(b->data + at, b->capacity - at, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, so a result equal to the room left is
    // already too long: 10 bytes hold 9 characters and the terminator. The cut piece is removed by
    // ending the text where it began.
    if (n < 0 || static_cast<size_t>(n) >= b->capacity - at) {
        b->data[at] = 0;
        b->len = -1;
        return;
    }
    b->len += n;
}

// Returns the length of the text without its terminator, or -1 when the display gives no
// information, the geometry is refused or the fixed members do not fit.
long mw_main_build_display_profile(mw_receiver *r, char *buf, size_t size) {
    const mw_display_ops *disp = r->ops.display;
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    const mw_input_ops *in = r->ops.input;
    const mw_media_ops *media = r->ops.media;
    const mw_windows_ops *win = r->ops.windows;
    const mw_upkeep_ops *up = r->ops.upkeep;
    void *p = r->presenter;

    mw_disp_info info{};
    if (!disp || !disp->get_info || disp->get_info(r->display, &info) != 0) return -1;
    uint32_t c = info.pixel_width, d = info.pixel_height;
    if (!c || !d) {
        // Without a pixel size, each side takes the larger of output and mode: an output of
        // 5120x2880 with a mode of 2560x1440 gives 5120x2880.
        c = info.output_width > info.mode_width ? info.output_width : info.mode_width;
        d = info.output_height > info.mode_height ? info.output_height : info.mode_height;
    }
    mw_panel_geom g{};
    if (mw_panel_geometry(info.mode_width, info.mode_height, c, d, &g) != 0) return -1;

    // Names and the optional parts.
    char name[256], name_esc[512], computer[256] = {}, computer_esc[512];
    // The plain name is kept for the receiver's log line; the escaped one goes into the JSON.
    snprintf(name, sizeof name, "%s", info.name[0] ? info.name : "Receiver Display");
    mw_json_escape(name, name_esc, 256);
    MW_OPV(disp, computer_name, computer, sizeof computer);
    mw_json_escape(computer, computer_esc, 256);
    bool pq = MW_OP(disp, pq_mode_supported, false, r->display);
    // Three answers: 1 for P3, 0 for another colour space, and -1 when the display names none, so
    // that unknown is not reported as no.
    int p3 = info.colour_space[0] ? (contains_p3(info.colour_space) ? 1 : 0) : -1;
    char panel_fields[64];
    mw_panel_fields(pq ? 10 : 8, p3, panel_fields, sizeof panel_fields);
    double headroom = MW_OP(disp, edr_headroom, 1.0, r->display);
    char hdr[96] = "";
    // Left empty for a display with neither headroom above 1.0 nor PQ. The fragment brings its own
    // comma because it follows the capability value directly.
    if (headroom > 1.0 || pq)
        snprintf(hdr, sizeof hdr, ",\"hdrHeadroom\":%.2f,\"supportsPQMode\":%s", headroom, tf(pq));
    bool watch_offered = MW_OP(in, watch_hello_field, false, r->input);
    char watch[64] = "";
    if (watch_offered) {
        // Any one of the three sources is enough. The hold is sent only when true; otherwise the
        // member is left out.
        bool hold = MW_OP(in, watch_holds_screen, false, r->input) ||
                    (r->hooks.watch_running && r->hooks.watch_running(r)) ||
                    MW_OP(win, watch_local_hold, false, nullptr);
        snprintf(watch, sizeof watch, ",\"watchOnIMac\":1%s",
                 hold ? ",\"watchLocalHold\":true" : "");
    }
    bool hw_cursor = MW_OP(pres, hardware_cursor_on, false, p);
    // A gain from the Mac wins over the file and is clamped: 3 becomes 2 and 0.05 becomes 0.1.
    // Zero or less means the Mac has set none, and the "input-gain" file decides.
    double gain = r->mac_input_gain > 0 ? (r->mac_input_gain < 0.1 ? 0.1
                                           : r->mac_input_gain > 2 ? 2
                                                                   : r->mac_input_gain)
                                        : input_gain_switch();
    // Only a negative value means the Mac has not chosen. Its 0 is a real answer and overrides the
    // file.
    int local_now = r->mac_local_pointer >= 0
                        ? r->mac_local_pointer
                        : (support_file_exists("input-local-pointer") ? 1 : 0);
    bool ns = MW_OP(disp, night_shift_supported, false);
    char corvex_version[32] = {}, corvex_esc[64];
    MW_OPV(up, corvex_app_version, corvex_version, sizeof corvex_version);
    // At most 23 characters of the version go out, however much the op wrote.
    corvex_version[23] = 0;
    mw_json_escape(corvex_version, corvex_esc, sizeof corvex_esc);
    char uuid[64] = {}, uuid_esc[128];
    MW_OPV(win, display_uuid, uuid, sizeof uuid);
    mw_json_escape(uuid, uuid_esc, sizeof uuid_esc);
    char key_esc[160];
    // With the nudge off, the key is empty here and the port is 0 further down, so the two agree.
    mw_json_escape(r->nudge_on ? r->nudge_key : "", key_esc, sizeof key_esc);
    bool motion = pres && r->motion_decoder;
    // The count depends on the panel size, so it can be asked only after the geometry is known;
    // without motion decoding it stays 0.
    int screens =
        motion ? MW_OP(pres, supports_kept_screens, 0, p, g.panel_width, g.panel_height) : 0;

    // The appends below form one object: each piece but the last ends with a comma, and the last
    // closes the brace. A member added at a seam has to keep that.
    mw_buf b{buf, size, 0};
    mw_buf_appendf(&b,
                   "{\"receiverName\":\"%s\",\"computerName\":\"%s\",\"panelWidth\":%u,"
                   "\"panelHeight\":%u%s,\"modeWidth\":%u,\"modeHeight\":%u,\"refreshRate\":60,"
                   "\"hiDPI\":%s,\"captureWidth\":%u,\"captureHeight\":%u,",
                   name_esc, computer_esc, g.panel_width, g.panel_height, panel_fields,
                   g.mode_width, g.mode_height, tf(g.hidpi), g.panel_width, g.panel_height);
    // With the lane closed, cursorUDP, cursorV3 and clockEcho are all 0. With it open they are 2,
    // 1 and 1, but cursorV3 also needs the hardware cursor.
    mw_buf_appendf(&b,
                   "\"supportsHEVCDecode\":%s,\"supportsRawNV12\":true,\"tileProtocol\":%d,"
                   "\"cursorImage\":%s,\"cursorUDP\":%d,\"cursorV3\":%d,\"clockEcho\":%d,"
                   "\"wakeOnConnect\":1,\"inputMonitoringTrusted\":%s,\"accessibilityTrusted\":%s,",
                   tf(MW_OP(media, dec_hevc_hardware, false)), pres ? 2 : 0, tf(pres != nullptr),
                   r->lane_open ? 2 : 0, r->lane_open && hw_cursor ? 1 : 0, r->lane_open ? 1 : 0,
                   tf(MW_OP(in, may_listen, false)), tf(MW_OP(in, accessibility_ok, false)));
    // localPointer says whether the "input-tap-thread" file exists, while localPointerNow is the
    // setting in force. Night Shift strength is asked about only where Night Shift itself is
    // supported.
    mw_buf_appendf(&b,
                   "\"openPane\":1,\"desktopVisit\":1,\"stepAside\":1,\"inputGain\":1,"
                   "\"inputGainNow\":%.2f,\"localPointer\":%d,\"localPointerNow\":%d,"
                   "\"supportsNightShift\":%s,\"supportsTrueTone\":%s,\"supportsPinkEdges\":%s,"
                   "\"lightControlVersion\":2,\"supportsAutoBrightness\":%s,"
                   "\"supportsNightShiftStrength\":%s,",
                   gain, support_file_exists("input-tap-thread") ? 1 : 0, local_now, tf(ns),
                   tf(MW_OP(disp, true_tone_available, false)),
                   tf(pres && MW_OP(media, pink_available, false)),
                   tf(MW_OP(disp, als_settable, false)),
                   tf(ns && MW_OP(disp, night_shift_strength_settable, false)));
    // scroll_copy and tile_residual are settings on the receiver, not answers from the presenter,
    // so they are forced to 0 when there is no presenter.
    mw_buf_appendf(
        &b,
        "\"corvexInstalled\":%s,\"corvexCalibrationVersion\":%d,\"corvexVersion\":\"%s\","
        "\"pairProbe\":%d,\"appVersion\":\"%s\",\"tileDeep\":%d,\"tileCopy\":%d,"
        "\"tilePatch\":%d,\"tileResidual\":%d,\"pointerSmoothing\":%d,\"audioF32\":1,"
        "\"audioVolume\":%d,\"motionVideo\":%d,\"motionScreens\":%d,",
        tf(MW_OP(disp, corvex_app_present, false)), MW_OP(up, corvex_app_has_scheme, false) ? 1 : 0,
        corvex_esc, pres ? 1 : 0, kAppVersion, MW_OP(pres, supports_deep, false, p) ? 1 : 0,
        pres ? r->scroll_copy : 0, MW_OP(pres, supports_near_copies, false, p) ? 1 : 0,
        pres ? r->tile_residual : 0, hw_cursor ? 1 : 0,
        MW_OP(media, audio_volume_control_ok, false) ? 1 : 0, motion ? 1 : 0, screens);
    mw_buf_appendf(
        &b, "\"nudgePort\":%d,\"nudgeKey\":\"%s\",\"displayUUID\":\"%s\",\"capability\":%s%s%s}",
        r->nudge_on ? nudge_port() : 0, key_esc, uuid_esc, capability_json(r), hdr, watch);
    // The one check for all the appends above.
    if (b.len < 0) return -1;

    // From here on a member that does not fit is left out and the text stays whole, whereas an
    // overflow above fails the build.
    size_t len = static_cast<size_t>(b.len);
    if (MW_OP(in, trackpad_follows_hello, false, r->input))
        insert_member(buf, size, &len, "\"pointerHome\":1");
    insert_member(buf, size, &len, "\"showOnIMac\":2");
    if (MW_OP(up, updater_available, false)) insert_member(buf, size, &len, "\"selfUpdate\":1");
    insert_member(buf, size, &len, "\"promptRelay\":1");
    insert_member(buf, size, &len, "\"imacDisks\":1");
    insert_member(buf, size, &len, "\"cameraState\":1");
    // Stored only once the text is complete, so a failed build leaves the values of the last good
    // one.
    r->profile_geom_panel_w = g.panel_width;
    r->profile_geom_panel_h = g.panel_height;
    r->profile_geom_mode_w = g.mode_width;
    r->profile_geom_mode_h = g.mode_height;
    r->profile_hidpi = g.hidpi;
    snprintf(r->profile_name, sizeof r->profile_name, "%s", name);
    return static_cast<long>(len);
}

void mw_main_send_display_profile(mw_receiver *r) {
    // Header room in front of the text, so the packet is framed in place.
    uint8_t packet[MW_PKT_HEADER + MW_PROFILE_MAX];
    char *text = reinterpret_cast<char *>(packet + MW_PKT_HEADER);
    long built = mw_main_build_display_profile(r, text, MW_PROFILE_MAX);
    if (built < 0) return;
    size_t len = static_cast<size_t>(built);
    // Works on the finished text and may change its length, so the header is filled in only after
    // it. On failure the connection is marked broken and no profile goes out.
    int rc = mw_session_add_pair_fields(&r->session, text, MW_PROFILE_MAX, &len);
    if (rc != 0) {
        memset(packet, 0, sizeof packet); // the text held the nudge key
        r->broken.store(1);
        return;
    }
    // The length counts the type byte as well as the text: 1000 bytes of text give 1001,
    // big-endian in bytes 0 to 3, with the type in byte 4.
    mw_put_be32(packet, static_cast<uint32_t>(len + 1));
    packet[4] = MW_PKT_DISPLAY_PROFILE;
    rc = mw_main_send_packet(r, packet, MW_PKT_HEADER + len);
    // Done before rc is looked at, so a failed send is covered too. The log line needs none of
    // this text; it reads the copies on the receiver.
    memset(packet, 0, sizeof packet);
    if (rc == 0)
        fprintf(stderr, "[main] sent display profile: panel=%ux%u mode=%ux%u hidpi=%d name=%s\n",
                r->profile_geom_panel_w, r->profile_geom_panel_h, r->profile_geom_mode_w,
                r->profile_geom_mode_h, r->profile_hidpi ? 1 : 0, r->profile_name);
}
