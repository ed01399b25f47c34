// Installing releases end to end: the archive served by the local HTTPS server, downloaded by
// the real transfer, proved on a background queue, unpacked by libarchive, checked against this
// app's signer and swapped in; the relaunch is recorded. Every refused release leaves the app
// byte for byte as it was, and no folder behind.
#include "main/updater/update_system.h"
#include "main/updater/update_transfer.h"
#include "main/updater/updater.h"
#include "platform/bundle/bundle_folders.h"
#include "platform/bundle/bundle_manifest.h"
#include "platform/bundle/bundle_swap.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/httpsserver/https_server.h"
#include "tests/support/updatekit/update_kit.h"
#include "tests/support/updatekit/zip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace corvex;
using updatekit::AppRecipe;
using updatekit::Key;
using updatekit::ZipEntry;

// The folder name shared by the installed app and the staged copy. expectNoFolders also compares
// against it, so any other name beside the app counts as a leftover.
const char *const kName = "CorVex.app";

// Stands in for the alert. It writes down each show or hide call in order, with the build, such as
// "not installed 101", so a test can compare the whole list. It also keeps the visible state that
// the updater reads back.
struct RecordingFront : UpdateFront {
    std::vector<std::string> calls;
    bool up = false;
    void showOffer(const UpdateOffer &o, const std::string &, std::weak_ptr<Updater>) override {
        calls.push_back("offer " + o.build);
        up = true;
    }
    void showCouldNotInstall(const UpdateOffer &o, std::weak_ptr<Updater>) override {
        calls.push_back("not installed " + o.build);
        up = true;
    }
    void hide() override {
        calls.push_back("hide");
        up = false;
    }
    bool visible() const override { return up; }
};

// Holds one installed app at build 100, its preferences, the queues and an updater wired to the
// local server. A test goes through stage, publish and run, then checks the disk, the log and the
// recorded calls. The members are public because resign and the table's lambdas reach them through
// an UpdateInstall reference, which protected access would not allow.
class UpdateInstall : public ::testing::Test {
  public:
    // One server serves the whole suite, so the files published by earlier tests may still be in
    // its folder. That is why publish never reuses a name.
    static void SetUpTestSuite() { server_ = new mwtest::LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // The skip returns before root, main and dispatch are set, yet googletest still calls
        // TearDown. The null and empty checks there exist for this case.
        if (!server_->error().empty()) GTEST_SKIP() << server_->error();
        root = updatekit::temp_folder("corvex-install");
        apps = root + "/apps";
        fs::create_directories(apps);
        bundle = updatekit::make_app(apps, "CorVex", recipe(), signer);
        // The reference for "untouched": taken before any install, and compared with the bundle
        // again after a refusal.
        before = updatekit::snapshot(bundle);
        // The path is only named here, not created, so a test can tell from its absence that an
        // install never got as far as preparing a folder.
        cache = root + "/cache/app.corvex.CorVex/Updates";
        store = std::make_unique<mw::DefaultsStore>(root + "/prefs");
        main = mw_main_queue_create(nullptr);
        dispatch = mw_dispatch_create();
        make();
    }
    void TearDown() override {
        // The updater goes first, because its queues and transfer were built from the raw dispatch
        // and main pointers destroyed below.
        u.reset();
        if (dispatch) mw_dispatch_destroy(dispatch);
        if (main) mw_main_queue_destroy(main);
        if (!root.empty()) updatekit::remove_all(root);
    }

    // The default build equals the CFBundleVersion given in make(), so "101" is newer than the
    // installed app and "100" is the same build.
    static AppRecipe recipe(const char *build = "100") {
        AppRecipe r;
        r.identifier = "app.corvex.CorVex";
        r.build = build;
        r.executable = "corvex";
        return r;
    }

