// The About window: the app's icon, name, version and build, three links (the product's page,
// the acknowledgements and the licence agreement) and a footer line. Made once on the first
// About request and kept; every later request brings the same window forward.
#pragma once

#include "main/windows/window_parts.h"
#include "platform/ui/control.h"
#include "platform/ui/selectable_text_view.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvex {

class AboutWindow : public mw::ui::WindowDelegate {
  public:
    // Its controls' callbacks hold it by address: it stays where it was made.
    AboutWindow(const AboutWindow &) = delete;
    AboutWindow &operator=(const AboutWindow &) = delete;
    // Opens a page, with an application bundle to open it in, or none for the default one.
    using Opener =
        std::function<void(const std::string &url, const std::optional<std::string> &app)>;

    // `app` is the bundle ("<name>.app") whose Info.plist gives the version and build.
    AboutWindow(const std::string &app, std::optional<std::string> noticesURL,
                std::optional<std::string> licenceURL, Opener opener, mw::ui::WindowServer *server);

    static std::string_view productPage();
    static std::string_view makerSite();
    // The bundle's "<name>.html" resource as a file URL, else the page of that name on the
    // maker's site.
    static std::string resourceURL(const std::string &name, const std::string &app);
    static std::string versionLine(const std::string &app);
    // Pages through the workspace's opener (xdg-open: https and file links only); with an
    // application, its bundle's program starts with the link.
    static void defaultOpener(const std::string &url, const std::optional<std::string> &app);

    // Centres the first time; then activates and brings the window to the front.
    void show();
    void openWebsite();
    void openAcknowledgements();
    void openLicence();

    mw::ui::Window &window() const { return *window_; }
    const std::shared_ptr<mw::ui::Button> &websiteButton() const { return website_; }
    const std::shared_ptr<mw::ui::Button> &acknowledgementsButton() const { return notices_; }
    const std::shared_ptr<mw::ui::Button> &licenceButton() const { return licence_; }
    const std::string &shownVersionLine() const { return version_; }
    // The version line as shown: selectable, its copy going to the pasteboard.
    const std::shared_ptr<mw::ui::SelectableTextView> &versionView() const { return versionView_; }
    bool hasShown() const { return hasShown_; }
    // The page the Website link opens (the build setting unless a test changes it).
    std::string productPageURL{productPage()};

  private:
    std::unique_ptr<mw::ui::Window> window_;
    std::optional<ThemedBackground> background_; // goes before the window
    std::shared_ptr<mw::ui::Button> website_, notices_, licence_;
    std::optional<std::string> noticesURL_, licenceURL_;
    Opener opener_;
    std::string version_;
    std::shared_ptr<mw::ui::SelectableTextView> versionView_;
    bool hasShown_ = false;
};

} // namespace corvex
