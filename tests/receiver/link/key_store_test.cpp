/*
 * Checks the text store that keeps this receiver's key pair and the Macs paired with it, from its
 * grammar up to the file and its folder. Most tests build a store in memory, format it, and feed
 * the text, whole or altered, to the parser or through a file in a temporary HOME. Two things are
 * checked throughout: a refusal gives a distinct code and leaves no half-filled store, and a
 * failed write changes neither the old file nor the store in memory. HOME, the resource limit and
 * the signal handler belong to the whole process, so each test that changes them has to put them
 * back.
 */
#include "receiver/link/key_store.h"

#include "receiver/link/pairing.h"
#include "receiver/link/sha256.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace linktest;
namespace fs = std::filesystem;

namespace {

// A temporary HOME for the test; the previous one comes back afterwards.
class TempHome {
  public:
    TempHome() {
        // mkdtemp writes the generated name into its argument, so this has to be an array that can
        // be changed and not a pointer to a literal.
        char tmpl[] = "/tmp/mw-keystore-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const char *old = getenv("HOME");
        // An unset HOME and an empty one are different states, so a flag is kept beside the old
        // text; the destructor then unsets the variable instead of leaving it empty.
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("HOME", dir_.c_str(), 1);
    }
    ~TempHome() {
        if (had_)
            setenv("HOME", old_.c_str(), 1);
        else
            unsetenv("HOME");
        fs::remove_all(dir_);
    }
    // Has to equal the folder that the store derives from HOME, because the tests place files here
    // and then call mw_pair_store_open, which takes no path. PathsAndSmallFailures compares the
    // two.
    std::string support() const { return dir_ + "/Library/Application Support/Marlowave Display"; }
    // The support folder as start-up makes it: owner only, whatever the umask.
    void make_support() const {
        fs::create_directories(support());
        chmod(support().c_str(), 0700);
    }
    std::string store_path() const { return support() + "/pairing-v1.txt"; }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_, old_;
    bool had_ = false;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0600) {
    // Unlinking first gives a new file: writing through a leftover link would change its target.
    // The chmod afterwards sets the exact mode whatever the umask, which the permission tests
    // depend on.
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Gives 32 consecutive byte values from the seed, wrapping after 255, so key_of(250) runs 250 to
// 255 and then from 0. The same seed gives the same key, and different seeds give different keys,
// which lets a test name a peer by its seed.
Bytes key_of(uint8_t seed) {
    Bytes k(32);
    for (auto &b : k)
        b = seed++;
    return k;
}

// The three peers cover the edges of the format: time 0 with an empty name, a name with a
// multi-byte UTF-8 letter, and the largest 64-bit time. Several tests rely on there being exactly
// three, so that a peer added to the text lands at index 3.
mw_pair_store sample_store() {
    mw_pair_store s{};
    Bytes priv = key_of(7);
    mw_pair_keypair_from_private(&s.identity, priv.data());
    s.has_identity = 1;
    struct P {
        uint8_t seed;
        uint64_t at;
        const char *name;
    } peers[] = {{40, 0, ""}, {80, 1700000000, "Studio de Zo\xc3\xab"}, {120, UINT64_MAX, "Mac"}};
    for (const auto &p : peers) {
        mw_pair_peer &d = s.peers[s.peer_count++];
        Bytes k = key_of(p.seed);
        memcpy(d.key, k.data(), 32);
        // The fingerprint is derived from the key and compared by same_store, so leaving it zero
        // here would make every round trip fail.
        mw_pair_fingerprint(d.key, d.fingerprint);
        d.paired_at = p.at;
        snprintf(d.name, sizeof d.name, "%s", p.name);
    }
    return s;
}

std::string format(const mw_pair_store &s) {
    char buf[MW_PAIR_STORE_MAX_TEXT];
    int n = mw_pair_store_format(&s, buf, sizeof buf);
    EXPECT_GT(n, 0);
    // A failed expectation does not stop the helper, and a negative result used as a length would
    // become a huge size, so failure gives an empty text.
    return std::string(buf, n > 0 ? n : 0);
}

int parse(const std::string &text, mw_pair_store *s) {
    return mw_pair_store_parse(reinterpret_cast<const uint8_t *>(text.data()), text.size(), s);
}

// Replaces the check line so that only the grammar decides.
std::string recheck(std::string text) {
    // Searches from the end for the check line. A text without one is kept whole and gets a check
    // line added, which the seventeen-Mac and no-identity cases use.
    size_t at = text.rfind("check ");
    if (at != std::string::npos) text.resize(at);
    uint8_t d[32];
    // The digest covers every byte before the word "check", including the line feed of the line
    // above it.
    mw_sha256(text.data(), text.size(), d);
    return text + "check " + hex(d, 32) + "\n";
}

// Peers are compared up to peer_count and names up to their terminator, so leftover bytes behind
// either do not matter.
bool same_store(const mw_pair_store &a, const mw_pair_store &b) {
    if (a.has_identity != b.has_identity || a.peer_count != b.peer_count ||
        memcmp(&a.identity, &b.identity, sizeof a.identity) != 0)
        return false;
    for (uint64_t i = 0; i < a.peer_count; i++) {
        const auto &x = a.peers[i], &y = b.peers[i];
        if (memcmp(x.key, y.key, 32) || memcmp(x.fingerprint, y.fingerprint, 8) ||
            x.paired_at != y.paired_at || strcmp(x.name, y.name))
            return false;
    }
    return true;
}

TEST(KeyStore, FormatParseRoundTrip) {
    mw_pair_store s = sample_store();
    std::string text = format(s);
    EXPECT_EQ(text.substr(0, 18), "mwpair 1\nidentity ");
    // An empty name is written as a dash, so that the line still has all its fields. Other names
    // are written in hex, as "Mac" is in the next check, which keeps spaces and line feeds out of
    // the grammar.
    EXPECT_NE(text.find(" 0 -\n"), std::string::npos);
    EXPECT_NE(text.find(" 18446744073709551615 4d6163\n"), std::string::npos);
    mw_pair_store back;
    ASSERT_EQ(parse(text, &back), 0);
    EXPECT_TRUE(same_store(s, back));
    EXPECT_EQ(hex(back.identity.pub, 32), hex(s.identity.pub, 32));
}

TEST(KeyStore, DamagedTextsAreRefusedWhole) {
    const std::string good = format(sample_store());
    const size_t peer1 = good.find("peer ");
    // The header "mwpair 1" and its line feed take 9 bytes, so a search from 9 finds the end of
    // the identity line, and adding 1 gives the start of the first peer.
    const size_t identity_end = good.find('\n', 9) + 1;
    // Puts a line just before the check line and computes the digest anew. Without that, each such
    // case would be refused for its digest and would prove nothing about the line.
    auto with_line = [&](const std::string &line) {
        return recheck(good.substr(0, good.rfind("check ")) + line + "\n");
    };
    std::string peer_line = good.substr(peer1, good.find('\n', peer1) + 1 - peer1);
    // "peer " takes 5 bytes, and a 32-byte key is 64 hex digits.
    std::string key_hex = peer_line.substr(5, 64);
    std::string seventeen = good.substr(0, identity_end);
    // The seeds 0, 3, up to 48 give 17 different and valid keys, so the count is the one reason
    // for refusal: the store holds 16.
    for (int i = 0; i < 17; i++) {
        Bytes k = key_of((uint8_t)(i * 3));
        seventeen += "peer " + hex(k) + " 1 -\n";
    }
    struct Case {
        const char *what;
        std::string text;
    };
    std::string flipped = good;
    // Offset 10 lies inside the key, which starts at 5, and the new digit is still valid hex. The
    // check line is left as it was, so only the digest can reveal the change.
    flipped[peer1 + 10] = flipped[peer1 + 10] == 'a' ? 'b' : 'a';
    std::string upper = good;
    // Covers the 64 hex digits that end the identity line and stops before its line feed.
    for (size_t i = identity_end - 65; i < identity_end - 1; i++)
        upper[i] = (char)toupper(upper[i]);
    std::string swapped = "mwpair 1\n" + peer_line + good.substr(9, identity_end - 9);
    // Cases that use good directly are caught by the digest or by the position and ending of the
    // check line. Those passed through recheck or with_line carry a matching digest, so the
    // grammar has to refuse them. A new grammar case belongs in the second group.
    const Case cases[] = {
        {"empty", ""},
        {"truncated in the check line", good.substr(0, good.size() - 10)},
        {"truncated after a peer", good.substr(0, good.find('\n', peer1) + 1)},
        {"no final line feed", good.substr(0, good.size() - 1)},
        {"trailing blank line", good + "\n"},
        {"one byte of a peer changed", flipped},
        {"upper-case hex", recheck(upper)},
        {"peer before identity", recheck(swapped)},
        {"other header", recheck("mwpair 2" + good.substr(8))},
        {"no identity", recheck("mwpair 1\n")},
        {"short identity",
         recheck(good.substr(0, identity_end - 3) + "\n" + good.substr(identity_end))},
        {"duplicate Mac", with_line(peer_line.substr(0, peer_line.size() - 1))},
        {"seventeen Macs", recheck(seventeen)},
        {"paired-at 007", with_line("peer " + hex(key_of(200)) + " 007 -")},
        {"paired-at 2^64", with_line("peer " + hex(key_of(200)) + " 18446744073709551616 -")},
        {"paired-at empty", with_line("peer " + hex(key_of(200)) + "  -")},
        {"odd name hex", with_line("peer " + hex(key_of(200)) + " 5 4d6")},
        {"name of 65 bytes", with_line("peer " + hex(key_of(200)) + " 5 " + hex(Bytes(65, 'a')))},
        {"name with U+200B", with_line("peer " + hex(key_of(200)) + " 5 61e2808b62")},
        {"name with a space", with_line("peer " + hex(key_of(200)) + " 5 61 62")},
        {"name field --", with_line("peer " + hex(key_of(200)) + " 5 --")},
        {"no name field", with_line("peer " + hex(key_of(200)) + " 5")},
        {"short key", with_line("peer " + hex(key_of(200)).substr(2) + " 5 -")},
        {"unknown line", with_line("note hello")},
        {"short line", with_line("x")},
        {"check not last", good + "peer " + key_hex + " 1 -\n"},
        {"oversize", std::string(MW_PAIR_STORE_MAX_TEXT + 1, 'a')},
    };
    for (const auto &c : cases) {
        mw_pair_store s;
        // The store is filled with a non-zero pattern first, so that finding it all zero proves
        // the parser wiped it; a store that began as zero would pass without any wiping.
        memset(&s, 0x55, sizeof s);
        EXPECT_EQ(parse(c.text, &s), MW_PAIR_STORE_DAMAGED) << c.what;
        EXPECT_TRUE(all_zero(&s, sizeof s)) << c.what;
    }
    // The extremes that are allowed.
    mw_pair_store s;
    // This is 2^64 - 1, the largest time that fits, while the case above that ends in 616 is one
    // more and is refused. The next line does the same for names: 64 bytes pass and 65 do not.
    EXPECT_EQ(parse(with_line("peer " + hex(key_of(200)) + " 18446744073709551615 -"), &s), 0);
    EXPECT_EQ(parse(with_line("peer " + hex(key_of(200)) + " 0 " + hex(Bytes(64, 'a'))), &s), 0);
    EXPECT_EQ(std::string(s.peers[3].name), std::string(64, 'a'));
    EXPECT_EQ(mw_pair_store_parse(nullptr, 0, nullptr), MW_PAIR_STORE_ARG);
}

TEST(KeyStore, SaveAndLoadWithOwnerOnlyPermissions) {
    TempHome home;
    home.make_support();
    mw_pair_store s = sample_store(), back;
    ASSERT_EQ(mw_pair_store_save(home.store_path().c_str(), &s), 0);
    struct stat st;
    ASSERT_EQ(stat(home.store_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(mw_pair_store_load(home.store_path().c_str(), &back), 0);
    EXPECT_TRUE(same_store(s, back));
    // A single entry in the folder shows that saving left no temporary file behind.
    for (const auto &e : fs::directory_iterator(home.support()))
        EXPECT_EQ(e.path().filename(), "pairing-v1.txt");
}

TEST(KeyStore, LoadRefusesFilesItCannotTrust) {
    TempHome home;
    home.make_support();
    const std::string path = home.store_path();
    const std::string good = format(sample_store());
    mw_pair_store s;

    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_MISSING);
    write_file(path, good, 0640);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_REFUSED);
    write_file(path, good, 0604);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_REFUSED);
    // The same bytes load once the mode is 0600, so the two refusals above came from the
    // permissions and not from the text.
    write_file(path, good, 0600);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_OK);

