/*
 * Turns the Mac's night word, tree and sunrise switch into calls on the presenter and the display.
 * The installed packet hook runs the night reader, then the tree reader, and each ignores a packet
 * that lacks its keys or repeats the held value. Night is kept in the receiver, the switch and the
 * fractional tree in file-wide variables. A change of night or switch goes through
 * mw_arrival_apply, while mw_arrival_start tells the presenter alone.
 */
#include "receiver/program/mac_day_night.h"

#include "receiver/base/json_scan.h"
#include "receiver/base/time_stamp.h"
#include "receiver/base/word_switch.h"
#include "shared/support_file.h"
#include "shared/support_paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The Mac's sunrise switch and its tree: one Mac at a time, kept for the process.
bool g_sunrise = true;
double g_tree = -1;

// Indexed by wispStage; the 0 to 4 check in mw_mac_tree must match this length.
constexpr double kWispTree[] = {0.5, 1.6, 2.6, 3.6, 4.5};

bool arrival_switch_on() {
    char file[64] = {};
    const char *home = getenv("HOME");
    char path[1024];
    if (home && *home && mw_cfg_support_path(home, "arrival", path, sizeof path) == 0) {
        mw_support_read(path, file, sizeof file);
    }
    return mw_switch_parse_on_off(getenv("MW_RECEIVER_ARRIVAL"), file, nullptr) != 0;
}

bool night_by_local_hour() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // Night runs from 20:00 to 05:59.
    return local.tm_hour < 6 || local.tm_hour >= 20;
}

// The switches' answer to the presenter; whether the light arrival is on.
bool presenter_arrival(mw_receiver *r, int night) {
    bool light = g_sunrise && arrival_switch_on();
    // Reduced motion keeps the way in plain, but the scenes still hear the switches' answer.
    bool moving = light && !MW_OP(r->ops.display, reduce_motion, false);
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    MW_OPV(pres, set_arrival, r->presenter, moving, night);
    return light;
}

} // namespace

void mw_arrival_apply(mw_receiver *r, int night) {
    // The presenter goes first because its call also works out the light value the display needs.
    bool light = presenter_arrival(r, night);
    MW_OPV(r->ops.display, set_night, r->display, night, light);
}

void mw_arrival_start(mw_receiver *r) {
    presenter_arrival(r, r->mac_night >= 0 ? r->mac_night : (night_by_local_hour() ? 1 : 0));
}

void mw_mac_night(mw_receiver *r, const char *json, size_t len) {
    int night = 0;
    if (!mw_json_get_bool(json, len, "\"night\"", &night)) return;
    // Folded to 0 or 1 so that a 5 after a 1 is not taken for a change.
    int word = night != 0 ? 1 : 0;
    if (word == r->mac_night) return;
    r->mac_night = word;
    mw_arrival_apply(r, word);
    fprintf(stderr, "[main] %s the Mac says it is %s (Night Shift's sun schedule)\n",
            mw_main_time_stamp(), word ? "night" : "day");
}

void mw_mac_tree(mw_receiver *r, const char *json, size_t len) {
    double v = 0, tree = -1;
    // A growth outside 0 to 7 falls through to the stage, which reuses v. Stage 2 gives 2.6; 2.5
    // is refused, since it could not index the table.
    if (mw_json_get_number(json, len, "\"treeGrowth\"", &v) && v >= 0 && v <= 7)
        tree = v;
    else if (mw_json_get_number(json, len, "\"wispStage\"", &v) && v >= 0 && v <= 4 &&
             v == std::floor(v))
        tree = kWispTree[static_cast<int>(v)];
    // Compared with the last tree accepted, so small drifts add up: after 2.6, 2.6006 is dropped
    // but 2.6012 is taken.
    if (tree < 0 || (g_tree >= 0 && std::fabs(tree - g_tree) < 0.001)) return;
    fprintf(stderr, "[main] %s the Mac's tree: g %.3f\n", mw_main_time_stamp(), tree);
    g_tree = tree;
    // The receiver's field holds whole numbers: 2.6 is kept as 3 and 4.5 as 5.
    r->mac_tree = static_cast<int>(std::lround(tree));
    // The presenter draws the stage between whole ones (2.6 is most of the way to 3).
    const mw_presenter_ops *pres = r->presenter ? r->ops.presenter : nullptr;
    MW_OPV(pres, set_wisp_stage, r->presenter, tree);
}

void mw_mac_sunrise_switch(mw_receiver *r, bool on) {
    if (on == g_sunrise) return;
    // Set before the apply below, which reads it through presenter_arrival.
    g_sunrise = on;
    fprintf(stderr, "[main] the Mac's sunrise switch: %s\n", on ? "on" : "off");
    // The local hours only stand in here; mac_night stays unknown, so the Mac's first word still
    // counts as a change.
    int night = r->mac_night >= 0 ? r->mac_night : (night_by_local_hour() ? 1 : 0);
    mw_arrival_apply(r, night);
}

double mw_mac_tree_growth(void) {
    return g_tree;
}

void mw_mac_day_night_install(mw_receiver *r) {
    r->hooks.mac_sunrise = mw_mac_sunrise_switch;
    r->hooks.mac_day_night = [](mw_receiver *rr, const char *json, size_t len) {
        mw_mac_night(rr, json, len);
        mw_mac_tree(rr, json, len);
    };
    r->hooks.mac_night_word = [](mw_receiver *rr) { return rr->mac_night; };
}