    // Builds the updater as the app would, with the system operations and the real transfer, then
    // replaces what a test must observe or control: the log, the relaunch, the front, the quiet
    // state and the work folder.
    void make() {
        InfoDictionary info{{"SUFeedURL", "https://127.0.0.1/feed.xml"},
                            {"SUPublicEDKey", feed.pub_b64()},
                            {"CFBundleVersion", "100"},
                            {"CFBundleShortVersionString", "1.0"},
                            {"CFBundleIdentifier", "app.corvex.CorVex"}};
        u = Updater::make(info, bundle, mw::DefaultsDomain(*store, "app.corvex.CorVex"),
                          systemQueues(main, dispatch));
        // The newline ends each entry, so a search for text with a trailing "\n" also proves that
        // nothing follows it on the line.
        u->log = [this](const std::string &line) { log += line + "\n"; };
        useSystemOperations(*u, main, [this] { quits++; });
        // Must come after useSystemOperations, which sets a relaunch of its own. In the other
        // order a successful install would run the real one instead of recording the path.
        u->relaunch = [this](const std::string &b) { relaunched.push_back(b); };
        TransferOptions t;
        t.userAgent = u->userAgent();
        // The transfer's answers are posted to the main queue, so nothing arrives until a test
        // runs that queue.
        t.post = mw_https_post_main(main);
        // The local server's certificate is verified against its own authority file, so the HTTPS
        // check stays on during the tests.
        t.ca = server_->ca_file();
        u->fetch = transferFetch(t);
        u->front = front;
        u->quiet = [this] { return quiet; };
        u->workRoot = cache;
    }

    // A release of this app at build, signed by the app's signer, staged under root/stage<n>.
    std::string stage(const char *build, int n = 0) {
        std::string dir = root + "/stage" + std::to_string(n);
        // A table row may have renamed or removed parts of the last stage. Clearing the folder
        // gives every call a fresh copy of the installed app.
        updatekit::remove_all(dir);
        std::string app = dir + "/" + kName;
        updatekit::copy_app(bundle, app, recipe(build), signer);
        return app;
    }

    // Zips the stage folder into the server's files and makes the offer the feed would.
    UpdateOffer publish(const std::string &dir, const char *build,
                        const std::vector<ZipEntry> &extra = {}) {
        // The process id and the counter keep names apart, both between test processes and between
        // the rows of one test, so an offer cannot fetch an archive made for another.
        static int count = 0;
        std::string name =
            "release-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".zip";
        // Kept in a member so that a row can change the served bytes after the offer has been
        // made.
        served = server_->files_dir() + "/" + name;
        EXPECT_TRUE(updatekit::zip_contents(dir, served, extra));
        UpdateOffer o;
        o.build = build;
        o.version = std::string("v") + build;
        o.archive = server_->url("/files/" + name);
        o.page = "https://example.org/download";
        // Length and signature are taken from the finished zip. Whatever changes the file later
        // leaves the offer describing the earlier bytes.
        o.length = fs::file_size(served);
        std::string sig = feed.sign_file(served);
        o.signature.assign(sig.begin(), sig.end());
        o.selfInstalls = true;
        return o;
    }

