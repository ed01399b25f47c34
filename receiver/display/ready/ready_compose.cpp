/*
 * Turns the gathered facts into the card's texts, then turns those texts into two comparison keys.
 * The composer writes the status line in steps of rising priority, each overwriting the one
 * before, so the order of the blocks decides what the user reads. The snapshot covers all the
 * texts and flags; the structure key leaves out the line and the connection, so that two cards
 * differing only there can be joined by an animation.
 */
#include "receiver/display/ready/ready_compose.h"

#include "receiver/base/lang.h"
#include "receiver/display/ready/card_drawing.h"
#include "receiver/display/text_cut.h"

#include <stdio.h>
#include <string.h>

namespace {

// Given as the length of a text that ends at its terminator, where no shorter bound is known.
constexpr size_t kWhole = static_cast<size_t>(-1);

// A size of 0 gives a limit of 0 instead of letting size - 1 wrap.
void copy(char *buf, size_t size, const char *text) {
    mw_text_copy_cut(buf, size, text, kWhole, size ? size - 1 : 0);
}

// The text of key with every "%{placeholder}" replaced by value, cut at max bytes.
void filled(char *buf, size_t size, const char *key, const char *fallback, const char *placeholder,
            const char *value, size_t max) {
    char templ[1024];
    mw_text_tr(templ, sizeof templ, key, fallback);
    mw_text_fill_one(buf, size, templ, placeholder, value, max);
}

} // namespace

