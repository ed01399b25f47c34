// Ready-made layer effects on the layers of layer-backed views: text swap, ring, shake,
// leave, arrive, dot, success, tab fade and clear. Temporary layers start at opacity 0 and are
// taken out of the tree by a layer remover, the completion of their animation group, which
// runs once whether the group ran to its end or was removed early. Layer names and animation
// keys start with "imac_motion.". Every effect that adds layers or several animations does so
// in one transaction with actions disabled. Main thread.
//
// Layers here are y-up whatever the flippedness of their views, so "up" in a layer is +y.
#pragma once

#include "receiver/uikit/motion/motion_curves.h"

#include "platform/ui/colour.h"
#include "platform/ui/layer.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct IMMotionRingStyle {
    double red, green, blue;
    double opacity;
    double spread;
    double duration;
    double delay;
    int curve;
};

IMMotionRingStyle mw_imac_motion_ring_green();
IMMotionRingStyle mw_imac_motion_ring_ink();

// Takes `layer` out of its superlayer; first, when the field's old-text snapshot is that
// layer, forgets it. For an animation's completion.
std::function<void(bool finished)>
mw_imac_motion_layer_remover(const mw::ui::LayerRef &layer,
                             const std::shared_ptr<mw::ui::TextField> &field = nullptr);
// The old-text snapshot the field carries during a text swap, or null.
mw::ui::LayerRef mw_imac_motion_field_snapshot(const mw::ui::TextField *field);

// Sets the field's text; fades the old text out and the new one in when it can.
void mw_imac_motion_swap_text(const std::shared_ptr<mw::ui::TextField> &field,
                              const std::string &text, bool reduce, double scale);
// The same under the Reduce Motion setting.
void mw_imac_motion_swap_string(const std::shared_ptr<mw::ui::TextField> &field,
                                const std::string &text, double scale);

// A text swap for any view (a field, a button, a capsule) from a snapshot the caller took in
// the container before it changed the view.
void mw_imac_motion_text_swap(mw::ui::View *container, mw::ui::View *view,
                              const mw::ui::LayerRef &snapshot, int policy);
// Takes the snapshot in the view's superview, runs the change and swaps; without motion only
// the change runs.
void mw_imac_motion_text_swap_block(mw::ui::View *view, const std::function<void()> &change,
                                    int policy);

mw::ui::LayerRef mw_imac_motion_ring(mw::ui::Layer *layer, double cornerRadius, double scale,
                                     const IMMotionRingStyle &style);
void mw_imac_motion_shake(mw::ui::Layer *layer, double scale);

// A layer showing a cached bitmap of the view, framed where the view is in the container's
// layer; null for a missing, hidden or empty view.
mw::ui::LayerRef mw_imac_motion_snapshot(mw::ui::View *container, mw::ui::View *view);
std::vector<mw::ui::LayerRef> mw_imac_motion_snapshots(mw::ui::View *container,
                                                       const std::vector<mw::ui::ViewRef> &views);
// Seconds until the last snapshot has gone (the delay of what follows).
double mw_imac_motion_leave(mw::ui::View *container, const std::vector<mw::ui::LayerRef> &snapshots,
                            int policy);
double mw_imac_motion_leave_views(mw::ui::View *container,
                                  const std::vector<mw::ui::ViewRef> &views, int policy);
void mw_imac_motion_arrive(const std::vector<mw::ui::ViewRef> &views, bool hero, int policy,
                           double delay);
// Scales the layer by `scale` about the centre of its bounds and moves it dy.
mw::ui::Affine mw_imac_motion_scaled_transform(const mw::ui::Layer &layer, double dy, double scale);
void mw_imac_motion_dot(mw::ui::View *container, mw::ui::Colour colour, int policy, double delay,
                        const mw::ui::Rect &rect);
void mw_imac_motion_tab_fade(mw::ui::View *view, int policy);
void mw_imac_motion_success(mw::ui::View *view, mw::ui::Colour colour, bool fade, int policy,
                            double cornerRadius);
void mw_imac_motion_clear(mw::ui::View *container, const std::vector<mw::ui::ViewRef> &views);

// The names and keys.
inline constexpr const char *MW_MOTION_TEXT_SWAP = "imac_motion.text_swap";
inline constexpr const char *MW_MOTION_OLD_TEXT = "imac_motion.old_text";
inline constexpr const char *MW_MOTION_RING_LAYER = "imac_motion.ring_layer";
inline constexpr const char *MW_MOTION_RING = "imac_motion.ring";
inline constexpr const char *MW_MOTION_SHAKE = "imac_motion.shake";
inline constexpr const char *MW_MOTION_LEAVE_LAYER = "imac_motion.leave_layer";
inline constexpr const char *MW_MOTION_LEAVE = "imac_motion.leave";
inline constexpr const char *MW_MOTION_ARRIVE = "imac_motion.arrive";
inline constexpr const char *MW_MOTION_ARRIVE_MOVE = "imac_motion.arrive_move";
inline constexpr const char *MW_MOTION_DOT_LAYER = "imac_motion.dot_layer";
inline constexpr const char *MW_MOTION_DOT = "imac_motion.dot";
inline constexpr const char *MW_MOTION_SUCCESS = "imac_motion.success";
inline constexpr const char *MW_MOTION_SUCCESS_FADE = "imac_motion.success_fade";