    // Runs the main queue until the install has ended (generous: a loaded machine is slow).
    void run(const UpdateOffer &o) {
        // The transfer and the proof both finish through the main queue, so it has to be pumped
        // here for the install to move on. An install refused at once skips the loop.
        u->install(o);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (u->installing() && std::chrono::steady_clock::now() < deadline) {
            mw_main_queue_run(main);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more turn runs whatever was posted as the install ended, before the caller looks at
        // the results.
        mw_main_queue_run(main);
        ASSERT_FALSE(u->installing());
    }

    // The build the updater has noted as declined, or an empty string when there is no value or it
    // is not a string.
    std::string declined() {
        auto v = mw::DefaultsDomain(*store, "app.corvex.CorVex").get("corvex.update.declinedBuild");
        return v && v->asString() ? *v->asString() : std::string();
    }

    // The work folder may be missing or empty, but may hold nothing. The apps folder is checked
    // too, since the swap happens there and could leave a second bundle beside the app.
    void expectNoFolders() {
        if (fs::exists(cache)) {
            EXPECT_TRUE(fs::is_empty(cache));
        }
        for (auto &e : fs::directory_iterator(apps))
            EXPECT_EQ(e.path().filename(), kName);
    }

    // Checks all traces of a refusal together: the bundle is unchanged, the log names the exact
    // reason, the build is stored as declined, the alert is the last front call, nothing was
    // opened and no folder remains. The reason must match word for word, as it is placed between
    // fixed parts of the log line.
    void expectRefused(const UpdateOffer &o, const std::string &reason) {
        EXPECT_EQ(updatekit::snapshot(bundle), before);
        EXPECT_NE(log.find("[corvex] update: version " + o.version +
                           " is not installed: " + reason + "; the app on disk is untouched\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(declined(), o.build);
        EXPECT_EQ(front->calls.back(), "not installed " + o.build);
        EXPECT_TRUE(relaunched.empty());
        expectNoFolders();
    }

    static mwtest::LocalHttpsServer *server_;
    std::string root, apps, bundle, before, cache, served, log;
    // Two separate keys: signer signs the app's manifest, and feed signs the archive, its public
    // half going into SUPublicEDKey. Keeping them apart lets a row break one proof while the other
    // still holds.
    Key signer, feed;
    std::unique_ptr<mw::DefaultsStore> store;
    mw_main_queue *main = nullptr;
    mw_dispatch *dispatch = nullptr;
    std::shared_ptr<Updater> u;
    std::shared_ptr<RecordingFront> front = std::make_shared<RecordingFront>();
    std::vector<std::string> relaunched;
    // Read through a lambda at the moment the updater asks, so a test can change it in the middle
    // of an install.
    bool quiet = false;
    int quits = 0;
};

mwtest::LocalHttpsServer *UpdateInstall::server_ = nullptr;

TEST_F(UpdateInstall, AProvenReleaseIsSwappedInAndOpened) {
    std::string app = stage("101");
    // Taken before the install, so the swapped-in bundle is compared with what was staged and not
    // with itself.
    std::string release = updatekit::snapshot(app);
    UpdateOffer o = publish(mw_bundle_parent(app), "101");
    front->up = true; // an alert that was up goes
    // A folder left from an earlier download. The install is expected to clear it as well as its
    // own, which the last check confirms.
    fs::create_directories(cache + "/OLD-DOWNLOAD");
    run(o);
    EXPECT_NE(log.find("[corvex] update: fetching version v101\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("[corvex] update: version v101 (101) is in place of 1.0 (100); opening it\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(updatekit::snapshot(bundle), release);
    uint8_t pub[32];
    // The key is read from the bundle now on disk and the manifest is verified against it, which
    // shows that the installed copy is still complete after zipping, unpacking and swapping.
    ASSERT_TRUE(mw_bundle_signing_key(bundle, pub));
    EXPECT_EQ(mw_bundle_manifest_verify(bundle, pub, nullptr), 1);
    EXPECT_EQ(relaunched, std::vector<std::string>{bundle});
    EXPECT_FALSE(u->offer());
    // The whole list is compared: the alert is hidden once and no other front call is made.
    EXPECT_EQ(front->calls, std::vector<std::string>{"hide"});
    EXPECT_EQ(declined(), "");
    expectNoFolders();
    EXPECT_FALSE(fs::exists(cache + "/OLD-DOWNLOAD"));
}

TEST_F(UpdateInstall, HiddenEntriesAndSpacesAroundTheBuildPass) {
    std::string app = stage("101");
    // A complete second app, but with a leading dot. If hidden entries counted, this archive would
    // be refused for not holding one app, as the "two apps" row is.
    updatekit::copy_app(app, mw_bundle_parent(app) + "/.Shadow.app", recipe("101"), signer);
    updatekit::write_file(mw_bundle_parent(app) + "/.hidden", "x");
    // The plist now says " 101\n" while the feed says "101", so the install passes only if the
    // surrounding spaces are ignored in the comparison.
    updatekit::write_info_plist(app, recipe(" 101\n"), signer);
    // The plist changed after the app was signed, so the manifest has to be made again or the
    // release would fail the manifest check instead.
    mw_bundle_manifest_sign(app, signer.seed, nullptr);
    std::string release = updatekit::snapshot(app);
    run(publish(mw_bundle_parent(app), "101"));
    EXPECT_EQ(updatekit::snapshot(bundle), release) << log;
    expectNoFolders();
}

// One way to spoil a release. The stage step runs before the archive is zipped and signed, so the
// feed's signature covers its change and a later check must catch it. The after step runs once the
// offer exists, and can alter the offer or the served file.
struct Row {
    const char *what;
    std::function<void(UpdateInstall &, std::string &app, std::vector<ZipEntry> &extra)> stage;
    std::function<void(UpdateInstall &, UpdateOffer &)> after;
    const char *reason;
    const char *build = "101";
};

// These texts must equal the updater's own wording, because expectRefused searches the log for
// them.
const char *const kDidNotArrive = "the update did not arrive";
const char *const kNotSigned = "the archive is not the one the feed signed";
const char *const kNotUnpacked = "the archive could not be unpacked";
const char *const kNotOne = "the archive does not hold one app";
const char *const kOtherApp = "the archive holds another app";
const char *const kNotNewer =
    "the archive does not hold the build the feed named, or it is not newer than this one";
const char *const kNotTrusted =
    "the new app's manifest is not signed by this app's signer, or does not match its files";

// Makes the manifest match a changed app again, so that a row is refused for the change itself and
// not for a stale manifest.
void resign(UpdateInstall &t, const std::string &app) {
    mw_bundle_manifest_sign(app, t.signer.seed, nullptr);
}

TEST_F(UpdateInstall, EveryRefusedReleaseLeavesTheAppUntouched) {
    auto none = [](UpdateInstall &, std::string &, std::vector<ZipEntry> &) {};
    auto keep = [](UpdateInstall &, UpdateOffer &) {};
    // Wraps a change to the served bytes as an after step, leaving the offer's length and
    // signature as they were. The change is captured by value because the returned lambda outlives
    // this call. A file longer than the offer's length counts as not arrived, while a shorter one
    // reaches the signature check.
    auto rewrite = [](std::function<void(std::string &)> change) {
        return [change](UpdateInstall &t, UpdateOffer &) {
            std::string b = updatekit::read_file(t.served);
            change(b);
            updatekit::write_file(t.served, b);
        };
    };
    const std::vector<Row> rows = {
        {"not found", none,
         [](UpdateInstall &t, UpdateOffer &o) { o.archive = t.server_->url("/status/404"); },
         kDidNotArrive},
        {"a flipped byte", none, rewrite([](std::string &b) { b[b.size() / 2] ^= 0x20; }),
         kNotSigned},
        {"one byte short", none, rewrite([](std::string &b) { b.pop_back(); }), kNotSigned},
        {"one byte long", none, rewrite([](std::string &b) { b.push_back('x'); }), kDidNotArrive},
        {"signed by another key", none,
         [](UpdateInstall &t, UpdateOffer &o) {
             // A new key signs the same bytes, so the length and content still agree with the
             // offer and the signature alone is wrong.
             std::string sig = Key().sign_file(t.served);
             o.signature.assign(sig.begin(), sig.end());
         },
         kNotSigned},
        {"two apps",
         [](UpdateInstall &t, std::string &app, std::vector<ZipEntry> &) {
             updatekit::copy_app(app, mw_bundle_parent(app) + "/Other.app", recipe("101"),
                                 t.signer);
         },
         keep, kNotOne},
        {"no app",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             // Without the .app ending the folder is no longer taken for an app, though its
             // contents are whole.
             fs::rename(app, mw_bundle_parent(app) + "/CorVex");
         },
         keep, kNotOne},
        {"a nested app",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             // The app is intact but one level down, which shows that the search covers the top of
             // the archive and does not descend.
             std::string sub = mw_bundle_parent(app) + "/sub";
             fs::create_directories(sub);
             fs::rename(app, sub + "/" + kName);
         },
         keep, kNotOne},
        {"another identifier",
         [](UpdateInstall &t, std::string &app, std::vector<ZipEntry> &) {
             // The build is right and the app is signed again below, leaving the identifier as the
             // one difference.
             AppRecipe r = recipe("101");
             r.identifier = "app.example.Other";
             updatekit::write_info_plist(app, r, t.signer);
             resign(t, app);
         },
         keep, kOtherApp},
        {"the same build", none, keep, kNotNewer, "100"},
        {"a build not the feed's", none, [](UpdateInstall &, UpdateOffer &o) { o.build = "102"; },
         kNotNewer},
        {"\"../x\"",
         [](UpdateInstall &, std::string &, std::vector<ZipEntry> &extra) {
             extra.push_back({"../x", 0100644, "x"});
         },
         keep, kNotUnpacked},
        {"an absolute path",
         [](UpdateInstall &t, std::string &, std::vector<ZipEntry> &extra) {
             // The path lies inside the test's own temporary folder, so TearDown would remove the
             // file if it were ever written.
             extra.push_back({t.root + "/abs", 0100644, "x"});
         },
         keep, kNotUnpacked},
        {"a link out and a write through it",
         [](UpdateInstall &, std::string &, std::vector<ZipEntry> &extra) {
             // The order matters: the link comes first, so an unpacker that followed it would put
             // the next entry in the parent of its target folder.
             extra.push_back({"out", 0120777, ".."});
             extra.push_back({"out/escaped", 0100644, "x"});
         },
         keep, kNotUnpacked},
        {"an absolute link target",
         [](UpdateInstall &, std::string &, std::vector<ZipEntry> &extra) {
             // Nothing is written through this link. Its target alone is reason enough for
             // refusal.
             extra.push_back({"etc", 0120777, "/etc"});
         },
         keep, kNotUnpacked},
        {"one name twice (the nearest zip has to a hard link)",
         [](UpdateInstall &, std::string &, std::vector<ZipEntry> &extra) {
             extra.push_back({"twice", 0100644, "one"});
             extra.push_back({"twice", 0100644, "two"});
         },
         keep, kNotUnpacked},
        {"3 GiB of zeros in 3 MiB",
         [](UpdateInstall &, std::string &, std::vector<ZipEntry> &extra) {
             extra.push_back(
                 updatekit::zeros_entry(std::string(kName) + "/Contents/Resources/zeros"));
         },
         keep, kNotUnpacked},
        {"65,537 entries",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &extra) {
             // The release's own entries, then folders in the app up to one past the cap.
             size_t entries = 0;
             // Counts the files and folders already staged, so the total lands on 65,537 whatever
             // the app holds. With 20 entries in the stage, 65,517 folders would be added.
             for (auto it = fs::recursive_directory_iterator(mw_bundle_parent(app));
                  it != fs::recursive_directory_iterator(); ++it)
                 entries++;
             extra = updatekit::folder_entries(std::string(kName) + "/Contents/Resources/d",
                                               65537 - entries);
         },
         keep, kNotUnpacked},
        {"a FIFO in the app",
         [](UpdateInstall &, std::string &, std::vector<ZipEntry> &extra) {
             // The expected reason is the manifest one, so this entry gets past unpacking and is
             // caught when the app is compared with its manifest.
             extra.push_back({std::string(kName) + "/Contents/fifo", 0010644, ""});
         },
         keep, kNotTrusted},
        {"no manifest signature",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             fs::remove(app + "/" MW_BUNDLE_MANIFEST_SIG_PATH);
         },
         keep, kNotTrusted},
        {"a manifest by another key",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             // The manifest matches the files and is properly signed, just not by the signer of
             // the installed app.
             Key other;
             mw_bundle_manifest_sign(app, other.seed, nullptr);
         },
         keep, kNotTrusted},
        {"a file added",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             updatekit::write_file(app + "/Contents/Resources/added", "x");
         },
         keep, kNotTrusted},
        {"a file missing",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             for (auto &e : fs::recursive_directory_iterator(app + "/Contents/Resources"))
                 if (e.is_regular_file()) {
                     // The first regular file found will do, as directory order is not fixed. The
                     // loop stops here because the tree has just changed under the iterator.
                     fs::remove(e.path());
                     break;
                 }
         },
         keep, kNotTrusted},
        {"a mode changed",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             // The bytes stay the same and only the permissions differ, so this passes only if the
             // manifest check covers modes too.
             chmod((app + "/Contents/Info.plist").c_str(), 0600);
         },
         keep, kNotTrusted},
        {"a link retargeted",
         [](UpdateInstall &, std::string &app, std::vector<ZipEntry> &) {
             for (auto &e : fs::recursive_directory_iterator(app))
                 if (e.is_symlink()) {
                     // The path is copied before the link is removed, since it is needed again to
                     // create the new link under the same name.
                     fs::path p = e.path();
                     fs::remove(p);
                     fs::create_symlink("Info.plist", p);
                     break;
                 }
         },
         keep, kNotTrusted},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The log and the calls are emptied for each row, so a line left by an earlier one cannot
        // satisfy this row's checks. The bundle is not restored, since every row must leave it as
        // it was.
        log.clear();
        front->calls.clear();
        std::string app = stage(row.build);
        std::vector<ZipEntry> extra;
        row.stage(*this, app, extra);
        UpdateOffer o = publish(mw_bundle_parent(app), row.build, extra);
        // Runs after the zip is signed and before the install begins, the one point where the
        // offer and the served file can be made to disagree.
        row.after(*this, o);
        run(o);
        expectRefused(o, row.reason);
        // Nearly all rows use build 101. Without this, a value stored by an earlier row would pass
        // the next row's check.
        mw::DefaultsDomain(*store, "app.corvex.CorVex").remove("corvex.update.declinedBuild");
    }
}

