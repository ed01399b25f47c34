/*
 * Asks the user to agree again when the terms have changed. The static functions of TermsChanged
 * decide whether to ask and find the notice text; TermsChangedWindow shows that text with a
 * checkbox, a label with links and two buttons. The checkbox governs the continue button, and
 * either answer hides the window before it calls the owner's closure. The content view computes
 * its frames and its height with the same code, and fitAndCentre uses that height to size the
 * window before centring it.
 */
#include "main/windows/terms_changed.h"

#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "main/windows/terms_line.h"
#include "platform/ui/canvas.h"
#include "platform/ui/path.h"
#include "platform/ui/resources.h"
#include "platform/ui/utf16.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

// White space and line ends of any script: a notice of no-break or ideographic spaces, or
// of line separators, says nothing either. The tables are checked UTF-8 when read.
bool blank(const std::string &s) {
    // Each character is validated before the loop steps past it, so the step by lead byte stays in
    // bounds. Broken or cut-off UTF-8 counts as text, and an empty string counts as blank.
    for (const char *p = s.data(), *end = s.data() + s.size(); p < end; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == gunichar(-1) || c == gunichar(-2)) return false;
        // GLib's space test leaves out the vertical tab (0x0B) and the next-line control (0x85),
        // so both are let through by hand.
        if (c != 0x0B && c != 0x85 && !g_unichar_isspace(c)) return false;
    }
    return true;
}

// A negative intrinsic side means the view states no size of its own; its fitting size is used
// instead.
mw::ui::Size sizeOf(mw::ui::View &v) {
    mw::ui::Size s = v.intrinsicContentSize();
    if (s.width < 0 || s.height < 0) s = v.fittingSize();
    return s;
}

// The window's content: the heading beside the icon, the agree row and the buttons, placed
// by frame code from the top (flipped).
class TermsSheetContent : public FilledSurface {
  public:
    TermsSheetContent(std::shared_ptr<ImageBox> icon, std::shared_ptr<mw::ui::TextField> heading,
                      std::shared_ptr<mw::ui::TextField> notice, std::shared_ptr<TermsCheckbox> box,
                      std::shared_ptr<mw::ui::SelectableTextView> label,
                      std::shared_ptr<GraphiteButton> quit, std::shared_ptr<GraphiteButton> go)
        : FilledSurface(mw::ui::Rect::make(0, 0, 440, 180), Theme::window(), "terms sheet"),
          icon_(std::move(icon)), heading_(std::move(heading)), notice_(std::move(notice)),
          box_(std::move(box)), label_(std::move(label)), quit_(std::move(quit)),
          go_(std::move(go)) {
        for (const mw::ui::ViewRef &v :
             std::vector<mw::ui::ViewRef>{icon_, heading_, notice_, box_, label_, quit_, go_})
            addSubview(v);
    }

    // Measures everything from the top down and returns the full height, setting frames only when
    // apply is true. fittingSize and layout both come through here, so the height asked for and
    // the frames set cannot drift apart.
    double place(bool apply) {
        // The text starts at 22 + 56 + 14 = 92, which leaves 440 - 22 - 92 = 326 for the heading.
        // The notice is given the same 326 as a plain number, so a change to a margin must change
        // it too.
        const double left = 22, textX = left + 56 + 14;
        mw::ui::Size hs = heading_->fittingSizeForWidth(440 - 22 - textX);
        mw::ui::Size ns = notice_->fittingSizeForWidth(326);
        double column = hs.height + 6 + ns.height;
        // The header is at least as high as the icon. A heading of 18 and a notice of 32 make a
        // column of 18 + 6 + 32 = 56, so the header ends at 78 and the agree row starts at 90.
        double headerBottom = 22 + std::max(56.0, column);
        // The label's size is taken from its frame, which LinkLabel::make set to fit the text. The
        // frame set below keeps that size, so repeated layouts give the same result.
        mw::ui::Size bs = sizeOf(*box_), ls = label_->frame().size;
        double rowH = std::max(bs.height, ls.height);
        double rowTop = headerBottom + 12;
        mw::ui::Size qs = sizeOf(*quit_), cs = sizeOf(*go_);
        double buttonsTop = rowTop + rowH + 16;
        double buttonsH = std::max(qs.height, cs.height);
        if (apply) {
            icon_->setFrame(mw::ui::Rect::make(left, 22, 56, 56));
            heading_->setFrame(mw::ui::Rect::make(textX, 22, hs.width, hs.height));
            notice_->setFrame(mw::ui::Rect::make(textX, 22 + hs.height + 6, ns.width, ns.height));
            box_->setFrame(mw::ui::Rect::make(left, rowTop + (rowH - bs.height) / 2, 14, 14));
            label_->setFrame(mw::ui::Rect::make(left + 14 + 8, rowTop + (rowH - ls.height) / 2,
                                                ls.width, ls.height));
            double right = 440 - 22;
            go_->setFrame(mw::ui::Rect::make(right - cs.width, buttonsTop, cs.width, cs.height));
            // The buttons are placed from the right edge inwards, so a longer continue title
            // pushes the quit button to the left.
            quit_->setFrame(mw::ui::Rect::make(right - cs.width - 8 - qs.width, buttonsTop,
                                               qs.width, qs.height));
        }
        return buttonsTop + buttonsH + 18;
    }
    mw::ui::Size fittingSize() override { return {440, place(false)}; }
    mw::ui::Size fittingSizeForWidth(double) override { return fittingSize(); }
    void layout() override { place(true); }

