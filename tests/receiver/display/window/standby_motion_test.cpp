// What the window tells the loop's wait: the standby animates, or a redraw waits for its draw
// pass. Neither without a scene renderer or while the picture streams, since nothing would draw.
#include "window_fixture.h"

namespace mwtest {
namespace {

using StandbyMotionTest = WindowTest;

TEST_F(StandbyMotionTest, AnimatingAndRedrawOnlyWhereTheStandbyDraws) {
    const struct {
        const char *name;
        int renderer, kind, streaming, reduce_motion, force_redraw;
        int animating, redraw;
    } cases[] = {
        {"no scene renderer", 0, MW_SCENE_DARK, 0, 0, 1, 0, 0},
        {"no scene up", 1, MW_SCENE_NONE, 0, 0, 0, 0, 0},
        {"the dark scene moves", 1, MW_SCENE_DARK, 0, 0, 0, 1, 0},
        {"motion reduced", 1, MW_SCENE_DARK, 0, 1, 0, 0, 0},
        {"a redraw pending", 1, MW_SCENE_NONE, 0, 0, 1, 0, 1},
        {"the picture streams", 1, MW_SCENE_DARK, 1, 0, 1, 0, 0},
    };
    scenes_.make_renderer = 1;
    StderrCapture quiet;
    ASSERT_NE(make(1), nullptr);
    quiet.finish();
    void *renderer = d_->scene_renderer;
    ASSERT_NE(renderer, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        d_->scene_renderer = c.renderer ? renderer : nullptr;
        scenes_.kind = c.kind;
        d_->streaming = c.streaming;
        d_->reduce_motion = c.reduce_motion;
        d_->idle.force_redraw = c.force_redraw;
        EXPECT_EQ(mw_disp_animating(d_), c.animating);
        EXPECT_EQ(mw_disp_needs_redraw(d_), c.redraw);
    }
    d_->scene_renderer = renderer;
    d_->streaming = 0;
}

} // namespace
} // namespace mwtest
