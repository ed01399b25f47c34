// The receiver's updater: when to look at the signed feed, what to offer and when, the Mac's ask
// to update, the person's answers and the status line. Everything runs on the main thread; the
// network, the clock, the windows, the stored schedule and the installation's steps come through
// settable operations, so tests drive it with their own.
//
// The installation (download, proof, unpacking, swap and relaunch) is its own part; it works on
// the readied and waiting fields here and is reached through mw_updater_install_ops.
#pragma once

#include "platform/https/https.h"
#include "receiver/upkeep/appcast.h"
#include "receiver/upkeep/update_config.h"
#include "receiver/upkeep/update_line.h"

#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

// One release on offer.
struct mw_update_offer {
    char build[32];
    char version[32];
    char notes[4096];  // plain text; empty when the feed's were not valid UTF-8
    char archive[512]; // empty: cannot be installed
    char page[512];
    uint64_t length;
    uint8_t signature[64];
    int self_installs;
};

// The update windows.
struct mw_updater_front_ops {
    void (*show_offer)(void *ctx, const mw_update_offer *offer, const char *current, int front);
    void (*show_up_to_date)(void *ctx, const char *current);
    void (*show_could_not_check)(void *ctx);
    void (*show_installing)(void *ctx, const mw_update_offer *offer);
    void (*show_could_not_install)(void *ctx, const mw_update_offer *offer);
    void (*hide)(void *ctx);
    int (*visible)(void *ctx);
};

// Where the schedule and declines are kept ("updateLastAttempt", "updateLastCheck",
// "updateDeclinedBuild", "updateDeclinedAt"); a missing value reads as 0 or empty.
struct mw_updater_store_ops {
    double (*get_real)(void *ctx, const char *key);
    void (*set_real)(void *ctx, const char *key, double value);
    void (*get_text)(void *ctx, const char *key, char *out, size_t cap);
    void (*set_text)(void *ctx, const char *key, const char *value);
};

struct mw_updater;

// The installation's entry points (each may be empty until it exists).
struct mw_updater_install_ops {
    std::function<void(mw_updater *, const mw_update_offer &)> install;
    std::function<void(mw_updater *, const mw_update_offer &)> ready_quietly;
    std::function<void(mw_updater *)> install_ready;
    // At process exit: swaps in a readied or waiting release without relaunching.
    std::function<void(mw_updater *)> install_ready_at_quit;
    // Swaps in the waiting app (taken out of the waiting fields).
    std::function<void(mw_updater *, std::string app, mw_update_offer offer,
                       std::vector<std::string> remove)>
        swap_in;
};

using mw_updater_fetch_fn = std::function<void(const char *url, const char *file, uint64_t limit,
                                               mw_https_done done, mw_https_progress progress)>;

struct mw_updater_ops {
    mw_updater_fetch_fn fetch;
    std::function<double()> now; // Unix seconds
    std::function<void(const char *url)> open;
    // The system version as "major.minor.patch" and whether the machine reports arm64.
    std::function<std::string()> system_version;
    std::function<int()> arm64;
    std::function<void(const char *line)> log; // each a full line with its line feed
    mw_updater_front_ops front{};
    void *front_ctx = nullptr;
    mw_updater_store_ops store{};
    void *store_ctx = nullptr;
    mw_updater_install_ops install;
};

struct mw_updater {
    mw_update_config cfg{};
    mw_updater_ops ops;
    int64_t launched = 0;
    bool waiting = false, busy = false, started = false;
    int64_t mac_asked_at = 0;
    bool mac_install = false;
    mw_update_line_keeper line{};
    bool quiet = false;
    bool checking = false, installing = false;
    bool readies_quietly = true;
    bool has_offer = false;
    mw_update_offer offer{};
    // Filled by the installation.
    std::string ready_app, waiting_app;
    mw_update_offer ready_offer{}, waiting_offer{};
    std::vector<std::string> ready_remove, waiting_remove;
    // Closures of requests hold this weakly.
    std::shared_ptr<mw_updater *> self;
};

// Made from its configuration and operations; unavailable (every call does nothing) when the
// configuration says so.
std::unique_ptr<mw_updater> mw_updater_make(const mw_update_config &cfg, mw_updater_ops ops);

int mw_updater_is_available(const mw_updater *u);
int64_t mw_updater_unix_now(const mw_updater *u);
// The schedule, once a pass or so: waiting = the screen is free and idle, busy = a Mac is on it
// or on its way.
void mw_updater_tick_flags(mw_updater *u, int waiting, int busy);
int mw_updater_can_check_now(const mw_updater *u);
void mw_updater_check_now_asked(mw_updater *u);
void mw_updater_start_check(mw_updater *u, int asked);
void mw_updater_feed_answered(mw_updater *u, int status, const std::vector<uint8_t> &data,
                              int asked);
mw_update_offer mw_updater_offer_for(const mw_updater *u, const mw_update_item &item,
                                     const uint8_t *feed, size_t len);
int mw_updater_can_replace_bundle(const mw_updater *u);
// The Mac asks this iMac to update: 0 unavailable, 1 under way, 2 waits for the screen.
int mw_updater_asked_by_mac(mw_updater *u);
int mw_updater_take_mac_ask(mw_updater *u);
void mw_updater_decline(mw_updater *u, const mw_update_offer &offer);
// 1 install, 2 download page, 3 not now.
void mw_updater_answer(mw_updater *u, int answer);
mw_update_line mw_updater_line(mw_updater *u);
void mw_updater_set_step(mw_updater *u, int step);
void mw_updater_fetched(mw_updater *u, uint64_t received, uint64_t expected);

// One log line (ending in a line feed) through the log operation, else to standard error.
void mw_updater_logf(const mw_updater *u, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// 1 when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
int mw_utf8_valid(const char *p, size_t n);
