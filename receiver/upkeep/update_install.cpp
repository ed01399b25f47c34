/*
 * Carries an offered release from download to relaunch: the archive is fetched into a work folder,
 * checked and unpacked on the background queue, and swapped in back on the main one. A prepared
 * release can instead be kept in the updater, as ready or waiting, and go in on request or at
 * quit. The updater's installing flag admits one run at a time, while quiet and mac_install decide
 * how a run ends and what is shown. Folders travel with the release as a list of paths, deleted
 * once it is in place or given up.
 */
#include "receiver/upkeep/update_install.h"

#include "platform/archive/archive.h"
#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_info.h"
#include "platform/bundle/bundle_manifest.h"
#include "platform/bundle/bundle_swap.h"
#include "platform/bundle/relaunch.h"
#include "platform/crypto/crypto.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "receiver/upkeep/update_proof.h"
#include "receiver/upkeep/update_version.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Remove = std::vector<std::string>;

// Shared by the closures handed out below, so the platform's callbacks stay alive while a download
// or an unpacking still holds them.
struct Installer {
    mw_update_install_platform p;
};

void remove_all(const Remove &list) {
    for (const std::string &path : list)
        if (!path.empty()) mw_bundle_remove_tree(path);
}

bool front_visible(const mw_updater *u) {
    return u->ops.front.visible && u->ops.front.visible(u->ops.front_ctx);
}

void hide_front(mw_updater *u) {
    if (front_visible(u) && u->ops.front.hide) u->ops.front.hide(u->ops.front_ctx);
}

int line_state(const mw_updater *u) {
    return u->line.line.state;
}

