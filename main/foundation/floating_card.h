// Every small window of the app is a card: a borderless, shadowed, rounded panel above
// ordinary windows on every desktop and over full-screen windows, taking the keyboard without
// becoming the main window and handing Escape to its owner. `CardSurface` is its background
// (and `PanelSurface` the menu panel's): a layer-backed view with the mat colour, a hairline
// outline and 12 pt corners that follow light and dark.
#pragma once

#include "platform/ui/window.h"

#include <functional>

namespace corvex {

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

class CardSurface : public mw::ui::View {
  public:
    explicit CardSurface(const mw::ui::Rect &frame);

    bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(true); }

    // The content pinned inside at these insets (what `FloatingCard::make` sets up).
    void pin(mw::ui::ViewRef content, EdgeInsets insets, double contentWidth);
    const mw::ui::ViewRef &content() const { return content_; }
    mw::ui::Size fittingSize() override;
    mw::ui::Size fittingSizeForWidth(double width) override;
    void layout() override;

  protected:
    virtual mw::ui::DynamicColourRef outlineColour() const;

  private:
    mw::ui::ViewRef content_;
    EdgeInsets insets_;
    double contentWidth_ = 0;
};

class PanelSurface : public CardSurface {
  public:
    using CardSurface::CardSurface;

  protected:
    mw::ui::DynamicColourRef outlineColour() const override;
};

class FloatingCard : public mw::ui::Window {
  public:
    static constexpr EdgeInsets standardInsets{16, 16, 16, 16};
    // The two card colours, made once.
    static const mw::ui::DynamicColourRef &matColour();
    static const mw::ui::DynamicColourRef &outlineColour();

    FloatingCard(const mw::ui::Rect &contentRect, uint32_t styleMask, mw::ui::WindowServer *server);

    // Runs on Escape and on the cancel command, once for each press.
    std::function<void()> onEscape;

    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
    void keyDown(const mw::ui::Event &event) override;
    void keyUp(const mw::ui::Event &event) override;
    void cancelOperation() override;

    // A ready card around `content` (width 304 and 16 pt insets by default), not shown.
    static std::unique_ptr<FloatingCard> make(mw::ui::ViewRef content, mw::ui::WindowServer *server,
                                              double width = 304,
                                              EdgeInsets insets = standardInsets);
    // What every card window is: clear with a shadow, at the pop-up menu level, kept when closed
    // and when the app goes inactive, on every desktop, shown and hidden without animation.
    static void setUpWindow(FloatingCard &card);
    // Resizes the card to its content's fitting size, keeping its top edge or its bottom edge.
    static void fitToContent(FloatingCard &card, bool keepTop);

  private:
    bool escapeHeld_ = false; // this press of Escape already ran onEscape
};

} // namespace corvex
