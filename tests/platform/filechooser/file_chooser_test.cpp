/*
 * Checks how a file chooser turns an external dialog into an optional path, first by parsing exit
 * status and output directly, then by running whole requests. The fixture writes a shell script in
 * place of the dialog program, hands its path to the chooser with a dispatch and a main queue, and
 * pumps that queue until the callback has run. The script leaves its arguments in the fixture's
 * temporary folder, where a test reads them back.
 */
#include "platform/filechooser/file_chooser.h"

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/dbus/private_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>

namespace {

using mw::filechooser::FileChooser;

TEST(FileChooser, TheChosenFileIsTheFirstLineOfASuccessfulRun) {
    EXPECT_EQ(FileChooser::chosenFile(0, "/home/u/Downloads/IMG_1.jpg\n"),
              std::filesystem::path("/home/u/Downloads/IMG_1.jpg"));
    EXPECT_EQ(FileChooser::chosenFile(0, "/a b/c.png"), std::filesystem::path("/a b/c.png"));
    EXPECT_FALSE(FileChooser::chosenFile(1, "/home/u/x.jpg\n")); // cancelled
    EXPECT_FALSE(FileChooser::chosenFile(0, ""));
    // A path must be absolute to count, and only the first line is looked at: in the next case
    // that line is empty, so the later /late.jpg is not taken.
    EXPECT_FALSE(FileChooser::chosenFile(0, "relative.jpg\n"));
    EXPECT_FALSE(FileChooser::chosenFile(0, "\n/late.jpg\n"));
}

class Chooser : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "chooser-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        queue = mw_main_queue_create(nullptr);
        dispatch = mw_dispatch_create();
    }
    void TearDown() override {
        mw_dispatch_destroy(dispatch);
        mw_main_queue_destroy(queue);
        std::filesystem::remove_all(folder);
    }
    // A stand-in for zenity that records its arguments and answers as told.
    std::filesystem::path stub(const std::string &body) {
        auto path = folder / "zenity";
        std::ofstream out(path);
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (folder / "args").string() << "\n"
            << body << "\n";
        // The script is closed before it is run, since Linux refuses to execute a file that is
        // still open for writing.
        out.close();
        chmod(path.c_str(), 0755);
        return path;
    }
    // Runs the main queue until the answer comes (generously bounded).
    std::optional<std::optional<std::filesystem::path>> ask(const std::filesystem::path &program,
                                                            const std::string &portalBus = {}) {
        FileChooser c;
        c.usePortal = !portalBus.empty();
        c.portalBus = portalBus;
        c.zenity = program;
        c.title = "Choose the photo of the screen";
        c.folder = folder;
        c.dispatch = dispatch;
        c.mainQueue = queue;
        // The outer optional tells whether the callback ran, the inner one whether a file was
        // chosen; a cancel sets the outer and leaves the inner empty.
        std::optional<std::optional<std::filesystem::path>> answer;
        c.choose([&](std::optional<std::filesystem::path> p) { answer = p; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer && std::chrono::steady_clock::now() < end) {
            mw_main_queue_run(queue);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return answer;
    }
    std::filesystem::path folder;
    mw_main_queue *queue = nullptr;
    mw_dispatch *dispatch = nullptr;
};

TEST_F(Chooser, AChosenFileComesBackOnTheMainQueue) {
    auto answer = ask(stub("echo /photos/white.jpg"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::filesystem::path("/photos/white.jpg"));
    std::ifstream args(folder / "args");
    std::string all((std::istreambuf_iterator<char>(args)), {});
    EXPECT_NE(all.find("--file-selection"), std::string::npos);
    EXPECT_NE(all.find("--title=Choose the photo of the screen"), std::string::npos);
    // The trailing slash makes the argument name a folder to start in, not a file:
    // /tmp/chooser-ab12cd becomes --filename=/tmp/chooser-ab12cd/.
    std::string start = "--filename=";
    start.append(folder.string());
    start.append("/");
    EXPECT_NE(all.find(start), std::string::npos);
}

TEST_F(Chooser, ACancelledOrMissingChooserAnswersNone) {
    auto cancelled = ask(stub("exit 1"));
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    auto missing = ask(folder / "no-such-program");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(Chooser, WithoutAPortalOnTheBusZenityAnswers) {
    dbustest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // A non-empty address turns usePortal on, but nothing owns the portal's name on this fresh
    // bus, so the request has to fall through to the script.
    auto answer = ask(stub("echo /photos/grey.png"), bus.address());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::filesystem::path("/photos/grey.png"));
}

} // namespace
