/*
 * Connects the updater's replaceable operations to the platform layer. The queues are built
 * separately and handed over when the updater is made; the remaining operations are then assigned
 * to the finished updater as closures that turn platform status codes into plain yes or no
 * answers. The signing key is read once during that assignment and shared with the later manifest
 * check. The updater's log must be set beforehand, because the relaunch operation keeps its own
 * copy.
 */
#include "main/updater/update_system.h"

#include "platform/archive/archive.h"
#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_info.h"
#include "platform/bundle/bundle_manifest.h"
#include "platform/bundle/bundle_swap.h"
#include "platform/bundle/relaunch.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "platform/sysinfo/sysinfo.h"

#include <array>
#include <unistd.h>

namespace corvex {

// A null argument leaves the matching functions empty, and the updater tests for that before
// calling them: without mainAfter there are no repeating ticks.
UpdaterQueues systemQueues(mw_main_queue *mainQueue, mw_dispatch *dispatch) {
    UpdaterQueues q;
    if (mainQueue) {
        q.main = [mainQueue](std::function<void()> work) {
            mw_main_queue_async(mainQueue, std::move(work));
        };
        q.mainAfter = [mainQueue](double seconds, std::function<void()> work) {
            // The platform call takes whole nanoseconds, so 1.5 seconds becomes 1500000000.
            mw_main_queue_after(mainQueue, static_cast<int64_t>(seconds * 1e9), std::move(work));
        };
    }
    if (dispatch)
        q.background = [dispatch](std::function<void()> work) {
            mw_queue_async(mw_dispatch_global_queue(dispatch, MW_QUEUE_PRIORITY_LOW),
                           std::move(work));
        };
    return q;
}

std::string systemVersionText() {
    char buf[128] = {};
    std::array<std::string, 3> parts{"0", "0", "0"};
    if (mw_sysctl_text("kern.osproductversion", buf, sizeof buf) == 0) {
        std::string text = buf;
        size_t from = 0;
        // "14.5" sets the first two parts and leaves the third at "0", giving "14.5.0"; a fourth
        // number is never reached. A piece that is not a version number ends the loop and keeps
        // what was read before it.
        for (size_t i = 0; i < 3 && from <= text.size(); i++) {
            size_t dot = text.find('.', from);
            std::string piece = text.substr(from, dot == std::string::npos ? dot : dot - from);
            if (!UpdateFeed::dottedVersion(piece)) break;
            parts[i] = piece;
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
    }
    std::string out = parts[0];
    out.append(".").append(parts[1]).append(".").append(parts[2]);
    return out;
}

void useSystemOperations(Updater &u, mw_main_queue *mainQueue, std::function<void()> quit) {
    u.unpack = [](const std::string &archive, const std::string &folder) {
        return mw_archive_unzip(archive.c_str(), folder.c_str(), mw_archive_limits{}, nullptr) == 0;
    };
    auto signer = std::make_shared<std::array<uint8_t, 32>>();
    // Without a bundle or a readable key, pinned is false and trusted refuses every app, so no
    // install can complete.
    bool pinned = u.bundle() && mw_bundle_signing_key(*u.bundle(), signer->data());
    u.trusted = [signer, pinned](const std::string &app) {
        return pinned && mw_bundle_manifest_verify(app, signer->data(), nullptr) == 1;
    };
    u.unpackFolder = [](const std::string &bundle, std::string *folder) {
        return mw_bundle_unpack_folder(bundle, folder, nullptr) == 0;
    };
    u.replace = [](const std::string &bundle, const std::string &fresh, std::string *why) {
        return mw_bundle_swap(bundle, fresh, why) == 0;
    };
    std::function<void(const std::string &)> log = u.log;
    // A failed relaunch is only logged, because the new app is already in place. Quitting goes
    // through the main queue so that the caller, swapIn, can return first; without a queue quit
    // runs inside this call.
    u.relaunch = [mainQueue, quit, log](const std::string &app) {
        std::string program;
        if (!mw_bundle_program(app, &program) ||
            mw_bundle_relaunch(getpid(), program, nullptr) != 0)
            log("[corvex] update: CorVex could not arrange to open again; it quits all the same");
        if (!quit) return;
        if (mainQueue)
            mw_main_queue_async(mainQueue, quit);
        else
            quit();
    };
    u.systemVersion = systemVersionText;
    u.arm64 = [] {
        int64_t v = 0;
        // A failed query counts as not arm64, the same as a value of 0.
        return mw_sysctl_number("hw.optional.arm64", &v) == 0 && v != 0;
    };
}

} // namespace corvex
