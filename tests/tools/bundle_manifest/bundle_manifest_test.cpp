/*
 * Checks how a bundle signing key is found or made, and how the command-line tool uses it to pin,
 * sign and verify application bundles. Some tests call mw_signing_key_load directly; the others
 * start the real tool through run() and judge its exit code, output and files. The codes expected
 * are 0 for success, 1 for a bundle that is refused and 2 for a wrong command line. Every test has
 * its own temporary folder, so a development key never carries over from one test to the next.
 */
#include "tools/bundle-manifest/signing_key.h"

#include "platform/bundle/bundle_manifest.h"
#include "platform/crypto/base64.h"
#include "platform/process/process.h"
#include "tests/support/updatekit/update_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SigningTool : public ::testing::Test {
  protected:
    void SetUp() override { root = updatekit::temp_folder("signer"); }
    void TearDown() override { updatekit::remove_all(root); }

    // Runs the tool with MW_BUNDLE_SIGNING_KEY set to key (unset when empty).
    mw_process_result run(std::vector<std::string> args, const std::string &key = "") {
        // The vector holds bare pointers into args, which is a by-value parameter and so outlives
        // the run.
        std::vector<const char *> argv{MW_BUNDLE_MANIFEST_TOOL};
        for (auto &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::string env = "MW_BUNDLE_SIGNING_KEY=" + key;
        // This one entry is the child's whole environment, so a signing key variable set where the
        // tests run cannot reach the tool.
        const char *envp[] = {key.empty() ? "PATH=/usr/bin" : env.c_str(), nullptr};
        mw_process_options o;
        o.path = MW_BUNDLE_MANIFEST_TOOL;
        o.argv = argv.data();
        o.envp = envp;
        mw_process_result r;
        mw_process_run(&o, 30 * MW_NS_PER_SEC, &r);
        return r;
    }

    std::string root;
};

TEST_F(SigningTool, ADevelopmentKeyIsMadeOnceAndPrivate) {
    std::string dev = root + "/dev.key";
    uint8_t a[32], b[32];
    bool made = false;
    std::string why;
    // The empty first argument means that no key file is named, which makes the loader turn to the
    // development path.
    ASSERT_TRUE(mw_signing_key_load("", dev, a, &made, &why)) << why;
    EXPECT_TRUE(made);
    struct stat st;
    ASSERT_EQ(stat(dev.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The second load must find the file of the first: made turns false and the 32 bytes are the
    // same.
    ASSERT_TRUE(mw_signing_key_load("", dev, b, &made, &why)) << why;
    EXPECT_FALSE(made);
    EXPECT_EQ(memcmp(a, b, 32), 0);
}

// Two bundles of one build are signed at once, each making the development key if it is
// missing: every signer gets the one key, none fails or reads it half written, nothing is left.
TEST_F(SigningTool, SignersStartingAtOnceShareOneDevelopmentKey) {
    constexpr int kSigners = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A new name each round means the key is missing again, so the race to create it is run 20
        // times.
        const std::string dev = root + "/dev" + std::to_string(round) + ".key";
        uint8_t seeds[kSigners][32] = {};
        bool made[kSigners] = {}, ok[kSigners] = {};
        std::string why[kSigners];
        // A starting gate: each thread counts itself off and spins until the count is 0, so the
        // eight loads begin nearly together. Without it an early thread could finish before the
        // last one exists.
        std::atomic<int> waiting{kSigners};
        std::vector<std::thread> signers;
        for (int i = 0; i < kSigners; ++i)
            signers.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                // Each thread writes only its own array slots, and they are read after the joins,
                // so no lock is needed.
                ok[i] = mw_signing_key_load("", dev, seeds[i], &made[i], &why[i]);
            });
        for (std::thread &t : signers)
            t.join();
        int makers = 0;
        for (int i = 0; i < kSigners; ++i) {
            ASSERT_TRUE(ok[i]) << why[i];
            // Adds 1 for each thread that reports having made the key; a sum of 1 means the other
            // seven read the winner's file.
            makers += made[i];
            EXPECT_EQ(memcmp(seeds[i], seeds[0], 32), 0);
        }
        EXPECT_EQ(makers, 1);
    }
    // Counts every entry in the folder: 20 rounds leave 20 keys, and a forgotten temporary or lock
    // file would raise the number.
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(root))
        ++files;
    EXPECT_EQ(files, 20u); // the keys only
}

TEST_F(SigningTool, ANamedKeyFileIsUsedAndABadOneRefused) {
    updatekit::Key key;
    std::string file = root + "/release.key";
    // The spaces and the newline around the key check that the loader tolerates surrounding white
    // space.
    updatekit::write_file(file, "  " + key.pub_b64() + "\n");
    uint8_t seed[32];
    bool made;
    std::string why;
    // A public key reads as a seed too (32 bytes): what matters is the shape.
    EXPECT_TRUE(mw_signing_key_load(file, root + "/dev.key", seed, &made, &why));
    EXPECT_FALSE(fs::exists(root + "/dev.key"));
    // Well-formed base64, but four characters hold only 3 bytes where a seed needs 32.
    updatekit::write_file(file, "AAAA\n");
    EXPECT_FALSE(mw_signing_key_load(file, "", seed, &made, &why));
    // create_symlink throws if the name is still taken, so the file has to go first.
    fs::remove(file);
    fs::create_symlink("/etc/hostname", file);
    EXPECT_FALSE(mw_signing_key_load(file, "", seed, &made, &why));
}

