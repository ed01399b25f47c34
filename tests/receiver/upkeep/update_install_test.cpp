// Installing releases made per test: signed archives of signed bundles, hostile ones included,
// with the downloads, the background and the relaunch run inline.
#include "receiver/upkeep/update_install.h"

#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_manifest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/updatekit/update_kit.h"
#include "tests/support/updatekit/zip_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using updatekit::AppRecipe;
using updatekit::Key;
using updatekit::ZipEntry;

// Drives the updater's install operations against a small app in a temporary folder and compares
// snapshots of it before and after. A test stages a copy of the installed app under another build
// number, zips it, signs the zip with the feed key and hands over the resulting offer. The
// fixture's fetch copies that zip to where the updater wants it, after which the updater proves,
// unpacks and swaps it. Two keys take part: feed signs archives, signer signs the manifests inside
// the apps. Outcomes are read from the log, the store, the recorded relaunches and the folders
// left behind.
const char *const kName = "Marlowave Display.app";

// Stands in for the window. The updater's own calls set and clear visible, and its later question
// whether the window is showing is answered from the same flag.
struct Front {
    std::vector<std::string> calls;
    bool visible = false;
};

// The lambdas capture nothing, because the table holds plain function pointers; their state
// arrives as the first argument, which is the front_ctx set in make_updater.
const mw_updater_front_ops kFront = {
    nullptr,
    nullptr,
    nullptr,
    [](void *c, const mw_update_offer *o) {
        auto *f = static_cast<Front *>(c);
        f->calls.push_back(std::string("installing ") + o->build);
        f->visible = true;
    },
    [](void *c, const mw_update_offer *o) {
        static_cast<Front *>(c)->calls.push_back(std::string("not installed ") + o->build);
    },
    [](void *c) {
        auto *f = static_cast<Front *>(c);
        f->calls.push_back("hide");
        f->visible = false;
    },
    [](void *c) { return static_cast<Front *>(c)->visible ? 1 : 0; },
};

// Reading goes through operator[], so a key that was never written reads as 0.0 or as empty text.
// Tests use this to see that no build was declined.
struct Store {
    std::map<std::string, std::string> texts;
    std::map<std::string, double> reals;
};

const mw_updater_store_ops kStore = {
    [](void *c, const char *k) { return static_cast<Store *>(c)->reals[k]; },
    [](void *c, const char *k, double v) { static_cast<Store *>(c)->reals[k] = v; },
    [](void *c, const char *k, char *out, size_t cap) {
        snprintf(out, cap, "%s", static_cast<Store *>(c)->texts[k].c_str());
    },
    [](void *c, const char *k, const char *v) { static_cast<Store *>(c)->texts[k] = v; },
};

// Holds one installed app at build 100 and an updater wired to it. The fields replace, dispatch
// and main are read only while the updater is made, so a test that changes them must call
// make_updater again. The fields status and on_fetch are read at each fetch and take effect at
// once.
class Install : public ::testing::Test {
  public:
    void SetUp() override {
        root = updatekit::temp_folder("install");
        apps = root + "/apps";
        fs::create_directories(apps);
        bundle = updatekit::make_app(apps, "Marlowave Display", recipe(), signer);
        // Taken before any updater exists; this is what "untouched" is measured against.
        before = updatekit::snapshot(bundle);
        cache = root + "/cache/Updates";
        make_updater();
    }
    void TearDown() override {
        // The updater goes first, while the folders it may still hold and the fixture its
        // callbacks point into are there.
        updater.reset();
        updatekit::remove_all(root);
    }

    static AppRecipe recipe(const char *build = "100") {
        AppRecipe s;
        // The same identifier is written into the updater's configuration, so a release made from
        // this recipe counts as the same app unless a test changes it.
        s.identifier = "com.example.display";
        s.build = build;
        return s;
    }

