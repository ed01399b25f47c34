/*
 * Decides when to look for a release, what to offer and what to do with the answer. Repeated ticks
 * either show a waiting offer or start a check; the feed's answer replaces the offer, and a later
 * tick shows it. Check and attempt times and the last declined build live in the defaults, so the
 * pauses hold across launches. The checking and installing flags keep the two activities apart.
 * Queued work and callbacks hold the updater weakly, so they do not keep it alive.
 */
#include "main/updater/updater.h"

#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_info.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MW_CORVEX_DEFAULT_DOWNLOAD_URL
#define MW_CORVEX_DEFAULT_DOWNLOAD_URL "https://corvex.invalid/corvex"
#endif

namespace corvex {
namespace {

constexpr const char *kAutomatic = "corvex.update.automatic";
constexpr const char *kLastCheck = "corvex.update.lastCheck";
// Written before each fetch, whereas kLastCheck is written only after an accepted feed. A failed
// check therefore waits for attemptPause and not for a whole day.
constexpr const char *kLastAttempt = "corvex.update.lastAttempt";
// Written together with kDeclinedAt, whose time counts for this build only. One pair is kept, so a
// newer decline replaces the older one.
constexpr const char *kDeclinedBuild = "corvex.update.declinedBuild";
constexpr const char *kDeclinedAt = "corvex.update.declinedAt";

// An https address (scheme in any letter case) with a host.
std::optional<std::string> feedAddress(const std::string &text) {
    std::string lower = text.substr(0, 6);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "https:") return std::nullopt;
    std::string canonical = "https";
    canonical.append(text.substr(5));
    return UpdateFeed::webURL(canonical);
}

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// A missing key reads as empty text, just like a blank value, so make has only emptiness to test
// for.
std::string plistString(const InfoDictionary &info, std::string_view key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : UpdateFeed::trimmed(it->second);
}

// Holds just the keys that make looks up; a key make newly needs has to be added here as well.
InfoDictionary readBundleInfo(const std::string &app) {
    InfoDictionary info;
    for (const char *key :
         {"SUFeedURL", "SUPublicEDKey", "CFBundleVersion", "CFBundleShortVersionString",
          "CFBundleIdentifier", "CorvexDownloadURL"})
        info[key] = mw_bundle_info_text(app, key);
    return info;
}

std::string builtInDownloadPage() {
    return MW_CORVEX_DEFAULT_DOWNLOAD_URL;
}

void removeAll(const std::vector<std::string> &paths) {
    for (const std::string &p : paths)
        mw_bundle_remove_tree(p);
}

// Builds the updater under a shared_ptr, which weak_from_this needs later. Bad or missing bundle
// values do not fail here: they leave available_ false, and start, tick and check then do nothing.
// The operations set below are harmless defaults for the caller to replace.
std::shared_ptr<Updater> Updater::make(const InfoDictionary &info,
                                       const std::optional<std::string> &bundle,
                                       mw::DefaultsDomain defaults, UpdaterQueues queues) {
    std::shared_ptr<Updater> u(new Updater());
    u->defaults_ = std::move(defaults);
    u->queues = std::move(queues);
    u->feedURL_ = feedAddress(plistString(info, "SUFeedURL"));
    std::string key = plistString(info, "SUPublicEDKey");
    if (!key.empty()) u->key_ = UpdateFeed::publicKey(key);
    u->build_ = plistString(info, "CFBundleVersion");
    u->version_ = plistString(info, "CFBundleShortVersionString");
    if (u->version_.empty()) u->version_ = u->build_;
    u->identifier_ = plistString(info, "CFBundleIdentifier");
    // The character before ".app" must not be a slash, so "/Applications/CorVex.app" is accepted
    // and "/Applications/.app" is not.
    if (bundle && endsWith(*bundle, ".app") && bundle->size() > 4 &&
        (*bundle)[bundle->size() - 5] != '/')
        u->bundle_ = bundle;
    auto page = UpdateFeed::webURL(plistString(info, "CorvexDownloadURL"));
    u->page_ = page ? *page : builtInDownloadPage();
    u->available_ =
        u->feedURL_ && u->key_ && !u->build_.empty() && !u->identifier_.empty() && u->bundle_;

    u->now = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    u->quiet = [] { return false; };
    // Answers 0 at once, so a check without a real fetch ends as an unread feed and does not leave
    // checking_ set.
    u->fetch = [](const std::string &, const std::optional<std::string> &, std::uint64_t,
                  UpdateFetchDone done) { done(0, std::nullopt); };
    u->open = [](const std::string &) {};
    u->relaunch = [](const std::string &) {};
    u->log = [](const std::string &line) {
        std::string l = line;
        l.push_back('\n');
        std::fwrite(l.data(), 1, l.size(), stderr);
    };
    u->systemVersion = [] { return std::string("0.0.0"); };
    u->arm64 = [] { return false; };
    std::string id = u->identifier_;
    u->downloadRoot = [id] { return mw_bundle_updates_root(id); };
    std::weak_ptr<Updater> weak = u;
    // Held weakly because the updater stores this function itself; a strong pointer would be a
    // cycle and never let it go. The parent folder must be writable too, as replacing the bundle
    // changes an entry there. macOS runs translocated apps from a temporary read-only path, so
    // those are ruled out.
    u->canReplaceBundle = [weak] {
        auto self = weak.lock();
        if (!self || !self->bundle_) return false;
        const std::string &b = *self->bundle_;
        return b.find("/AppTranslocation/") == std::string::npos && access(b.c_str(), W_OK) == 0 &&
               access(mw_bundle_parent(b).c_str(), W_OK) == 0;
    };
    return u;
}

std::string Updater::userAgent() const {
    std::string ua = "CorVex/";
    ua.append(version_).append(" (").append(build_).append(")");
    return ua;
}

void Updater::say(const std::string &line) const {
    if (log) log(line);
}

// A missing or non-numeric value gives 0, which the callers read as "never happened".
double Updater::storedNumber(const char *key) const {
    auto v = defaults_->get(key);
    if (!v) return 0;
    return v->asNumber().value_or(0);
}

bool Updater::automatic() const {
    auto v = defaults_->get(kAutomatic);
    // Automatic checks are on until a stored boolean says otherwise; a value of another type
    // counts as on.
    if (!v) return true;
    const bool *b = std::get_if<bool>(&v->value);
    return b ? *b : true;
}

std::optional<std::string> Updater::ready() const {
    if (panelShowsOffers && !installing_ && offer_ && offer_->selfInstalls) return offer_->version;
    return std::nullopt;
}

UpdateStatus Updater::status() const {
    UpdateStatus s;
    s.shown = available_;
    s.automatic = automatic();
    s.version = version_;
    double last = storedNumber(kLastCheck);
    if (last > 0) s.lastChecked = Date::fromUnixSeconds(last);
    s.ready = ready();
    return s;
}

void Updater::setAutomatic(bool on) {
    defaults_->set(kAutomatic, on);
    changed();
}

// Works once, and only when available_ is true. The immediate tick records the launch time that
// isDue measures from; the extra one after firstTickDelay does not wait for the repeating
// interval.
void Updater::start() {
    if (!available_ || started_) return;
    started_ = true;
    std::string line = "[corvex] update: looking for updates at ";
    line.append(*feedURL_).append(" (version ").append(version_).append(", build ");
    line.append(build_).append(")");
    say(line);
    tick();
    scheduleTicks();
    if (queues.mainAfter) {
        std::weak_ptr<Updater> weak = weak_from_this();
        queues.mainAfter(firstTickDelay, [weak] {
            if (auto self = weak.lock()) self->tick();
        });
    }
}

// The repeating tick: each firing queues the next, holding the updater weakly.
void Updater::scheduleTicks() {
    if (!queues.mainAfter) return;
    std::weak_ptr<Updater> weak = weak_from_this();
    queues.mainAfter(tickInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->scheduleTicks();
        self->tick();
    });
}

