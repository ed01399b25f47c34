// The kit's leaf controls, drawn in the palette's colours at draw time: a switch, an
// accent-filled primary button, the tag that names the colour-correction app, status pills and
// the pass pill. All are flipped (y down from the top left). A disabled control draws at 40 %.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "receiver/uikit/text_measure.h"

#include <functional>
#include <memory>
#include <string>

// True when the view's effective appearance best matches dark aqua.
bool mw_uikit_is_dark(const mw::ui::View &view);

class MVSwitch : public mw::ui::Control {
  public:
    MVSwitch();

    bool isOn() const { return on_; }
    // Stores, redraws and tells accessibility, only when the value changes.
    void setOn(bool on);
    // On exactly for `on`; mixed is off.
    mw::ui::ControlState state() const;
    void setState(mw::ui::ControlState s);

    const std::string &accessibilityLabelString() const { return label_; }
    void setAccessibilityLabelString(std::string label) { label_ = std::move(label); }
    // The label string when it is not empty, else the inherited (empty) label.
    std::string accessibilityLabel() const { return label_; }
    // Not when disabled; else a click.
    bool accessibilityPerformPress();
    // Called where the value-changed notification is posted.
    void setValueChangedHandler(std::function<void(MVSwitch &)> handler) {
        valueChanged_ = std::move(handler);
    }

    mw::ui::Size intrinsicContentSize() const override { return {32, 19}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
    void mouseDown(const mw::ui::Event &event) override;
    void mouseDragged(const mw::ui::Event &) override {}
    void mouseUp(const mw::ui::Event &) override {}
    void keyDown(const mw::ui::Event &event) override;
    void performClick() override;

  private:
    void flip();

    bool on_ = false;
    std::string label_;
    std::function<void(MVSwitch &)> valueChanged_;
};

class MVPrimaryButton : public mw::ui::Button {
  public:
    struct Metrics {
        mw::ui::Font font;
        double sideInset, height, cornerRadius;
    };
    // Size 1 and 2 have their own metrics; any other value is size 0's.
    static Metrics metrics(long size);

    static std::shared_ptr<MVPrimaryButton> make(std::string title, long size = 0,
                                                 Action action = nullptr);
    MVPrimaryButton(std::string title, long size, Action action);

    long buttonSize() const { return size_; }
    void setButtonSize(long size) { size_ = size; }
    bool isDefaultButton() const { return default_; }
    // Also sets the key equivalent: Return when set, none when cleared.
    void setIsDefaultButton(bool on);
    mw::ui::DynamicColourRef fillColour() const;
    mw::ui::DynamicColourRef titleColour() const;

    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;
    void keyDown(const mw::ui::Event &event) override;

  private:
    long size_;
    bool default_ = false;
};

// Strokes glyph `glyph` into the square `square` (a flipped space) in `colour`: the glyph kit's
// stroke, handed in by whoever makes the tile.
using MwGlyphStrokeFn = void (*)(mw::ui::Canvas &canvas, int glyph, mw::ui::Colour colour,
                                 const mw::ui::Rect &square);
// The glyph kit's stroke in a flipped square: what a tile draws unless its maker hands in another.
void mw_uikit_glyph_stroke(mw::ui::Canvas &canvas, int glyph, mw::ui::Colour colour,
                           const mw::ui::Rect &square);

// A 28-pt rounded tile holding an 18-pt line glyph in the first text colour.
class MVTile : public mw::ui::View {
  public:
    // A null stroke draws the tile without its glyph.
    explicit MVTile(int glyph, MwGlyphStrokeFn stroke = mw_uikit_glyph_stroke);
    int glyph() const { return glyph_; }
    // Stores and redraws.
    void setGlyph(int glyph);
    static mw::ui::Rect glyphRect() { return mw::ui::Rect::make(5, 5, 18, 18); }

    mw::ui::Size intrinsicContentSize() const override { return {28, 28}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    int glyph_;
    MwGlyphStrokeFn stroke_;
};

class MVTag : public mw::ui::View {
  public:
    // The text "CorVex" when none is given.
    explicit MVTag(std::string text = "CorVex");
    const std::string &text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    static mw::ui::Font font();

    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string text_;
};

class MVPill : public mw::ui::View {
  public:
    enum Style : long { ok = 0, amber = 1, bad = 2, neutral = 3 };

    MVPill(std::string text, long style);
    static std::shared_ptr<MVPill> okPill(std::string text);
    static std::shared_ptr<MVPill> amberPill(std::string text);
    static std::shared_ptr<MVPill> badPill(std::string text);
    static std::shared_ptr<MVPill> neutralPill(std::string text);

    const std::string &text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    long style() const { return style_; }
    void setStyle(long style) { style_ = style; }
    // The style's colours; a style outside 0-3 draws as neutral.
    mw::ui::DynamicColourRef fillColour() const;
    mw::ui::DynamicColourRef inkColour() const;
    static mw::ui::Font font();

    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string text_;
    long style_;
};

// An ok pill whose text is a tick, a space and the given text.
class MVPass : public MVPill {
  public:
    explicit MVPass(const std::string &text) : MVPill("✓ " + text, ok) {}
    static std::shared_ptr<MVPass> passWithText(const std::string &text) {
        return std::make_shared<MVPass>(text);
    }
};
