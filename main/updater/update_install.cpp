// The install path of the updater: download, proof off the main thread, swap and relaunch.
#include "main/updater/updater.h"

#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_info.h"

#include <dirent.h>
#include <sys/stat.h>

namespace corvex {
namespace {

// The name has to be longer than the extension, so "CorVex.app" passes and a bare ".app" does not.
bool hasAppExtension(const std::string &name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

} // namespace

// Takes workRoot when it is set, else asks downloadRoot, and makes a fresh folder under that root.
// An empty root and an empty folder name both come back as nullopt, which install reports before
// it fetches anything.
std::optional<std::string> Updater::freshWorkFolder() {
    std::string root = workRoot ? *workRoot : downloadRoot ? downloadRoot() : std::string();
    if (root.empty()) return std::nullopt;
    std::string folder = mw_bundle_fresh_folder(root);
    if (folder.empty()) return std::nullopt;
    return folder;
}

// Nothing starts during another install or a feed check, in quiet times, or for an offer without
// an archive. From here installing_ stays true until swapIn or notInstalled clears it, so any new
// path through the install must end in one of those two.
void Updater::install(const UpdateOffer &offer) {
    if (installing_ || checking_ || quiet() || !offer.archive) return;
    installing_ = true;
    auto folder = freshWorkFolder();
    if (!folder) {
        notInstalled(offer, "no folder to fetch the update into", {});
        return;
    }
    std::string archive = *folder;
    archive.append("/update.zip");
    std::string line = "[corvex] update: fetching version ";
    say(line.append(offer.version));
    std::weak_ptr<Updater> weak = weak_from_this();
    std::string work = *folder;
    // The closure owns copies of the offer and the paths, because the reference handed in may be
    // offer_ itself, which swapIn resets. The weak pointer lets the updater go away during the
    // download.
    fetch(*offer.archive, archive, offer.length,
          [weak, offer, work, archive](int status, std::optional<std::string>) {
              if (auto self = weak.lock()) self->archiveFetched(status, offer, work, archive);
          });
}

void Updater::archiveFetched(int status, const UpdateOffer &offer, const std::string &folder,
                             const std::string &archive) {
    if (status != 200) {
        notInstalled(offer, "the update did not arrive", {folder});
        return;
    }
    // The proof may run on a background queue, so prepare gets copies of the key, names and
    // operations and reads no member of the updater.
    PrepareTools tools{key_, bundle_, identifier_, build_, unpack, trusted, unpackFolder};
    std::weak_ptr<Updater> weak = weak_from_this();
    auto back = queues.main;
    auto work = [tools, offer, folder, archive, weak, back] {
        Prepared p = prepare(offer, archive, tools);
        auto finish = [p, offer, folder, weak] {
            std::vector<std::string> removal{folder};
            if (p.folder) removal.push_back(*p.folder);
            // Locked here and not in the background work, so the updater is touched only where
            // finish runs. If it is gone, the folders are still removed.
            auto self = weak.lock();
            if (!self) {
                removeAll(removal);
                return;
            }
            if (p.app)
                self->swapIn(*p.app, offer, removal);
            else
                self->notInstalled(offer, p.reason, removal);
        };
        if (back)
            back(finish);
        else
            finish();
    };
    // Off the main thread only when there is a way back to it: the finish touches the updater.
    if (queues.background && back)
        queues.background(work);
    else
        work();
}

// The order matters: the archive's signature is proved before anything is unpacked, and the app
// inside is judged only after that. The first failure returns with a reason and no app, which the
// caller takes as not installed.
Updater::Prepared Updater::prepare(const UpdateOffer &offer, const std::string &archive,
                                   const PrepareTools &tools) {
    Prepared out;
    if (!tools.key || !tools.bundle ||
        !UpdateFeed::verifyArchive(archive, offer.length, offer.signature, *tools.key)) {
        out.reason = "the archive is not the one the feed signed";
        return out;
    }
    std::string folder;
    if (!tools.unpackFolder || !tools.unpackFolder(*tools.bundle, &folder)) {
        out.reason = "no folder beside the app to unpack into";
        return out;
    }
    // Recorded before unpacking starts, so a half-filled folder is removed too when the unpacking
    // fails.
    out.folder = folder;
    if (!tools.unpack || !tools.unpack(archive, folder)) {
        out.reason = "the archive could not be unpacked";
        return out;
    }
    std::vector<std::string> apps;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // Skips "." and ".." along with hidden entries. Other files beside the app are
            // ignored, not refused.
            if (name.empty() || name[0] == '.' || !hasAppExtension(name)) continue;
            std::string path = folder;
            apps.push_back(path.append("/").append(name));
        }
        closedir(d);
    }
    struct stat st;
    // The size test comes first because apps[0] exists only after it. lstat does not follow links,
    // so a symbolic link with an app's name is refused.
    if (apps.size() != 1 || lstat(apps[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.reason = "the archive does not hold one app";
        return out;
    }
    const std::string &app = apps[0];
    if (UpdateFeed::trimmed(mw_bundle_info_text(app, "CFBundleIdentifier")) != tools.identifier) {
        out.reason = "the archive holds another app";
        return out;
    }
    std::string build = UpdateFeed::trimmed(mw_bundle_info_text(app, "CFBundleVersion"));
    auto order = UpdateFeed::compareVersions(build, tools.build);
    // Both tests are needed. With build 210 running and 212 offered, an archive holding 211 is
    // newer but fails the first; were 210 itself offered and delivered, the second would stop it.
    // Builds that cannot be compared are refused.
    if (build != offer.build || !order || *order <= 0) {
        out.reason =
            "the archive does not hold the build the feed named, or it is not newer than this one";
        return out;
    }
    if (!tools.trusted || !tools.trusted(app)) {
        out.reason = "the new app's manifest is not signed by this app's signer, or does not "
                     "match its files";
        return out;
    }
    out.app = app;
    return out;
}

void Updater::swapIn(const std::string &app, const UpdateOffer &offer,
                     const std::vector<std::string> &removal) {
    // Asked again because quiet may have begun during the download. No decline is stored and
    // offer_ stays, so a later tick can offer the release again.
    if (quiet()) {
        removeAll(removal);
        installing_ = false;
        if (front && front->visible()) front->hide();
        return;
    }
    std::string why;
    if (!replace || !replace(*bundle_, app, &why)) {
        std::string reason = "the app could not be replaced (";
        notInstalled(offer, reason.append(why).append(")"), removal);
        return;
    }
    // Only after replace has returned, since the new app lies inside one of these folders.
    removeAll(removal);
    installing_ = false;
    offer_.reset();
    if (front && front->visible()) front->hide();
    std::string line = "[corvex] update: version ";
    line.append(offer.version).append(" (").append(offer.build).append(") is in place of ");
    line.append(version_).append(" (").append(build_).append("); opening it");
    say(line);
    // Comes last because it may lead to the program quitting, with the state and folders already
    // settled.
    relaunch(*bundle_);
}

// The shared end of each failed install. It leaves offer_ in place, so the notice's download
// button still has an offer to answer for.
void Updater::notInstalled(const UpdateOffer &offer, const std::string &reason,
                           const std::vector<std::string> &removal) {
    std::string line = "[corvex] update: version ";
    line.append(offer.version).append(" is not installed: ").append(reason);
    line.append("; the app on disk is untouched");
    say(line);
    removeAll(removal);
    installing_ = false;
    // Counts the failure as a decline, which keeps the tick from putting up the same build again
    // until a day has passed.
    storeDecline(offer.build);
    if (quiet()) {
        if (front && front->visible()) front->hide();
        return;
    }
    if (front) front->showCouldNotInstall(offer, weak_from_this());
}

} // namespace corvex
