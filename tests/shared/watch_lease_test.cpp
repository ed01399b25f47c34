// The watch-local lease and the watch status: fixed-size records checked for kind, owner and
// size; the receiver's hold, release and query with the helper's echo; the helper's read.
#include "shared/watch_lease.h"

#include "platform/sysinfo/sysinfo.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *kBoot = "0f2a6c1e-5d1b-4b7a-9c3e-2a1b3c4d5e6f";

// A missing file gives an empty string, so a comparison with an expected record fails without
// throwing.
std::string bytes_of(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// strncpy fills the rest of the field with zeros: the 36 characters of kBoot leave 4 zero bytes of
// the 40. The tests compare whole records byte for byte, so that padding matters.
mw_console_identity identity(uint32_t uid, int64_t login, const char *boot = kBoot) {
    mw_console_identity id{};
    strncpy(id.boot_session, boot, sizeof id.boot_session);
    id.uid = uid;
    id.login_time = login;
    return id;
}

// A hand-made 72-byte lease in the byte layout both programs read.
std::string lease_bytes(uint32_t held, uint64_t counter, const mw_console_identity &id) {
    // Offsets are version 0, held 4, counter 8, boot session 16 to 55, uid 56 and login time 64.
    // Bytes 60 to 63 are the gap that aligns the 8-byte login time, and they stay zero.
    std::string out(72, '\0');
    auto put = [&](size_t at, const void *v, size_t n) { memcpy(out.data() + at, v, n); };
    uint32_t version = 1;
    put(0, &version, 4);
    put(4, &held, 4);
    put(8, &counter, 8);
    put(16, id.boot_session, 40);
    put(56, &id.uid, 4);
    put(64, &id.login_time, 8);
    return out;
}

// The receiver's side of the lease, run over real files in a temporary home, with echo() playing
// the helper. The helper path names no file at first, which counts as not installed until a test
// creates it.
struct Lease : testing::Test {
    mwtest::TempHome home;
    fs::path status = home.path() / "watch-status";
    fs::path helper = home.path() / "marlowave-waked";
    mw_lease_files files{};
    mw_lease_client client{};

    void SetUp() override {
        snprintf(files.support_dir, sizeof files.support_dir, "%s",
                 home.support().string().c_str());
        // Records are checked for their owner, and this process writes them itself, so its own uid
        // is the one to expect.
        files.uid = getuid();
        snprintf(files.status_path, sizeof files.status_path, "%s", status.c_str());
        snprintf(files.helper_path, sizeof files.helper_path, "%s", helper.c_str());
        client.ops = &mw_lease_file_ops;
        client.ud = &files;
        client.identity = identity(getuid(), 1700000000);
        client.have_identity = true;
        client.watch = true;
    }
    fs::path lease() const { return home.support() / "watch-local"; }
    // A failed read is reported but does not stop the test; the record then comes back zeroed, as
    // held 0 and counter 0.
    mw_watch_lease read_lease() const {
        mw_watch_lease rec{};
        EXPECT_EQ(mw_record_read(lease().c_str(), getuid(), &rec, sizeof rec), 1);
        return rec;
    }
    // What the helper's pass writes once it has seen the lease.
    void echo(uint64_t counter, uint32_t pending = 0) {
        // Boot session and holder are copied from the client, so the counter and the pending nap
        // are all that differ between echoes.
        mw_watch_status st{};
        st.version = 1;
        st.nap_pending = pending;
        st.lease_counter = counter;
        memcpy(st.boot_session, client.identity.boot_session, 40);
        st.holder = client.identity;
        ASSERT_EQ(mw_record_write(status.c_str(), &st, sizeof st), 1);
    }
};

TEST_F(Lease, HoldWritesTheFixtureLayout) {
    ASSERT_EQ(mw_watch_lease_update_with(&client, +1), 0); // helper not installed
    EXPECT_EQ(bytes_of(lease()), lease_bytes(1, 1, client.identity));
    struct stat st;
    ASSERT_EQ(stat(lease().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Coming first, the writer makes the receiver's folder owner-only, as the receiver does: it
    // holds the pairing key store.
    ASSERT_EQ(stat(home.support().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A release keeps the file and rewrites it with held 0, moving the counter on from 1 to 2 just
    // as a hold does.
    ASSERT_EQ(mw_watch_lease_update_with(&client, -1), 0);
    EXPECT_EQ(bytes_of(lease()), lease_bytes(0, 2, client.identity));
    // A release of a lease not held writes nothing.
    auto before = fs::last_write_time(lease());
    ASSERT_EQ(mw_watch_lease_update_with(&client, -1), 0);
    EXPECT_EQ(fs::last_write_time(lease()), before);
    EXPECT_EQ(read_lease().counter, 2u);
}

// Setting the guard writes the lease at once with counter 1 and returns 1 while no echo has
// arrived. The guard then counts as held only while the status carries that same counter with no
// nap pending, so a later status with counter 7 takes it away again.
TEST_F(Lease, GuardPendingUntilTheHelperEchoes) {
    std::ofstream(helper) << "";
    EXPECT_EQ(mw_watch_nap_guard_set_with(&client, true), 1);
    EXPECT_EQ(read_lease().held, 1u); // kept, awaiting the echo
    EXPECT_FALSE(mw_watch_nap_guard_held_with(&client));
    echo(1, 1); // the helper has a nap pending: not acknowledged
    EXPECT_FALSE(mw_watch_nap_guard_held_with(&client));
    echo(1);
    EXPECT_TRUE(mw_watch_nap_guard_held_with(&client));
    echo(7); // another counter
    EXPECT_FALSE(mw_watch_nap_guard_held_with(&client));
    echo(1);
    EXPECT_EQ(mw_watch_nap_guard_set_with(&client, false), 0);
    EXPECT_EQ(read_lease().held, 0u);
}

TEST_F(Lease, ForeignBootKeepsTheCounter) {
    home.put_support_file("watch-local",
                          lease_bytes(1, 41, identity(getuid(), 1700000000, "another-boot")));
    // Action 0 asks without writing, and 1 means not held. The record says held, but for another
    // boot session. The hold that follows still counts on from it, 41 to 42, instead of starting
    // again at 1.
    EXPECT_EQ(mw_watch_lease_update_with(&client, 0), 1);
    ASSERT_EQ(mw_watch_lease_update_with(&client, +1), 0);
    EXPECT_EQ(bytes_of(lease()), lease_bytes(1, 42, client.identity));
}

// One more step would wrap the counter to 0, so a hold and a release both return 2, the guard
// returns -1, and the stored record keeps its value.
TEST_F(Lease, CounterAtItsMaximumFails) {
    home.put_support_file("watch-local", lease_bytes(1, UINT64_MAX, client.identity));
    EXPECT_EQ(mw_watch_lease_update_with(&client, +1), 2);
    EXPECT_EQ(mw_watch_lease_update_with(&client, -1), 2);
    EXPECT_EQ(mw_watch_nap_guard_set_with(&client, true), -1);
    EXPECT_EQ(read_lease().counter, UINT64_MAX);
}

// A lease names its holder, so without an identity the hold fails before any file is made.
TEST_F(Lease, NoIdentityIsAnError) {
    client.have_identity = false;
    EXPECT_EQ(mw_watch_lease_update_with(&client, +1), 2);
    EXPECT_FALSE(fs::exists(lease()));
}

// Outside watch mode each action succeeds and the guard reads as held, so callers need no special
// case, and nothing is written under the home. The value "yes" changes nothing, because only "1"
// turns the mode on.
TEST(LeaseOutsideWatchMode, SucceedsWithoutAFile) {
    mwtest::TempHome home;
    mwtest::ScopedEnv off("MW_WATCH_ON_IMAC", std::nullopt);
    for (int action : {+1, -1, 0})
        EXPECT_EQ(mw_watch_lease_update(nullptr, action), 0);
    EXPECT_EQ(mw_watch_nap_guard_set(nullptr, true), 0);
    EXPECT_TRUE(mw_watch_nap_guard_held(nullptr));
    EXPECT_FALSE(fs::exists(home.path() / "Library"));
    mwtest::ScopedEnv on("MW_WATCH_ON_IMAC", "yes");
    EXPECT_EQ(mw_watch_lease_update(nullptr, +1), 0);
    EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST(WatchEnv, OnlyExactlyOne) {
    EXPECT_TRUE(mw_watch_env_on("1"));
    for (const char *v : {"", "0", "1 ", "true", "11"})
        EXPECT_FALSE(mw_watch_env_on(v));
    EXPECT_FALSE(mw_watch_env_on(nullptr));
}

// The helper's read of a user's lease, owned by that user.
struct HelperRead : testing::Test {
    mwtest::TempHome home;
    // Root tests with 65534 so that the lease's owner differs from the reading process. Other
    // users cannot give files away and have to use their own uid.
    uint32_t uid = getuid() == 0 ? 65534 : getuid();
    mw_console_identity id = identity(uid, 1700000000);

    void put(const std::string &bytes) {
        home.put_support_file("watch-local", bytes);
        own(home.support() / "watch-local");
    }
    // A file written by a root test run belongs to root and would be refused as another owner's,
    // so it is handed to uid. Without root it already has the right owner.
    void own(const fs::path &p) {
        if (getuid() == 0) {
            ASSERT_EQ(lchown(p.c_str(), uid, uid), 0);
        }
    }
    int read(uint64_t *counter = nullptr) {
        return mw_watch_lease_read_for(home.path().c_str(), uid, &id, nullptr, counter);
    }
};

TEST_F(HelperRead, SizesOwnersAndLinks) {
    put(lease_bytes(1, 5, id));
    uint64_t counter = 0;
    EXPECT_EQ(read(&counter), 1);
    EXPECT_EQ(counter, 5u);
    // One byte to each side of the 72-byte record. At 73 the first 72 bytes are still a valid
    // lease, so the size itself must be what refuses it.
    for (size_t size : {71, 73}) {
        std::string b = lease_bytes(1, 5, id);
        b.resize(size, '\0');
        put(b);
        EXPECT_EQ(read(), 0) << size;
    }
    put(lease_bytes(1, 5, id));
    if (getuid() == 0) {
        ASSERT_EQ(lchown((home.support() / "watch-local").c_str(), 0, 0), 0);
        EXPECT_EQ(read(), 0) << "another owner";
    }
    // A link in place of the lease, or of a folder on the way, reads as no lease.
    fs::path real = home.path() / "elsewhere";
    // The link's target is a complete lease with the right owner, which leaves the link as the
    // only cause for a 0.
    fs::create_directories(real);
    { std::ofstream(real / "watch-local", std::ios::binary) << lease_bytes(1, 5, id); }
    own(real / "watch-local");
    fs::remove(home.support() / "watch-local");
    fs::create_symlink(real / "watch-local", home.support() / "watch-local");
    EXPECT_EQ(read(), 0);
    fs::remove_all(home.path() / "Library");
    // This tree repeats the folder names below Library, so once Library is a link to it the usual
    // path leads to a real lease.
    fs::create_directories(real / "Application Support" / "Marlowave Display");
    {
        std::ofstream(real / "Application Support" / "Marlowave Display" / "watch-local",
                      std::ios::binary)
            << lease_bytes(1, 5, id);
    }
    own(real / "Application Support" / "Marlowave Display" / "watch-local");
    fs::create_symlink(real, home.path() / "Library");
    EXPECT_EQ(read(), 0) << "a symlinked Library";
}

TEST_F(HelperRead, ForeignLoginOrBootIsNotHeld) {
    // Uid and boot session match here and only the login time differs, 1700000999 against
    // 1700000000. That is enough for the lease to belong to another login.
    put(lease_bytes(1, 5, identity(uid, 1700000999)));
    EXPECT_EQ(read(), 0);
    put(lease_bytes(1, 5, identity(uid, 1700000000, "another-boot")));
    EXPECT_EQ(read(), 0);
    // Without an identity only the boot session counts.
    char boot[41] = {};
    strncpy(boot, kBoot, 40);
    put(lease_bytes(1, 5, identity(uid, 1700000999)));
    // With a null identity the boot text is compared instead, so the same differing login time no
    // longer matters.
    EXPECT_EQ(mw_watch_lease_read_for(home.path().c_str(), uid, nullptr, boot, nullptr), 1);
    EXPECT_EQ(mw_watch_lease_read_for(home.path().c_str(), uid, nullptr, "", nullptr), 0);
    EXPECT_EQ(mw_watch_lease_read_for("", uid, &id, nullptr, nullptr), 0);
}

// The user data is the identity to hand out. The uid asked for is ignored, and 1 reports that one
// was found.
int fixed_identity(void *ud, uint32_t, mw_console_identity *out) {
    *out = *static_cast<mw_console_identity *>(ud);
    return 1;
}

TEST_F(HelperRead, StatusFillAndTheFixture) {
    put(lease_bytes(1, 9, id));
    mw_lease_helper_ops ops{&id, fixed_identity};
    mw_lease_pass_ctx ctx{};
    ctx.uid = uid;
    snprintf(ctx.home, sizeof ctx.home, "%s", home.path().c_str());
    mw_watch_status st{};
    st.version = 1;
    st.nap_pending = 1;
    st.wake_due = 123456;
    // The fill leaves the caller's version, nap_pending and wake_due alone, and adds the lease
    // counter, the boot session and the holder. It returns true when the lease is held.
    EXPECT_TRUE(mw_watch_status_fill(&ctx, &ops, &st));
    // The 120-byte record, by hand.
    std::string want(120, '\0');
    uint32_t one = 1;
    uint64_t counter = 9;
    int64_t due = 123456;
    memcpy(want.data(), &one, 4);
    memcpy(want.data() + 4, &one, 4);
    memcpy(want.data() + 8, &counter, 8);
    memcpy(want.data() + 16, &due, 8);
    memcpy(want.data() + 24, id.boot_session, 40);
    memcpy(want.data() + 64, id.boot_session, 40);
    memcpy(want.data() + 104, &uid, 4);
    memcpy(want.data() + 112, &id.login_time, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&st), 120), want);

    fs::path path = home.path() / "status";
    ASSERT_EQ(mw_watch_status_write(path.c_str(), &st), 1);
    EXPECT_EQ(bytes_of(path), want);
    auto before = fs::last_write_time(path);
    // Moving the time back 10 s makes a rewrite visible even where file times are coarse. It is
    // read again afterwards because the file system may round what was set.
    fs::last_write_time(path, before - std::chrono::seconds(10));
    before = fs::last_write_time(path);
    ASSERT_EQ(mw_watch_status_write(path.c_str(), &st), 1);
    EXPECT_EQ(fs::last_write_time(path), before) << "unchanged: not written";

    // The read back runs only when the file just written belongs to root.
    if (getuid() == 0) {
        mw_watch_status back{};
        ASSERT_EQ(mw_watch_status_read(path.c_str(), &back), 1);
        int64_t wake = 0;
        char boot[40] = {};
        strncpy(boot, kBoot, 40);
        EXPECT_EQ(mw_watch_status_pending_wake(&back, boot, &wake), 1);
        EXPECT_EQ(wake, 123456);
        // A pending wake counts only for the boot session that recorded it, so one changed
        // character turns the answer to 0.
        boot[0] = 'x';
        EXPECT_EQ(mw_watch_status_pending_wake(&back, boot, &wake), 0);
    }
    // Released lease: not held, the counter still echoed.
    put(lease_bytes(0, 10, id));
    EXPECT_FALSE(mw_watch_status_fill(&ctx, &ops, &st));
    EXPECT_EQ(st.lease_counter, 10u);
}

TEST(ConsoleUser, SameOnlyWithBothEqual) {
    // With the first argument false, a differing uid and home still pass as the same user; with it
    // true, both have to match.
    EXPECT_TRUE(mw_console_user_same(false, 1, "/a", 2, "/b"));
    EXPECT_TRUE(mw_console_user_same(true, 1, "/a", 1, "/a"));
    EXPECT_FALSE(mw_console_user_same(true, 1, "/a", 2, "/a"));
    EXPECT_FALSE(mw_console_user_same(true, 1, "/a", 1, "/b"));
}

TEST(ConsoleIdentity, FromTheActiveLocalUserSession) {
    mw_sysinfo_override_text("kern.bootsessionuuid", kBoot);
    mw_logind_model *m = mw_logind_model_create(nullptr);
    mw_logind_session s{};
    snprintf(s.id, sizeof s.id, "4");
    s.uid = 1000;
    snprintf(s.cls, sizeof s.cls, "user");
    // Logind gives microseconds and the identity keeps whole seconds: 1700000000999999 becomes
    // 1700000000, cut off and not rounded up.
    s.timestamp_us = 1700000000999999ull;
    mw_logind_model_put_session(m, "seat0", s, true);
    mw_console_identity id{};
    ASSERT_EQ(mw_console_identity_from(mw_logind_model_handle(m), 1000, &id), 1);
    EXPECT_EQ(id.login_time, 1700000000);
    // The 40-byte field need not end in a NUL, so it is copied by length first and the text then
    // stops at the first zero.
    EXPECT_STREQ(std::string(id.boot_session, 40).c_str(), kBoot);
    EXPECT_EQ(mw_console_identity_from(mw_logind_model_handle(m), 1001, &id), 0);
    // The same session is put again, now remote. The uid still matches, but a remote session does
    // not make a console user.
    s.remote = true;
    mw_logind_model_put_session(m, "seat0", s, true);
    EXPECT_EQ(mw_console_identity_from(mw_logind_model_handle(m), 1000, &id), 0);
    mw_logind_model_destroy(m);
    mw_sysinfo_override_reset();
}

} // namespace
