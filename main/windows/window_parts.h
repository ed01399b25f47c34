// Small pieces the app's windows share: an image view that scales its image proportionally,
// the app's own icon, a plain surface filled with a theme colour, and centring on a screen.
#pragma once

#include "platform/ui/image.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <string>

namespace corvex {

class ImageBox : public mw::ui::View {
  public:
    ImageBox(mw::ui::Image image, mw::ui::Size size);
    const mw::ui::Image &image() const { return image_; }
    mw::ui::Size intrinsicContentSize() const override { return size_; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::Image image_;
    mw::ui::Size size_;
};

// Fills what it draws with one dynamic colour, flipped, redrawn on an appearance change.
class FilledSurface : public mw::ui::View {
  public:
    FilledSurface(const mw::ui::Rect &frame, mw::ui::DynamicColourRef fill, std::string name);
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::DynamicColourRef fill_;
};

// Holds one view as wide as it is given (a vertical stack's width), as tall as the view is at
// that width.
class FillWidth : public mw::ui::View {
  public:
    explicit FillWidth(mw::ui::ViewRef child);
    mw::ui::Size fittingSize() override { return fittingSizeForWidth(frame().width()); }
    mw::ui::Size fittingSizeForWidth(double width) override;
    void layout() override;

  private:
    mw::ui::ViewRef child_;
};

// Keeps a window's background in a theme colour, again after every change of the app's
// appearance, for as long as it lives (it must go before the window).
class ThemedBackground {
  public:
    ThemedBackground(mw::ui::Window &window, mw::ui::DynamicColourRef colour);
    ~ThemedBackground();
    ThemedBackground(const ThemedBackground &) = delete;
    ThemedBackground &operator=(const ThemedBackground &) = delete;
    void refresh();

  private:
    mw::ui::Window &window_;
    mw::ui::DynamicColourRef colour_;
    int listener_ = 0;
};

// Opens a page in the user's browser: https and file links only, one argument, no shell.
void openPage(const std::string &url);
// Whether a page may be opened (https or file); a refusal is logged.
bool mayOpenPage(const std::string &url);
// Hands text to the system clipboard.
void copyText(const std::string &text);

// The PNG named by "CFBundleIconFile" in the bundle's Resources ("<app>/Contents/Resources");
// an empty image when the bundle, the key or the file is missing.
mw::ui::Image appIcon(const std::string &app);
// The running app's icon.
mw::ui::Image mainAppIcon();

// Rounds to the nearest whole point, halves away from zero.
double roundPoint(double v);
// The origin that centres a size on a rectangle, rounded.
mw::ui::Point centredOrigin(const mw::ui::Rect &on, mw::ui::Size size);
// The standard centring: the middle of the main screen's visible frame.
void centreOnMainScreen(mw::ui::Window &window);

} // namespace corvex
