#include "platform/pasteboard/pasteboard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Stand-ins for the clipboard tools: the copy tool keeps its input in a file, the paste tool
// prints that file back.
class Pasteboard : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mw-pasteboard-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        store = (dir / "clipboard").string();
        copy_path = script("copy", "cat > \"$1\"");
        paste_path = script("paste", "cat \"$1\"");
        use(copy_path, paste_path);
    }
    void TearDown() override {
        mw_pasteboard_use_commands(nullptr);
        mw_pasteboard_use_tool_folder(nullptr);
        fs::remove_all(dir);
    }
    std::string script(const std::string &name, const std::string &body) {
        std::string path = (dir / name).string();
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    void use(const std::string &copy, const std::string &paste, int64_t timeout_ns = 0) {
        copy_argv[0] = copy.c_str();
        copy_argv[1] = store.c_str();
        paste_argv[0] = paste.c_str();
        paste_argv[1] = store.c_str();
        mw_pasteboard_commands c;
        c.copy_path = copy.c_str();
        c.copy_argv = copy_argv;
        c.paste_path = paste.c_str();
        c.paste_argv = paste_argv;
        c.timeout_ns = timeout_ns;
        mw_pasteboard_use_commands(&c);
    }
    std::string stored() {
        std::ifstream in(store, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    std::string store, copy_path, paste_path;
    const char *copy_argv[3] = {};
    const char *paste_argv[3] = {};
};

TEST_F(Pasteboard, TextTravelsVerbatimThroughStandardInputAndBack) {
    // Quotes, a command substitution and new lines: none of it may reach a shell.
    const std::string text = "it's \"$(touch pwned)\"; `id`\n\tsecond line \xE2\x9C\x93\n";
    ASSERT_EQ(mw_pasteboard_copy(text.data(), text.size()), 0);
    EXPECT_EQ(stored(), text);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    char buf[256];
    size_t len = 0;
    ASSERT_EQ(mw_pasteboard_paste(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), text);
}

TEST_F(Pasteboard, PasteKeepsWhatFitsAndAlwaysEndsTheText) {
    const std::string text = "0123456789";
    ASSERT_EQ(mw_pasteboard_copy(text.data(), text.size()), 0);
    char buf[5];
    size_t len = 99;
    ASSERT_EQ(mw_pasteboard_paste(buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(len, 4u);
    char one[1] = {'x'};
    ASSERT_EQ(mw_pasteboard_paste(one, sizeof one, &len), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(mw_pasteboard_paste(nullptr, 8, &len), -EINVAL);
}

TEST_F(Pasteboard, ToolsThatFailOrAreMissingAreReported) {
    use(script("copy-fails", "cat >/dev/null; exit 3"),
        script("paste-fails", "echo partial; exit 1"));
    EXPECT_EQ(mw_pasteboard_copy("x", 1), 3);
    char buf[32];
    // A paste tool that prints and then fails (an empty clipboard, say) still ran.
    EXPECT_EQ(mw_pasteboard_paste(buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "partial\n");

    use((dir / "no-such-tool").string(), (dir / "no-such-tool").string());
    EXPECT_EQ(mw_pasteboard_copy("x", 1), -ENOENT);
    EXPECT_EQ(mw_pasteboard_paste(buf, sizeof buf, nullptr), -ENOENT);
    EXPECT_STREQ(buf, "");

    use(script("copy-killed", "kill -9 $$"), script("paste-killed", "kill -9 $$"));
    EXPECT_LT(mw_pasteboard_copy("x", 1), 0);
    EXPECT_LT(mw_pasteboard_paste(buf, sizeof buf, nullptr), 0);
}

TEST_F(Pasteboard, AHungToolIsEndedAtItsTimeLimit) {
    use(script("copy-hangs", "exec sleep 30"), script("paste-hangs", "exec sleep 30"),
        200 * 1000 * 1000);
    EXPECT_EQ(mw_pasteboard_copy("x", 1), -ETIMEDOUT);
    char buf[8];
    EXPECT_EQ(mw_pasteboard_paste(buf, sizeof buf, nullptr), -ETIMEDOUT);
}

// A machine without xclip or xsel: the system's tools are looked for in an empty folder, so
// this runs wherever the tools are installed too.
TEST(PasteboardSystem, WithoutAClipboardToolCopyingFails) {
    mw_pasteboard_use_commands(nullptr);
    std::string empty = (fs::temp_directory_path() / "mw-no-tools-XXXXXX").string();
    ASSERT_NE(mkdtemp(empty.data()), nullptr);
    mw_pasteboard_use_tool_folder(empty.c_str());
    EXPECT_EQ(mw_pasteboard_copy("x", 1), -ENOENT);
    char buf[64];
    EXPECT_EQ(mw_pasteboard_paste(buf, sizeof buf, nullptr), -ENOENT);
    mw_pasteboard_use_tool_folder(nullptr);
    fs::remove_all(empty);
}

// The system's tool is xclip, else xsel, each with its own arguments for the "clipboard"
// selection; a folder that is not absolute is never taken.
TEST_F(Pasteboard, TheSystemToolIsXclipElseXsel) {
    mw_pasteboard_use_commands(nullptr);
    const fs::path tools = dir / "bin";
    fs::create_directories(tools);
    mw_pasteboard_use_tool_folder(tools.c_str());
    // Each stand-in keeps how it was called and its input where the test reads them.
    auto tool = [&](const char *name) {
        const std::string path = (tools / name).string();
        std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" > \"" << store
                            << ".args\"\ncat > \"" << store << "\"\n";
        chmod(path.c_str(), 0755);
    };
    auto args = [&] {
        std::ifstream in(store + ".args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    tool("xsel");
    EXPECT_EQ(mw_pasteboard_copy("one", 3), 0);
    EXPECT_EQ(args(), "xsel --clipboard --input\n");
    EXPECT_EQ(stored(), "one");
    tool("xclip");
    EXPECT_EQ(mw_pasteboard_copy("two", 3), 0);
    EXPECT_EQ(args(), "xclip -selection clipboard -in\n");
    EXPECT_EQ(stored(), "two");
    // A relative folder goes back to /usr/bin: the stand-ins here are not run again.
    mw_pasteboard_use_tool_folder("bin");
    if (access("/usr/bin/xclip", X_OK) != 0 && access("/usr/bin/xsel", X_OK) != 0) {
        EXPECT_EQ(mw_pasteboard_copy("x", 1), -ENOENT);
        EXPECT_EQ(stored(), "two");
    }
}

} // namespace
