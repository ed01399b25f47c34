/*
 * Keeps a handful of switches and states in process-wide variables, some of them backed by the
 * receiver's domain in a defaults store, and passes changes on to registered hooks. Stored values
 * go through one replaceable store, which has to be chosen before the first read, since share
 * input is cached and would otherwise keep the former store's value. The two flags that other
 * threads read are atomics; the rest are plain variables without locks. Other functions look up
 * texts, the model and the system version, and panel care is kept as a file instead of a stored
 * value.
 */
#include "receiver/windows/window_bridge.h"

#include "platform/crypto/crypto.h"
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/lang.h"
#include "receiver/base/receiver_domain.h"
#include "shared/support_paths.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read by the cable-watch thread, written on the main thread: an atomic, not a plain int.
std::atomic<int> g_keep_ready{1};
// Handed through unchanged; -1 means that nothing has been reported yet.
int g_accessibility = -1, g_input_monitoring = -1;
// -1 until read; the capture path may ask from another thread than the switch's.
std::atomic<int> g_share_input{-1};
bool g_busy = false;
void (*g_share_hook)(bool) = nullptr;
void (*g_language_hook)(const char *) = nullptr;
void (*g_busy_listener)(bool) = nullptr;
// The value last told, 0 or 1; -1 equals neither, which makes the first report count as a change.
int g_busy_told = -1;
mw::DefaultsStore *g_store = nullptr;
std::string g_uuid;
int g_imac = -1;

mw::DefaultsStore &store() {
    return g_store ? *g_store : mw::DefaultsStore::standard();
}

std::optional<mw::DefaultsValue> get(const char *key) {
    return store().get(MW_RECEIVER_DOMAIN, key);
}

void set(const char *key, mw::DefaultsValue v) {
    store().set(MW_RECEIVER_DOMAIN, key, std::move(v));
}

std::string boot_id() {
    // A UUID text takes 36 characters and its end mark, so 40 bytes hold it.
    char id[40];
    if (mw_sysctl_text("kern.bootsessionuuid", id, sizeof id) != 0 || !id[0]) return {};
    return id;
}

struct LangRow {
    const char *code;
    const char *name_key;
};
constexpr LangRow kLanguages[] = {
    {"en", "common.language.english"}, {"it", "common.language.italian"},
    {"de", "common.language.german"},  {"fr", "common.language.french"},
    {"zh", "common.language.chinese"},
};

} // namespace

void mw_bridge_use_store(mw::DefaultsStore *s) {
    g_store = s;
}

bool mw_defaults_bool(const char *key, bool dflt) {
    std::optional<mw::DefaultsValue> v = get(key);
    if (!v) return dflt;
    std::optional<bool> b = v->asBool();
    // A stored value that does not read as a boolean gives the default, just as a missing one
    // does.
    return b ? *b : dflt;
}

void mw_defaults_set_bool(const char *key, bool on) {
    set(key, on);
}

void mw_bridge_start(void) {
    const char *awake = getenv("MW_RECEIVER_CABLE_AWAKE");
    // The variable wins over the stored switch and is not written back. Set but empty, it counts
    // as on.
    bool on = awake ? strcmp(awake, "0") != 0 : mw_defaults_bool("keepReady", true);
    g_keep_ready.store(on ? 1 : 0);
}

bool mw_keep_ready_enabled(void) {
    return g_keep_ready.load() != 0;
}

void mw_keep_ready_set(bool on) {
    g_keep_ready.store(on ? 1 : 0);
    set("keepReady", on);
}

void mw_ui_set_permission_state(int accessibility, int input_monitoring) {
    g_accessibility = accessibility;
    g_input_monitoring = input_monitoring;
}

int mw_ui_accessibility_grant(void) {
    return g_accessibility;
}

int mw_ui_input_monitoring_grant(void) {
    return g_input_monitoring;
}

void mw_ui_session_state(bool, bool busy) {
    g_busy = busy;
    if ((busy ? 1 : 0) != g_busy_told) {
        // Marked as told even with no listener, so one registered later hears the next change, not
        // the present state.
        g_busy_told = busy ? 1 : 0;
        if (g_busy_listener) g_busy_listener(busy);
    }
}

bool mw_ui_session_busy(void) {
    return g_busy;
}

bool mw_share_input_enabled(void) {
    int v = g_share_input.load();
    if (v < 0) {
        // A switch that lands meanwhile wins over this first read.
        int read = mw_defaults_bool("shareInput", true) ? 1 : 0;
        // The exchange succeeds only while the flag is still -1; otherwise it loads the present
        // flag into v. If this read gave 1 while mw_share_input_set stored 0, v becomes 0 and the
        // answer is false.
        if (g_share_input.compare_exchange_strong(v, read)) v = read;
    }
    return v != 0;
}

bool mw_share_input_reread(void) {
    const int now = mw_defaults_bool("shareInput", true) ? 1 : 0;
    const int was = g_share_input.exchange(now);
    // A first read (was is -1) is no change and stays silent; a kept 1 that now reads 0 calls the
    // hook with false.
    if (was >= 0 && was != now && g_share_hook) g_share_hook(now != 0);
    return now != 0;
}

