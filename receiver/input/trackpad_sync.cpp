/*
 * Puts the Mac's choices into this machine's trackpad preferences and later brings the originals
 * back, through the callbacks in mw_trackpad_prefs. mw_trackpad_apply first makes sure the
 * originals are in the state file, then writes the nine entries; mw_trackpad_restore writes the
 * originals, reads them back and removes the file last. The launch and exit calls lead into that
 * same restore. The present and value arrays, the file and mw_trackpad_entries share one index
 * order, and the saved and applied flags tell what is still owed.
 */
#include "receiver/input/trackpad_sync.h"

#include "receiver/base/input_log.h"
#include "receiver/base/json_scan.h"
#include "shared/support_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kBuiltIn = "com.apple.AppleMultitouchTrackpad";
constexpr const char *kBluetooth = "com.apple.driver.AppleBluetoothMultitouch.trackpad";
constexpr const char *kNotes[] = {"com.apple.trackpad.preferenceChanged",
                                  "SwipeScrollDirectionDidChangeNotification",
                                  "com.apple.swipescrolldirection.preferenceChanged"};

// Reads a setting as 0 or 1 whether it was sent as a number or a boolean: 1, 2 and true give 1, 0
// and false give 0. When neither form is found the result is `absent`.
int choice(const char *text, size_t len, const char *key, int absent) {
    double n = 0;
    if (mw_json_get_number(text, len, key, &n)) return n != 0 ? 1 : 0;
    int b = 0;
    if (mw_json_get_bool(text, len, key, &b)) return b != 0 ? 1 : 0;
    return absent;
}

// lstat does not follow links, so a link counts as existing even when its target is gone, and
// mw_trackpad_apply then reads it instead of saving over it.
bool file_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The state file, read only when it is a regular file of a sane size.
bool read_state(const char *path, int present[], int value[]) {
    char buf[256];
    if (mw_support_read(path, buf, sizeof buf, 254) <= 0) return false;
    return mw_trackpad_state_parse(buf, present, value);
}

// Flushes the folder so that the rename itself outlasts a power cut. A failure is ignored because
// the new file is already in place.
void sync_folder(const std::string &path) {
    std::string dir = path.substr(0, path.rfind('/'));
    int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Written through a fresh temporary file (never one that was there, never through a link),
// flushed, then renamed over the state file.
bool write_state(const char *path, const int present[], const int value[]) {
    std::string p(path);
    // For "/a/b/f" the loop makes "/a" and then "/a/b". mkdir results are ignored: a folder that
    // could not be made shows when the temporary file is opened.
    size_t slash = p.rfind('/');
    // The folder and its parents, each made when missing.
    for (size_t at = 1; slash != std::string::npos && at <= slash; at++)
        if (at == slash || p[at] == '/') mkdir(p.substr(0, at).c_str(), 0755);
    std::string tmp = p + ".tmp";
    char line[64];
    int len = mw_trackpad_state_format(present, value, line, sizeof line);
    if (len < 0) return false;
    // A leftover from an interrupted write has to go first, since O_EXCL refuses a name that
    // exists.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure. The data is flushed before the rename, so the final name
    // does not come to stand for a file whose content was lost.
    bool ok = write(fd, line, static_cast<size_t>(len)) == len && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path) == 0) {
        sync_folder(p);
        return true;
    }
    unlink(tmp.c_str());
    return false;
}

int read_entry(const mw_trackpad_sync *s, int i, int *present) {
    const mw_trackpad_prefs *pf = s->prefs;
    *present = 0;
    if (!pf || !pf->read) return 0;
    return pf->read(pf->ctx, mw_trackpad_entries[i].domain, mw_trackpad_entries[i].key, present);
}

// All three domains are synced before the first notification, so that a listener that rereads its
// settings finds the new values.
void sync_and_notify(const mw_trackpad_sync *s) {
    const mw_trackpad_prefs *pf = s->prefs;
    if (!pf) return;
    for (const char *d : {kBuiltIn, kBluetooth, MW_GLOBAL_DOMAIN})
        if (pf->sync) pf->sync(pf->ctx, d);
    for (const char *n : kNotes)
        if (pf->notify) pf->notify(pf->ctx, n);
}

// False when the write failed; a store that cannot write counts as a failure.
bool write_entry(const mw_trackpad_sync *s, int i, int v) {
    const mw_trackpad_prefs *pf = s->prefs;
    if (!pf || !pf->write) return false;
    return pf->write(pf->ctx, mw_trackpad_entries[i].domain, mw_trackpad_entries[i].key, v) == 0;
}

} // namespace