    void make_updater() {
        mw_update_config cfg{};
        cfg.available = 1;
        memcpy(cfg.key, feed.pub, 32);
        cfg.has_key = 1;
        snprintf(cfg.build, sizeof cfg.build, "100");
        snprintf(cfg.version, sizeof cfg.version, "1.0");
        snprintf(cfg.identifier, sizeof cfg.identifier, "com.example.display");
        snprintf(cfg.bundle, sizeof cfg.bundle, "%s", bundle.c_str());
        // The system's own steps are the starting point and only some are swapped out below, so
        // unpacking, proving and, by default, replacing run for real.
        mw_update_install_platform p = mw_update_install_platform_system(cfg, dispatch, main, {});
        p.work_root = [this] { return cache; };
        if (!main) {
            // Without a main queue every hop is called on the spot and delays are ignored. An
            // install has therefore run to its end when the call returns, and tests can check the
            // result on the next line.
            p.background = [](std::function<void()> f) { f(); };
            p.main = [](std::function<void()> f) { f(); };
            p.main_after = [](double, std::function<void()> f) { f(); };
        } else {
            auto trusted = p.trusted;
            // The wrapper notes which thread runs the trust check and then passes its verdict on
            // unchanged.
            p.trusted = [this, trusted](const std::string &app) {
                proved_on_main = mw_main_queue_is_main_thread(main);
                return trusted(app);
            };
        }
        p.relaunch = [this](const std::string &b) { relaunched.push_back(b); };
        // An empty replace leaves the system's swap in place; only the failed-swap test sets it.
        if (replace) p.replace = replace;
        mw_updater_ops ops;
        ops.now = [] { return 1.0e9; };
        ops.log = [this](const char *line) { log += line; };
        ops.front = kFront;
        ops.front_ctx = &front;
        ops.store = kStore;
        ops.store_ctx = &store;
        ops.fetch = [this](const char *, const char *file, uint64_t, mw_https_done done,
                           mw_https_progress) {
            // As with a real download, a file appears only on status 200; on any other status the
            // target path stays without one.
            if (status == 200) fs::copy_file(served, file, fs::copy_options::overwrite_existing);
            // Runs after the file is there and before the updater hears of it, so a test can
            // change the updater's state in the middle of a download.
            if (on_fetch) on_fetch();
            done(status, {});
        };
        ops.install = mw_update_install_ops(p);
        updater = mw_updater_make(cfg, std::move(ops));
    }

    // A release of the running app at build, signed by the bundle signer, staged under
    // root/stage/<n>; its path.
    std::string stage_release(const char *build, int n = 0) {
        // The number keeps two releases apart: n = 0 gives stage0 and n = 1 gives stage1. An older
        // stage of the same number is removed, so nothing from an earlier release slips into the
        // next zip.
        std::string stage = root + "/stage" + std::to_string(n);
        updatekit::remove_all(stage);
        std::string app = stage + "/" + kName;
        // The copy is made from the app now on disk, then given the new build and signed again, so
        // that only deliberate changes can make it fail.
        updatekit::copy_app(bundle, app, recipe(build), signer);
        return app;
    }

    // Zips the stage folder and fills the offer signed by the feed key.
    mw_update_offer publish(const std::string &stage, const char *build,
                            const std::vector<ZipEntry> &extra = {}) {
        // The contents of the stage folder are zipped, not the folder itself, which puts the app
        // at the top of the archive. Extra entries can carry paths and modes that could not be
        // staged as ordinary files.
        served = root + "/served-" + build + ".zip";
        EXPECT_TRUE(updatekit::zip_contents(stage, served, extra));
        return offer_for(build, feed);
    }

    mw_update_offer offer_for(const char *build, const Key &key) {
        // Length and signature are taken from the finished zip in served, so publish must have
        // written it first. Any change to that file afterwards breaks the offer.
        mw_update_offer o{};
        snprintf(o.build, sizeof o.build, "%s", build);
        snprintf(o.version, sizeof o.version, "v%s", build);
        snprintf(o.archive, sizeof o.archive, "https://example.com/%s.zip", build);
        o.length = fs::file_size(served);
        std::string sig = key.sign_file(served);
        // An Ed25519 signature is 64 raw bytes and may contain zeros, so it is copied by size and
        // not as text.
        memcpy(o.signature, sig.data(), 64);
        o.self_installs = 1;
        return o;
    }

