// The views only the preferences window uses: the iMac screen thumbnail, the header row, the
// line row (a sentence with an optional button), the pane that stacks its items at a fixed
// content width and reports its height, and the tab switcher that fades between tabs and
// makes the window follow the new tab's height. All flipped.
#pragma once

#include "platform/ui/tab_controller.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "receiver/uikit/text_measure.h"

#include <memory>
#include <string>
#include <vector>

class MVPill;

class PrefsThumb : public mw::ui::View {
  public:
    PrefsThumb();
    mw::ui::Size intrinsicContentSize() const override { return {89, 52.25}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

class PrefsHeaderRow : public mw::ui::View {
  public:
    static mw::ui::Font nameFont();
    static mw::ui::Font lineFont();

    PrefsHeaderRow(std::string name, std::string line, std::shared_ptr<MVPill> pill);

    const std::shared_ptr<PrefsThumb> &thumb() const { return thumb_; }
    const std::shared_ptr<mw::ui::TextField> &name() const { return name_; }
    const std::shared_ptr<mw::ui::TextField> &line() const { return line_; }
    const std::shared_ptr<MVPill> &pill() const { return pill_; }
    void setPill(std::shared_ptr<MVPill> pill) { pill_ = std::move(pill); }
    void setMeasure(MwTextMeasureFn measure) { measure_ = measure; }

    // The text column's width, the name's and the line's heights at the current width.
    double textWidth() const;
    double nameHeight() const;
    double lineHeight() const;

    mw::ui::Size intrinsicContentSize() const override;
    void layout() override;

  private:
    std::shared_ptr<PrefsThumb> thumb_;
    std::shared_ptr<mw::ui::TextField> name_, line_;
    std::shared_ptr<MVPill> pill_;
    MwTextMeasureFn measure_ = mw_uikit_measure_text;
};

class PrefsLineRow : public mw::ui::View {
  public:
    static mw::ui::Font lineFont();

    PrefsLineRow(std::string line, mw::ui::ViewRef button);

    const std::shared_ptr<mw::ui::TextField> &line() const { return line_; }
    const mw::ui::ViewRef &button() const { return button_; }
    void setMeasure(MwTextMeasureFn measure) { measure_ = measure; }

    double lineWidth() const;
    double lineHeight() const;

    mw::ui::Size intrinsicContentSize() const override;
    void layout() override;

  private:
    mw::ui::Size buttonSize() const;

    std::shared_ptr<mw::ui::TextField> line_;
    mw::ui::ViewRef button_;
    MwTextMeasureFn measure_ = mw_uikit_measure_text;
};

class PrefsPane : public mw::ui::View {
  public:
    static constexpr double contentX = 24, contentWidth = 572;

    PrefsPane();
    const std::vector<mw::ui::ViewRef> &items() const { return items_; }
    // Adds the items as subviews (the old ones leave).
    void setItems(std::vector<mw::ui::ViewRef> items);
    const std::vector<double> &gaps() const { return gaps_; }
    // One gap before each item, in points; a missing or non-finite gap counts as 0.
    void setGaps(std::vector<double> gaps) { gaps_ = std::move(gaps); }

    // Lays every item out at the content width, top to bottom; the pane's content height.
    double arrange();
    void layout() override { arrange(); }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::vector<mw::ui::ViewRef> items_;
    std::vector<double> gaps_;
};

// Lays out again the kit's rows, groups and the preferences rows of a subtree; other views
// and what is below them are left alone.
void mw_prefs_relayout(mw::ui::View *view);

// --- tabs ---

// The preferences window's controller as the tab switcher sees it.
class PrefsTabsOwner {
  public:
    virtual ~PrefsTabsOwner() = default;
    virtual bool isWindowVisible() const = 0;
    // 0 full, 1 reduced, 2 off.
    virtual void setFitMode(int policy) = 0;
    virtual void setFitAnimates(bool on) = 0;
    virtual void fitWindowToSelectedTab() = 0;
};

// The motion policy (0 full, 1 reduced, 2 off) and the tab fade of the motion kit.
using MwMotionPolicyFn = int (*)();
using MwTabFadeFn = void (*)(mw::ui::View *tab_view, int policy);

// The preferences window's tabs: a selection asks the motion kit for a policy (only when the
// tab changes in a visible window), hands it to the tab fade and to the window fit, and then
// switches without motion of its own; the window follows each new tab's height.
class PrefsTabs : public mw::ui::TabViewController {
  public:
    // The motion kit's policy and tab fade.
    PrefsTabs();
    PrefsTabs(MwMotionPolicyFn policy, MwTabFadeFn fade);

    void setOwner(std::weak_ptr<PrefsTabsOwner> owner) { owner_ = std::move(owner); }
    std::shared_ptr<PrefsTabsOwner> owner() const { return owner_.lock(); }

    // A toolbar click comes here too.
    void setSelectedIndex(int index) override;
    void didSelect(int index) override;

  private:
    MwMotionPolicyFn policy_;
    MwTabFadeFn fade_;
    std::weak_ptr<PrefsTabsOwner> owner_;
};