// The order is part of the file format: the state file holds no names, just positions.
// mw_trackpad_apply also counts on the two groups of four having the same key order and on the
// scroll direction being entry 8.
const mw_trackpad_entry mw_trackpad_entries[MW_TRACKPAD_ENTRIES] = {
    {kBuiltIn, "Clicking"},
    {kBuiltIn, "Dragging"},
    {kBuiltIn, "DragLock"},
    {kBuiltIn, "TrackpadThreeFingerDrag"},
    {kBluetooth, "Clicking"},
    {kBluetooth, "Dragging"},
    {kBluetooth, "DragLock"},
    {kBluetooth, "TrackpadThreeFingerDrag"},
    {MW_GLOBAL_DOMAIN, "com.apple.swipescrolldirection"},
};

bool operator==(const mw_trackpad_choices &a, const mw_trackpad_choices &b) {
    return a.clicking == b.clicking && a.dragging == b.dragging && a.drag_lock == b.drag_lock &&
           a.three_finger_drag == b.three_finger_drag && a.natural_scroll == b.natural_scroll;
}

// Missing keys fall back to defaults: clicking and natural scrolling on, the rest off. Text that
// holds none of the keys still returns 0.
int mw_trackpad_sync_parse(const uint8_t *payload, size_t len, mw_trackpad_choices *out,
                           bool *sync) {
    if (!payload || !out || !sync) return -1;
    const char *t = reinterpret_cast<const char *>(payload);
    *sync = choice(t, len, "\"trackpadSync\"", 0) != 0;
    out->clicking = choice(t, len, "\"clicking\"", 1);
    out->dragging = choice(t, len, "\"dragging\"", 0);
    out->drag_lock = choice(t, len, "\"dragLock\"", 0);
    out->three_finger_drag = choice(t, len, "\"threeFingerDrag\"", 0);
    out->natural_scroll = choice(t, len, "\"naturalScroll\"", 1);
    return 0;
}

int mw_trackpad_state_format(const int present[], const int value[], char *out, size_t size) {
    std::string line = "2";
    for (int i = 0; i < MW_TRACKPAD_ENTRIES; i++) {
        line += present[i] ? " 1" : " 0";
        line += value[i] ? " 1" : " 0";
    }
    line += "\n";
    // The line is 38 characters: "2", nine times four and the newline. `>=` keeps room for the
    // terminating zero, so `size` must be at least 39.
    if (!out || line.size() >= size) return -1;
    memcpy(out, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size());
}

// Collects the numbers first and fills `present` and `value` after the last check, so a rejected
// text leaves both as they were.
bool mw_trackpad_state_parse(const char *text, int present[], int value[]) {
    if (!text) return false;
    int numbers[1 + 2 * MW_TRACKPAD_ENTRIES];
    int count = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            p++;
        if (!*p) break;
        if (*p < '0' || *p > '9') return false;
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            if (v > 1000) return false;
            p++;
        }
        if (count == 1 + 2 * MW_TRACKPAD_ENTRIES) return false; // a further number
        numbers[count++] = static_cast<int>(v);
    }
    if (count != 1 + 2 * MW_TRACKPAD_ENTRIES || numbers[0] != 2) return false;
    for (int i = 1; i < count; i++)
        if (numbers[i] != 0 && numbers[i] != 1) return false;
    for (int i = 0; i < MW_TRACKPAD_ENTRIES; i++) {
        present[i] = numbers[1 + 2 * i];
        value[i] = numbers[2 + 2 * i];
    }
    return true;
}

