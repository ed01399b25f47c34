// What the pairing and setup cards share: their colour, text and label helpers, the floating
// panel set-up and placement with a 64-pt shadow margin around the card, and the card's drawn
// views (backdrop, tick badge, permission pill and row, card button). Every view has a scale
// `k` (1 at the design size) by which all its sizes are multiplied; a `k` that is not finite
// counts as 0.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/control.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

// The localised text of `key` when the language tables have a non-empty one that is not their
// "[[key]]" mark for a missing key; otherwise `fallback`, also for a null key.
std::string mw_card_text(const char *key, const std::string &fallback);

// A card text with its look; the colour is resolved where it is drawn.
struct MwCardText {
    std::string text;
    mw::ui::Font font;
    mw::ui::DynamicColourRef colour;
    mw::ui::TextAlignment alignment = mw::ui::TextAlignment::centre;
    std::optional<double> kern; // none: the font's own spacing
    double lineHeight = 0;      // every line exactly this tall
};

// The text with its font, colour, alignment and line height, wrapping by word; the kern only
// when given.
MwCardText mw_card_attributed(std::string text, mw::ui::Font font, mw::ui::DynamicColourRef colour,
                              mw::ui::TextAlignment alignment, std::optional<double> kern,
                              double line_height);
// The same with a kern that is always set.
MwCardText mw_card_attributed_kern(std::string text, mw::ui::Font font,
                                   mw::ui::DynamicColourRef colour, mw::ui::TextAlignment alignment,
                                   double line_height, double kern);
// Bold 16 k in "mvText1", centred, lines 20 k.
MwCardText mw_card_title_text(std::string text, double k);
// Regular 12.5 k in "mvText2", centred, lines 17 k, kern 0.
MwCardText mw_card_body_text(std::string text, double k);
// The text laid out for drawing in `appearance`, wrapped at `width`.
mw::ui::TextLayout mw_card_text_layout(const MwCardText &text, double width,
                                       mw::ui::Appearance appearance);

// A wrapping, flipped label of a card text, without background; it resolves its colour when it
// draws, so an appearance change only redraws it.
class MwCardLabel : public mw::ui::View {
  public:
    explicit MwCardLabel(MwCardText text);
    const MwCardText &text() const { return text_; }
    void setText(MwCardText text);
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    MwCardText text_;
};
std::shared_ptr<MwCardLabel> mw_card_label(MwCardText text);
// The height the label needs within `width`, rounded up to a whole point.
double mw_card_label_height(const MwCardLabel &label, double width);

// Level 101, clear and shadowless, kept when closed and when the application deactivates, no
// window animation, on all desktops and beside full-screen windows.
void mw_card_panel_setup(mw::ui::Window &panel);

class SetupCardBackdrop;
// Puts the panel ((width + 128) × (height + 128)) in the middle of `area`, its origin rounded
// down, without redisplay; the backdrop fills it with the card at (64, 64, width, height) and
// scale k, the content takes the card's frame, and the backdrop is marked for display.
void mw_card_layout(mw::ui::Window &panel, SetupCardBackdrop &backdrop, mw::ui::View &content,
                    double width, double height, double k, const mw::ui::Rect &area);

// A flipped view that draws nothing: a card's content.
class SetupCardFlipped : public mw::ui::View {
  public:
    SetupCardFlipped();
};

// The card's paper with its soft shadow and edge.
class SetupCardBackdrop : public SetupCardFlipped {
  public:
    mw::ui::Rect cardRect() const { return cardRect_; }
    void setCardRect(const mw::ui::Rect &r);
    double k() const { return k_; }
    void setK(double k);
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::Rect cardRect_;
    double k_ = 1;
};

// A tick mark in a tinted circle (y up).
class SetupCardBadge : public mw::ui::View {
  public:
    SetupCardBadge();
    double k() const { return k_; }
    void setK(double k);
    // The tick's three points, in the unit 1.6 k (1.6 when k is not above 0) about the centre.
    std::array<mw::ui::Point, 3> tickPoints() const;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    double k_ = 1;
};

// The state of one permission: its title on a tinted capsule.
class SetupCardPill : public mw::ui::View {
  public:
    SetupCardPill();
    const std::string &title() const { return title_; }
    void setTitle(std::string title);
    bool allowed() const { return allowed_; }
    void setAllowed(bool on);
    double k() const { return k_; }
    void setK(double k);
    mw::ui::Font font() const;
    mw::ui::DynamicColourRef textColour() const;
    // The title's width, rounded up, + 16 k.
    double fittingWidth() const;
    // A static text whose label is the title.
    bool isAccessibilityElement() const { return true; }
    std::string accessibilityRole() const { return "AXStaticText"; }
    std::string accessibilityLabel() const { return title_; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::string title_;
    bool allowed_ = false;
    double k_ = 1;
};

// One permission's row: its name and pill are subviews the card places.
class SetupCardRow : public SetupCardFlipped {
  public:
    const std::shared_ptr<MwCardLabel> &name() const { return name_; }
    void setName(std::shared_ptr<MwCardLabel> name) { name_ = std::move(name); }
    const std::shared_ptr<SetupCardPill> &pill() const { return pill_; }
    void setPill(std::shared_ptr<SetupCardPill> pill) { pill_ = std::move(pill); }
    double k() const { return k_; }
    void setK(double k);
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    std::shared_ptr<MwCardLabel> name_;
    std::shared_ptr<SetupCardPill> pill_;
    double k_ = 1;
};

// A card's push button: accent-filled (primary) or grouped with an edge (secondary).
class SetupCardButton : public mw::ui::Button {
  public:
    SetupCardButton();
    double k() const { return k_; }
    void setK(double k);
    bool secondary() const { return secondary_; }
    void setSecondary(bool on);
    mw::ui::Font font() const;
    mw::ui::DynamicColourRef textColour() const;
    // The title's width, rounded up, + 28 k.
    double fittingWidth() const;
    // The first click on an inactive card acts.
    bool acceptsFirstMouse() const { return true; }
    // Keyboard activation: the action straight away, without the pressed look; nothing when
    // disabled.
    void performClick() override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    double k_ = 1;
    bool secondary_ = false;
};