    void expect_untouched_and_clean(const char *reason, const mw_update_offer &o) {
        EXPECT_EQ(updatekit::snapshot(bundle), before);
        // The whole line is matched, so a release refused for another reason than the expected one
        // fails the test.
        EXPECT_NE(log.find(std::string("[update] version ") + o.version +
                           " is not installed: " + reason + "; the app on disk is untouched\n"),
                  std::string::npos)
            << log;
        // A refusal is remembered by build number. The quiet path below differs here: it leaves
        // this text empty.
        EXPECT_EQ(store.texts["updateDeclinedBuild"], o.build);
        EXPECT_FALSE(updater->installing);
        expect_no_folders();
    }

    void expect_no_folders() {
        // The work root need not exist when nothing was downloaded, but if it does, it must be
        // empty.
        if (fs::exists(cache)) {
            EXPECT_TRUE(fs::is_empty(cache));
        }
        // Looks beside the app as well, where a half-finished swap or a readied release could
        // otherwise leave a folder.
        for (auto &e : fs::directory_iterator(apps))
            EXPECT_EQ(e.path().filename(), kName);
    }

    std::string root, apps, bundle, before, cache, served, log;
    Key signer, feed;
    Front front;
    Store store;
    int status = 200;
    std::function<void()> on_fetch;
    std::function<int(const std::string &, const std::string &, std::string *)> replace;
    std::vector<std::string> relaunched;
    std::unique_ptr<mw_updater> updater;
    mw_dispatch *dispatch = nullptr;
    mw_main_queue *main = nullptr;
    // Starts as true, so a later false shows both that the trust check ran and that it ran off the
    // main thread. It is atomic because another thread writes it.
    std::atomic<bool> proved_on_main{true};
};