std::string trimmed(std::string s) {
    const char *ws = " \t\r\n";
    size_t a = s.find_first_not_of(ws), b = s.find_last_not_of(ws);
    // A blank text gives npos and is answered before substr; " 12\n" gives a 1 and b 2, so two
    // characters, "12".
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A readied or waiting release that will never go in now.
void drop_kept(mw_updater *u) {
    // The folders go before the lists are cleared, as the lists hold their paths.
    remove_all(u->ready_remove);
    remove_all(u->waiting_remove);
    u->ready_app.clear();
    u->waiting_app.clear();
    u->ready_remove.clear();
    u->waiting_remove.clear();
    u->ready_offer = {};
    u->waiting_offer = {};
}

// The common end of a run that failed: it deletes the run's folders, frees the updater for another
// run and declines the offer. A run the Mac asked for ends in a failed line without an alert, a
// quiet one shows nothing, and another gets the alert unless a picture is up.
void not_installed(mw_updater *u, const mw_update_offer &offer, const std::string &why,
                   const Remove &list) {
    mw_updater_logf(u, "[update] version %s is not installed: %s; the app on disk is untouched\n",
                    offer.version, why.c_str());
    remove_all(list);
    u->installing = false;
    // Read before the reset below, because both still choose the ending.
    bool quiet = u->quiet, mac = u->mac_install;
    u->quiet = false;
    u->mac_install = false;
    mw_updater_decline(u, offer);
    if (mac) {
        mw_update_line_set(&u->line, MW_UPDATE_LINE_FAILED, 0, 0, "", mw_updater_unix_now(u));
        hide_front(u);
        return;
    }
    // Only a line still saying "updating" is cleared; another state is left as it stands.
    if (line_state(u) == MW_UPDATE_LINE_UPDATING)
        mw_update_line_set(&u->line, MW_UPDATE_LINE_NONE, 0, 0, "", mw_updater_unix_now(u));
    if (!quiet && !u->busy && u->ops.front.show_could_not_install)
        u->ops.front.show_could_not_install(u->ops.front_ctx, &offer);
    else
        hide_front(u);
}

// True when the run was ended here, and the caller must then stop. Unlike not_installed it does
// not decline the offer, so the release stays open to a later try.
bool abandon_quiet_under_a_picture(mw_updater *u, const Remove &list) {
    if (!u->quiet || !u->busy) return false;
    mw_updater_logf(u,
                    "[update] a Mac connected while an update was readied without a window: it is "
                    "readied again later\n");
    remove_all(list);
    u->quiet = false;
    u->installing = false;
    return true;
}

// Step 3 of a swap: the replacement itself, then the relaunch.
void replace_now(Installer *in, mw_updater *u, const std::string &app, const mw_update_offer &offer,
                 const Remove &list) {
    std::string why;
    // Until this succeeds the kept releases and the offer stay as they are; on failure the reason
    // joins the message and not_installed ends the run.
    if (in->p.replace(u->cfg.bundle, app, &why) != 0) {
        not_installed(u, offer, "the app could not be replaced (" + why + ")", list);
        return;
    }
    // The new app was unpacked inside one of these folders, so they can go only after the swap.
    remove_all(list);
    // Whatever was readied or waiting is older than what is now on disk, or the same.
    drop_kept(u);
    u->installing = false;
    u->mac_install = false;
    u->has_offer = false;
    u->offer = {};
    if (line_state(u) == MW_UPDATE_LINE_UPDATING) mw_updater_set_step(u, 2);
    hide_front(u);
    mw_updater_logf(u, "[update] version %s (%s) is in place of %s (%s); opening it\n",
                    offer.version, offer.build, u->cfg.version, u->cfg.build);
    // Copied out, with the callback, so that the delayed closure needs neither the updater nor the
    // installer.
    std::string bundle = u->cfg.bundle;
    auto relaunch = in->p.relaunch;
    if (in->p.main_after)
        in->p.main_after(0.6, [relaunch, bundle] {
            if (relaunch) relaunch(bundle);
        });
    else if (relaunch)
        relaunch(bundle);
}

// Decides what becomes of a prepared release: a quiet run keeps it as ready, a busy screen makes
// it wait or drops it, and otherwise it goes in at once. Quiet is tested first, so such a run
// replaces nothing here even when the screen is free.
void swap_in(Installer *in, mw_updater *u, std::string app, mw_update_offer offer, Remove list) {
    if (u->quiet) {
        u->quiet = false;
        u->installing = false;
        remove_all(u->ready_remove);
        // The first path is the work folder with the archive, which is no longer needed; the rest
        // hold the unpacked app and must last until it goes in. This relies on the order in which
        // install builds the list.
        if (!list.empty()) {
            mw_bundle_remove_tree(list.front());
            list.erase(list.begin());
        }
        u->ready_app = std::move(app);
        u->ready_offer = offer;
        u->ready_remove = std::move(list);
        mw_update_line_set(&u->line, MW_UPDATE_LINE_READY, 0, 0, offer.version,
                           mw_updater_unix_now(u));
        mw_updater_logf(
            u,
            "[update] version %s is ready to install: Install and Relaunch, or at the next "
            "quit\n",
            offer.version);
        return;
    }
    if (u->busy) {
        if (u->mac_install) {
            mw_updater_logf(
                u,
                "[update] a Mac is connecting: version %s, asked for by the Mac, goes in when "
                "the screen is free\n",
                offer.version);
            // installing stays set in this branch, so no other run starts while this release
            // waits.
            remove_all(u->waiting_remove);
            u->waiting_app = std::move(app);
            u->waiting_offer = offer;
            u->waiting_remove = std::move(list);
        } else {
            mw_updater_logf(u, "[update] a Mac is connecting: version %s waits\n", offer.version);
            // Nobody at the Mac asked for this one, so nothing is kept and a later run has to
            // fetch it again.
            remove_all(list);
            u->installing = false;
        }
        hide_front(u);
        return;
    }
    replace_now(in, u, app, offer, list);
}

// The closures outlive this call and may run after the updater is gone: they hold the
// installer, and the updater only weakly.
void install(const std::shared_ptr<Installer> &in, mw_updater *u, const mw_update_offer &offer) {
    // A refusal here changes nothing and reports nothing; ready_quietly tells it by installing
    // still being unset.
    if (u->installing || u->checking || u->busy || !offer.archive[0]) return;
    u->installing = true;
    if (!u->quiet && u->ops.front.show_installing)
        u->ops.front.show_installing(u->ops.front_ctx, &offer);
    // Without a root the work folder is empty too, and the run ends in not_installed.
    std::string root = in->p.work_root ? in->p.work_root() : std::string();
    std::string work = root.empty() ? std::string() : mw_update_fresh_work_folder(root);
    if (work.empty()) {
        not_installed(u, offer, "no folder to fetch the update into", {});
        return;
    }
    mw_updater_logf(u, "[update] fetching version %s\n", offer.version);
    std::string archive = work + "/update.zip";
    std::weak_ptr<mw_updater *> weak = u->self;
    auto done = [in, weak, offer, work, archive](int status, std::vector<uint8_t>) {
        auto self = weak.lock();
        if (!self) return;
        mw_updater *u = *self;
        // Status 0, passed below when there is no fetcher, fails here like any answer but 200.
        if (status != 200) {
            not_installed(u, offer, "the update did not arrive", {work});
            return;
        }
        if (abandon_quiet_under_a_picture(u, {work})) return;
        if (line_state(u) == MW_UPDATE_LINE_UPDATING) mw_updater_set_step(u, 1);
        // A copy, because the preparation may run on another queue and must not read the updater
        // there.
        mw_update_config cfg = u->cfg;
        auto run = [in, weak, cfg, offer, work, archive] {
            // Shared between the two closures: the folder comes back even when the preparation
            // fails, so that it can still be deleted.
            auto app = std::make_shared<std::string>(), folder = std::make_shared<std::string>();
            std::string why =
                mw_update_prepare(cfg, in->p, offer, archive, app.get(), folder.get());
            auto back = [in, weak, offer, work, app, folder, why] {
                Remove list{work};
                if (!folder->empty()) list.push_back(*folder);
                // Locked anew, since the updater may have gone during the unpacking; the folders
                // are deleted even then.
                auto self = weak.lock();
                if (!self) {
                    remove_all(list);
                    return;
                }
                if (!why.empty())
                    not_installed(*self, offer, why, list);
                else
                    swap_in(in.get(), *self, *app, offer, list);
            };
            if (in->p.main)
                in->p.main(back);
            else
                back();
        };
        if (in->p.background)
            in->p.background(run);
        else
            run();
    };
    std::weak_ptr<mw_updater *> weak_progress = u->self;
    uint64_t length = offer.length;
    auto progress = [weak_progress, length](uint64_t received) {
        if (auto self = weak_progress.lock()) mw_updater_fetched(*self, received, length);
    };
    if (!u->ops.fetch) {
        done(0, {});
        return;
    }
    u->ops.fetch(offer.archive, archive.c_str(), offer.length, done, progress);
}

void ready_quietly(const std::shared_ptr<Installer> &in, mw_updater *u,
                   const mw_update_offer &offer) {
    if (u->installing || u->checking || u->busy || !offer.archive[0] || !offer.self_installs)
        return;
    // Set before the call because install reads it to leave the window closed, and without queues
    // the whole run may finish inside that call.
    u->quiet = true;
    install(in, u, offer);
    // Covers a run that was refused or is already over: a flag left set would make the next run,
    // asked for by the person, a quiet one.
    if (!u->installing) u->quiet = false;
}

void install_ready(Installer *in, mw_updater *u) {
    if (u->ready_app.empty() || u->busy || u->installing || u->checking) return;
    // Taken out of the updater before the swap: a failure deletes the folders in list, and fields
    // left filled would then name an app that is gone.
    std::string app = std::move(u->ready_app);
    u->ready_app.clear();
    mw_update_offer offer = u->ready_offer;
    Remove list = std::move(u->ready_remove);
    u->ready_remove.clear();
    u->ready_offer = {};
    u->installing = true;
    mw_updater_set_step(u, 1);
    mw_updater_logf(u, "[update] version %s goes in now\n", offer.version);
    replace_now(in, u, app, offer, list);
}

// Runs to its end before returning, with no relaunch and no alert, only a log line. A ready
// release is preferred to a waiting one.
void install_ready_at_quit(Installer *in, mw_updater *u) {
    bool ready = !u->ready_app.empty();
    std::string app = ready ? u->ready_app : u->waiting_app;
    mw_update_offer offer = ready ? u->ready_offer : u->waiting_offer;
    Remove list = ready ? u->ready_remove : u->waiting_remove;
    if (app.empty() || !u->cfg.bundle[0]) return;
    // The other kept release, if any, is not going in either.
    remove_all(ready ? u->waiting_remove : u->ready_remove);
    // Emptied before drop_kept, which deletes what the lists name and would take away the app
    // about to go in; the local copy still holds its folders.
    u->ready_remove.clear();
    u->waiting_remove.clear();
    drop_kept(u);
    // Proven again: the folder beside the app has waited, and another copy of this app may have
    // put a newer build in place meanwhile.
    std::string why;
    // Read from the disk, as cfg.build is only what was running at the start. With "42" there
    // already, an offer of "42" gives order 0 and is refused; a build that cannot be compared is
    // refused too, but an empty text skips this test.
    std::string on_disk = trimmed(mw_bundle_info_text(u->cfg.bundle, "CFBundleVersion"));
    int order = 0;
    if (!in->p.trusted || !in->p.trusted(app))
        why = "the new app's signed manifest is not this app's";
    else if (!on_disk.empty() &&
             !(mw_version_compare(offer.build, on_disk.c_str(), &order) && order > 0))
        why = "it is not newer than the app on disk";
    else if (in->p.replace(u->cfg.bundle, app, &why) == 0)
        why.clear();
    else if (why.empty())
        why = "the app could not be replaced";
    remove_all(list);
    if (why.empty())
        mw_updater_logf(u, "[update] the app quits: version %s is in place for its next launch\n",
                        offer.version);
    else
        mw_updater_logf(
            u,
            "[update] the app quits: version %s could not go in (%s); the app on disk is "
            "untouched\n",
            offer.version, why.c_str());
}

bool has_app_extension(const char *name) {
    size_t n = strlen(name);
    // Case matters, and ".app" alone, four characters long, is not an app's name.
    return n > 4 && strcmp(name + n - 4, ".app") == 0;
}

} // namespace

