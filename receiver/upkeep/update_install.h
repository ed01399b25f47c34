// Installing a release: download into a fresh work folder, prove the archive, unpack it beside
// the app, prove the new app (one app, this identifier, the announced newer build, a manifest
// signed by this app's signer), then swap it in and open it, ready it for later, or keep it
// until the screen is free. The running bundle is not touched before the swap, the last step.
//
// Everything here runs on the main thread but the proving, which runs through `background` and
// comes back through `main`. The system's part comes through mw_update_install_platform, so
// tests give their own folders, swap and relaunch.
#pragma once

#include "receiver/upkeep/updater.h"

#include <functional>
#include <string>

struct mw_update_install_platform {
    // Unpacks the archive into the folder: 1 when every entry went in.
    std::function<int(const std::string &archive, const std::string &folder)> unpack;
    // 1 when the new app's manifest verifies under this app's signer and covers its files.
    std::function<int(const std::string &app)> trusted;
    // Makes the private folder beside the bundle: 0, else -1 with the reason.
    std::function<int(const std::string &bundle, std::string *folder, std::string *why)>
        unpack_folder;
    // Puts the new app in the bundle's place: 0, else -1 with the reason.
    std::function<int(const std::string &bundle, const std::string &app, std::string *why)> replace;
    // Opens the bundle again once this process has ended, then ends this process.
    std::function<void(const std::string &bundle)> relaunch;
    // The folder downloads go into (removed whole before each); empty: none.
    std::function<std::string()> work_root;
    std::function<void(std::function<void()>)> background;
    std::function<void(std::function<void()>)> main;
    std::function<void(double seconds, std::function<void()>)> main_after;
};

// The system's operations for a bundle: libarchive, the signed manifest under the signer the
// running bundle pins, the folder beside it, the swap, the relaunch script (then `quit`), the
// user's cache folder + identifier + "Updates", a dispatch utility queue and the main queue.
struct mw_dispatch;
struct mw_main_queue;
mw_update_install_platform mw_update_install_platform_system(const mw_update_config &cfg,
                                                             mw_dispatch *dispatch,
                                                             mw_main_queue *main,
                                                             std::function<void()> quit);

// The installation's entry points for the updater.
mw_updater_install_ops mw_update_install_ops(mw_update_install_platform platform);

// The checks on a downloaded archive, in order; empty when it holds the app to swap in (*app),
// else the reason. *folder names the unpack folder as soon as one is made.
std::string mw_update_prepare(const mw_update_config &cfg, const mw_update_install_platform &p,
                              const mw_update_offer &offer, const std::string &archive,
                              std::string *app, std::string *folder);

// "<root>/<UUID>" made afresh (0700) after removing the root; empty when it could not be.
std::string mw_update_fresh_work_folder(const std::string &root);