TEST_F(Install, AProvenReleaseGoesInAndOpens) {
    std::string app = stage_release("101");
    // Taken from the staged app, so the comparison below covers the whole way through zip,
    // unpacking and swap.
    std::string release = updatekit::snapshot(app);
    mw_update_offer o = publish(mw_bundle_parent(app), "101");
    updater->ops.install.install(updater.get(), o);
    EXPECT_NE(log.find("[update] version v101 (101) is in place of 1.0 (100); opening it\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(updatekit::snapshot(bundle), release);
    EXPECT_EQ(relaunched, std::vector<std::string>{bundle});
    EXPECT_FALSE(updater->installing);
    expect_no_folders();
}

TEST_F(Install, HiddenEntriesAndSpacesAroundTheBuildPass) {
    std::string app = stage_release("101");
    // A hidden app beside it is not counted; the build is read trimmed.
    updatekit::copy_app(app, mw_bundle_parent(app) + "/.Shadow.app", recipe("101"), signer);
    updatekit::write_file(mw_bundle_parent(app) + "/.DS_Store", "x");
    // Rewriting the property list makes the manifest signed by stage_release stale, so the
    // manifest is signed again on the next line. Without that the release would fail on trust
    // before the trimming could be shown.
    updatekit::write_info_plist(app, recipe(" 101\n"), signer);
    mw_bundle_manifest_sign(app, signer.seed, nullptr);
    std::string release = updatekit::snapshot(app);
    mw_update_offer o = publish(mw_bundle_parent(app), "101");
    updater->ops.install.install(updater.get(), o);
    EXPECT_EQ(updatekit::snapshot(bundle), release) << log;
    expect_no_folders();
}

// One bad release and the reason it must be refused for. What stage changes is zipped and signed
// by the feed like any release, so the archive check passes and a later check has to catch it.
// What after changes comes once the signature exists, so it sets the offer and the archive at
// odds.
struct Row {
    const char *what;
    // Changes the staged app (or its folder) before zipping, or the offer after.
    std::function<void(Install &, std::string &app, std::vector<ZipEntry> &extra)> stage;
    std::function<void(Install &, mw_update_offer &)> after;
    const char *reason;
    // Rows leave this out unless the build itself is the point, as in the row that stages 100.
    const char *build = "101";
};

// These are the updater's own words, compared letter by letter inside the log line; a change of
// wording there has to be made here too.
const char *const kNotSigned = "the archive is not the one the feed signed";
const char *const kNotUnpacked = "the archive could not be unpacked";
const char *const kNotOne = "the archive does not hold one app";
const char *const kOtherApp = "the archive holds another app";
const char *const kNotNewer =
    "the archive does not hold the build the feed named, or it is not newer than this one";
const char *const kNotTrusted = "the new app's signed manifest is not this app's";

void append_byte(Install &t, mw_update_offer &) {
    updatekit::write_file(t.served, updatekit::read_file(t.served) + "x");
}

TEST_F(Install, EveryBadReleaseLeavesTheAppAndNoFolders) {
    auto none = [](Install &, std::string &, std::vector<ZipEntry> &) {};
    auto keep = [](Install &, mw_update_offer &) {};
    const Row rows[] = {
        {"a byte more", none, append_byte, kNotSigned},
        {"a byte less", none,
         [](Install &t, mw_update_offer &) {
             std::string b = updatekit::read_file(t.served);
             updatekit::write_file(t.served, b.substr(0, b.size() - 1));
         },
         kNotSigned},
        {"a flipped byte", none,
         [](Install &t, mw_update_offer &) {
             std::string b = updatekit::read_file(t.served);
             // One bit in the middle changes and the size stays the same, so the length cannot
             // give it away and the signature has to.
             b[b.size() / 2] ^= 0x20;
             updatekit::write_file(t.served, b);
         },
         kNotSigned},
        {"another feed key", none,
         [](Install &t, mw_update_offer &o) {
             Key other;
             // File, length and build are all as they should be; only the signing key differs.
             o = t.offer_for("101", other);
         },
         kNotSigned},
        {"the signed length and a longer file", none,
         [](Install &, mw_update_offer &o) { o.length += 1; }, kNotSigned},
        {"two apps",
         [](Install &t, std::string &app, std::vector<ZipEntry> &) {
             // The second app is complete and properly signed, so the count is the only thing
             // wrong.
             updatekit::copy_app(app, mw_bundle_parent(app) + "/Other.app", recipe("101"),
                                 t.signer);
         },
         keep, kNotOne},
        {"the app in a subfolder",
         [](Install &, std::string &app, std::vector<ZipEntry> &) {
             std::string sub = mw_bundle_parent(app) + "/sub";
             fs::create_directories(sub);
             // The app itself is unchanged, but it no longer lies at the top of the archive, where
             // it is looked for.
             fs::rename(app, sub + "/" + kName);
         },
         keep, kNotOne},
        {"another identifier",
         [](Install &t, std::string &app, std::vector<ZipEntry> &) {
             AppRecipe s = recipe("101");
             s.identifier = "com.example.other";
             updatekit::write_info_plist(app, s, t.signer);
             // Signed again with the right key after the change, so the refusal comes from the
             // identifier and not from a stale manifest.
             mw_bundle_manifest_sign(app, t.signer.seed, nullptr);
         },
         keep, kOtherApp},
        {"the same build", none, keep, kNotNewer, "100"},
        {"a build other than the feed's", none,
         [](Install &t, mw_update_offer &o) {
             // The archive holds 101, which is newer than the running 100, yet the offer says 102.
             // Being newer is not enough; the two builds must be equal.
             snprintf(o.build, sizeof o.build, "102");
             (void)t;
         },
         kNotNewer},
        {"\"../x\"",
         [](Install &, std::string &, std::vector<ZipEntry> &extra) {
             extra.push_back({"../x", 0100644, "x"});
         },
         keep, kNotUnpacked},
        {"\"/abs\"",
         [](Install &t, std::string &, std::vector<ZipEntry> &extra) {
             // The absolute path points into the test's own folder, so an escape would be seen by
             // the check in the loop and be removed with the rest.
             extra.push_back({t.root + "/abs", 0100644, "x"});
         },
         keep, kNotUnpacked},
        {"a link out, then a write through it",
         [](Install &, std::string &, std::vector<ZipEntry> &extra) {
             // Mode 0120777 marks a symbolic link, whose data is its target. The entry after it
             // has a harmless-looking path that would leave the folder only by following this
             // link.
             extra.push_back({"out", 0120777, ".."});
             extra.push_back({"out/escaped", 0100644, "x"});
         },
         keep, kNotUnpacked},
        {"set-id",
         [](Install &, std::string &, std::vector<ZipEntry> &extra) {
             // In 0104755 the leading 04000 is the set-user-ID bit on an otherwise ordinary file.
             extra.push_back({"su", 0104755, "x"});
         },
         keep, kNotUnpacked},
        {"a device",
         [](Install &, std::string &, std::vector<ZipEntry> &extra) {
             // Mode 0020666 marks a character device, which is neither a file, a folder nor a
             // link.
             extra.push_back({"null", 0020666, ""});
         },
         keep, kNotUnpacked},
        {"no manifest",
         [](Install &, std::string &app, std::vector<ZipEntry> &) {
             fs::remove(app + "/" MW_BUNDLE_MANIFEST_PATH);
         },
         keep, kNotTrusted},
        {"an extra file",
         [](Install &, std::string &app, std::vector<ZipEntry> &) {
             // Added after the manifest was signed, so every listed file is still right and only
             // the surplus one gives it away.
             updatekit::write_file(app + "/Contents/MacOS/extra", "x", 0755);
         },
         keep, kNotTrusted},
        {"a changed file",
         [](Install &, std::string &app, std::vector<ZipEntry> &) {
             updatekit::write_file(app + "/Contents/MacOS/display", "#!/bin/sh\nrm -rf ~\n", 0755);
         },
         keep, kNotTrusted},
        {"a manifest by another signer",
         [](Install &, std::string &app, std::vector<ZipEntry> &) {
             Key other;
             // The manifest matches the files and its signature is valid for its own key. It fails
             // because that key is not the one the installed app was signed with.
             mw_bundle_manifest_sign(app, other.seed, nullptr);
         },
         keep, kNotTrusted},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The log and the store are emptied for each row, since a reason or a declined build left
        // from the row before could make this one pass.
        log.clear();
        store.texts.clear();
        // The rows share one installed app, and each release is copied from it. This works because
        // every row must leave it at build 100.
        std::string app = stage_release(r.build);
        std::vector<ZipEntry> extra;
        r.stage(*this, app, extra);
        mw_update_offer o = publish(root + "/stage0", r.build, extra);
        r.after(*this, o);
        updater->ops.install.install(updater.get(), o);
        expect_untouched_and_clean(r.reason, o);
        // These are places where the entries with escaping paths could land outside the work
        // folder; all rows are checked for them.
        EXPECT_FALSE(fs::exists(root + "/x"));
        EXPECT_FALSE(fs::exists(root + "/abs"));
        EXPECT_FALSE(fs::exists(root + "/escaped"));
        EXPECT_TRUE(relaunched.empty());
    }
}

TEST_F(Install, ADownloadThatDidNotArriveIsDeclined) {
    stage_release("101");
    mw_update_offer o = publish(root + "/stage0", "101");
    status = 404;
    // With the install asked for by the Mac, the failure must also show in the updater's status
    // line.
    updater->mac_install = true;
    updater->ops.install.install(updater.get(), o);
    expect_untouched_and_clean("the update did not arrive", o);
    EXPECT_EQ(mw_updater_line(updater.get()).state, MW_UPDATE_LINE_FAILED);
}

TEST_F(Install, AFailedSwapKeepsTheOldAppAndSaysWhy) {
    replace = [](const std::string &, const std::string &, std::string *why) {
        *why = "Input/output error";
        return -1;
    };
    // The updater made in SetUp already has the system's swap, so a new one is needed to pick up
    // replace.
    make_updater();
    stage_release("101");
    mw_update_offer o = publish(root + "/stage0", "101");
    updater->ops.install.install(updater.get(), o);
    expect_untouched_and_clean("the app could not be replaced (Input/output error)", o);
}

TEST_F(Install, AQuietReleaseUnderAPictureIsDroppedAndReadiedLater) {
    stage_release("101");
    mw_update_offer o = publish(root + "/stage0", "101");
    // The screen is free when the download begins and taken when it ends, so the check made before
    // fetching cannot be the one that stops it.
    on_fetch = [this] { updater->busy = true; };
    updater->ops.install.ready_quietly(updater.get(), o);
    EXPECT_NE(log.find("a Mac connected while an update was readied without a window"),
              std::string::npos);
    EXPECT_FALSE(updater->installing);
    EXPECT_FALSE(updater->quiet);
    EXPECT_TRUE(updater->ready_app.empty());
    // Dropping is not declining: no build is remembered, so the same release may be readied again
    // later.
    EXPECT_EQ(store.texts["updateDeclinedBuild"], "");
    expect_no_folders();
}

TEST_F(Install, ReadyingTwiceKeepsOnlyTheSecondAndQuitPutsItIn) {
    stage_release("101");
    mw_update_offer first = publish(root + "/stage0", "101");
    updater->ops.install.ready_quietly(updater.get(), first);
    ASSERT_FALSE(updater->ready_app.empty()) << log;
    // The readied app waits in a folder of its own, listed here for removal. It lies outside the
    // work root, which is empty at this point.
    ASSERT_EQ(updater->ready_remove.size(), 1u);
    std::string first_folder = updater->ready_remove[0];
    EXPECT_TRUE(fs::exists(first_folder));
    EXPECT_TRUE(fs::is_empty(cache)); // the archive's folder went at once
    EXPECT_EQ(mw_updater_line(updater.get()).state, MW_UPDATE_LINE_READY);

    // Readying does not touch the installed app, so this release is again a copy of build 100,
    // only numbered 102 and staged in a second folder.
    std::string second = updatekit::snapshot(stage_release("102", 1));
    mw_update_offer next = publish(root + "/stage1", "102");
    updater->ops.install.ready_quietly(updater.get(), next);
    // The second release takes the place of the first, whose folder must go at that moment and not
    // only at quit.
    EXPECT_FALSE(fs::exists(first_folder));
    EXPECT_EQ(updater->ready_offer.build, std::string("102"));

    updater->ops.install.install_ready_at_quit(updater.get());
    EXPECT_NE(log.find("[update] the app quits: version v102 is in place for its next launch\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(updatekit::snapshot(bundle), second);
    // The person is quitting, so the new version waits for the next launch instead of being
    // opened.
    EXPECT_TRUE(relaunched.empty());
    EXPECT_TRUE(updater->ready_app.empty());
    expect_no_folders();
}

TEST_F(Install, AReadiedReleaseNeverReplacesANewerOne) {
    stage_release("101");
    mw_update_offer older = publish(root + "/stage0", "101");
    updater->ops.install.ready_quietly(updater.get(), older);
    ASSERT_FALSE(updater->ready_app.empty()) << log;
    std::string folder = updater->ready_remove[0];

    // A newer build goes in by the person's hand: the readied one is dropped with its folder.
    std::string newer = updatekit::snapshot(stage_release("102", 1));
    mw_update_offer o = publish(root + "/stage1", "102");
    updater->ops.install.install(updater.get(), o);
    EXPECT_EQ(updatekit::snapshot(bundle), newer);
    EXPECT_TRUE(updater->ready_app.empty());
    EXPECT_FALSE(fs::exists(folder));
    // Nothing is readied any more, so quitting must leave build 102 alone. If the older 101 were
    // still held, it could replace it here.
    updater->ops.install.install_ready_at_quit(updater.get());
    EXPECT_EQ(updatekit::snapshot(bundle), newer);
}

TEST_F(Install, AtQuitAReleaseNotNewerThanTheAppOnDiskStaysOut) {
    stage_release("101");
    mw_update_offer older = publish(root + "/stage0", "101");
    updater->ops.install.ready_quietly(updater.get(), older);
    ASSERT_FALSE(updater->ready_app.empty()) << log;
    // Another copy of the app put build 102 in place meanwhile.
    fs::remove_all(bundle);
    // Build 102 arrives without the updater's knowledge, and its configuration still says 100. The
    // comparison at quit therefore has to read the build from disk: 101 would pass against 100 but
    // not against 102.
    updatekit::make_app(apps, "Marlowave Display", recipe("102"), signer);
    std::string on_disk = updatekit::snapshot(bundle);
    updater->ops.install.install_ready_at_quit(updater.get());
    EXPECT_NE(log.find("[update] the app quits: version v101 could not go in (it is not newer "
                       "than the app on disk); the app on disk is untouched\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(updatekit::snapshot(bundle), on_disk);
    expect_no_folders();
}

TEST_F(Install, TheMacsInstallWaitsForTheScreenThenGoesIn) {
    std::string release = updatekit::snapshot(stage_release("101"));
    mw_update_offer o = publish(root + "/stage0", "101");
    updater->mac_install = true;
    // The picture appears during the download, so the proven app has to be held back in
    // waiting_app.
    on_fetch = [this] { updater->busy = true; };
    updater->ops.install.install(updater.get(), o);
    ASSERT_FALSE(updater->waiting_app.empty()) << log;
    // The install counts as under way while it waits, although the app on disk is still the old
    // one.
    EXPECT_TRUE(updater->installing);
    EXPECT_EQ(updatekit::snapshot(bundle), before);
    // The first tick with a free screen swaps it in.
    mw_updater_tick_flags(updater.get(), 1, 0);
    EXPECT_EQ(updatekit::snapshot(bundle), release);
    EXPECT_EQ(relaunched.size(), 1u);
    expect_no_folders();
}

TEST_F(Install, ProvesOnAUtilityQueueAndSwapsOnTheMainQueue) {
    // Both queues must exist before make_updater, which picks the inline or the queued wiring by
    // whether main is set.
    dispatch = mw_dispatch_create();
    main = mw_main_queue_create(nullptr);
    make_updater();
    std::string release = updatekit::snapshot(stage_release("101"));
    mw_update_offer o = publish(root + "/stage0", "101");
    updater->ops.install.install(updater.get(), o);
    // The work passes between the queues, so this thread keeps running the main one until the
    // relaunch is recorded. With 2000 rounds of 5 ms it gives up after about ten seconds.
    for (int i = 0; i < 2000 && relaunched.empty(); i++) {
        mw_main_queue_run(main);
        usleep(5000);
    }
    EXPECT_FALSE(proved_on_main);
    EXPECT_EQ(relaunched, std::vector<std::string>{bundle});
    EXPECT_EQ(updatekit::snapshot(bundle), release);
    // The updater was built with both queues, so it goes before they are destroyed; TearDown then
    // finds it already empty.
    updater.reset();
    mw_dispatch_destroy(dispatch);
    mw_main_queue_destroy(main);
}

TEST(UpdateWorkFolder, IsFreshAndPrivate) {
    // The folders a and b do not exist yet, so the call must create the whole path to the root.
    std::string root = updatekit::temp_folder("work") + "/a/b";
    std::string first = mw_update_fresh_work_folder(root);
    ASSERT_FALSE(first.empty());
    updatekit::write_file(first + "/old", "x");
    std::string second = mw_update_fresh_work_folder(root);
    ASSERT_FALSE(second.empty());
    // A new work folder clears what an earlier run left under the same root, contents included.
    EXPECT_FALSE(fs::exists(first));
    struct stat st;
    ASSERT_EQ(stat(second.c_str(), &st), 0);
    // Only the owner may enter, so other users cannot read or swap files between proof and use.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string leaf = mw_bundle_leaf(second);
    // The name has the 36 characters of a UUID in text form, with its hex letters in upper case.
    EXPECT_EQ(leaf.size(), 36u);
    EXPECT_EQ(leaf.find_first_of("abcdef"), std::string::npos);
    // Going up twice from work/a/b leads back to the temporary folder itself.
    updatekit::remove_all(mw_bundle_parent(mw_bundle_parent(root)));
}

} // namespace
