// The correction app's one updater: reads its signed feed 31 s after start and then at most once
// a day (at once on Check Now), keeps at most one offer, remembers declined builds for a day,
// tells the menu panel and the preferences what to show, and installs a release that can
// install itself: downloaded into a private cache folder, proved, unpacked beside the app,
// proved again as this app in the announced newer build under this app's signer, swapped in
// and opened again once this process has quit.
//
// Main thread only. Everything the updater reaches outside itself (network, clock, windows,
// unpacking, trust, browser, relaunch, queues) is a settable field, so tests give their own.
#pragma once

#include "main/foundation/menu_state.h"
#include "main/updater/update_feed.h"
#include "platform/defaults/defaults_store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

struct UpdateOffer {
    std::string build;
    std::string version;
    std::string notes;
    std::optional<std::string> archive;
    std::string page;
    std::uint64_t length = 0;
    UpdateFeed::Bytes signature;
    bool selfInstalls = false;

    bool operator==(const UpdateOffer &) const = default;
};

enum class UpdateAnswer { install, download, notNow };

class Updater;

// The update windows, as the updater sees them.
class UpdateFront {
  public:
    virtual ~UpdateFront() = default;
    virtual void showOffer(const UpdateOffer &offer, const std::string &currentVersion,
                           std::weak_ptr<Updater> updater) = 0;
    virtual void showCouldNotInstall(const UpdateOffer &offer, std::weak_ptr<Updater> updater) = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
};

// The bundle's property list as the updater reads it: each key's text value, untrimmed.
using InfoDictionary = std::map<std::string, std::string, std::less<>>;

// The value when it is text, trimmed of white space and line ends; else empty.
std::string plistString(const InfoDictionary &info, std::string_view key);

// The keys the updater reads from the app's Info.plist (missing or not text: absent).
InfoDictionary readBundleInfo(const std::string &app);

// The page offered for downloads when the bundle names none: the product's page (a build
// setting, never empty).
std::string builtInDownloadPage();

struct UpdaterQueues {
    std::function<void(std::function<void()>)> main;                      // after the current work
    std::function<void(double seconds, std::function<void()>)> mainAfter; // on the main thread
    std::function<void(std::function<void()>)> background;                // off the main thread
};

using UpdateFetchDone = std::function<void(int status, std::optional<std::string> body)>;
using UpdateFetch =
    std::function<void(const std::string &url, const std::optional<std::string> &file,
                       std::uint64_t limit, UpdateFetchDone done)>;

class Updater : public std::enable_shared_from_this<Updater> {
  public:
    static constexpr double launchPause = 30;
    static constexpr double attemptPause = 3600;
    static constexpr double day = 86400;
    static constexpr double tickInterval = 600;
    static constexpr double firstTickDelay = 31;

    // From the bundle's property list, its path (none when the program runs outside one) and the
    // defaults domain. Every operation starts as a quiet stand-in (no network, no windows, a
    // clock at the real time); the program gives the real ones.
    static std::shared_ptr<Updater> make(const InfoDictionary &info,
                                         const std::optional<std::string> &bundle,
                                         mw::DefaultsDomain defaults, UpdaterQueues queues);

    // The settable operations and objects.
    std::shared_ptr<UpdateFront> front;
    UpdateFetch fetch;
    std::function<double()> now; // seconds since 1970
    std::function<bool()> quiet;
    std::function<bool(const std::string &archive, const std::string &folder)> unpack;
    std::function<bool(const std::string &app)> trusted;
    // Makes the private folder beside the bundle to unpack into: true with its path.
    std::function<bool(const std::string &bundle, std::string *folder)> unpackFolder;
    // Puts the app at `fresh` in the bundle's place: true, else false with the reason.
    std::function<bool(const std::string &bundle, const std::string &fresh, std::string *why)>
        replace;
    std::function<void(const std::string &url)> open;
    std::function<void(const std::string &app)> relaunch;
    std::function<void(const std::string &line)> log; // one line, without its line feed
    std::function<std::string()> systemVersion;       // "major.minor.patch"
    std::function<bool()> arm64;
    std::function<bool()> canReplaceBundle;
    std::optional<std::string> workRoot;
    // The cache folder downloads go into when there is no workRoot; empty: none.
    std::function<std::string()> downloadRoot;
    UpdaterQueues queues;

    bool panelShowsOffers = false;
    std::function<void()> changed = [] {};

    // What the app shell calls.
    void start();
    UpdateStatus status() const;
    void setAutomatic(bool automatic);
    void checkForUpdates();
    void installUpdate();
    void answer(UpdateAnswer answer);

    // The schedule's steps, for the timer and tests.
    void tick();
    void check();
    void feedAnswered(int status, const std::optional<std::string> &body);
    void install(const UpdateOffer &offer);

    bool available() const { return available_; }
    bool checking() const { return checking_; }
    bool installing() const { return installing_; }
    const std::optional<UpdateOffer> &offer() const { return offer_; }
    const std::optional<std::string> &feedURL() const { return feedURL_; }
    const std::string &build() const { return build_; }
    const std::string &version() const { return version_; }
    const std::string &identifier() const { return identifier_; }
    const std::optional<std::string> &bundle() const { return bundle_; }
    const std::string &page() const { return page_; }
    const std::optional<UpdateFeed::PublicKey> &key() const { return key_; }
    std::string userAgent() const;
    bool automatic() const;
    std::optional<std::string> ready() const;

    static bool isDue(double now, double launched, double lastCheck, double lastAttempt);
    static bool offerVisible(const std::string &offerBuild,
                             const std::optional<std::string> &declinedBuild, double now,
                             double declinedAt);

    // The result of proving a downloaded archive: the new app, the unpack folder made, and the
    // reason when there is no app.
    struct Prepared {
        std::optional<std::string> app;
        std::optional<std::string> folder;
        std::string reason;
    };
    struct PrepareTools {
        std::optional<UpdateFeed::PublicKey> key;
        std::optional<std::string> bundle;
        std::string identifier, build;
        std::function<bool(const std::string &, const std::string &)> unpack;
        std::function<bool(const std::string &)> trusted;
        std::function<bool(const std::string &, std::string *)> unpackFolder;
    };
    static Prepared prepare(const UpdateOffer &offer, const std::string &archive,
                            const PrepareTools &tools);
    // "<root>/<UUID>" made afresh (0700) after the root is removed; none when it cannot be.
    std::optional<std::string> freshWorkFolder();

  private:
    Updater() = default;
    double seconds() const { return now ? now() : 0; }
    double storedNumber(const char *key) const;
    void storeDecline(const std::string &build);
    void say(const std::string &line) const;
    void archiveFetched(int status, const UpdateOffer &offer, const std::string &folder,
                        const std::string &archive);
    void swapIn(const std::string &app, const UpdateOffer &offer,
                const std::vector<std::string> &removal);
    void notInstalled(const UpdateOffer &offer, const std::string &reason,
                      const std::vector<std::string> &removal);
    void scheduleTicks();

    std::optional<mw::DefaultsDomain> defaults_;
    std::optional<std::string> feedURL_;
    std::optional<UpdateFeed::PublicKey> key_;
    std::string build_, version_, identifier_, page_;
    std::optional<std::string> bundle_;
    bool available_ = false;
    bool checking_ = false;
    bool installing_ = false;
    bool started_ = false;
    std::optional<UpdateOffer> offer_;
    std::optional<double> launched_;
};

// Removes each path and everything under it, following no link; errors are ignored.
void removeAll(const std::vector<std::string> &paths);

} // namespace corvex