int mw_trackpad_apply(mw_trackpad_sync *s, const mw_trackpad_choices *c) {
    if (!s || !c) return -1;
    if (s->applied && s->last == *c) return 0;
    const char *path = s->state_path;
    if (!s->saved) {
        // Fails closed: without a place for the originals nothing is changed.
        if (!path[0]) {
            mw_input_log("[input] failed to save original trackpad entries to %s\n",
                         "(no support folder)");
            return -1;
        }
        // An existing file wins over the current preferences, which may already hold the Mac's
        // choices from a run that did not restore them. Saving those as originals would lose the
        // real ones.
        if (!file_exists(path)) {
            for (int i = 0; i < MW_TRACKPAD_ENTRIES; i++)
                s->value[i] = read_entry(s, i, &s->present[i]) != 0 ? 1 : 0;
            if (!write_state(path, s->present, s->value)) {
                mw_input_log("[input] failed to save original trackpad entries to %s\n", path);
                return -1;
            }
            mw_input_log("[input] saved iMac original trackpad entries to %s\n", path);
        } else if (!read_state(path, s->present, s->value)) {
            mw_input_log("[input] state file %s is unreadable; failing closed without modifying "
                         "preferences\n", path);
            return -1;
        } else {
            mw_input_log("[input] loaded iMac original trackpad entries from existing state "
                         "file %s\n", path);
        }
        s->saved = true;
    }
    // Both trackpads get the same four values: entries 2 and 6 are the two DragLock keys, and 2 %
    // 4 and 6 % 4 both pick drag_lock.
    const int per_domain[4] = {c->clicking, c->dragging, c->drag_lock, c->three_finger_drag};
    int failed = 0;
    for (int i = 0; i < 8; i++)
        failed += write_entry(s, i, per_domain[i % 4]) ? 0 : 1;
    failed += write_entry(s, 8, c->natural_scroll) ? 0 : 1;
    sync_and_notify(s);
    if (failed) {
        // Not applied: the next control mode writes them all again.
        s->applied = false;
        mw_input_log("[input] failed to apply Mac trackpad choices: %d of %d entries not written\n",
                     failed, MW_TRACKPAD_ENTRIES);
        return -1;
    }
    s->applied = true;
    s->last = *c;
    mw_input_log("[input] applied Mac trackpad choices: clicking=%d dragging=%d drag_lock=%d "
                 "three_finger_drag=%d natural_scroll=%d\n",
                 c->clicking, c->dragging, c->drag_lock, c->three_finger_drag, c->natural_scroll);
    return 0;
}

int mw_trackpad_restore(mw_trackpad_sync *s) {
    if (!s) return -1;
    const char *path = s->state_path;
    // With neither flag set the file alone tells whether something is owed; no file means nothing
    // to put back, which is success.
    if (!s->saved && !s->applied) {
        if (!path[0] || !file_exists(path)) return 0;
        if (!read_state(path, s->present, s->value)) {
            mw_input_log("[input] restore: state file %s is unreadable; leaving untouched\n", path);
            return -1;
        }
        s->saved = s->applied = true;
    }
    const mw_trackpad_prefs *pf = s->prefs;
    for (int i = 0; i < MW_TRACKPAD_ENTRIES; i++) {
        // An entry that did not exist is removed, not written as 0, so the system's own default
        // applies again. Results are ignored because the readback below decides.
        if (s->present[i])
            write_entry(s, i, s->value[i]);
        else if (pf && pf->remove)
            pf->remove(pf->ctx, mw_trackpad_entries[i].domain, mw_trackpad_entries[i].key);
    }
    sync_and_notify(s);
    for (int i = 0; i < MW_TRACKPAD_ENTRIES; i++) {
        int present = 0;
        int v = read_entry(s, i, &present);
        // Presence must match, and for a present entry the value as 0 or 1. On a mismatch the file
        // and both flags stay, so a later restore tries again and a later apply keeps these
        // originals.
        if ((present != 0) != (s->present[i] != 0) || (present && (v != 0 ? 1 : 0) != s->value[i])) {
            mw_input_log("[input] trackpad restore readback mismatch\n");
            return -1;
        }
    }
    mw_input_log("[input] trackpad entries restored (readback ok)\n");
    // The file goes last: until the readback has passed it is the copy that the next launch would
    // need. A file already gone counts as removed.
    if (path[0] && unlink(path) != 0 && errno != ENOENT) {
        mw_input_log("[input] trackpad entries restored, but %s could not be removed: the "
                     "restore is repeated\n", path);
        return -1;
    }
    s->saved = s->applied = false;
    s->last = mw_trackpad_choices{};
    return 0;
}

int mw_trackpad_restore_at_launch(mw_trackpad_sync *s) {
    if (!s || !s->state_path[0] || !file_exists(s->state_path)) return 1;
    const char *path = s->state_path;
    mw_input_log("[input] trackpad restore at launch: reading saved state from %s\n", path);
    if (!read_state(path, s->present, s->value)) {
        mw_input_log("[input] trackpad restore at launch: unreadable state file %s; leaving "
                     "untouched\n", path);
        return -1;
    }
    // Setting both flags tells mw_trackpad_restore that the originals are loaded, and keeps them
    // for a later try if it fails.
    s->saved = s->applied = true;
    int rc = mw_trackpad_restore(s);
    if (rc == 0)
        mw_input_log("[input] earlier run trackpad choices restored successfully from %s\n", path);
    else
        mw_input_log("[input] failed to restore trackpad choices from %s\n", path);
    return rc;
}

int mw_trackpad_restore_at_exit(mw_trackpad_sync *s) {
    if (!s) return -1;
    bool file = s->state_path[0] && file_exists(s->state_path);
    if (!s->applied && !s->saved && !file) return 0;
    return mw_trackpad_restore(s);
}