  private:
    std::shared_ptr<ImageBox> icon_;
    std::shared_ptr<mw::ui::TextField> heading_, notice_;
    std::shared_ptr<TermsCheckbox> box_;
    std::shared_ptr<mw::ui::SelectableTextView> label_;
    std::shared_ptr<GraphiteButton> quit_, go_;
};

} // namespace

CorVexTerms::Store TermsChanged::store(const mw::DefaultsDomain &defaults) {
    return CorVexTerms::Store(defaults, std::string(versionKey), std::string(dateKey));
}

// A revision without a change key never asks, however old the stored acceptance is. The store is
// read last, and only if asking is allowed and there is a key.
bool TermsChanged::needsAcceptance(const CorVexTerms::Store &store, bool allowed,
                                   const TermsRevision &revision) {
    return allowed && revision.changeKey && store.needsReacceptance(revision.version);
}

// Tries the user's language first, then English. A missing key or a blank notice counts as not
// found and moves on to the next table; if neither has words, there is no text at all, so the
// caller can tell this from an empty notice.
std::optional<std::string> TermsChanged::changeText(const std::optional<std::string> &changeKey,
                                                    const std::string &resourcesFolder) {
    if (!changeKey || resourcesFolder.empty()) return std::nullopt;
    for (const std::string &language :
         {Words::language(Words::preferredLanguages()), std::string("en")}) {
        Words::Table table = Words::loadTable(resourcesFolder, language);
        auto it = table.find(*changeKey);
        if (it != table.end() && !blank(it->second)) return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> TermsChanged::changeText(const std::optional<std::string> &changeKey) {
    return changeText(changeKey, mw::ui::appResourcesFolder());
}

TermsCheckbox::TermsCheckbox() : Button(mw::ui::Rect::make(0, 0, 14, 14), "terms checkbox") {
    setButtonType(Type::toggle);
    setBordered(false);
    setFlipped(true);
    setAccessibilityValue("0");
}

void TermsCheckbox::setOn(bool on) {
    setState(on ? mw::ui::ControlState::on : mw::ui::ControlState::off);
}

// setOn comes through here as well, so the accessibility value and the drawing follow the state
// whichever of the two is called. The constructor sets "0" itself, because the box starts off
// without a call to this.
void TermsCheckbox::setState(mw::ui::ControlState s) {
    Button::setState(s);
    setAccessibilityValue(isOn() ? "1" : "0");
    setNeedsDisplay(true);
}

void TermsCheckbox::drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &) {
    using mw::ui::Path;
    mw::ui::Appearance a = effectiveAppearance();
    mw::ui::Rect b = bounds();
    canvas.fill(Path::roundedRect(b, 4), (isOn() ? Theme::accent() : Theme::control())->resolve(a));
    if (isOn()) {
        Path check;
        check.moveTo({3.9, 7.4});
        check.lineTo({6.1, 9.8});
        check.lineTo({10.3, 4.3});
        mw::ui::StrokeStyle style;
        style.width = 1.6;
        canvas.stroke(check, style, Theme::onAccent()->resolve(a));
    } else {
        mw::ui::StrokeStyle style;
        style.width = 0.5;
        // A line is drawn half to each side of its path. Moving the path in by 0.25 keeps the
        // outer edge of the 0.5 line on the bounds, and the radius shrinks with it from 4 to 3.75.
        canvas.stroke(Path::roundedRect(b.insetBy(0.25, 0.25), 3.75), style,
                      mw::ui::Colour{0, 0, 0, 0.35});
    }
}

std::shared_ptr<mw::ui::SelectableTextView> LinkLabel::make(mw::ui::AttributedText text,
                                                            mw::ui::DynamicColourRef linkColour) {
    auto label = std::make_shared<mw::ui::SelectableTextView>(mw::ui::Rect::make(0, 0, 10, 10),
                                                              "link label");
    label->setLinkTextAttributes({std::move(linkColour), true});
    label->setCopyHandler(copyText);
    // Measured before the text is moved into the label on the next line; afterwards it could no
    // longer be relied on. The frame gets the rounded-up width and one unit to spare: 240.2
    // becomes 242.
    mw::ui::Size s = mw::ui::TextLayout(text).size();
    label->setAttributedText(std::move(text));
    label->setFrame(mw::ui::Rect::make(0, 0, std::ceil(s.width) + 1, std::ceil(s.height)));
    return label;
}

mw::ui::AttributedText TermsChangedWindow::agreeText() {
    return TermsText::joined(
        CorVexTerms::runs(Words::text(Words::Key::termsAgreeUpdated),
                          Words::text(Words::Key::termsLink), Words::text(Words::Key::privacyLink)),
        mw::ui::Font::system(13), Theme::text1()->resolve(mw::ui::drawingAppearance()));
}

TermsChangedWindow::TermsChangedWindow(mw::ui::WindowServer *server)
    : FloatingCard(mw::ui::Rect::make(0, 0, 440, 180),
                   mw::ui::StyleMask::titled | mw::ui::StyleMask::fullSizeContentView, server) {}

// Builds the whole sheet but leaves its final size to fitAndCentre. The closures hold a plain
// pointer to the window, so the views that carry them must not be used once it is gone. There is
// no close button in the style, so the ways out are the two buttons and Escape.
std::unique_ptr<TermsChangedWindow> TermsChangedWindow::make(const std::string &notice,
                                                             mw::ui::WindowServer *server) {
    auto w = std::make_unique<TermsChangedWindow>(server);
    TermsChangedWindow *self = w.get();
    w->setTitlebarAppearsTransparent(true);
    w->setTitleHidden(true);
    w->setTitle(Words::text(Words::Key::termsChangedTitle));
    w->setReleasedWhenClosed(false);
    w->setAnimationBehavior(2);
    w->background_.emplace(*w, Theme::window());
    w->setLevel(mw::ui::WindowLevel::floating);

    auto icon = std::make_shared<ImageBox>(mainAppIcon(), mw::ui::Size{56, 56});
    auto heading = std::make_shared<mw::ui::TextField>(
        Words::text(Words::Key::termsChangedTitle),
        mw::ui::Font::system(15, mw::ui::FontWeight::bold), Theme::text1(), true);
    auto body =
        std::make_shared<mw::ui::TextField>(notice, mw::ui::Font::system(13), Theme::text2(), true);
    // The same 326 that the content view measures the notice with, so both wrap it alike.
    body->setPreferredMaxLayoutWidth(326);
    w->checkbox = std::make_shared<TermsCheckbox>();
    w->checkbox->setAction([self](mw::ui::Control &) { self->boxChanged(); });
    w->agreeLabel = LinkLabel::make(agreeText(), Theme::text1());
    w->agreeLabel->setTextColour(Theme::text1()); // follows later appearance changes
    w->agreeLabel->setLinkHandler(
        [self](mw::ui::TextView &, const std::string &link, int) { self->openLink(link); });
    w->quitButton = std::make_shared<GraphiteButton>(Words::text(Words::Key::termsQuit),
                                                     GraphiteButton::Style::secondary,
                                                     GraphiteButton::Metrics::large);
    w->quitButton->setAction([self](mw::ui::Control &) { self->quitPressed(); });
    w->quitButton->setKeyEquivalent("\x1b");
    w->continueButton = std::make_shared<GraphiteButton>(Words::text(Words::Key::termsContinue),
                                                         GraphiteButton::Style::primary,
                                                         GraphiteButton::Metrics::large);
    w->continueButton->setAction([self](mw::ui::Control &) { self->continuePressed(); });
    w->continueButton->setKeyEquivalent("\r");
    // Matches the checkbox, which starts off; from here on boxChanged keeps the two in step.
    w->continueButton->setEnabled(false);

    auto content = std::make_shared<TermsSheetContent>(
        icon, heading, body, w->checkbox, w->agreeLabel, w->quitButton, w->continueButton);
    w->setContentView(content);
    // Escape reaches the same answer as the quit button, whether it comes as that button's key or
    // through the card.
    w->onEscape = [self] { self->quitPressed(); };
    return w;
}

void TermsChangedWindow::boxChanged() {
    continueButton->setEnabled(checkbox->isOn());
}

// The owner may forget the window from inside an answer: it runs from its own copy.
void TermsChangedWindow::continuePressed() {
    // Checked again here and not left to the disabled button alone, so that no path to this method
    // accepts without the tick.
    if (!checkbox->isOn()) return;
    orderOut();
    std::function<void()> accept = onAccept;
    accept();
}

// Needs no tick, as leaving is open at any time. The window is hidden first, and no member is
// touched after the owner's closure has run.
void TermsChangedWindow::quitPressed() {
    orderOut();
    std::function<void()> quit = onQuit;
    quit();
}

// Fitting comes first, because the centred origin depends on the final size. The frame is read
// back after fitting, then only its origin is replaced.
void TermsChangedWindow::fitAndCentre(const mw::ui::Rect &frame) {
    FloatingCard::fitToContent(*this, false);
    mw::ui::Rect f = this->frame();
    f.origin = centredOrigin(frame, f.size);
    setFrame(f);
}

} // namespace corvex