void mw_share_input_set(bool on) {
    g_share_input.store(on ? 1 : 0);
    set("shareInput", on);
    // Unlike the reread, this calls the hook at each set, even for the same value. It comes after
    // the flag and the store, so a hook that asks again gets the new value.
    if (g_share_hook) g_share_hook(on);
}

void mw_ui_set_share_input_hook(void (*hook)(bool on)) {
    g_share_hook = hook;
}

const char *mw_display_uuid(void) {
    std::optional<mw::DefaultsValue> v = get("displayUUID");
    const std::string *s = v ? v->asString() : nullptr;
    if (s && !s->empty()) {
        // The value read from the store ends with this call, so the returned pointer leads to this
        // copy, which mw_bridge_reset empties.
        g_uuid = *s;
        return g_uuid.c_str();
    }
    uint8_t b[16];
    mw_crypto_random(b, sizeof b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10, the standard variant: 0xFF turns into 0xBF here, and into 0x4F
    // in byte 6 above.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, four dashes and the end mark.
    char text[37];
    snprintf(text, sizeof text,
             "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    g_uuid = text;
    set("displayUUID", g_uuid);
    return g_uuid.c_str();
}

std::string mw_ui_text(const char *key, const std::string &fallback) {
    if (!key) return fallback;
    const char *t = mw_lang_tr(key);
    // An empty table text counts as missing too, so the fallback is used rather than a blank.
    if (!t || !t[0] || strncmp(t, "[[", 2) == 0) return fallback;
    return t;
}

bool mw_model_is_imac(const char *model) {
    if (!model || !model[0]) return false;
    // The prefix covers identifiers that carry the name; those below do not and need an exact
    // match, so Mac16,2 passes and Mac16,20 does not.
    if (strncmp(model, "iMac", 4) == 0) return true;
    for (const char *m : {"Mac15,4", "Mac15,5", "Mac16,2", "Mac16,3"})
        if (strcmp(model, m) == 0) return true;
    return false;
}

void mw_bridge_forget_model(void) {
    g_imac = -1;
}

std::string mw_ui_text_imac(const char *key, const std::string &mac_fallback,
                            const std::string &imac_fallback) {
    if (g_imac < 0) {
        char model[64];
        bool read = mw_sysctl_text("hw.model", model, sizeof model) == 0;
        // A failed read is kept as "not an iMac" and is not tried again until the model is
        // forgotten.
        g_imac = read && mw_model_is_imac(model) ? 1 : 0;
    }
    if (!g_imac || !key) return mw_ui_text(key, mac_fallback);
    char imac_key[160];
    int n = snprintf(imac_key, sizeof imac_key, "%s_imac", key);
    // A cut key could name another text, so it is not looked up. With the suffix and the end mark,
    // 160 bytes leave room for a key of 154.
    if (n < 0 || static_cast<size_t>(n) >= sizeof imac_key) return imac_fallback;
    // When the iMac key has no text the iMac fallback is used, not the text of the plain key.
    return mw_ui_text(imac_key, imac_fallback);
}

int mw_os_major_version(void) {
    char v[64];
    if (mw_sysctl_text("kern.osproductversion", v, sizeof v) != 0) return 0;
    int major = 0;
    for (const char *c = v; *c && *c != '.'; c++) {
        // The limit is tested before multiplying, so major stays far below an int's range. "13.4"
        // gives 1, then 13; a character other than a digit before the first point gives 0, which
        // mw_open_settings_key treats as an older system.
        if (*c < '0' || *c > '9' || major > 100000) return 0;
        major = major * 10 + (*c - '0');
    }
    return major;
}

const char *mw_open_settings_key(void) {
    return mw_os_major_version() > 12 ? "receiver.os.open_system_settings"
                                      : "receiver.prefs.open_system_preferences";
}

bool mw_language_entry(int index, const char **code, const char **name_key) {
    // The bound is written out, so a new row in kLanguages means raising it here as well.
    if (index < 0 || index > 4) return false;
    if (code) *code = kLanguages[index].code;
    if (name_key) *name_key = kLanguages[index].name_key;
    return true;
}

std::string mw_language_display_name(const char *code) {
    if (code)
        for (const LangRow &r : kLanguages)
            if (strcmp(r.code, code) == 0) return mw_ui_text(r.name_key, code);
    // A null or unknown code is named as English; a known code whose name has no text shows the
    // code itself.
    return mw_ui_text("common.language.english", "English");
}

std::string mw_panel_care_path(void) {
    const char *home = getenv("HOME");
    char path[1024];
    if (!home || mw_cfg_switch_file_path(home, "panelCare", "panel-care", path, sizeof path) != 0)
        return {};
    return path;
}

bool mw_panel_care_enabled(void) {
    const char *env = getenv("MW_RECEIVER_CARE");
    // The variable can only turn care on: empty or "0" leaves the decision to the file. While it
    // is set to something else, mw_panel_care_set(false) removes the file but care still reads as
    // on.
    if (env && env[0] && strcmp(env, "0") != 0) return true;
    std::string path = mw_panel_care_path();
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

bool mw_panel_care_set(bool on) {
    std::string path = mw_panel_care_path();
    if (path.empty()) return false;
    // A file that is already gone counts as switched off.
    if (!on) return unlink(path.c_str()) == 0 || errno == ENOENT;
    // The folders, then the file written whole beside it and moved over it.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        // For /a/b/c this makes /a and then /a/b: the search starts past the leading slash, and no
        // slash follows the file's own name.
        std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    std::string tmp = path + ".tmp-XXXXXX";
    // mkstemp fills in the name within tmp. Being in the target's folder, the file can be renamed
    // over it in one step.
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    static const char kText[] = "10,30\n";
    bool ok = write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
    // mkstemp makes the file for its owner alone, hence the mode. Each call stands before "&& ok"
    // so that it runs even after a failure; the descriptor has to be closed in any case.
    ok = fchmod(fd, 0644) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool mw_watch_local_hold(mw_watch_local_requests *out) {
    if (!mw_defaults_bool("watchLocalHold", false)) return false;
    std::string boot = boot_id();
    // Without a boot identifier the hold cannot be judged, so it is left stored.
    if (boot.empty()) return false;
    std::optional<mw::DefaultsValue> b = get("watchBootUUID");
    const std::string *stored_boot = b ? b->asString() : nullptr;
    std::optional<mw::DefaultsValue> u = get("watchUID");
    std::optional<double> uid = u ? u->asNumber() : std::nullopt;
    // A missing identifier or user id counts as a mismatch. Only the flag is cleared; the other
    // keys stay until the hold is set off.
    if (!stored_boot || *stored_boot != boot || !uid || *uid != static_cast<double>(getuid())) {
        set("watchLocalHold", false);
        return false;
    }
    std::optional<mw::DefaultsValue> r = get("watchLocalRequests");
    const mw::DefaultsArray *a = r ? r->asArray() : nullptr;
    // The places must match the order in which mw_watch_local_hold_set stores them, brightness
    // first and windowed last.
    if (!a || a->size() != 6) return false;
    double v[6];
    for (size_t i = 0; i < 6; i++) {
        std::optional<double> n = (*a)[i].asNumber();
        // NaN has to be stopped here: every comparison with it in the range check below is false,
        // so it would pass.
        if (!n || !std::isfinite(*n)) return false;
        v[i] = *n;
    }
    if (v[0] < 0 || v[0] > 1 || std::fabs(v[1]) > 1 || v[2] < 0 || v[2] > 1) return false;
    for (int i = 3; i < 6; i++)
        if (v[i] != 0 && v[i] != 1) return false;
    if (out)
        *out = {v[0],
                v[1],
                v[2],
                static_cast<int32_t>(v[3]),
                static_cast<int32_t>(v[4]),
                static_cast<int32_t>(v[5])};
    return true;
}

void mw_watch_local_hold_set(bool on, const mw_watch_local_requests *record) {
    if (!on) {
        set("watchLocalHold", false);
        // The flag went off first, so a stop halfway through these removals leaves no hold that
        // reads as on.
        for (const char *k : {"watchBootUUID", "watchUID", "watchLocalRequests"})
            store().remove(MW_RECEIVER_DOMAIN, k);
        return;
    }
    std::string boot = boot_id();
    // Nothing is written then, and an earlier hold stays as it was.
    if (boot.empty() || !record) return;
    mw::DefaultsArray a = {record->brightness,
                           record->volume,
                           record->warmth,
                           static_cast<int64_t>(record->auto_bright),
                           static_cast<int64_t>(record->warmth_on),
                           static_cast<int64_t>(record->windowed)};
    // All four keys change in one update, since the flag beside an earlier record would make
    // mw_watch_local_hold answer with old values.
    store().update(MW_RECEIVER_DOMAIN, [&](mw::DefaultsDictionary &d) {
        d["watchLocalRequests"] = std::move(a);
        d["watchLocalHold"] = true;
        d["watchBootUUID"] = boot;
        d["watchUID"] = static_cast<int64_t>(getuid());
        return true;
    });
}

void mw_ui_set_language_hook(void (*hook)(const char *code)) {
    g_language_hook = hook;
}

void mw_ui_call_language_hook(const char *code) {
    if (g_language_hook) g_language_hook(code);
}

void mw_ui_set_busy_listener(void (*listener)(bool busy)) {
    g_busy_listener = listener;
}

void mw_bridge_reset(void) {
    g_language_hook = nullptr;
    // The store and the busy listener stay registered, and with -1 here the listener hears the
    // next session state whatever it is.
    g_busy_told = -1;
    g_keep_ready.store(1);
    g_accessibility = g_input_monitoring = -1;
    g_share_input.store(-1);
    g_busy = false;
    g_share_hook = nullptr;
    g_uuid.clear();
    g_imac = -1;
}