TEST_F(SigningTool, SignsABundleThatPinsItsKey) {
    std::string dev = root + "/dev.key";
    // The first command to name the development key creates it. The notice goes to the error
    // stream, so the output holds the public key for scripts to read.
    mw_process_result pub = run({"public", "--dev-key", dev});
    ASSERT_TRUE(pub.exited && pub.exit_code == 0) << pub.err;
    EXPECT_NE(pub.err.find("made a development signing key"), std::string::npos);
    std::string pinned = pub.out.substr(0, pub.out.find('\n'));

    updatekit::Key throwaway;
    updatekit::AppRecipe recipe;
    // The bundle names the development key while its signature comes from the throwaway one, so
    // verify has to fail until sign replaces that signature.
    recipe.signer_b64 = pinned;
    std::string app = updatekit::make_app(root, "Display", recipe, throwaway);
    EXPECT_EQ(run({"verify", app}).exit_code, 1); // signed by the throwaway key
    mw_process_result signed_ = run({"sign", app, "--dev-key", dev});
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    EXPECT_EQ(signed_.err, ""); // the key was made once, before
    EXPECT_EQ(run({"verify", app}).exit_code, 0);
    // Changing the program after signing must break verification, which shows that the signature
    // covers the bundle's files and not just its property list.
    updatekit::write_file(app + "/Contents/MacOS/display", "#!/bin/sh\n", 0755);
    EXPECT_EQ(run({"verify", app}).exit_code, 1);
    EXPECT_EQ(run({"sign"}).exit_code, 2);
}

TEST_F(SigningTool, TheNamedKeyWinsOverTheDevelopmentOne) {
    updatekit::Key key;
    // 32 bytes take 44 base64 characters, so 64 leaves room for the terminator.
    char text[64];
    ASSERT_GT(mw_crypto_base64_encode(key.seed, 32, text, sizeof text), 0);
    std::string file = root + "/release.key";
    updatekit::write_file(file, std::string(text) + "\n", 0600);
    // Both sources are offered here. The file from the environment must win, and the development
    // key must not even be created.
    mw_process_result pub = run({"public", "--dev-key", root + "/dev.key"}, file);
    ASSERT_EQ(pub.exit_code, 0) << pub.err;
    EXPECT_EQ(pub.out, key.pub_b64() + "\n");
    EXPECT_FALSE(fs::exists(root + "/dev.key"));
}

// The build's last step: pin the signer in a bundle that names another (or none), then sign.
TEST_F(SigningTool, PinThenSignMakesABundleItsOwnKeyVerifies) {
    const std::string dev = root + "/dev.key";
    updatekit::Key other;
    updatekit::AppRecipe recipe;
    const std::string app = updatekit::make_app(root, "Display", recipe, other);
    const std::string plist = app + "/Contents/Info.plist";
    // Pinning comes before signing because it rewrites Info.plist, which would make an earlier
    // signature stale.
    ASSERT_EQ(run({"pin", app, "--dev-key", dev}).exit_code, 0);
    mw_process_result pub = run({"public", "--dev-key", dev});
    const std::string pinned = pub.out.substr(0, pub.out.find('\n'));
    // Kept for the comparison after the second pin, which has to leave the list byte for byte the
    // same.
    const std::string text = updatekit::read_file(plist);
    EXPECT_NE(text.find("<string>" + pinned + "</string>"), std::string::npos) << text;
    EXPECT_EQ(text.find(other.pub_b64()), std::string::npos);
    EXPECT_EQ(run({"verify", app}).exit_code, 1); // pinned, not signed yet
    ASSERT_EQ(run({"sign", app, "--dev-key", dev}).exit_code, 0);
    EXPECT_EQ(run({"verify", app}).exit_code, 0);
    // Pinning again changes nothing, so the signature still holds.
    ASSERT_EQ(run({"pin", app, "--dev-key", dev}).exit_code, 0);
    EXPECT_EQ(updatekit::read_file(plist), text);
    EXPECT_EQ(run({"verify", app}).exit_code, 0);

    // A list without the key gets it before the dictionary's end; one not in XML is refused.
    updatekit::write_file(plist, "<?xml version=\"1.0\"?>\n<plist><dict>\n</dict></plist>\n");
    ASSERT_EQ(run({"pin", app, "--dev-key", dev}).exit_code, 0);
    // The match runs on to the closing tag, so it proves the place of the new entry as well as its
    // text.
    EXPECT_NE(updatekit::read_file(plist).find("<key>MWBundleSigningKey</key>\n\t<string>" +
                                               pinned + "</string>\n</dict>"),
              std::string::npos);
    // These are the opening bytes of a binary property list, which pin must refuse with a message.
    updatekit::write_file(plist, "bplist00");
    mw_process_result binary = run({"pin", app, "--dev-key", dev});
    EXPECT_EQ(binary.exit_code, 1);
    EXPECT_NE(binary.err.find("not an XML property list"), std::string::npos) << binary.err;
}

} // namespace
