/*
 * Builds one floating window with the icon, name, version and credits, and holds it in a
 * function-local static. mw_about_show stores the link opener first, then raises the window it
 * holds or makes a new one; name and version are painted by a draw callback, and the credits are a
 * text view laid over them. A clicked link goes through open_link, which reads the stored opener
 * at that moment. After mw_about_close the next mw_about_show builds the window again, with
 * version and icon read afresh.
 */
#include "receiver/windows/about_panel.h"

#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/resources.h"
#include "platform/ui/text_view.h"
#include "platform/ui/utf16.h"
#include "platform/ui/window.h"
#include "platform/workspace/workspace.h"
#include "receiver/base/time_stamp.h"
#include "receiver/windows/window_bridge.h"
#include "shared/bundle_info.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#ifndef MW_PRODUCT_WEB_SITE
#define MW_PRODUCT_WEB_SITE ""
#endif

namespace {

using namespace mw::ui;

// Until the product has a site of its own, a name that can never resolve.
constexpr const char *kDefaultSite = "https://marlowave.invalid/";
constexpr const char *kName = "Marlowave Display";
constexpr double kWidth = 320, kHeight = 300, kIcon = 96;

struct Panel {
    std::unique_ptr<Window> window;
    bool (*open_url)(const char *) = nullptr;
};

Panel &panel() {
    static Panel p;
    return p;
}

ParagraphStyle centred() {
    ParagraphStyle p;
    p.alignment = TextAlignment::centre;
    return p;
}

// A stored opener has the final word: when it returns false, the workspace is not tried after it.
bool open_link(const char *url) {
    if (panel().open_url) return panel().open_url(url);
    const mw_workspace_ops *w = mw_workspace();
    return w->open_url && w->open_url(w->ctx, url);
}

void add_link(AttributedText &t, const std::string &text, const std::string &url) {
    int at = utf16Length(t.text);
    t.text += text;
    TextAttributes a;
    a.link = url;
    t.add(TextRange{at, utf16Length(text)}, a);
}

} // namespace

const char *mw_product_web_site(void) {
    static const std::string site = [] {
        std::string s = MW_PRODUCT_WEB_SITE;
        // Only a secure address that names a folder is used: pages are appended to it.
        bool ok = s.rfind("https://", 0) == 0 && s.size() > 9 && s.back() == '/' &&
                  s.find_first_of(" \t\r\n\"'<>\\@") == std::string::npos;
        return ok ? s : std::string(kDefaultSite);
    }();
    return site.c_str();
}

std::string mw_about_link_url(const char *resources_dir, const char *name) {
    std::string n = name ? name : "";
    if (resources_dir && resources_dir[0] == '/' && !n.empty()) {
        std::string path = std::string(resources_dir) + "/" + n + ".html";
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return "file://" + path;
    }
    return mw_product_web_site() + n;
}

AttributedText mw_about_credits(const char *resources_dir) {
    AttributedText t;
    t.font = Font::system(11);
    t.colour = Colour{0.45, 0.45, 0.47, 1};
    add_link(t, mw_ui_text("receiver.about.licence_agreement", "Licence Agreement"),
             mw_about_link_url(resources_dir, "eula"));
    t.text += "  \u00B7  ";
    add_link(t, mw_ui_text("receiver.about.acknowledgements", "Acknowledgements"),
             mw_about_link_url(resources_dir, "acknowledgements"));
    t.text += '\n'; // apart: GCC 12 at -O3 takes "\n" + a string for an overlapping copy
    t.text += mw_ui_text("receiver.about.copyright", "\u00A9 2026 Marlowave");
    return t;
}

std::string mw_about_version_line(const std::string &contents) {
    const std::string plist = contents + "/Info.plist";
    std::string short_version, build;
    mw_plist_string(plist.c_str(), nullptr, "CFBundleShortVersionString", &short_version);
    mw_plist_string(plist.c_str(), nullptr, "CFBundleVersion", &build);
    // Without a short version the build takes its place, and the swap leaves build empty, so no
    // brackets follow: build 57 alone gives "Version 57", while 1.2 with build 57 gives "Version
    // 1.2 (57)".
    if (short_version.empty()) short_version.swap(build);
    if (short_version.empty()) return {};
    std::string line = mw_ui_text("receiver.about.version", "Version") + " " + short_version;
    if (!build.empty() && build != short_version) line += " (" + build + ")";
    return line;
}

void mw_about_show(Application *app, bool (*open_url)(const char *url)) {
    Panel &p = panel();
    // Stored even when app is null or the panel is already open, so the links of an open panel use
    // the newest opener.
    p.open_url = open_url;
    if (!app) return;
    if (p.window) {
        p.window->makeKeyAndOrderFront();
        return;
    }
    Rect frame = Rect::make(0, 0, kWidth, kHeight);
    if (auto s = app->server().mainScreen())
        frame = Rect::make(s->frame.midX() - kWidth / 2, s->frame.midY(), kWidth, kHeight);
    p.window =
        std::make_unique<Window>(frame, StyleMask::titled | StyleMask::closable, &app->server());
    // The unique_ptr owns the window, so closing it must not free it as well.
    p.window->setReleasedWhenClosed(false);
    p.window->setLevel(WindowLevel::floating);
    p.window->setTitle(mw_ui_text("receiver.menu.about", "About Marlowave Display"));
    const std::string resources = appResourcesFolder();
    // The resources sit in the bundle's "Contents" folder beside its Info.plist.
    const std::string version = mw_about_version_line(resources + "/..");
    std::optional<Image> icon = Image::loadPng(resources + "/AppIcon.png");
    Size content = p.window->contentRect().size;

    auto root = View::make(Rect{{0, 0}, content}, "about");
    // The captures are copies because the callback runs after this function has returned. y grows
    // upwards, so top moves down the panel: with content 300 high the icon fills 184 to 280 and
    // the name starts at 172.
    root->setDrawCallback([icon, version, content](Canvas &c, const Rect &) {
        c.fillRect(Rect{{0, 0}, content}, Colour{0.96, 0.96, 0.96, 1});
        double top = content.height - 20;
        if (icon) icon->draw(c, Rect::make((content.width - kIcon) / 2, top - kIcon, kIcon, kIcon));
        top -= kIcon + 12;
        TextLayout name(AttributedText::plain(kName, Font::system(15, FontWeight::bold)), centred(),
                        content.width);
        name.draw(c, Point{0, top});
        top -= name.size().height + 4;
        if (!version.empty()) {
            TextLayout v(AttributedText::plain(version, Font::system(11)), centred(),
                         content.width);
            v.draw(c, Point{0, top});
        }
    });
    auto credits =
        std::make_shared<TextView>(Rect::make(10, 16, content.width - 20, 40), "credits");
    credits->setAttributedText(mw_about_credits(resources.c_str()));
    credits->setParagraphStyle(centred());
    credits->setLinkHandler([](TextView &, const std::string &link, int) {
        if (!open_link(link.c_str()))
            fprintf(stderr, "[ui] %s the link could not be opened\n", mw_main_time_stamp());
    });
    root->addSubview(credits);
    p.window->setContentView(root);
    p.window->makeKeyAndOrderFront();
}

Window *mw_about_window(void) {
    Panel &p = panel();
    // A panel that is held but hidden counts as none here, though mw_about_show would raise that
    // same window.
    return p.window && p.window->isVisible() ? p.window.get() : nullptr;
}

void mw_about_close(void) {
    Panel &p = panel();
    if (p.window) p.window->orderOut();
    p.window.reset();
}