// Three conditions stop an install before it begins: an offer without an archive, a quiet screen
// and a check already running. Each must leave no folder, no log line and no front call.
TEST_F(UpdateInstall, RefusedAtTheStartChangesNothing) {
    std::string app = stage("101");
    UpdateOffer o = publish(mw_bundle_parent(app), "101");
    UpdateOffer noArchive = o;
    noArchive.archive.reset();
    u->install(noArchive);
    EXPECT_FALSE(u->installing());
    quiet = true;
    u->install(o);
    EXPECT_FALSE(u->installing());
    quiet = false;
    u->checkForUpdates(); // a check runs
    u->install(o);
    // The check is still under way, so the refused install has not cancelled or replaced it.
    EXPECT_TRUE(u->checking());
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_TRUE(front->calls.empty());
    // Let the check end (nothing listens there), so its transfer is freed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (u->checking() && std::chrono::steady_clock::now() < deadline) {
        mw_main_queue_run(main);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(u->checking());
}

TEST_F(UpdateInstall, AQuietScreenDuringThePreparationAbandonsSilently) {
    std::string app = stage("101");
    UpdateOffer o = publish(mw_bundle_parent(app), "101");
    // The real check is saved before the member is replaced. The wrapper returns its true answer,
    // so the install is given up because of the quiet state and not because the app failed its
    // proof.
    auto trusted = u->trusted;
    u->trusted = [this, trusted](const std::string &a) {
        quiet = true; // the receiver's picture comes up meanwhile
        return trusted(a);
    };
    run(o);
    EXPECT_EQ(updatekit::snapshot(bundle), before);
    // The whole log is compared: the fetch line stands alone, with no refusal after it, and the
    // build is not stored as declined.
    EXPECT_EQ(log, "[corvex] update: fetching version v101\n");
    EXPECT_EQ(declined(), "");
    EXPECT_TRUE(relaunched.empty());
    expectNoFolders();
}