std::string mw_update_fresh_work_folder(const std::string &root) {
    return mw_bundle_fresh_folder(root);
}

// Returns an empty text on success, else the reason in words. The checks run from the archive
// inwards: signature, unpacking, a single app, identifier, build, manifest. The folder is handed
// out as soon as it exists, for the caller to delete; app is set only when everything has passed.
std::string mw_update_prepare(const mw_update_config &cfg, const mw_update_install_platform &p,
                              const mw_update_offer &offer, const std::string &archive,
                              std::string *app, std::string *folder) {
    // Comes before the unpacking, so that nothing from an unproven archive is written out.
    if (!cfg.has_key ||
        !mw_update_archive_check(archive.c_str(), offer.length, offer.signature, cfg.key))
        return "the archive is not the one the feed signed";
    std::string why;
    if (!p.unpack_folder || p.unpack_folder(cfg.bundle, folder, &why) != 0)
        return "no folder beside the app to unpack into (" + why + ")";
    if (!p.unpack || !p.unpack(archive, *folder)) return "the archive could not be unpacked";
    std::string found;
    int apps = 0;
    // A folder that cannot be opened leaves the count at 0 and is refused below; names starting
    // with a dot are not counted.
    if (DIR *d = opendir(folder->c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' || !has_app_extension(e->d_name)) continue;
            apps++;
            found = *folder + "/" + e->d_name;
        }
        closedir(d);
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link named like an app is refused. found holds
    // the last match, which is why the count must be exactly 1.
    if (apps != 1 || lstat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the archive does not hold one app";
    if (trimmed(mw_bundle_info_text(found, "CFBundleIdentifier")) != cfg.identifier)
        return "the archive holds another app";
    std::string build = trimmed(mw_bundle_info_text(found, "CFBundleVersion"));
    int order = 0;
    // With "41" running and "42" offered, a bundle saying "43" fails the first test; if feed and
    // bundle both say "41", order is 0 and the last test refuses it.
    if (build != offer.build || !mw_version_compare(build.c_str(), cfg.build, &order) || order <= 0)
        return "the archive does not hold the build the feed named, or it is not newer than this "
               "one";
    if (!p.trusted || !p.trusted(found)) return "the new app's signed manifest is not this app's";
    *app = found;
    return {};
}

mw_updater_install_ops mw_update_install_ops(mw_update_install_platform platform) {
    // One installer for the closures below; each holds a share, which keeps the bare pointers from
    // in.get() valid during a call.
    auto in = std::make_shared<Installer>();
    in->p = std::move(platform);
    mw_updater_install_ops ops;
    ops.install = [in](mw_updater *u, const mw_update_offer &o) { install(in, u, o); };
    ops.ready_quietly = [in](mw_updater *u, const mw_update_offer &o) { ready_quietly(in, u, o); };
    ops.install_ready = [in](mw_updater *u) { install_ready(in.get(), u); };
    ops.install_ready_at_quit = [in](mw_updater *u) { install_ready_at_quit(in.get(), u); };
    ops.swap_in = [in](mw_updater *u, std::string app, mw_update_offer offer, Remove list) {
        swap_in(in.get(), u, std::move(app), offer, std::move(list));
    };
    return ops;
}

mw_update_install_platform mw_update_install_platform_system(const mw_update_config &cfg,
                                                             mw_dispatch *dispatch,
                                                             mw_main_queue *main,
                                                             std::function<void()> quit) {
    mw_update_install_platform p;
    p.unpack = [](const std::string &archive, const std::string &folder) {
        // Turns the unzipper's 0 for success into the 1 that mw_update_prepare expects.
        return mw_archive_unzip(archive.c_str(), folder.c_str(), mw_archive_limits{}, nullptr) == 0
                   ? 1
                   : 0;
    };
    // The signer is the one the running bundle pins, read once now.
    auto signer = std::make_shared<std::array<uint8_t, 32>>();
    // Taken while the running bundle is still in place, so a later swap does not change which key
    // new apps are measured against.
    bool pinned = mw_bundle_signing_key(cfg.bundle, signer->data());
    p.trusted = [signer, pinned](const std::string &app) {
        // Without a pinned key the answer is 0 for whatever app is asked about.
        return pinned && mw_bundle_manifest_verify(app, signer->data(), nullptr) ? 1 : 0;
    };
    p.unpack_folder = [](const std::string &bundle, std::string *folder, std::string *why) {
        return mw_bundle_unpack_folder(bundle, folder, why);
    };
    p.replace = [](const std::string &bundle, const std::string &app, std::string *why) {
        return mw_bundle_swap(bundle, app, why);
    };
    p.relaunch = [quit](const std::string &bundle) {
        std::string program;
        // A bundle whose program cannot be found counts as ENOENT and is reported like a failed
        // relaunch.
        int err = mw_bundle_program(bundle, &program)
                      ? mw_bundle_relaunch(getpid(), program, nullptr)
                      : ENOENT;
        if (err)
            fprintf(stderr,
                    "[update] the app could not arrange to open again (%d); it quits all the "
                    "same\n",
                    err);
        // Comes last, as the relaunch must be arranged while this process still runs; a failure
        // does not hold it back, since the new app is already on disk.
        if (quit) quit();
    };
    // Only the identifier is copied, so the closure does not depend on cfg outliving this call.
    std::string id = cfg.identifier;
    p.work_root = [id]() { return mw_bundle_updates_root(id); };
    // Without queues (tools, tests) the work runs where it is asked for.
    if (dispatch)
        p.background = [dispatch](std::function<void()> work) {
            mw_queue_async(mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_LOW),
                           std::move(work));
        };
    if (main) {
        p.main = [main](std::function<void()> work) { mw_main_queue_async(main, std::move(work)); };
        p.main_after = [main](double seconds, std::function<void()> work) {
            // Seconds to nanoseconds: the 0.6 from replace_now becomes 600000000.
            mw_main_queue_after(main, int64_t(seconds * 1e9), std::move(work));
        };
    }
    return p;
}
