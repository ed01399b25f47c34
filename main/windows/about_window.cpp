#include "main/windows/about_window.h"

#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "main/windows/window_parts.h"
#include "platform/bundle/bundle_info.h"
#include "platform/process/process.h"
#include "platform/ui/canvas.h"
#include "platform/ui/selectable_text_view.h"
#include "platform/ui/stack.h"
#include "platform/ui/text_field.h"
#include "platform/ui/utf16.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <thread>

namespace corvex {
namespace {

// A borderless link: its title in 11-pt text1 with a text3 underline.
class LinkButton : public mw::ui::Button {
  public:
    // The title goes in before the measuring, since the frame comes from it: text of 40.2 by 13.1
    // points gives a frame of 45 by 18, so the centred text has about 2 points free on each side.
    explicit LinkButton(std::string title) : Button(mw::ui::Rect{}, "link") {
        setBordered(false);
        setTitle(std::move(title));
        mw::ui::Size s = mw::ui::measureText(this->title(), font());
        setFrame(mw::ui::Rect::make(0, 0, std::ceil(s.width) + 4, std::ceil(s.height) + 4));
    }
    static mw::ui::Font font() { return mw::ui::Font::system(11); }
    // The frame fixed in the constructor is the size; a title set later would not change it.
    mw::ui::Size intrinsicContentSize() const override { return frame().size; }
    // Colours are resolved at each draw, so the link follows the appearance in force. The y axis
    // points up here: in an 18-point-high button with text 14 high and its first baseline 11 down,
    // top is 9 + 7 = 16, the underline's centre is 16 - 11 - 1.5 = 3.5, and the line fills 3 to 4.
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &) override {
        mw::ui::Appearance a = effectiveAppearance();
        mw::ui::TextLayout text(
            mw::ui::AttributedText::plain(title(), font(), Theme::text1()->resolve(a)));
        mw::ui::Rect b = bounds();
        mw::ui::Size s = text.size();
        double x = b.midX() - s.width / 2, top = b.midY() + s.height / 2;
        text.draw(canvas, mw::ui::Point{x, top});
        double baseline = top - text.firstBaseline() - 1.5;
        canvas.fillRect(mw::ui::Rect::make(x, baseline - 0.5, s.width, 1),
                        Theme::text3()->resolve(a));
    }
};

// The version line: one centred line that a drag selects and Command-C copies to the pasteboard,
// so a user can paste the exact version and build into a message.
class VersionLine : public mw::ui::SelectableTextView {
  public:
    // The 10 by 10 frame only holds the place until the text is set. intrinsicContentSize measures
    // the text held by the view, so the real frame has to be set last.
    explicit VersionLine(const std::string &text)
        : SelectableTextView(mw::ui::Rect::make(0, 0, 10, 10), "version line") {
        setTextColour(Theme::text2());
        mw::ui::ParagraphStyle style;
        style.alignment = mw::ui::TextAlignment::centre;
        style.lineBreak = mw::ui::LineBreak::truncateTail;
        setParagraphStyle(style);
        setCopyHandler(copyText);
        setAttributedText(mw::ui::AttributedText::plain(text, font()));
        mw::ui::Size s = intrinsicContentSize();
        setFrame(mw::ui::Rect::make(0, 0, s.width, s.height));
    }
    static mw::ui::Font font() { return mw::ui::Font::system(11); }
    // One line; a point to spare so the laid-out line never wraps at its own width.
    mw::ui::Size intrinsicContentSize() const override {
        // With no text an "X" is measured in its place, so the view keeps the height of one line
        // while its width is 0.
        mw::ui::Size s = mw::ui::measureText(
            attributedText().text.empty() ? "X" : attributedText().text, font());
        return {attributedText().text.empty() ? 0 : std::ceil(s.width) + 1, std::ceil(s.height)};
    }
};

std::shared_ptr<mw::ui::TextField> label(std::string text, mw::ui::Font font,
                                         mw::ui::DynamicColourRef colour) {
    return std::make_shared<mw::ui::TextField>(std::move(text), font, std::move(colour));
}

// A column centred in the content, 22 pt below its top, with its own spacing after each item.
class AboutContent : public FilledSurface {
  public:
    AboutContent() : FilledSurface(mw::ui::Rect::make(0, 0, 300, 300), Theme::window(), "about") {}
    void add(mw::ui::ViewRef v, double after) {
        // The view is shared with the superview first and moved into items_ after; the other way
        // round, addSubview would get an empty pointer.
        addSubview(v);
        items_.push_back({std::move(v), after});
    }
    // Sums heights and the gaps between items, leaving out the gap after the last one. Heights 88,
    // 22, 14, 18 and 14 with gaps 14, 4, 20 and 18 give 212.
    double columnHeight() {
        double h = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].view->isHidden()) continue;
            h += items_[i].view->fittingSize().height +
                 (i + 1 < items_.size() ? items_[i].after : 0);
        }
        return h;
    }
    // Places the items from the top down. Width is capped at 48 points less than the content, so
    // in 300 points an item gets at most 252 and keeps 24 free on each side. The left edge is
    // rounded to a whole point: an item 85 wide starts at 108, not 107.5.
    void layout() override {
        double y = 22, w = bounds().width();
        for (size_t i = 0; i < items_.size(); ++i) {
            mw::ui::Size s = items_[i].view->fittingSize();
            s.width = std::min(s.width, w - 48);
            items_[i].view->setFrame(
                mw::ui::Rect::make(std::round((w - s.width) / 2), y, s.width, s.height));
            y += s.height + items_[i].after;
        }
    }

  private:
    struct Item {
        mw::ui::ViewRef view;
        double after;
    };
    std::vector<Item> items_;
};

