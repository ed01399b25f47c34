/*
 * Runs the update cycle from a repeated tick: it fetches the feed when due, keeps the newest
 * fitting offer, and then shows it, readies it quietly or installs it. mw_updater_start_check
 * leads to mw_updater_feed_answered, which stores the offer; a later tick or a person's answer
 * acts on it. A request from the Mac is a timestamp that the next feed answer uses up, and it
 * installs without asking on this screen. The flags busy, checking and installing keep these paths
 * from overlapping. The outside world is reached through ops, where most entries may be absent.
 */
#include "receiver/upkeep/updater.h"

#include "receiver/upkeep/update_schedule.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Seconds a request from the Mac stays valid: at an age of 600 it has lapsed, both in the tick and
// in mw_updater_take_mac_ask.
constexpr int64_t kMacAskFresh = 600;
constexpr const char *kLastAttempt = "updateLastAttempt";
constexpr const char *kLastCheck = "updateLastCheck";
constexpr const char *kDeclinedBuild = "updateDeclinedBuild";
constexpr const char *kDeclinedAt = "updateDeclinedAt";

double get_real(const mw_updater *u, const char *key) {
    return u->ops.store.get_real ? u->ops.store.get_real(u->ops.store_ctx, key) : 0;
}
void set_real(mw_updater *u, const char *key, double v) {
    if (u->ops.store.set_real) u->ops.store.set_real(u->ops.store_ctx, key, v);
}

bool front_visible(const mw_updater *u) {
    return u->ops.front.visible && u->ops.front.visible(u->ops.front_ctx);
}

// Cuts to N - 1 bytes and ends the text with a zero. The cut is by bytes and can split a
// character.
template <size_t N> void copy_text(char (&dst)[N], const char *src) {
    size_t n = src ? strnlen(src, N - 1) : 0;
    memcpy(dst, src, n);
    dst[n] = 0;
}

void set_line(mw_updater *u, int state) {
    mw_update_line_set(&u->line, state, 0, 0, "", mw_updater_unix_now(u));
}

// Common end of a check that gave no usable feed. The Mac's request is used up and its status line
// turns to failed; a person who asked gets an alert, unless the screen is busy.
void not_read(mw_updater *u, int asked) {
    if (mw_updater_take_mac_ask(u)) set_line(u, MW_UPDATE_LINE_FAILED);
    if (asked && !u->busy && u->ops.front.show_could_not_check)
        u->ops.front.show_could_not_check(u->ops.front_ctx);
}

} // namespace

void mw_updater_logf(const mw_updater *u, const char *fmt, ...) {
    char line[1536];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (u->ops.log)
        u->ops.log(line);
    else
        fputs(line, stderr);
}

// Decodes each sequence and checks the value, not just the byte pattern. Lead bytes C0, C1 and F5
// upward are refused at once, as no valid character starts with them.
int mw_utf8_valid(const char *s, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return 0;
        }
        // Stops a sequence cut off by the end of the text before its missing bytes are read.
        if (n - i < len) return 0;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return 0;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the last code point. Examples: E0 80
        // 80 decodes to 0, below 0x800; ED A0 80 gives 0xD800; F4 90 80 80 gives 0x110000.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        i += len;
    }
    return 1;
}

// self is a shared cell holding the updater's address. Others keep it weakly, so it expires with
// the updater and late callbacks find nothing; it does not keep the updater alive.
std::unique_ptr<mw_updater> mw_updater_make(const mw_update_config &cfg, mw_updater_ops ops) {
    auto u = std::make_unique<mw_updater>();
    u->cfg = cfg;
    u->ops = std::move(ops);
    u->self = std::make_shared<mw_updater *>(u.get());
    return u;
}

int mw_updater_is_available(const mw_updater *u) {
    return u && u->cfg.available ? 1 : 0;
}

// A time that is not finite becomes 0, because converting it to an integer would be undefined.
int64_t mw_updater_unix_now(const mw_updater *u) {
    double t = u->ops.now ? u->ops.now() : 0;
    return std::isfinite(t) ? (int64_t)t : 0;
}

