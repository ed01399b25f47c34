// The pairing card's drawn views: digit boxes, lock parts and the card-base views, each drawn
// with what its layer and its ancestors' layers present now (opacity and transform), so the
// card's fades, travels and poses show in its pixels.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "receiver/uikit/card_views.h"

#include <functional>
#include <string>

// The opacity of the view's layer times its ancestors', and the transform to draw it with in
// its own space: its layer's transform about its centre after the ancestors' translations.
struct MwPresented {
    double alpha = 1;
    mw::ui::Affine transform;
};
MwPresented mw_presented(const mw::ui::View &view, double media_time);
// Draws `body` with the presented opacity and transform of `view`.
void mw_draw_presented(const mw::ui::View &view, mw::ui::Canvas &canvas,
                       const std::function<void()> &body);

// A rounded "mvPaper" box with one bold digit in "mvText1", centred.
class PairDigitBox : public mw::ui::View {
  public:
    PairDigitBox();
    const std::string &digit() const { return digit_; }
    void setDigit(std::string digit) { digit_ = std::move(digit); }
    double k() const { return k_; }
    void setK(double k);
    static mw::ui::Font digitFontForK(double k);
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string digit_;
    double k_ = 1;
};

// One piece of a lock in design units (0 ring, 1 body, 2 shackle, 3 check), scaled by `unit`.
class PairLockPart : public mw::ui::View {
  public:
    PairLockPart();
    int64_t kind() const { return kind_; }
    void setKind(int64_t kind) { kind_ = kind; }
    double unit() const { return unit_; }
    void setUnit(double unit);
    // The part's box in design units.
    static mw::ui::Rect box(int64_t kind);
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    int64_t kind_ = 0;
    double unit_ = 1;
};

// The card-base views, drawn as presented.
class PairCardBackdrop : public SetupCardBackdrop {
  public:
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};
class PairCardLabel : public MwCardLabel {
  public:
    using MwCardLabel::MwCardLabel;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};
class PairCardBadge : public SetupCardBadge {
  public:
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};
class PairCardButton : public SetupCardButton {
  public:
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
};

// The card's borderless panel: it takes keys and hands them to `onKey`.
class PairCardPanel : public mw::ui::Window {
  public:
    PairCardPanel(mw::ui::WindowServer *server);
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
    void keyDown(const mw::ui::Event &event) override;
    std::function<void(const mw::ui::Event &)> onKey;
};

// Card scale for a screen `width` points wide: width / 520 within 1 … 1.75.
double mw_card_scale(double width);