    const std::string real = home.dir() + "/real.txt";
    // The target is a valid file for its owner only, so the link itself is the one thing left to
    // refuse.
    write_file(real, good, 0600);
    unlink(path.c_str());
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    memset(&s, 0x55, sizeof s);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_REFUSED);
    EXPECT_TRUE(all_zero(&s, sizeof s));
    unlink(path.c_str());

    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_REFUSED);
    rmdir(path.c_str());

    // Opening a FIFO for reading normally blocks until a writer appears. A load that did so would
    // hang here instead of returning a code.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_REFUSED);
    unlink(path.c_str());

    // Pads the text to exactly one byte over the limit, so an oversize file counts as damaged and
    // not as refused.
    write_file(path, good + std::string(MW_PAIR_STORE_MAX_TEXT + 1 - good.size(), 'x'), 0600);
    EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_DAMAGED);

    // Giving a file to another user needs root. Root can read the file whatever its mode, so here
    // only a check of the owner can cause the refusal.
    if (geteuid() == 0) {
        write_file(path, good, 0600);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(mw_pair_store_load(path.c_str(), &s), MW_PAIR_STORE_REFUSED);
    }
}

TEST(KeyStore, OpenMakesAnIdentityOnceAndKeepsIt) {
    TempHome home;
    // Start-up has made the folders above the support folder; the store makes its own.
    fs::create_directories(home.dir() + "/Library/Application Support");
    mw_pair_store s, again;
    ASSERT_TRUE(mw_pair_store_open(&s));
    EXPECT_EQ(s.has_identity, 1u);
    EXPECT_EQ(s.peer_count, 0u);
    struct stat st;
    ASSERT_EQ(stat(home.support().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(home.store_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(mw_pair_store_open(&again));
    // The second open has to read back the same private key. A new one would be a different
    // identity to every Mac that is already paired.
    EXPECT_EQ(hex(again.identity.priv, 32), hex(s.identity.priv, 32));
    mw_pair_store_wipe(&again);
    EXPECT_TRUE(all_zero(&again, sizeof again));
}

TEST(KeyStore, OpenSetsABadFileAsideAndStartsAgain) {
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
    };
    const std::string good = format(sample_store());
    const Case cases[] = {
        {"damaged", good.substr(0, 40), 0600},
        {"readable by the group", good, 0640},
    };
    for (const auto &c : cases) {
        // Each case gets its own home, so the count of files set aside below is not mixed with
        // those of the case before.
        TempHome home;
        home.make_support();
        write_file(home.store_path(), c.text, c.mode);
        mw_pair_store s;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(mw_pair_store_open(&s)) << c.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[net] pairing: invalid store; quarantining before making a new "
                           "identity\n"),
                  std::string::npos);
        EXPECT_EQ(s.peer_count, 0u);
        int aside = 0;
        for (const auto &e : fs::directory_iterator(home.support())) {
            std::string name = e.path().filename();
            // The rest of the name depends on the time of the run, so only the prefix is compared.
            if (name.rfind("pairing-v1.txt.bad-", 0) == 0) {
                aside++;
                EXPECT_EQ(read_file(e.path()), c.text);
            }
        }
        EXPECT_EQ(aside, 1) << c.what;
        mw_pair_store loaded;
        ASSERT_EQ(mw_pair_store_load(home.store_path().c_str(), &loaded), 0);
        EXPECT_EQ(hex(loaded.identity.priv, 32), hex(s.identity.priv, 32));
        // In the group-readable case the old key could still be read, yet it must not be carried
        // over: a key that others could have seen is replaced.
        EXPECT_NE(hex(loaded.identity.priv, 32), hex(sample_store().identity.priv, 32));
    }
}

