/*
 * Checks the about window's text, links, placement and copying, using app bundles written into a
 * temporary folder and an offscreen window server. The fixture hands the window an opener that
 * records addresses, so a click adds to a list and launches nothing. Two tests swap the system's
 * copy and open commands for small shell scripts that write what they receive to a file. Those
 * swaps are not tied to a window or fixture, so both tests undo them by passing null.
 */
#include "main/windows/about_window.h"

#include "platform/pasteboard/pasteboard.h"
#include "platform/ui/offscreen_server.h"
#include "platform/workspace/workspace.h"
#include "tests/main/windows/temp_folder.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace corvex {
namespace {

// Makes the parent folders first, since an output stream does not create them and would fail
// silently. The stream is a temporary, so the file is flushed and closed when the statement ends
// and can be read or run at once.
void write(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string plist(const std::string &entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
           entries + "</dict></plist>";
}

struct About : ::testing::Test {
    void SetUp() override { mwtest::useAppFonts(); }
    // Stays above app, whose initialiser calls folder.path(): members are built in the order they
    // are declared.
    windowstest::TempFolder folder;
    std::string app = folder.path() + "/CorVex.app";
    mw::ui::OffscreenWindowServer server;
    std::vector<std::string> opened;
    AboutWindow::Opener opener = [this](const std::string &url,
                                        const std::optional<std::string> &) {
        opened.push_back(url);
    };
};

TEST_F(About, VersionLine) {
    write(app + "/Contents/Info.plist",
          plist("<key>CFBundleShortVersionString</key><string>1.4</string>"
                "<key>CFBundleVersion</key><string>77</string>"));
    EXPECT_EQ(AboutWindow::versionLine(app), "Version 1.4 (77)");
    // With no short version the text before the bracket is empty, which leaves two spaces in the
    // line.
    write(app + "/Contents/Info.plist", plist("<key>CFBundleVersion</key><string>77</string>"));
    EXPECT_EQ(AboutWindow::versionLine(app), "Version  (77)");
    // A number under the version key counts as absent, and the build key is missing too, so both
    // places are empty.
    write(app + "/Contents/Info.plist",
          plist("<key>CFBundleShortVersionString</key><integer>3</integer>"));
    EXPECT_EQ(AboutWindow::versionLine(app), "Version  ()");
    EXPECT_EQ(AboutWindow::versionLine(folder.path() + "/Missing.app"), "Version  ()");
}

TEST_F(About, ResourcePagesFallBackToTheSite) {
    write(app + "/Contents/Resources/acknowledgements.html", "<p>thanks</p>");
    EXPECT_EQ(AboutWindow::resourceURL("acknowledgements", app),
              "file://" + app + "/Contents/Resources/acknowledgements.html");
    std::string site(AboutWindow::makerSite());
    EXPECT_EQ(site.back(), '/');
    EXPECT_EQ(AboutWindow::resourceURL("eula", app), site + "eula");
    // A bundle path with a space and a non-ASCII letter is encoded into the file link.
    std::string spaced = folder.path() + "/Cor Vex é.app";
    // Encoding works on UTF-8 bytes: the space becomes %20, and é, the two bytes C3 A9, becomes
    // %C3%A9.
    write(spaced + "/Contents/Resources/eula.html", "<p>eula</p>");
    EXPECT_EQ(AboutWindow::resourceURL("eula", spaced),
              "file://" + folder.path() + "/Cor%20Vex%20%C3%A9.app/Contents/Resources/eula.html");
    EXPECT_NE(site.find(".invalid/"), std::string::npos);
}

TEST_F(About, LinksOpenTheirPagesAndHideWhenAbsent) {
    AboutWindow about(app, std::string("file:///n.html"), std::nullopt, opener, &server);
    EXPECT_FALSE(about.acknowledgementsButton()->isHidden());
    EXPECT_TRUE(about.licenceButton()->isHidden());
    about.acknowledgementsButton()->performClick();
    // The licence button has no page, so its click must add nothing: three clicks, two entries.
    about.licenceButton()->performClick();
    about.websiteButton()->performClick();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "file:///n.html");
    EXPECT_EQ(opened[1], std::string(AboutWindow::productPage()));
    // Text that is not a web address is dropped before the opener is called, so the count stays at
    // two.
    about.productPageURL = "not a page";
    about.openWebsite();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(about.window().contentRect().width(), 300);
    EXPECT_GT(about.window().contentRect().height(), 150);
}

TEST_F(About, FirstShowCentresAndAMovedWindowStays) {
    AboutWindow about(app, std::nullopt, std::nullopt, opener, &server);
    about.show();
    mw::ui::Rect visible = server.screens()[0].visibleFrame;
    mw::ui::Rect f = about.window().frame();
    EXPECT_EQ(f.minX(), std::round(visible.midX() - f.width() / 2));
    EXPECT_EQ(f.minY(), std::round(visible.midY() - f.height() / 2));
    EXPECT_TRUE(about.window().isVisible());
    // Centring belongs to the first show: moved, closed and shown again, the window must keep its
    // place.
    about.window().setFrame(f.offsetBy(-100, 40));
    about.window().performClose();
    about.show();
    EXPECT_EQ(about.window().frame(), f.offsetBy(-100, 40));
}

// A drag across the version line selects it all and Command-C puts it on the pasteboard: here a
// stand-in copy tool that keeps what it is given in a file.
TEST_F(About, TheVersionLineIsSelectedAndCopiedToThePasteboard) {
    write(app + "/Contents/Info.plist",
          plist("<key>CFBundleShortVersionString</key><string>1.4</string>"
                "<key>CFBundleVersion</key><string>77</string>"));
    std::string store = folder.path() + "/clipboard";
    std::string tool = folder.path() + "/copy";
    write(tool, "#!/bin/sh\ncat > \"$1\"\n");
    chmod(tool.c_str(), 0755);
    // By convention entry 0 is the program itself, so the store path reaches the script as $1; the
    // null ends the list.
    const char *argv[] = {tool.c_str(), store.c_str(), nullptr};
    mw_pasteboard_commands commands;
    commands.copy_path = tool.c_str();
    commands.copy_argv = argv;
    mw_pasteboard_use_commands(&commands);
    // Undoes the swap on the way out, even when an ASSERT below returns early. Locals are
    // destroyed in reverse order, so the commands are reset before the strings and array they
    // point to go away.
    struct Restore {
        ~Restore() { mw_pasteboard_use_commands(nullptr); }
    } restore;

    AboutWindow about(app, std::nullopt, std::nullopt, opener, &server);
    about.show();
    const auto &line = about.versionView();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->isSelectable());
    // From just inside its leading edge to past its trailing edge, across its middle.
    mw::ui::Rect r = *line->convertRectTo(line->bounds(), nullptr); // content space, y-up
    mw::ui::Rect content = about.window().contentRect();
    // r is relative to the window's content and the server takes screen points, so the content's
    // origin is added.
    mw::ui::Point from{content.minX() + r.minX() + 1, content.minY() + r.midY()};
    mw::ui::Point to{content.minX() + r.maxX() + 10, content.minY() + r.midY()};
    using T = mw::ui::Event::Type;
    server.injectMouse(T::leftMouseDown, from);
    server.injectMouse(T::leftMouseDragged, to);
    server.injectMouse(T::leftMouseUp, to);
    EXPECT_EQ(line->selectedText(), "Version 1.4 (77)");
    server.injectKey(mw::ui::Event::key(T::keyDown, 8, "c", mw::ui::Modifier::command));
    std::ifstream in(store, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Version 1.4 (77)");
}

TEST_F(About, TheOpenerPassesOneArgumentAndRefusesOtherSchemes) {
    // A fake xdg-open records its arguments, one a line.
    std::string log = folder.path() + "/args";
    std::string fake = folder.path() + "/bin/xdg-open";
    // Each argument gets its own line, so an address split in two would show up as one line more.
    write(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n");
    chmod(fake.c_str(), 0755);
    mw_workspace_use_command_folder((folder.path() + "/bin").c_str());
    // The semicolon, the $(…) and the %20 must arrive unchanged; a shell given the first two
    // unquoted would act on them.
    const std::string urls[] = {"https://corvex.invalid/a;b", "https://corvex.invalid/$(id)",
                                "file:///tmp/a%20b.html"};
    for (const std::string &u : urls)
        AboutWindow::defaultOpener(u, std::nullopt);
    // Neither of these may reach the tool: plain http is refused as well as javascript.
    AboutWindow::defaultOpener("javascript:alert(1)", std::nullopt);
    AboutWindow::defaultOpener("http://corvex.invalid/", std::nullopt);
    mw_workspace_use_command_folder(nullptr);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>(std::begin(urls), std::end(urls)));
}

// Given an application, a page of another scheme is refused as without one: with a log line.
TEST_F(About, TheOpenerWithAnApplicationRefusesOtherSchemesAloud) {
    // The capture restarts for each address, so both must produce their own message.
    for (const char *url : {"javascript:alert(1)", "http://corvex.invalid/"}) {
        ::testing::internal::CaptureStderr();
        AboutWindow::defaultOpener(url, app);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("[corvex]"), std::string::npos) << url;
        EXPECT_NE(said.find("refused"), std::string::npos) << url;
    }
}

} // namespace
} // namespace corvex