// One step of the cycle, and the order is the priority: a busy screen stops everything, then an
// app waiting for the swap, then work already running, then the Mac's request, then the offer in
// hand, and last the scheduled check.
void mw_updater_tick_flags(mw_updater *u, int waiting, int busy) {
    if (!mw_updater_is_available(u)) return;
    int64_t now = mw_updater_unix_now(u);
    if (!u->started) {
        u->started = true;
        u->launched = now;
    }
    u->busy = busy != 0;
    u->waiting = waiting && !busy;
    if (u->busy) {
        if (front_visible(u) && u->ops.front.hide) u->ops.front.hide(u->ops.front_ctx);
        return;
    }
    // Has to come before the installing test below, since mw_updater_asked_by_mac sets installing
    // when it parks an app here; the other way round the swap would not start. The fields are
    // emptied before the call, so a later tick does not start the same swap again.
    if (!u->waiting_app.empty()) {
        std::string app = std::move(u->waiting_app);
        u->waiting_app.clear();
        mw_update_offer offer = u->waiting_offer;
        std::vector<std::string> remove = std::move(u->waiting_remove);
        u->waiting_remove.clear();
        if (u->ops.install.swap_in) u->ops.install.swap_in(u, std::move(app), offer, remove);
        return;
    }
    if (u->checking || u->installing) return;
    if (u->mac_asked_at > 0) {
        if (now - u->mac_asked_at < kMacAskFresh) {
            // Set before the check starts: without a fetch operation the answer comes within that
            // call, and a step set afterwards would cover its failure.
            mw_updater_set_step(u, 0);
            mw_updater_start_check(u, 0);
            return;
        }
        u->mac_asked_at = 0;
        mw_updater_logf(
            u, "[update] the Mac's ask is forgotten: the screen was not free for it in %.0f s\n",
            (double)kMacAskFresh);
    }
    if (u->waiting && u->has_offer && !front_visible(u)) {
        char declined[32] = "";
        if (u->ops.store.get_text)
            u->ops.store.get_text(u->ops.store_ctx, kDeclinedBuild, declined, sizeof declined);
        int64_t declined_at = (int64_t)get_real(u, kDeclinedAt);
        if (mw_update_offer_shown(now, u->offer.build, declined, declined_at)) {
            if (u->readies_quietly && u->offer.self_installs) {
                // The build already readied is not readied again on each tick.
                bool same =
                    !u->ready_app.empty() && strcmp(u->ready_offer.build, u->offer.build) == 0;
                if (!same && u->ops.install.ready_quietly)
                    u->ops.install.ready_quietly(u, u->offer);
                return;
            }
            if (u->ops.front.show_offer)
                u->ops.front.show_offer(u->ops.front_ctx, &u->offer, u->cfg.version, 0);
            return;
        }
    }
    if (mw_update_check_due(now, u->launched, (int64_t)get_real(u, kLastCheck),
                            (int64_t)get_real(u, kLastAttempt)))
        mw_updater_start_check(u, 0);
}

int mw_updater_can_check_now(const mw_updater *u) {
    return mw_updater_is_available(u) && !u->busy && !u->checking && !u->installing;
}

void mw_updater_check_now_asked(mw_updater *u) {
    if (mw_updater_can_check_now(u)) mw_updater_start_check(u, 1);
}

// Starts a fetch unless one is running, an install is under way or the screen is busy. asked is 1
// when a person wants to see the outcome, and it travels with the request to the answer.
void mw_updater_start_check(mw_updater *u, int asked) {
    if (!mw_updater_is_available(u) || u->checking || u->installing || u->busy) return;
    u->checking = true;
    // Stored before the fetch, so a check that fails or is cut short by a quit still counts for
    // the hour's wait.
    set_real(u, kLastAttempt, (double)mw_updater_unix_now(u));
    if (!u->ops.fetch) {
        // Nothing can fetch: the answer is that no feed came.
        mw_updater_feed_answered(u, 0, {}, asked);
        return;
    }
    // The answer may come after the updater is gone; the weak cell then fails to lock and the
    // answer is dropped.
    std::weak_ptr<mw_updater *> weak = u->self;
    u->ops.fetch(u->cfg.feed, nullptr, MW_APPCAST_MAX_BYTES,
                 [weak, asked](int status, std::vector<uint8_t> data) {
                     if (auto self = weak.lock())
                         mw_updater_feed_answered(*self, status, data, asked);
                 },
                 {});
}