// The line goes from cable to Mac state to updater; the trackpad line comes last but gives way to
// a sleeping or locked Mac, a running or failed update and an install offer. With null facts all
// texts stay empty.
void mw_ready_compose_texts(const mw_ready_facts *f, mw_ready_texts *t) {
    *t = mw_ready_texts{};
    if (!f) return;
    mw_text_tr(t->title, sizeof t->title, "receiver.standby.title", "Ready for your Mac");
    t->cable = f->cable ? 1 : 0;
    copy(t->computer_name, sizeof t->computer_name, f->computer_name);
    mw_text_tr(t->cable_label, sizeof t->cable_label, "receiver.window.cable", "Cable");
    if (t->cable)
        mw_text_tr(t->connection, sizeof t->connection, "receiver.window.connected", "Connected");
    else
        mw_text_tr(t->connection, sizeof t->connection, "receiver.window.not_connected",
                   "Not connected");
    mw_text_tr(t->name_label, sizeof t->name_label, "receiver.window.name", "Name");
    t->dark = f->dark ? 1 : 0;
    // Compares only the first two letters, so "zh-Hans" and "zh-Hant" count as well as "zh"; a
    // null language gives 0.
    t->chinese = f->language && strncmp(f->language, "zh", 2) == 0 ? 1 : 0;

    // 1. The cable.
    if (!f->cable)
        mw_text_tr(t->line, sizeof t->line, "receiver.window.line_no_cable",
                   "Plug the cable into your Mac.");
    else if (f->reconnecting)
        mw_text_tr(t->line, sizeof t->line, "receiver.window.reconnecting", "Reconnecting…");
    else
        mw_text_tr(t->line, sizeof t->line, "receiver.standby.line_cable",
                   "Open Marlowave on your Mac to start.");
    // 2. What the Mac reports. The name is inserted once, never read as a format.
    int mac = f->mac_state;
    // Without a name the generic sentences are used, so the placeholder is never filled with
    // nothing.
    bool named = f->sender_name && f->sender_name[0];
    if (mac == 1 && named)
        filled(t->line, sizeof t->line, "receiver.window.mac_asleep",
               "%{name} is asleep. Wake it, and its picture appears here.", "name", f->sender_name,
               319);
    else if (mac == 2 && named)
        filled(t->line, sizeof t->line, "receiver.window.mac_locked",
               "%{name} is locked. Unlock it, and its picture appears here.", "name",
               f->sender_name, 319);
    else if (mac == 1)
        mw_text_tr(t->line, sizeof t->line, "receiver.window.mac_asleep_generic",
                   "Your Mac is asleep. Wake it, and its picture appears here.");
    else if (mac == 2)
        mw_text_tr(t->line, sizeof t->line, "receiver.window.mac_locked_generic",
                   "Your Mac is locked. Unlock it, and its picture appears here.");
    // 3. The updater.
    const mw_update_line &u = f->update;
    // A failure replaces both title and line but leaves updating at 0, so the card gets no
    // progress from it.
    if (u.state == 2) {
        mw_text_tr(t->title, sizeof t->title, "receiver.update.window_failed_title",
                   "Marlowave Display couldn’t update");
        mw_text_tr(t->line, sizeof t->line, "receiver.update.window_failed_line",
                   "Check that this iMac is online, then try again on your Mac.");
    } else if (u.state == 1) {
        mw_text_tr(t->title, sizeof t->title, "receiver.update.window_title",
                   "Updating Marlowave Display");
        if (u.step == 1)
            mw_text_tr(t->line, sizeof t->line, "receiver.update.window_installing", "Installing…");
        else if (u.step == 2)
            mw_text_tr(t->line, sizeof t->line, "receiver.update.window_restarting", "Restarting…");
        else
            mw_text_tr(t->line, sizeof t->line, "receiver.update.window_downloading",
                       "Downloading…");
        t->updating = 1;
        // Clamps to 0..1: 1.3 becomes 1 and -0.2 becomes 0. A NaN fails both comparisons and also
        // becomes 0.
        t->progress = u.progress >= 0 && u.progress <= 1 ? u.progress : (u.progress > 1 ? 1 : 0);
    } else if (u.state == 3 && !f->cable && u.version[0]) {
        // The version field may be full without a terminator, so strnlen bounds the read and the
        // copy has one byte more for the terminator.
        char version[sizeof u.version + 1];
        mw_text_copy_cut(version, sizeof version, u.version, strnlen(u.version, sizeof u.version),
                         sizeof u.version);
        filled(t->line, sizeof t->line, "receiver.update.window_ready",
               "Marlowave Display %{version} is ready to install.", "version", version, 255);
        mw_text_tr(t->install_label, sizeof t->install_label,
                   "receiver.update.window_install_relaunch", "Install and Relaunch");
    }
    // 4. A trackpad or mouse still with the Mac.
    if (!t->updating && !t->install_label[0] && f->trackpad_line && f->trackpad_line[0] &&
        mac == 0 && u.state != 2)
        copy(t->line, sizeof t->line, f->trackpad_line);
}

// Progress is written with two decimals, so a step from 0.501 to 0.502 leaves the snapshot equal
// and the card is not redrawn; a step to 0.51 changes it.
void mw_ready_snapshot(const mw_ready_texts *t, int width, int height, char *out, size_t size) {
    if (!out || !size) return;
    snprintf(out, size, "w|%dx%d|%d|%d|%d|%s|%s|%s|%s|%s|%s|%d:%.2f|%s", width, height, t->dark,
             t->chinese, t->cable, t->title, t->line, t->cable_label, t->connection, t->name_label,
             t->computer_name, t->updating, t->progress, t->install_label);
}

// Leaves out the cable flag, the line and the connection, but holds the card's height: a new line
// that makes the card taller or shorter changes the key, and then no outgoing copy is kept for an
// answer.
void mw_ready_structure_key_of(const mw_ready_texts *t, int width, int height, char *out,
                               size_t size) {
    if (!out || !size) return;
    snprintf(out, size, "w|%dx%d|%d|%d|%s|%s|%s|%s|%d|%d:%.2f|%s", width, height, t->dark,
             t->chinese, t->title, t->cable_label, t->name_label, t->computer_name,
             int(mw_card_height(t)), t->updating, t->progress, t->install_label);
}