TEST_F(UpdateInstall, ASwapThatFailsKeepsTheOldBundle) {
    std::string app = stage("101");
    UpdateOffer o = publish(mw_bundle_parent(app), "101");
    // Uses the real swap with two system calls replaced. The exchange fails, which sends the swap
    // to plain renames; the first rename works, the second fails, and later ones work again, so
    // the old bundle can be moved back.
    u->replace = [](const std::string &b, const std::string &fresh, std::string *why) {
        mw_bundle_swap_calls calls = mw_bundle_swap_system_calls();
        calls.exchange = [](const char *, const char *) {
            errno = EINVAL;
            return -1;
        };
        int renames = 0;
        auto real = calls.rename;
        calls.rename = [&renames, real](const char *from, const char *to) {
            if (++renames == 2) {
                errno = EIO;
                return -1;
            }
            return real(from, to);
        };
        // mw_bundle_swap returns 0 on success, while replace answers true for success.
        return mw_bundle_swap(b, fresh, why, calls) == 0;
    };
    run(o);
    EXPECT_EQ(updatekit::snapshot(bundle), before);
    // The search stops at the bracket, because the detail after it comes from the swap and is not
    // fixed here.
    EXPECT_NE(log.find("is not installed: the app could not be replaced ("), std::string::npos)
        << log;
    expectNoFolders();
}

