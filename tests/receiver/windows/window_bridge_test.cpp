// The window bridge over a store of its own in a temporary home: the keep-ready switch and its
// environment override, the panel-care switch, the display identifier made once, the iMac
// wording, the language table, and the watch-local hold across boots, users and bad records.

#include "receiver/windows/window_bridge.h"

#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/receiver_domain.h"
#include "tests/support/bridge_home.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using mwtest::ScopedEnv;
using mwtest::TempHome;

// Each test gets a new fixture and with it a store and home of its own, so values put by one test
// are not seen by the next.
class WindowBridge : public ::testing::Test {
  protected:
    void put(const char *key, mw::DefaultsValue v) { bridge_.put(key, v); }
    std::optional<mw::DefaultsValue> get(const char *key) { return bridge_.get(key); }

    mwtest::BridgeHome bridge_;
    // Must stay below bridge_: members are initialised in the order they are declared, and this
    // reference is taken from it.
    const TempHome &home_ = bridge_.home();
};

// The environment decides whenever the variable is set: exactly "0" turns keep ready off over a
// stored true, and anything else, even an empty text or "no", turns it on over a stored false.
// Unset, the stored value counts, and with none stored it is on.
TEST_F(WindowBridge, KeepReadyFollowsTheCableAwakeSwitchThenTheSetting) {
    struct Case {
        std::optional<std::string> env;
        std::optional<bool> stored;
        bool on;
    } cases[] = {
        {"0", true, false},
        {"", false, true},
        {"1", false, true},
        {"no", false, true},
        {std::nullopt, false, false},
        {std::nullopt, true, true},
        {std::nullopt, std::nullopt, true},
    };
    for (const Case &c : cases) {
        ScopedEnv env("MW_RECEIVER_CABLE_AWAKE", c.env);
        // A case without a stored value has to remove the key, because the case before it has left
        // one behind.
        if (c.stored)
            put("keepReady", *c.stored);
        else
            bridge_.remove("keepReady");
        // The start is repeated for each case so that the flag is worked out again from the new
        // environment and store.
        mw_bridge_start();
        EXPECT_EQ(mw_keep_ready_enabled(), c.on) << (c.env ? *c.env : "unset");
    }
    // The loop's environment value is gone by now, so the switch is tested without an override. It
    // must change both the flag in memory and the stored value.
    mw_keep_ready_set(false);
    EXPECT_FALSE(mw_keep_ready_enabled());
    EXPECT_EQ(get("keepReady")->asBool(), std::optional<bool>(false));
}

// The cable-watch thread reads the flag while the main thread switches it.
TEST_F(WindowBridge, KeepReadyIsReadFromAnotherThread) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load())
            (void)mw_keep_ready_enabled();
    });
    for (int i = 0; i < 200; i++)
        mw_keep_ready_set(i % 2 == 0);
    // The last pass was i = 199, which is odd, so false is the value that has to remain.
    stop.store(true);
    reader.join();
    EXPECT_FALSE(mw_keep_ready_enabled());
}

// Unlike the cable-awake variable, this one cannot turn the setting off: "1" wins over a file that
// says off, but "0" and an empty text leave a file that says on as it is.
TEST_F(WindowBridge, PanelCareTheEnvironmentOnlyTurnsItOn) {
    struct Case {
        std::optional<std::string> env;
        bool file, on;
    } cases[] = {
        {"1", false, true}, {"0", false, false}, {"", false, false},
        {"0", true, true},  {"", true, true},    {std::nullopt, true, true},
    };
    for (const Case &c : cases) {
        ScopedEnv env("MW_RECEIVER_CARE", c.env);
        ASSERT_TRUE(mw_panel_care_set(c.file));
        EXPECT_EQ(mw_panel_care_enabled(), c.on) << (c.env ? *c.env : "unset") << c.file;
    }
    ASSERT_TRUE(mw_panel_care_set(true));
    // The switch is kept in a file of its own and not in the defaults store, so the text is read
    // back from disk.
    std::ifstream f(mw_panel_care_path());
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "10,30\n");
    EXPECT_EQ(mw_panel_care_path(), (home_.support() / "panel-care").string());
}

TEST_F(WindowBridge, TheDisplayIdentifierIsMadeOnceAndKept) {
    // A value of the wrong type must not be returned or block the making of a proper identifier.
    put("displayUUID", 12); // not a text: replaced
    std::string first = mw_display_uuid();
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first.find_first_of("abcdef"), std::string::npos); // upper case
    // Eight digits, a hyphen, four digits and a hyphen come first, so index 14 is the version
    // digit, and 4 marks a random UUID.
    EXPECT_EQ(first[14], '4');
    EXPECT_EQ(std::string(mw_display_uuid()), first);
    EXPECT_EQ(*get("displayUUID")->asString(), first);
}

TEST_F(WindowBridge, ShareInputIsReadOnceAndTheSwitchTellsTheHook) {
    put("shareInput", false);
    EXPECT_FALSE(mw_share_input_enabled());
    put("shareInput", true); // an outside change is not seen until a restart
    EXPECT_FALSE(mw_share_input_enabled());
    // Static, so that the lambda can set it without a capture. It starts at -1, which is neither
    // false nor true, so a hook that was never called would show.
    static int told = -1;
    mw_ui_set_share_input_hook([](bool on) { told = on; });
    // The switch does update the value already read, unlike the change made straight in the store
    // above.
    mw_share_input_set(true);
    EXPECT_TRUE(mw_share_input_enabled());
    EXPECT_EQ(told, 1);
}

