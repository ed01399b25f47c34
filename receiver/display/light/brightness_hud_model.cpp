/*
 * Stateless arithmetic that turns a brightness level into lit segments and places the segments and
 * the panel.
 */
#include "receiver/display/light/brightness_hud_model.h"

#include <cmath>

namespace {

// The last segment ends at 26.4 + 15 × 9.28 + 8 = 173.6, leaving the same 26.4 margin on the right
// of the 200-point panel.
constexpr double kFirstX = 26.4;
constexpr double kPitch = 9.28;
constexpr double kRowY = 47.04;
constexpr double kWidth = 8;
constexpr double kHeight = 6.72;

bool index_valid(int index) {
    return index >= 0 && index < mw_hud_segments;
}

} // namespace

int mw_hud_lit_count(double level) {
    // Tested before the upper bound, so positive infinity lights nothing rather than all.
    if (!std::isfinite(level) || !(level > 0)) return 0;
    if (level >= 1) return mw_hud_segments;
    // 0.5 lights 8; 0.03 gives 0.48 and lights none; 0.97 gives 15.52 and lights all 16.
    return static_cast<int>(std::round(level * mw_hud_segments));
}

double mw_hud_segment_opacity(int lit, int index) {
    return index_valid(index) && index < lit ? mw_hud_lit_opacity : mw_hud_unlit_opacity;
}

mw::ui::Rect mw_hud_segment_frame(int index) {
    if (!index_valid(index)) return mw::ui::Rect{};
    return mw::ui::Rect::make(kFirstX + kPitch * index, kRowY, kWidth, kHeight);
}

mw::ui::Rect mw_hud_panel_frame(const mw::ui::Rect &host) {
    // A host 1000 wide starting at 0 puts the panel at x = 400; a host narrower than the panel
    // lets it overhang equally on both sides.
    return mw::ui::Rect::make(host.minX() + (host.width() - mw_hud_side) / 2,
                              host.minY() + mw_hud_lift, mw_hud_side, mw_hud_side);
}