// Takes the feed's answer through three gates: a 200 with data, a signature and format the parser
// accepts, and an item that suits this build and system. Failing the first two leaves the stored
// offer alone; failing the third, or an empty feed, clears it.
void mw_updater_feed_answered(mw_updater *u, int status, const std::vector<uint8_t> &data,
                              int asked) {
    if (!u) return;
    u->checking = false;
    if (status != 200 || data.empty()) {
        mw_updater_logf(u, "[update] no feed to read (answer %ld); nothing changes\n",
                        (long)status);
        not_read(u, asked);
        return;
    }
    std::unique_ptr<mw_appcast> feed;
    try {
        feed = std::make_unique<mw_appcast>();
    } catch (const std::bad_alloc &) {
        not_read(u, asked);
        return;
    }
    int st = mw_appcast_parse(data.data(), data.size(), u->cfg.key, feed.get());
    // Indexed by the parse status, so the order of the texts has to follow the MW_APPCAST_ values.
    static const char *const kRefused[] = {"", "", "it names a version and is not signed",
                                           "its signature is not this app's key's",
                                           "it is not a feed this app can read"};
    if (st == MW_APPCAST_UNSIGNED || st == MW_APPCAST_BAD_SIGNATURE ||
        st == MW_APPCAST_NOT_A_FEED) {
        mw_updater_logf(u, "[update] the feed is refused: %s\n", kRefused[st]);
        not_read(u, asked);
        return;
    }
    bool has = false;
    mw_update_offer offer{};
    if (st == MW_APPCAST_EMPTY) {
        mw_updater_logf(u, "[update] the feed has no release yet\n");
    } else {
        std::string os = u->ops.system_version ? u->ops.system_version() : "0.0.0";
        mw_appcast_host host{u->cfg.build, os.c_str(), u->ops.arm64 ? u->ops.arm64() : 0};
        int i = mw_appcast_choose(feed.get(), &host);
        if (i >= 0) {
            offer = mw_updater_offer_for(u, feed->items[i], data.data(), data.size());
            has = true;
        }
    }
    feed.reset();

    bool mac = mw_updater_take_mac_ask(u);
    // Reached only with a feed that could be read, even an empty one. A refused feed leaves this
    // time alone and is tried again after an hour, not a day.
    set_real(u, kLastCheck, (double)mw_updater_unix_now(u));
    u->has_offer = has;
    u->offer = has ? offer : mw_update_offer{};
    // The request had set the line to updating. Unless an install follows right below, it has to
    // be cleared or the screen would go on showing progress.
    if (mac && !(has && offer.self_installs && !u->busy)) set_line(u, MW_UPDATE_LINE_NONE);
    if (!has) {
        mw_updater_logf(u, "[update] version %s (%s) is the newest\n", u->cfg.version,
                        u->cfg.build);
        if (asked && !u->busy && u->ops.front.show_up_to_date)
            u->ops.front.show_up_to_date(u->ops.front_ctx, u->cfg.version);
        return;
    }
    mw_updater_logf(
        u, "[update] version %s (%s) is available; this app %s\n", offer.version, offer.build,
        offer.self_installs ? "can install it" : "sends the person to the download page");
    // The Mac's request counts as consent, so no offer is shown. If this app cannot install the
    // release itself, the branch below shows the offer in front instead.
    if (mac && offer.self_installs && !u->busy) {
        mw_updater_logf(
            u, "[update] the Mac asked: version %s goes in without asking on this screen\n",
            offer.version);
        u->mac_install = true;
        if (u->ops.install.install) u->ops.install.install(u, u->offer);
    } else if ((mac || asked) && !u->busy && u->ops.front.show_offer) {
        u->ops.front.show_offer(u->ops.front_ctx, &u->offer, u->cfg.version, 1);
    }
}

// Copies what is needed out of the feed, so the offer outlives the parsed items and the raw bytes.
// The notes are read from those raw bytes, which must still be there for this call.
mw_update_offer mw_updater_offer_for(const mw_updater *u, const mw_update_item &item,
                                     const uint8_t *feed, size_t len) {
    mw_update_offer o{};
    copy_text(o.build, item.build);
    copy_text(o.version, item.version);
    size_t n = mw_appcast_item_notes(feed, len, &item, o.notes, sizeof o.notes);
    if (!mw_utf8_valid(o.notes, n)) o.notes[0] = 0;
    copy_text(o.page, item.page[0] ? item.page : u->cfg.page);
    copy_text(o.archive, item.archive);
    o.length = item.length;
    memcpy(o.signature, item.signature, sizeof o.signature);
    // Installing needs an installable item, an archive address and a bundle this process may
    // replace; lacking one, the offer leads to the download page.
    o.self_installs =
        mw_update_item_installable(&item) && o.archive[0] && mw_updater_can_replace_bundle(u);
    return o;
}

// Swapping the bundle changes its parent folder too, so both must be writable. An app that macOS
// runs from a translocated path is turned down, as that is not where it was installed.
int mw_updater_can_replace_bundle(const mw_updater *u) {
    const char *b = u->cfg.bundle;
    if (!b[0] || strstr(b, "/AppTranslocation/")) return 0;
    std::string parent(b);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    size_t slash = parent.rfind('/');
    // "/Applications/A.app/" loses its last slash and gives "/Applications"; "/A.app" gives "/",
    // and a bare "A.app" gives ".".
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    return access(b, W_OK) == 0 && access(parent.c_str(), W_OK) == 0;
}

