// The drawings above the first-run pages: the app icon, a keyboard and mouse (with a tick once
// input monitoring is allowed), an iMac at sunrise, a Mac and an iMac on a cable showing the
// wake helper's state, and an iMac showing a Mac's screen. Drawn in code from the setup palette
// and a few fixed colours, so they follow the appearance and stay sharp at any scale.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/path.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <optional>

// The app icon's file in the receiver's resources folder.
constexpr const char *MW_SETUP_ART_ICON_FILE = "AppIcon.png";
// An icon file larger than this is not read.
constexpr uintmax_t MW_SETUP_ART_ICON_MAX_BYTES = 4u << 20;

// Fills `path` with a linear gradient of four 0xRRGGBB colours at `locations`, from the middle of
// the top of the path's bounds to the middle of its bottom, clipped to the path.
void mw_imac_art_gradient(mw::ui::Canvas &canvas, const mw::ui::Path &path,
                          const uint32_t colours[4], const double locations[4]);

// The app icon from the resources folder; none when it is missing or unreadable.
std::optional<mw::ui::Image> mw_setup_art_load_icon();

class ImacSetupArtView : public mw::ui::View {
  public:
    explicit ImacSetupArtView(int page);

    int page() const { return page_; }
    bool inputMonitoringAllowed() const { return inputMonitoringAllowed_; }
    int helperState() const { return helperState_; }
    // Stores and redraws.
    void setPage(int page);
    // Stores and redraws only when the value changes.
    void setInputMonitoringAllowed(bool allowed);
    // Stores and always redraws.
    void setHelperState(int state);

    // (286, 156); page 3 is 88.4 high.
    mw::ui::Size intrinsicContentSize() const override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

    // The pages' drawings in the 220 × 120 design space, y down.
    void drawKeyboard(mw::ui::Canvas &canvas) const;
    void drawSunrise(mw::ui::Canvas &canvas) const;
    void drawCable(mw::ui::Canvas &canvas) const;
    void drawMacOnScreen(mw::ui::Canvas &canvas) const;

  private:
    void drawIcon(mw::ui::Canvas &canvas);

    int page_;
    bool inputMonitoringAllowed_ = false;
    int helperState_ = 0;
    // Read at the first icon drawing and kept.
    bool iconRead_ = false;
    std::optional<mw::ui::Image> icon_;
};