// Both pauses must be over before the day since the last good check counts. A launch or attempt
// time in the future, as after the clock was set back, is ignored, and a future last check makes a
// new one due, so a wrong clock cannot block checks for long.
bool Updater::isDue(double now, double launched, double lastCheck, double lastAttempt) {
    if (now >= launched && now - launched < launchPause) return false;
    if (lastAttempt > 0 && now >= lastAttempt && now - lastAttempt < attemptPause) return false;
    if (lastCheck <= 0 || lastCheck > now) return true;
    return now - lastCheck >= day;
}

// If build 210 was declined, it stays hidden until a full day after declinedAt, while build 211
// shows at once. A missing or future decline time does not hide anything.
bool Updater::offerVisible(const std::string &offerBuild,
                           const std::optional<std::string> &declinedBuild, double now,
                           double declinedAt) {
    if (!declinedBuild || *declinedBuild != offerBuild || declinedAt <= 0 || declinedAt > now)
        return true;
    return now - declinedAt >= day;
}

void Updater::tick() {
    if (!available_) return;
    double t = seconds();
    if (!launched_) launched_ = t;
    // Hiding for quiet stores no decline, so the offer can come back on the first tick after it.
    if (quiet()) {
        if (front && front->visible()) front->hide();
        return;
    }
    if (checking_ || installing_) return;
    // The panel already presents this offer, so the tick shows no alert and starts no check.
    if (offer_ && panelShowsOffers && offer_->selfInstalls) return;
    if (offer_ && !(front && front->visible())) {
        std::optional<std::string> declined;
        if (auto v = defaults_->get(kDeclinedBuild); v && v->asString()) declined = *v->asString();
        if (offerVisible(offer_->build, declined, t, storedNumber(kDeclinedAt))) {
            if (front) front->showOffer(*offer_, version_, weak_from_this());
            // Showing an offer uses up this tick. A declined offer falls through instead, so the
            // check below can still find a newer release.
            return;
        }
    }
    if (!automatic()) return;
    if (isDue(t, *launched_, storedNumber(kLastCheck), storedNumber(kLastAttempt))) check();
}

