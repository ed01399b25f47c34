// The SMB reader over a fixture root: which smb.conf sections are folders, the user shares in
// name order after them, files over the bound or unreadable giving no folders, and file sharing
// on by the unit's state or, failing that, an smbd process.

#include "platform/smb/smb_shares.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Joins each share into "name=path", so a single comparison checks names, paths, order and count
// together.
std::vector<std::string> names_and_paths(const std::vector<mw_smb_share> &shares) {
    std::vector<std::string> out;
    for (const mw_smb_share &s : shares)
        out.push_back(s.name + "=" + s.path);
    return out;
}

TEST(SmbConf, SectionsWithAPathAreFoldersButNotTheSpecialOnes) {
    // Names and keys match without regard to case: "[Homes]" is left out as a special section and
    // "Path" is read like "path". "directory" is another spelling of "path". The backslash joins
    // two lines, so "/srv/a" and "/b" become "/srv/a/b".
    const std::string conf = "# a comment\n"
                             "[global]\n"
                             "   workgroup = WORKGROUP\n"
                             "   path = /srv/global\n"
                             "[Homes]\n  path = /home\n"
                             "[printers]\n path = /var/spool\n"
                             "[print$]\n path = /var/lib/samba/printers\n"
                             "; [hidden]\n"
                             "[Photos]\n  comment = family\n  Path = /srv/photos \n"
                             "[No Path]\n  read only = no\n"
                             "[Music]\n  directory = /srv/music\n"
                             "[Long]\n  path = /srv/a\\\n/b\n"
                             "[photos]\n  browseable = yes\n" // one section with Photos
                             "[Empty]\n  path =   \n";
    // Folders come in file order. The later "[photos]" adds no second entry, and the first
    // spelling and path stay. "No Path" and "Empty" drop out because neither has a path with any
    // text in it.
    EXPECT_EQ(
        names_and_paths(mw_smb_conf_shares(conf)),
        (std::vector<std::string>{"Photos=/srv/photos", "Music=/srv/music", "Long=/srv/a/b"}));
    EXPECT_TRUE(mw_smb_conf_shares("").empty());
    // A key before the first section belongs to no folder, and a header without its closing
    // bracket opens none.
    EXPECT_TRUE(mw_smb_conf_shares("path = /orphan\n[broken\n").empty());
}

TEST(SmbConf, AUserShareNamesItselfOrTakesItsFileName) {
    mw_smb_share s;
    // The text's own "sharename" wins over the file name passed beside it, so "docs" comes back as
    // "Docs".
    ASSERT_TRUE(mw_smb_usershare_parse("#VERSION 2\npath=/home/u/Docs\ncomment=\n"
                                       "usershare_acl=S-1-1-0:R\nguest_ok=n\nsharename=Docs\n",
                                       "docs", &s));
    EXPECT_EQ(s.name, "Docs");
    EXPECT_EQ(s.path, "/home/u/Docs");
    // The same struct is used again, so "x" also shows that the earlier "Docs" was replaced.
    ASSERT_TRUE(mw_smb_usershare_parse("path=/home/u/x\n", "x", &s));
    EXPECT_EQ(s.name, "x");
    // A name alone is not enough: without a path the parse fails.
    EXPECT_FALSE(mw_smb_usershare_parse("sharename=nothing\n", "nothing", &s));
}

class SmbRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mw-smb-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so the path may be copied only
        // after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "etc/samba");
        fs::create_directories(root_ / "var/lib/samba/usershares");
        fs::create_directories(root_ / "proc");
        mw_smb_set_root(root_.c_str());
        // The lambda reads g_unit at each call, so a test changes the answer by assigning it,
        // without installing the hook again.
        mw_smb_use_unit_state([] { return g_unit; });
    }
    void TearDown() override {
        mw_smb_set_root(nullptr);
        mw_smb_use_unit_state(nullptr);
        fs::remove_all(root_);
    }
    void put(const fs::path &rel, const std::string &text) {
        fs::create_directories((root_ / rel).parent_path());
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before the reader opens the file.
        std::ofstream(root_ / rel, std::ios::binary) << text;
    }
    // Static because a lambda without captures cannot reach the fixture object. The value carries
    // over from test to test, so one that depends on it must set it first.
    static inline int g_unit = -1;
    fs::path root_;
};

TEST_F(SmbRoot, ConfigurationFirstThenUserSharesInNameOrder) {
    put("etc/samba/smb.conf", "[global]\n[Work]\npath=/srv/work\n");
    put("var/lib/samba/usershares/zeta", "path=/home/u/zeta\nsharename=Zeta\n");
    put("var/lib/samba/usershares/alpha", "path=/home/u/alpha\n");
    put("var/lib/samba/usershares/.hidden", "path=/home/u/hidden\n");
    put("var/lib/samba/usershares/nopath", "sharename=NoPath\n");
    // "alpha" comes before "Zeta" although a plain byte comparison of those two names would put
    // the capital first. The dot file and the one without a path are skipped.
    EXPECT_EQ(
        names_and_paths(mw_smb_shares()),
        (std::vector<std::string>{"Work=/srv/work", "alpha=/home/u/alpha", "Zeta=/home/u/zeta"}));
}

TEST_F(SmbRoot, AFileOverTheBoundOrUnreadableGivesNoFolders) {
    std::string big = "[Big]\npath=/srv/big\n";
    // The valid section stands at the front, so a reader that cut the file at the bound would
    // still report Big; the expected result shows that the file is refused whole.
    big.append(MW_SMB_FILE_MAX, '#');
    put("etc/samba/smb.conf", big);
    put("var/lib/samba/usershares/huge", "path=/home/u/huge\n" + std::string(MW_SMB_FILE_MAX, ' '));
    put("var/lib/samba/usershares/fine", "path=/home/u/fine\n");
    EXPECT_EQ(names_and_paths(mw_smb_shares()), std::vector<std::string>{"fine=/home/u/fine"});
    // A folder where the file should be, and no usershares folder at all.
    fs::remove(root_ / "etc/samba/smb.conf");
    fs::create_directories(root_ / "etc/samba/smb.conf");
    fs::remove_all(root_ / "var/lib/samba/usershares");
    EXPECT_TRUE(mw_smb_shares().empty());
}

TEST_F(SmbRoot, FileSharingIsTheUnitElseAnSmbdProcess) {
    struct Case {
        int unit;
        bool process;
        bool on;
    } cases[] = {
        {1, false, true}, {0, false, false}, {0, true, true}, {-1, false, false}, {-1, true, true}};
    // A unit state of 0 does not settle the matter: with an smbd process the answer is still on. A
    // state of 1 needs no process.
    for (const Case &c : cases) {
        // Without this the smbd entry of the {0, true} case would still be there for {-1, false},
        // which expects off.
        fs::remove_all(root_ / "proc");
        put("proc/17/comm", "bash\n");
        if (c.process) put("proc/4242/comm", "smbd\n");
        g_unit = c.unit;
        EXPECT_EQ(mw_smb_enabled(), c.on) << c.unit << " " << c.process;
    }
}

} // namespace
