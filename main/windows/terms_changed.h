// When a new terms revision carries a notice of what changed, a user who accepted an older one
// is asked to accept it or quit: the check, the notice lookup and the small floating window
// with its checkbox, linked label and Quit / Continue buttons.
#pragma once

#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "main/windows/terms.h"
#include "main/windows/window_parts.h"
#include "platform/ui/selectable_text_view.h"
#include "platform/ui/text_field.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvex {

struct TermsChanged {
    TermsChanged() = delete;
    static constexpr std::string_view versionKey = "corvex.terms.acceptedVersion";
    static constexpr std::string_view dateKey = "corvex.terms.acceptedDate";

    static CorVexTerms::Store store(const mw::DefaultsDomain &defaults);
    static bool needsAcceptance(const CorVexTerms::Store &store, bool allowed,
                                const TermsRevision &revision);
    // The notice under the change key in the user's language, else English; none when both
    // lack it or hold only blanks. `resourcesFolder` holds the "<language>.lproj" folders.
    static std::optional<std::string> changeText(const std::optional<std::string> &changeKey,
                                                 const std::string &resourcesFolder);
    static std::optional<std::string> changeText(const std::optional<std::string> &changeKey);
};

// A drawn 14-pt checkbox: a toggle whose click flips it before its action goes.
class TermsCheckbox : public mw::ui::Button {
  public:
    TermsCheckbox();
    bool isOn() const { return state() == mw::ui::ControlState::on; }
    void setOn(bool on);
    void setState(mw::ui::ControlState s) override;
    mw::ui::Size intrinsicContentSize() const override { return {14, 14}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

// A one-line text view with links, sized to its text.
struct LinkLabel {
    static std::shared_ptr<mw::ui::SelectableTextView> make(mw::ui::AttributedText text,
                                                            mw::ui::DynamicColourRef linkColour);
};

class TermsChangedWindow : public FloatingCard {
  public:
    static std::unique_ptr<TermsChangedWindow> make(const std::string &notice,
                                                    mw::ui::WindowServer *server);
    TermsChangedWindow(mw::ui::WindowServer *server);

    // The checkbox label: "I agree to the updated %{terms}" with its link.
    static mw::ui::AttributedText agreeText();

    std::shared_ptr<TermsCheckbox> checkbox;
    std::shared_ptr<GraphiteButton> quitButton;
    std::shared_ptr<GraphiteButton> continueButton;
    std::shared_ptr<mw::ui::SelectableTextView> agreeLabel;
    std::function<void()> onQuit = [] {};
    std::function<void()> onAccept = [] {};
    // Where a link in the label goes; the program opens it in the browser.
    std::function<void(const std::string &url)> openLink = openPage;

    void boxChanged();
    void continuePressed();
    void quitPressed();
    // Fits the window to its content (keeping its bottom edge) and centres it on `frame`.
    void fitAndCentre(const mw::ui::Rect &frame);

  private:
    std::optional<ThemedBackground> background_;
};

} // namespace corvex