// Passes over the automatic setting and the pauses in isDue, but not over quiet times or work in
// progress.
void Updater::checkForUpdates() {
    if (available_ && !quiet()) check();
}

void Updater::check() {
    if (!available_ || checking_ || installing_) return;
    // Set before the fetch, because the fetch may answer before it returns and feedAnswered clears
    // the flag.
    checking_ = true;
    defaults_->set(kLastAttempt, seconds());
    std::weak_ptr<Updater> weak = weak_from_this();
    fetch(*feedURL_, std::nullopt, UpdateFeed::maxFeedBytes,
          [weak](int status, std::optional<std::string> body) {
              if (auto self = weak.lock()) self->feedAnswered(status, body);
          });
}

void Updater::feedAnswered(int status, const std::optional<std::string> &body) {
    checking_ = false;
    // A failed fetch keeps the present offer and leaves the last check time alone.
    if (status != 200 || !body || body->empty()) {
        std::string line = "[corvex] update: no feed to read (answer ";
        line.append(std::to_string(status)).append("); nothing changes");
        say(line);
        changed();
        return;
    }
    UpdateFeed::State state;
    // Without a key the state keeps its default, refusedShape, and ends in the refusal below.
    if (key_) state = UpdateFeed::read(*body, *key_);
    std::optional<UpdateOffer> fresh;
    switch (state.kind) {
    case UpdateFeed::State::Kind::nothing:
        say("[corvex] update: the feed has no release yet");
        break;
    case UpdateFeed::State::Kind::releases: {
        auto r = UpdateFeed::choose(state.releases, build_, systemVersion(), arm64());
        // When no release suits this build and system, fresh stays empty and the assignment below
        // withdraws an older offer.
        if (r) {
            UpdateOffer o;
            o.build = r->build;
            o.version = r->version;
            o.notes = r->notes;
            o.archive = r->archive;
            o.page = r->page ? *r->page : page_;
            o.length = r->length;
            o.signature = r->signature;
            // A release that could install itself is offered as a download when this copy cannot
            // be replaced on disk.
            o.selfInstalls = r->selfInstalls() && canReplaceBundle();
            fresh = std::move(o);
        }
        break;
    }
    default:
        say("[corvex] update: the feed is refused (not signed by this app's key, or not a feed)");
        changed();
        return;
    }
    // Reached for a feed with no release as well, which counts as a completed check; a refused
    // feed has returned by now.
    defaults_->set(kLastCheck, seconds());
    offer_ = std::move(fresh);
    if (offer_) {
        std::string line = "[corvex] update: version ";
        line.append(offer_->version).append(" (").append(offer_->build).append(") is available");
        say(line);
    }
    changed();
}

void Updater::storeDecline(const std::string &build) {
    defaults_->set(kDeclinedBuild, build);
    defaults_->set(kDeclinedAt, seconds());
}

// Installing stores no decline here, as notInstalled does that on failure. The other two answers
// silence this build for a day.
void Updater::answer(UpdateAnswer a) {
    if (!offer_) return;
    switch (a) {
    case UpdateAnswer::install:
        if (offer_->selfInstalls) install(*offer_);
        break;
    case UpdateAnswer::download: {
        // Copied so that the page stays valid whatever the open operation does to offer_.
        UpdateOffer o = *offer_;
        storeDecline(o.build);
        open(o.page);
        break;
    }
    case UpdateAnswer::notNow:
        storeDecline(offer_->build);
        break;
    }
}

void Updater::installUpdate() {
    if (!panelShowsOffers || installing_ || !offer_ || !offer_->selfInstalls) return;
    install(*offer_);
    // Tells listeners after installing_ has been set, so that ready() no longer names the version
    // while the install runs.
    changed();
}

} // namespace corvex