TEST_F(UpdateInstall, TheSystemRelaunchQuitsOnTheNextTurn) {
    // The real relaunch, given a bundle whose program cannot be named, still quits.
    useSystemOperations(*u, main, [this] { quits++; });
    u->relaunch(root + "/none.app");
    // Quitting is posted to the main queue and not done inside relaunch, so the count changes only
    // after the queue has run.
    EXPECT_EQ(quits, 0);
    mw_main_queue_run(main);
    EXPECT_EQ(quits, 1);
    EXPECT_NE(log.find("[corvex] update: CorVex could not arrange to open again; it quits all "
                       "the same\n"),
              std::string::npos);
}

// Queues with a background but no way back to the main thread: the proof runs where the
// download answered, so the updater is never touched from another thread.
TEST(UpdateInstallQueues, WithoutAWayBackNothingLeavesTheCallingThread) {
    const std::string root = updatekit::temp_folder("corvex-install-queues");
    mw::DefaultsStore store(root + "/prefs");
    updatekit::Key feed;
    InfoDictionary info{{"SUFeedURL", "https://127.0.0.1/feed.xml"},
                        {"SUPublicEDKey", feed.pub_b64()},
                        {"CFBundleVersion", "100"},
                        {"CFBundleIdentifier", "app.corvex.CorVex"}};
    UpdaterQueues queues;
    // The work runs on a new thread that is joined at once. A proof handed to it would log from
    // another thread id, yet the test needs no waiting.
    queues.background = [](std::function<void()> work) { std::thread(std::move(work)).join(); };
    auto u = Updater::make(info, root + "/apps/CorVex.app",
                           mw::DefaultsDomain(store, "app.corvex.CorVex"), queues);
    ASSERT_TRUE(u->available());
    u->workRoot = root + "/cache";
    // The apps folder is never created in this test, so the answer is supplied here to let the
    // install go ahead.
    u->canReplaceBundle = [] { return true; };
    // Answers 200 inside the call without writing a file. The whole install therefore runs within
    // install(), which is why it has already ended on the next line.
    u->fetch = [](const std::string &, const std::optional<std::string> &, std::uint64_t,
                  UpdateFetchDone done) { done(200, std::nullopt); };
    std::vector<std::thread::id> said;
    u->log = [&](const std::string &) { said.push_back(std::this_thread::get_id()); };
    UpdateOffer o;
    o.build = "101";
    o.version = "1.1";
    o.archive = "https://127.0.0.1/release.zip";
    o.length = 10;
    o.signature.assign(64, 0);
    o.selfInstalls = true;
    u->install(o);
    EXPECT_FALSE(u->installing());
    // Without at least one log line the loop below would check nothing and still pass.
    ASSERT_FALSE(said.empty());
    for (std::thread::id id : said)
        EXPECT_EQ(id, std::this_thread::get_id());
    u.reset();
    updatekit::remove_all(root);
}

} // namespace