TEST(KeyStore, FolderOthersCouldChangeIsNeitherReadNorWritten) {
    struct Case {
        const char *what;
        const char *reason;
        std::function<void(const TempHome &)> arrange;
    };
    const std::string good = format(sample_store());
    const Case cases[] = {
        {"a symbolic link", "it is a symbolic link",
         [&](const TempHome &home) {
             const std::string real = home.dir() + "/elsewhere";
             fs::create_directories(real);
             // The target folder belongs to the same user and has mode 0700, so the link is the
             // one possible reason for refusal.
             chmod(real.c_str(), 0700);
             fs::create_directories(fs::path(home.support()).parent_path());
             fs::create_directory_symlink(real, home.support());
         }},
        {"writable by everyone", "other users can write to it",
         [](const TempHome &home) {
             home.make_support();
             chmod(home.support().c_str(), 0777);
         }},
        {"writable by the group", "other users can write to it",
         [](const TempHome &home) {
             home.make_support();
             chmod(home.support().c_str(), 0770);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        c.arrange(home);
        write_file(home.store_path(), good, 0600); // someone else's store, or a planted one
        mw_pair_store s;
        memset(&s, 0x55, sizeof s);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(mw_pair_store_open(&s));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "[net] pairing: not using the key store folder \"" + home.support() +
                           "\": " + c.reason + "\n");
        EXPECT_TRUE(all_zero(&s, sizeof s)); // no store rather than a foreign one
        // Nothing was set aside or written there.
        int entries = 0;
        // Exactly one entry with its old contents means that the file was neither renamed nor
        // replaced, and that no new store was written beside it.
        for (const auto &e : fs::directory_iterator(home.support())) {
            EXPECT_EQ(e.path().filename(), "pairing-v1.txt");
            entries++;
        }
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(read_file(home.store_path()), good);

        testing::internal::CaptureStderr();
        // Load, save and adding a peer each have to check the folder themselves, since callers can
        // reach them without going through open.
        EXPECT_EQ(mw_pair_store_load(home.store_path().c_str(), &s), MW_PAIR_STORE_REFUSED);
        mw_pair_store mine = sample_store();
        EXPECT_EQ(mw_pair_store_save(home.store_path().c_str(), &mine), MW_PAIR_STORE_REFUSED);
        EXPECT_EQ(
            mw_pair_store_add_peer(home.store_path().c_str(), &mine, key_of(99).data(), "Mac", 5),
            MW_PAIR_STORE_REFUSED);
        // The text is dropped, but the call is needed: GoogleTest allows one stderr capture at a
        // time, and the next round starts another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(mine.peer_count, sample_store().peer_count);
        EXPECT_EQ(read_file(home.store_path()), good);
    }
}

TEST(KeyStore, TwoFilesSetAsideInOneSecondKeepBothCopies) {
    TempHome home;
    home.make_support();
    const std::string p = home.store_path();
    write_file(p, "first damaged copy\n");
    // All three calls pass the same time, so the names would collide; a counter is added from the
    // second one on, because a plain rename would silently replace the earlier copy.
    ASSERT_EQ(mw_pair_store_quarantine(p.c_str(), 1700000000), MW_PAIR_STORE_OK);
    write_file(p, "second damaged copy\n");
    ASSERT_EQ(mw_pair_store_quarantine(p.c_str(), 1700000000), MW_PAIR_STORE_OK);
    write_file(p, "third damaged copy\n");
    ASSERT_EQ(mw_pair_store_quarantine(p.c_str(), 1700000000), MW_PAIR_STORE_OK);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(read_file(p + ".bad-1700000000"), "first damaged copy\n");
    EXPECT_EQ(read_file(p + ".bad-1700000000-1"), "second damaged copy\n");
    EXPECT_EQ(read_file(p + ".bad-1700000000-2"), "third damaged copy\n");
}

TEST(KeyStore, ForgetSwitchDropsEveryMacButKeepsTheIdentity) {
    TempHome home;
    home.make_support();
    mw_pair_store s = sample_store(), opened;
    ASSERT_EQ(mw_pair_store_save(home.store_path().c_str(), &s), 0);
    const std::string sw = home.support() + "/pairing-forget-macs";
    // The file is empty, so its presence alone is the switch. Open has to remove it afterwards, or
    // every later start would drop the Macs paired since then.
    write_file(sw, "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mw_pair_store_open(&opened));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[net] pairing: forgot every paired Mac (pairing-forget-macs); pair a Mac "
                       "again\n"),
              std::string::npos);
    EXPECT_EQ(opened.peer_count, 0u);
    EXPECT_EQ(hex(opened.identity.priv, 32), hex(s.identity.priv, 32));
    EXPECT_FALSE(fs::exists(sw));
    mw_pair_store loaded;
    ASSERT_EQ(mw_pair_store_load(home.store_path().c_str(), &loaded), 0);
    EXPECT_EQ(loaded.peer_count, 0u);
}

