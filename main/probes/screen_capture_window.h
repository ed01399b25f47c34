// The small floating window that asks for screen recording: the app's icon, the title, the
// lines of the ask and a Not Now and an Open button, centred in a column 368 points wide on a
// card 420 points wide. Not Now, Escape and closing the window order it out and run `onNotNow`;
// Open and Return order it out and run `onOpen`. The window never closes itself for good: its
// owner drops it in those closures, and showing it again shows the same window.
#pragma once

#include "main/foundation/floating_card.h"
#include "main/foundation/graphite_controls.h"
#include "main/probes/screen_capture_ask.h"
#include "platform/ui/image.h"
#include "platform/ui/stack.h"
#include "platform/ui/text.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex {

// A wrapping label of the ask: centred lines exactly 16 points apart, in a fixed width.
class CaptureLabel : public mw::ui::View {
  public:
    CaptureLabel(std::string text, mw::ui::Font font, double width);

    const std::string &text() const { return text_; }
    const mw::ui::Font &font() const { return font_; }
    double fixedWidth() const { return width_; }
    int lineCount() const;

    mw::ui::Size intrinsicContentSize() const override;
    mw::ui::Size fittingSizeForWidth(double) override { return intrinsicContentSize(); }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::TextLayout textLayout() const;

    std::string text_;
    mw::ui::Font font_;
    double width_;
};

// A vertical column of views centred across its width, each followed by its own spacing.
class SpacedColumn : public mw::ui::View {
  public:
    struct Item {
        mw::ui::ViewRef view;
        double spacingAfter = 0; // ignored after the last
    };
    explicit SpacedColumn(std::vector<Item> items);

    const std::vector<Item> &items() const { return items_; }
    mw::ui::Size fittingSize() override { return fittingSizeForWidth(frame().width()); }
    mw::ui::Size fittingSizeForWidth(double width) override;
    void layout() override;

  private:
    mw::ui::Size sizeOf(const mw::ui::ViewRef &view, double width) const;

    std::vector<Item> items_;
};

class ScreenCaptureWindow : public FloatingCard, private mw::ui::WindowDelegate {
  public:
    static constexpr double width = 420;
    static constexpr double sideInset = 26;
    static constexpr double labelWidth = width - 2 * sideInset;
    static constexpr double iconSize = 64;
    static constexpr EdgeInsets contentInsets{34, sideInset, 22, sideInset};
    // Titled, closable, its content under the title bar.
    static constexpr uint32_t windowStyle = 0x8003;

    explicit ScreenCaptureWindow(mw::ui::WindowServer *server);
    ~ScreenCaptureWindow() override;

    // The window for these texts, laid out, not shown.
    static std::unique_ptr<ScreenCaptureWindow> make(const ScreenCaptureAsk::Copy &copy,
                                                     mw::ui::WindowServer *server);
    // Fits the window to its texts, centres it on the screen when one is given (rounded to
    // whole points, halves away from zero), makes it key and orders it front.
    void show(const std::optional<mw::ui::Screen> &screen);

    void notNowPressed();
    void openPressed();

    std::shared_ptr<GraphiteButton> notNowButton;
    std::shared_ptr<GraphiteButton> openButton;
    std::string titleText;
    std::vector<std::string> lineTexts;
    std::function<void()> onNotNow = [] {};
    std::function<void()> onOpen = [] {};

    // The views, for those who look at the layout.
    const std::shared_ptr<SpacedColumn> &column() const { return column_; }

  private:
    bool windowShouldClose(mw::ui::Window &) override;

    std::shared_ptr<SpacedColumn> column_;
};

} // namespace corvex