// A path as the path of a file URL: bytes other than letters, digits, "-._~/" as %XX.
std::string fileURL(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Bytes are read as unsigned, because a negative value would index outside hex. A space
    // becomes %20, and a two-byte UTF-8 letter C3 A9 becomes %C3%A9.
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// stat follows links, so a link to a regular file counts; a folder, a missing path or a failed
// stat gives false.
bool isFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string_view AboutWindow::productPage() {
    return MW_CORVEX_PRODUCT_PAGE;
}

std::string_view AboutWindow::makerSite() {
    return MW_CORVEX_WEB_SITE;
}

std::string AboutWindow::resourceURL(const std::string &name, const std::string &app) {
    if (!app.empty()) {
        std::string path = app;
        path.append("/Contents/Resources/").append(name).append(".html");
        if (isFile(path)) return fileURL(path);
    }
    // Name and site are joined with nothing between them and no ".html", so the site setting has
    // to bring its own closing slash.
    return std::string(makerSite()).append(name);
}

// An empty app skips the bundle reads; the line is still made, with empty version and build.
std::string AboutWindow::versionLine(const std::string &app) {
    std::string version = app.empty() ? "" : mw_bundle_info_text(app, "CFBundleShortVersionString");
    std::string build = app.empty() ? "" : mw_bundle_info_text(app, "CFBundleVersion");
    return Words::text(Words::Key::versionLine, {{"version", version}, {"build", build}});
}

void AboutWindow::defaultOpener(const std::string &url, const std::optional<std::string> &app) {
    if (!app) {
        openPage(url);
        return;
    }
    // This path starts a program itself and does not pass through openPage, so the link is checked
    // here. A refused link, a bundle without a program or a failed start ends quietly with nothing
    // opened.
    if (!mayOpenPage(url)) return;
    std::string program;
    if (!mw_bundle_program(*app, &program)) return;
    // The array borrows the characters of program and url, which both live until this function
    // returns, and ends with a null pointer as argv must.
    const char *argv[] = {program.c_str(), url.c_str(), nullptr};
    mw_process_options o;
    o.path = program.c_str();
    o.argv = argv;
    o.capture_output = false;
    o.stderr_mode = MW_PROCESS_STDERR_DISCARD;
    mw_process *p = nullptr;
    if (mw_process_spawn(&o, &p) != 0 || !p) return;
    // The application stays as long as the user keeps it: a thread reaps it.
    std::thread([p] {
        mw_process_result done;
        // Each wait lasts up to an hour and is repeated as long as it times out. Any other result,
        // an exit or an error, ends the loop, and the handle is then destroyed once. The thread
        // holds only p, so it can outlive this call.
        while (mw_process_wait(p, 3600 * MW_NS_PER_SEC, &done) == -ETIMEDOUT) {
        }
        mw_process_destroy(p);
    }).detach();
}

AboutWindow::AboutWindow(const std::string &app, std::optional<std::string> noticesURL,
                         std::optional<std::string> licenceURL, Opener opener,
                         mw::ui::WindowServer *server)
    : noticesURL_(std::move(noticesURL)), licenceURL_(std::move(licenceURL)),
      opener_(std::move(opener)), version_(versionLine(app)) {
    using mw::ui::StyleMask::closable, mw::ui::StyleMask::miniaturizable, mw::ui::StyleMask::titled;
    window_ = std::make_unique<mw::ui::Window>(mw::ui::Rect::make(0, 0, 300, 300),
                                               titled | closable | miniaturizable, server);
    // window_ owns the window and show() brings it back after a close, so closing must not release
    // it.
    window_->setReleasedWhenClosed(false);
    window_->setTitle(Words::text(Words::Key::about));
    window_->setTitleHidden(true);
    window_->setTitlebarAppearsTransparent(true);
    background_.emplace(*window_, Theme::window());

    website_ = std::make_shared<LinkButton>(Words::text(Words::Key::website));
    notices_ = std::make_shared<LinkButton>(Words::text(Words::Key::acknowledgements));
    licence_ = std::make_shared<LinkButton>(Words::text(Words::Key::licenceAgreement));
    website_->setAction([this](mw::ui::Control &) { openWebsite(); });
    notices_->setAction([this](mw::ui::Control &) { openAcknowledgements(); });
    licence_->setAction([this](mw::ui::Control &) { openLicence(); });
    // Hidden state is set before the row is built, because the loop below picks its links by it.
    notices_->setHidden(!noticesURL_);
    licence_->setHidden(!licenceURL_);

    auto content = std::make_shared<AboutContent>();
    content->add(std::make_shared<ImageBox>(mainAppIcon(), mw::ui::Size{88, 88}), 14);
    auto name = label(Words::text(Words::Key::appTrademark),
                      mw::ui::Font::system(18, mw::ui::FontWeight::bold), Theme::text1());
    content->add(name, 4);
    versionView_ = std::make_shared<VersionLine>(version_);
    content->add(versionView_, 20);
    std::vector<mw::ui::ViewRef> links;
    // Absent links are left out of the row and take no width in it. The website link is not hidden
    // here, so the row has at least one entry.
    for (const auto &b : {website_, notices_, licence_})
        if (!b->isHidden()) links.push_back(b);
    auto row =
        std::make_shared<mw::ui::StackView>(mw::ui::StackView::Orientation::horizontal, links, 0);
    content->add(row, 18);
    content->add(
        label(Words::text(Words::Key::copyright), mw::ui::Font::system(11), Theme::text3()), 0);
    window_->setContentView(content);
    // The 42 points are the 22 that layout() leaves above the column and 20 below it: a column of
    // 212 gives a content height of 254.
    window_->setContentSize({300, content->columnHeight() + 42});
}

// Centring happens on the first showing only, so a window the user has moved comes back where it
// was left.
void AboutWindow::show() {
    if (!hasShown_) {
        centreOnMainScreen(*window_);
        hasShown_ = true;
    }
    window_->makeKeyAndOrderFront();
}

void AboutWindow::openWebsite() {
    if (productPageURL.rfind("https://", 0) != 0 || productPageURL.size() <= 8) return;
    opener_(productPageURL, std::nullopt);
}

void AboutWindow::openAcknowledgements() {
    if (noticesURL_) opener_(*noticesURL_, std::nullopt);
}

void AboutWindow::openLicence() {
    if (licenceURL_) opener_(*licenceURL_, std::nullopt);
}

} // namespace corvex