// The "Mac15," prefix alone does not decide it: Mac15,4 is an iMac and Mac15,6 is not, so such
// models have to match in full. An empty or null model counts as no iMac.
TEST_F(WindowBridge, IMacModelsAndTheImacWording) {
    struct Case {
        const char *model;
        bool imac;
    } cases[] = {{"iMac21,1", true}, {"Mac15,4", true},         {"Mac16,3", true},
                 {"Mac15,6", false}, {"MacBookPro18,1", false}, {"", false},
                 {nullptr, false}};
    for (const Case &c : cases)
        EXPECT_EQ(mw_model_is_imac(c.model), c.imac) << (c.model ? c.model : "null");
    mw_sysinfo_override_text("hw.model", "iMac21,1");
    // The model is remembered after it is first read, so each override needs this call before the
    // wording can follow it.
    mw_bridge_forget_model();
    EXPECT_EQ(mw_ui_text_imac("receiver.nokey", "on the Mac", "on the iMac"), "on the iMac");
    mw_sysinfo_override_text("hw.model", "Standard PC");
    mw_bridge_forget_model();
    EXPECT_EQ(mw_ui_text_imac("receiver.nokey", "on the Mac", "on the iMac"), "on the Mac");
}

TEST_F(WindowBridge, LanguageTable) {
    const char *code = nullptr, *key = nullptr;
    // The table's valid indices end at 4. Both 5 and -1 are refused, and a refused index may come
    // with null pointers.
    EXPECT_TRUE(mw_language_entry(4, &code, &key));
    EXPECT_STREQ(code, "zh");
    EXPECT_STREQ(key, "common.language.chinese");
    EXPECT_FALSE(mw_language_entry(5, &code, &key));
    EXPECT_FALSE(mw_language_entry(-1, nullptr, nullptr));
    EXPECT_EQ(mw_language_display_name("it"), mw_ui_text("common.language.italian", "it"));
    // A code outside the table gets the name for English, and a null code is treated the same way.
    EXPECT_EQ(mw_language_display_name("xx"), mw_ui_text("common.language.english", "English"));
    EXPECT_EQ(mw_language_display_name(nullptr), mw_language_display_name("xx"));
}

TEST_F(WindowBridge, TheHoldLivesWithinOneBootAndUser) {
    mw_watch_local_requests r{0.5, -1, 0.25, 1, 0, 1};
    mw_watch_local_hold_set(true, &r);
    mw_watch_local_requests out{};
    ASSERT_TRUE(mw_watch_local_hold(&out));
    EXPECT_DOUBLE_EQ(out.brightness, 0.5);
    // -1 is a permitted volume and has to come back unchanged, not raised to 0.
    EXPECT_DOUBLE_EQ(out.volume, -1);
    EXPECT_EQ(out.windowed, 1);
    // Another boot: cleared on the first read.
    mw_sysinfo_override_text("kern.bootsessionuuid", "boot-two");
    EXPECT_FALSE(mw_watch_local_hold(&out));
    EXPECT_EQ(get("watchLocalHold")->asBool(), std::optional<bool>(false));
    mw_sysinfo_override_text("kern.bootsessionuuid", "boot-one");
    EXPECT_FALSE(mw_watch_local_hold(&out));
    // Another user: cleared too.
    mw_watch_local_hold_set(true, &r);
    // One more than the real user number is certain to differ from it, as if the store had been
    // written under another account.
    put("watchUID", static_cast<int64_t>(getuid()) + 1);
    EXPECT_FALSE(mw_watch_local_hold(&out));
    EXPECT_EQ(get("watchLocalHold")->asBool(), std::optional<bool>(false));
    // No boot identifier: nothing stored.
    mw_watch_local_hold_set(false, nullptr);
    // Without a boot identifier a hold could not be told from one left by an earlier boot, so it
    // is not stored at all.
    mw_sysinfo_override_unreadable("kern.bootsessionuuid");
    mw_watch_local_hold_set(true, &r);
    // The key may be missing or false; both mean that no hold is stored.
    EXPECT_FALSE(get("watchLocalHold")->asBool().value_or(false));
}

TEST_F(WindowBridge, AMalformedHoldAnswersFalseAndStays) {
    mw_watch_local_requests r{0.5, 0.5, 0.5, 1, 1, 0};
    struct Case {
        const char *what;
        // A good record has six numbers: three levels and then three flags that are 0 or 1. Each
        // case breaks one rule, such as a wrong count, type or range.
        mw::DefaultsArray requests;
    } cases[] = {
        {"a flag of 0.5", {0.5, 0.5, 0.5, 0.5, 1, 0}},
        {"five elements", {0.5, 0.5, 0.5, 1, 1}},
        {"a text", {0.5, "0.5", 0.5, 1, 1, 0}},
        {"brightness above 1", {1.5, 0.5, 0.5, 1, 1, 0}},
        {"volume below -1", {0.5, -1.5, 0.5, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        // A valid hold is written first and only its array is replaced, so the boot and the user
        // match and the array alone is the cause of the refusal.
        mw_watch_local_hold_set(true, &r);
        put("watchLocalRequests", c.requests);
        EXPECT_FALSE(mw_watch_local_hold(nullptr)) << c.what;
        // A bad array is treated differently from another boot or user: the read answers false but
        // leaves the stored hold switched on.
        EXPECT_EQ(get("watchLocalHold")->asBool(), std::optional<bool>(true)) << c.what;
    }
    // Ending the hold takes no requests and removes the boot identifier and the array, so the
    // malformed one does not stay behind.
    mw_watch_local_hold_set(false, nullptr);
    EXPECT_FALSE(get("watchBootUUID").has_value());
    EXPECT_FALSE(get("watchLocalRequests").has_value());
}

} // namespace
