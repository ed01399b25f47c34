/*
 * Checks how settings move from older defaults domains into the app's own domain, and which
 * machine models count as supported. The copy tests fill a store in a temporary folder, run the
 * migration and compare the returned key count, the dictionaries read back and the number of
 * writes. The display tests use a table of models and a process-wide override of the model name,
 * which must be set before the first lookup because that first answer is kept.
 */
#include "main/app/defaults_migration.h"
#include "main/app/display_support.h"

#include "platform/sysinfo/sysinfo.h"
#include "tests/main/app/instance/test_tools.h"

#include <gtest/gtest.h>

namespace {

namespace Migration = corvex::DefaultsDomainMigration;
using mw::DefaultsDictionary;
using mw::DefaultsValue;

constexpr std::string_view kMarlowave = "app.marlowave.Marlowave";
constexpr std::string_view kReceiver = "app.marlowave.MarlowaveDisplay";
constexpr std::string_view kLocal = "local.corvex";
constexpr std::string_view kApp = "app.corvex.CorVex";

// A private store that counts its writes.
struct Store {
    // Declared before the store, whose initialiser needs the path and whose hook adds to the
    // counter. Members are destroyed in reverse, so the folder is removed after the store is gone.
    mwtest::TempDir dir;
    int writes = 0;
    mw::DefaultsStore store{dir.path().string(),
                            mw::DefaultsStoreOptions{[this](std::string_view stage) {
                                // Other stage names are ignored, so two equal counts mean that no
                                // update reached "written" in between.
                                if (stage == "written") ++writes;
                            }}};
    void put(std::string_view domain, DefaultsDictionary values) {
        ASSERT_EQ(store.update(domain,
                               [&](DefaultsDictionary &d) {
                                   // The assignment replaces the whole domain, so keys from an
                                   // earlier put() to the same domain do not survive.
                                   d = values;
                                   return true;
                               }),
                  0);
    }
    DefaultsDictionary domain(std::string_view name) {
        store.synchronize(name);
        return store.copyDomain(name);
    }
};

TEST(DefaultsDomainMigration, CopiesMissingKeysFirstOldDomainWinning) {
    Store s;
    s.put(kMarlowave,
          {{"shared", DefaultsValue(std::string("marlowave"))}, {"a", DefaultsValue(1)}});
    s.put(kReceiver,
          {{"pinkEdges", DefaultsValue(true)}, {"shared", DefaultsValue(std::string("receiver"))}});
    s.put(kLocal, {{"shared", DefaultsValue(std::string("local"))},
                   {"kept", DefaultsValue(std::string("local"))},
                   {"settings", DefaultsValue::data("old")}});
    s.put(kApp, {{"kept", DefaultsValue(std::string("app"))}});
    const DefaultsDictionary oldMarlowave = s.domain(kMarlowave), oldReceiver = s.domain(kReceiver),
                             oldLocal = s.domain(kLocal);

    EXPECT_EQ(Migration::run(s.store, kApp), 4); // shared, a, pinkEdges, settings; kept stays
    const DefaultsDictionary app = s.domain(kApp);
    // Four copied keys plus "kept", which was there before.
    EXPECT_EQ(app.size(), 5u);
    EXPECT_EQ(app.at("shared"), DefaultsValue(std::string("marlowave")));
    EXPECT_EQ(app.at("kept"), DefaultsValue(std::string("app")));
    EXPECT_EQ(app.at("pinkEdges"), DefaultsValue(true));
    EXPECT_EQ(app.at("settings"), DefaultsValue::data("old"));
    // The old domains are only read.
    EXPECT_EQ(s.domain(kMarlowave), oldMarlowave);
    EXPECT_EQ(s.domain(kReceiver), oldReceiver);
    EXPECT_EQ(s.domain(kLocal), oldLocal);

    // At the next start there is nothing left to copy, and nothing is written.
    const int writes = s.writes;
    // The keys already present make this run a no-op. No flag records that a migration was done,
    // as the run after the removal below shows.
    EXPECT_EQ(Migration::run(s.store, kApp), 0);
    EXPECT_EQ(s.writes, writes);

    // A key that went from the app's domain comes back from an old one that still has it.
    ASSERT_EQ(s.store.remove(kApp, "a"), 0);
    EXPECT_EQ(Migration::run(s.store, kApp), 1);
    EXPECT_EQ(s.domain(kApp).at("a"), DefaultsValue(1));
}

TEST(DefaultsDomainMigration, AnOldDomainThatIsTheTargetIsSkipped) {
    Store s;
    s.put(kLocal, {{"settings", DefaultsValue::data("local")}});
    s.put(kMarlowave, {{"settings", DefaultsValue::data("marlowave")}, {"x", DefaultsValue(2)}});
    // A local build: its own domain is "local.corvex".
    EXPECT_EQ(Migration::run(s.store, kLocal), 1);
    // Of the two keys only "x" was missing, hence the 1; "settings" keeps the target's own bytes.
    EXPECT_EQ(s.domain(kLocal).at("settings"), DefaultsValue::data("local"));
    EXPECT_EQ(s.domain(kLocal).at("x"), DefaultsValue(2));
    EXPECT_EQ(Migration::migrate(s.store, kLocal, kLocal), 0);
}

TEST(DefaultsDomainMigration, NothingToCopyWritesNothing) {
    Store s;
    EXPECT_EQ(Migration::run(s.store, kApp), 0); // no old domains at all
    s.put(kReceiver, {});
    s.put(kApp, {{"pinkEdges", DefaultsValue(false)}});
    s.put(kMarlowave, {{"pinkEdges", DefaultsValue(true)}});
    // Taken after the puts, which count as writes themselves.
    const int writes = s.writes;
    EXPECT_EQ(Migration::run(s.store, kApp), 0); // an empty one, and one whose key is there
    EXPECT_EQ(s.writes, writes);
    // Presence decides, not the value: a stored false is not replaced by an old true.
    EXPECT_EQ(s.domain(kApp).at("pinkEdges"), DefaultsValue(false));
    EXPECT_FALSE(std::filesystem::exists(s.store.pathOf("nowhere")));
    // A source with no file behind it gives 0 copied keys, like an empty one.
    EXPECT_EQ(Migration::migrate(s.store, "nowhere", kApp), 0);
}

TEST(DefaultsDomainMigration, TheTargetOutsideABundleIsTheAppDomain) {
    EXPECT_EQ(Migration::targetDomain(), "app.corvex.CorVex"); // this test is no bundle
    EXPECT_EQ(Migration::appDomain, "app.corvex.CorVex");
    EXPECT_EQ(Migration::localDomain, "local.corvex");
}

TEST(DisplaySupport, SupportedModelsWithABuiltInScreen) {
    struct Case {
        const char *model;
        bool builtIn, supported;
    };
    // The match is exact: "imac15,1" and the name with a trailing space fail even with a built-in
    // screen, and a listed model fails without one.
    const Case cases[] = {
        {"iMac15,1", true, true},   {"iMac17,1", true, true},  {"iMac17,1", false, false},
        {"iMac15,1", false, false}, {"iMac18,3", true, false}, {"imac15,1", true, false},
        {"iMac15,1 ", true, false}, {"", true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(corvex::DisplaySupport::isSupported(c.model, c.builtIn), c.supported) << c.model;
    const auto models = corvex::DisplaySupport::supportedModels();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0], "iMac15,1");
    EXPECT_EQ(models[1], "iMac17,1");
}

TEST(DisplaySupport, TheModelIsReadOnceFromTheMachine) {
    mw_sysinfo_override_text("hw.model", "iMac17,1");
    const std::string first = corvex::DisplaySupport::model();
    // If the second call asked the machine again, it could no longer read the name, so an equal
    // answer shows that the first one was kept.
    mw_sysinfo_override_unreadable("hw.model");
    EXPECT_EQ(corvex::DisplaySupport::model(), first); // kept for the life of the process
    mw_sysinfo_override_reset();
    EXPECT_EQ(first, "iMac17,1"); // no other test of this program reads it
}

} // namespace