TEST(KeyStore, AddUpdateAndRemovePeers) {
    TempHome home;
    home.make_support();
    std::string p = home.store_path();
    mw_pair_store s{};
    Bytes priv = key_of(1);
    mw_pair_keypair_from_private(&s.identity, priv.data());
    // The key pair is already filled in, but has_identity is still 0, and that flag decides.
    EXPECT_EQ(mw_pair_store_add_peer(p.c_str(), &s, key_of(9).data(), "x", 1), MW_PAIR_STORE_ARG);
    s.has_identity = 1;
    // Peer i gets seed i * 5, so key_of(10) is peer 2 in the checks below. Sixteen peers fill the
    // store exactly.
    for (int i = 0; i < 16; i++) {
        std::string name = "Mac " + std::to_string(i);
        ASSERT_EQ(mw_pair_store_add_peer(p.c_str(), &s, key_of((uint8_t)(i * 5)).data(),
                                         name.c_str(), (uint64_t)i),
                  0);
    }
    EXPECT_EQ(s.peer_count, 16u);
    std::string before = read_file(p);
    EXPECT_EQ(mw_pair_store_add_peer(p.c_str(), &s, key_of(250).data(), "one too many", 99),
              MW_PAIR_STORE_FULL);
    EXPECT_EQ(s.peer_count, 16u);
    // A full store is refused before anything is written, so the file keeps every byte.
    EXPECT_EQ(read_file(p), before);

    // A stored key is updated in place, its name cleaned.
    ASSERT_EQ(
        mw_pair_store_add_peer(p.c_str(), &s, key_of(10).data(), "Renamed\xe2\x80\x8b Mac", 500),
        0);
    EXPECT_EQ(s.peer_count, 16u);
    // The new name contains U+200B, a zero-width space, which is dropped when a name is added. The
    // parser refuses a name with that character, so storing it unchanged would leave a file that
    // cannot be loaded.
    EXPECT_STREQ(s.peers[2].name, "Renamed Mac");
    EXPECT_EQ(s.peers[2].paired_at, 500u);
    mw_pair_store loaded;
    ASSERT_EQ(mw_pair_store_load(p.c_str(), &loaded), 0);
    EXPECT_TRUE(same_store(s, loaded));

    // Look-ups by key and fingerprint; the exchange's look-up function.
    uint8_t fp[8], out[32];
    mw_pair_fingerprint(key_of(10).data(), fp);
    EXPECT_EQ(mw_pair_store_find_fingerprint(&s, fp), &s.peers[2]);
    EXPECT_TRUE(mw_pair_store_lookup(&s, fp, out));
    EXPECT_EQ(hex(out, 32), hex(key_of(10)));
    // One changed bit is enough to find no peer, so the whole fingerprint counts.
    fp[0] ^= 1;
    EXPECT_FALSE(mw_pair_store_lookup(&s, fp, out));

    // Removing the first keeps the order of the rest.
    ASSERT_TRUE(mw_pair_store_remove_peer(&s, key_of(0).data()));
    EXPECT_FALSE(mw_pair_store_remove_peer(&s, key_of(0).data()));
    EXPECT_EQ(s.peer_count, 15u);
    EXPECT_STREQ(s.peers[0].name, "Mac 1");
    EXPECT_STREQ(s.peers[1].name, "Renamed Mac");
    // The entries move down by one, and the slot this frees at the end is zeroed, so no copy of
    // the last peer stays behind the count.
    EXPECT_TRUE(all_zero(&s.peers[15], sizeof s.peers[15]));
    EXPECT_EQ(mw_pair_store_find_key(&s, key_of(0).data()), nullptr);
}