// Returns 0 when updates are not available, 1 when the request is being acted on and 2 when it
// waits for the screen. A readied release comes first, then an install already running, then a new
// check.
int mw_updater_asked_by_mac(mw_updater *u) {
    if (!mw_updater_is_available(u)) return 0;
    u->mac_asked_at = mw_updater_unix_now(u);
    if (u->line.line.state == MW_UPDATE_LINE_FAILED) set_line(u, MW_UPDATE_LINE_NONE);
    if (!u->ready_app.empty()) {
        u->mac_asked_at = 0;
        u->mac_install = true;
        if (u->busy) {
            mw_updater_logf(
                u, "[update] the Mac asked this iMac to update now: the readied version goes in "
                   "when the screen is free\n");
            // The readied app moves to the waiting fields, where the first tick with a free screen
            // picks it up. installing is set meanwhile so that no check starts.
            u->waiting_app = std::move(u->ready_app);
            u->ready_app.clear();
            u->waiting_offer = u->ready_offer;
            u->waiting_remove = std::move(u->ready_remove);
            u->ready_remove.clear();
            u->installing = true;
            mw_updater_set_step(u, 1);
            return 2;
        }
        mw_updater_logf(
            u, "[update] the Mac asked this iMac to update now: the readied version goes in\n");
        if (u->ops.install.install_ready) u->ops.install.install_ready(u);
        return 1;
    }
    if (u->installing) {
        // A quiet install already under way is turned into the one the Mac asked for, so nothing
        // is downloaded twice and the status line begins to show it.
        if (u->quiet) {
            u->quiet = false;
            u->mac_install = true;
            u->mac_asked_at = 0;
            mw_updater_set_step(u, 0);
        }
        return 1;
    }
    if (u->busy) {
        mw_updater_logf(
            u, "[update] the Mac asked this iMac to update now: the check waits for the screen "
               "to be free\n");
        return 2;
    }
    mw_updater_logf(u, "[update] the Mac asked this iMac to update now: checking its feed\n");
    mw_updater_set_step(u, 0);
    // If a check is already running, its answer will find the request and use it up.
    if (!u->checking) mw_updater_start_check(u, 0);
    return 1;
}

// Reading the request also clears it, so one request leads to at most one install or failure
// message.
int mw_updater_take_mac_ask(mw_updater *u) {
    bool fresh = u->mac_asked_at > 0 && mw_updater_unix_now(u) - u->mac_asked_at < kMacAskFresh;
    u->mac_asked_at = 0;
    return fresh ? 1 : 0;
}

void mw_updater_decline(mw_updater *u, const mw_update_offer &offer) {
    if (u->ops.store.set_text) u->ops.store.set_text(u->ops.store_ctx, kDeclinedBuild, offer.build);
    set_real(u, kDeclinedAt, (double)mw_updater_unix_now(u));
}

// Answer 1 installs, 2 opens the download page and 3 puts the offer off. Opening the page also
// records a decline, so the schedule does not show the same build again for a day.
void mw_updater_answer(mw_updater *u, int answer) {
    if (!u || !u->has_offer) return;
    if (answer == 3) {
        mw_updater_decline(u, u->offer);
    } else if (answer == 2) {
        mw_updater_decline(u, u->offer);
        if (u->ops.open) u->ops.open(u->offer.page);
    } else if (answer == 1) {
        // The readied copy is used only if it is the build on offer; a newer offer is installed
        // afresh.
        if (!u->ready_app.empty() && strcmp(u->ready_offer.build, u->offer.build) == 0) {
            if (u->ops.install.install_ready) u->ops.install.install_ready(u);
        } else if (u->offer.self_installs && u->ops.install.install) {
            u->ops.install.install(u, u->offer);
        }
    }
}

mw_update_line mw_updater_line(mw_updater *u) {
    return mw_update_line_read(&u->line, mw_updater_unix_now(u));
}

void mw_updater_set_step(mw_updater *u, int step) {
    mw_update_line_step(&u->line, step, mw_updater_unix_now(u));
}

// Has an effect only while the line shows the download step, so a quiet download leaves the screen
// alone.
void mw_updater_fetched(mw_updater *u, uint64_t received, uint64_t expected) {
    mw_update_line_fetched(&u->line, received, expected, mw_updater_unix_now(u));
}