TEST(KeyStore, AFailedWriteKeepsTheOldFileAndMemory) {
    TempHome home;
    home.make_support();
    const std::string p = home.store_path();
    mw_pair_store s = sample_store();
    ASSERT_EQ(mw_pair_store_save(p.c_str(), &s), 0);
    const std::string before = read_file(p);
    mw_pair_store copy = s;

    // Writes beyond a few bytes fail while the limit holds.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // 64 bytes are less than the header and the identity line need, so the write must fail part of
    // the way. Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 64;
    // By default SIGXFSZ ends the process. While it is ignored, the write returns an error that
    // the store can handle.
    auto prev = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = mw_pair_store_add_peer(p.c_str(), &s, key_of(222).data(), "New Mac", 7);
    // The limit is lifted before any check runs, because it applies to every file the process
    // writes, including a test report.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, prev);

    EXPECT_EQ(rc, MW_PAIR_STORE_IO);
    // The new Mac must not stay in memory when it did not reach the file, or it would count as
    // paired until the next start and then be gone.
    EXPECT_TRUE(same_store(s, copy));
    EXPECT_EQ(read_file(p), before);
    for (const auto &e : fs::directory_iterator(home.support()))
        EXPECT_EQ(e.path().filename(), "pairing-v1.txt");

    // A rename that cannot happen (a folder in the way) leaves no temporary file either.
    const std::string blocked = home.support() + "/blocked";
    // A file cannot be renamed over a folder, so the save gets as far as its temporary file and
    // fails at the last step.
    fs::create_directories(blocked + "/inside");
    EXPECT_EQ(mw_pair_store_save(blocked.c_str(), &s), MW_PAIR_STORE_IO);
    int entries = 0;
    for (const auto &e : fs::directory_iterator(home.support()))
        entries += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(entries, 0);
}

TEST(KeyStore, PathsAndSmallFailures) {
    {
        TempHome home;
        char buf[MW_PAIR_STORE_PATH_MAX];
        ASSERT_EQ(mw_pair_store_path(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), home.store_path());
        EXPECT_EQ(mw_pair_store_path(buf, 10), -1);
        // An empty HOME is treated like none. Otherwise the path would start at the root of the
        // file system.
        setenv("HOME", "", 1);
        EXPECT_EQ(mw_pair_store_path(buf, sizeof buf), -1);
        mw_pair_store s;
        EXPECT_FALSE(mw_pair_store_open(&s));
        EXPECT_EQ(s.has_identity, 0u);
    }
    // With a suffix such as ".bad-1" the 1020 bytes become 1026. A name that does not fit is an
    // argument error, unlike the I/O error for a file that is not there.
    std::string long_path(1020, 'a');
    EXPECT_EQ(mw_pair_store_quarantine(long_path.c_str(), 1), MW_PAIR_STORE_ARG);
    EXPECT_EQ(mw_pair_store_quarantine("/nonexistent/dir/file", 1), MW_PAIR_STORE_IO);

    mw_pair_store empty{};
    char buf[200];
    EXPECT_EQ(mw_pair_store_format(&empty, buf, sizeof buf), MW_PAIR_STORE_ARG);
    mw_pair_store s = sample_store();
    memset(buf, 0x55, sizeof buf);
    // Each peer line takes at least 69 bytes, so three of them already exceed the 200 given. The
    // buffer has to be zeroed on failure, because the part already written could hold the private
    // key.
    EXPECT_EQ(mw_pair_store_format(&s, buf, sizeof buf), MW_PAIR_STORE_ARG);
    EXPECT_TRUE(all_zero(buf, sizeof buf));
    EXPECT_EQ(mw_pair_store_save(nullptr, &s), MW_PAIR_STORE_ARG);

    mw_pair_store fresh{};
    // A random source that fails must not leave an identity made from unfilled bytes, so
    // has_identity stays 0 and a later call can try again.
    EXPECT_EQ(mw_pair_store_ensure_identity(
                  &fresh, [](void *, uint8_t *, size_t) { return -1; }, nullptr),
              MW_PAIR_STORE_IO);
    EXPECT_EQ(fresh.has_identity, 0u);
    EXPECT_EQ(mw_pair_store_ensure_identity(&fresh, mw_pair_random, nullptr), 0);
    EXPECT_EQ(fresh.has_identity, 1u);

    uint8_t out[2];
    // The count is in decoded bytes, so 2 goes with four digits. Upper case is refused as in the
    // store text, which leaves one spelling for each key.
    EXPECT_EQ(mw_pair_hex_decode("0aff", 2, out), 0);
    EXPECT_EQ(out[1], 0xff);
    EXPECT_EQ(mw_pair_hex_decode("0aFF", 2, out), -1);
    EXPECT_EQ(mw_pair_hex_decode("0g", 1, out), -1);
}

} // namespace
