/*
 * Works out how a way looks at a given moment from the elapsed time alone, keeping no state, so
 * frames may be skipped or drawn again freely. A plan is filled first, on one of three timelines:
 * plain fade, way back or way in. The scene's sheet is then written from that plan, narrowed to
 * floats, bytes and whole pixels.
 */
#include "receiver/display/way/way_plan.h"

#include "receiver/display/light/light_backdrop.h"
#include "receiver/display/light/relight_model.h"

#include <cmath>

namespace {

double ease(int kind, double t, double t0, double t1) {
    return mw_rl_ease_between(kind, t, t0, t1);
}

uint8_t channel(uint32_t colour, int shift) {
    return static_cast<uint8_t>((colour >> shift) & 0xFFu);
}

} // namespace

uint32_t mw_way_plan_colour(int back, int night, int plain) {
    if (back || plain) return mw_light_plain_cover_colour(night);
    return night ? MW_WAY_IN_NIGHT : MW_WAY_IN_DAY;
}

void mw_way_plan_at(mw_way_plan *out, int back, int night, int plain, double t_ms) {
    if (!out) return;
    const double t = std::isfinite(t_ms) ? t_ms : 0;
    *out = mw_way_plan{};
    out->cover = 1;
    out->colour = mw_way_plan_colour(back, night, plain);
    if (plain) {
        const double c = ease(mw_rl_in_out, t, 0, 200);
        out->cover = back ? c : 1 - c;
        out->lead = 1;
        out->rest = 1;
        for (double &a : out->band_alpha)
            a = 1;
        out->done = !back && t >= 200;
        return;
    }
    // The sheet's ease ends at 300 ms, where the first band starts; each band takes 240 ms and
    // starts 40 ms after the one before, so the last runs from 460 to 700 ms. done stays 0 here,
    // so a caller can't wait on it.
    if (back) {
        out->sheet = 1 - ease(mw_rl_in_out, t, 0, 300);
        out->rest = 1 - out->sheet;
        for (int k = 0; k < 5; ++k) {
            out->band_alpha[k] = ease(mw_rl_quick, t, 300 + 40.0 * k, 540 + 40.0 * k);
            out->band_rise[k] = 6 * (1 - out->band_alpha[k]);
        }
        out->lead = out->band_alpha[0];
        return;
    }
    out->lead = 1 - ease(mw_rl_accelerate, t, 0, 140);
    out->sheet = ease(mw_rl_in_out, t, 80, 380);
    out->rest = 1 - out->sheet;
    for (double &a : out->band_alpha)
        a = out->lead;
    out->done = t >= 380;
}

void mw_sheet_from_plan(mw_sheet *sheet, const mw_way_plan *plan, const mw_scene_layout *layout) {
    if (!sheet || !plan) return;
    double s = 1;
    if (layout && layout->ui_scale > 0)
        s = layout->ui_scale;
    else if (layout && layout->pixel_ratio > 0)
        s = layout->pixel_ratio;
    sheet->on = 1;
    sheet->progress = static_cast<float>(plan->sheet);
    sheet->colour_to[0] = channel(plan->colour, 16);
    sheet->colour_to[1] = channel(plan->colour, 8);
    sheet->colour_to[2] = channel(plan->colour, 0);
    for (int k = 0; k < 5; ++k) {
        sheet->band_alpha[k] = static_cast<float>(plan->band_alpha[k]);
        // Rounded after scaling so that bands land on whole pixels: 3 points at scale 1.5 are 4.5,
        // drawn as 5.
        sheet->band_rise[k] = static_cast<float>(std::round(plan->band_rise[k] * s));
    }
}
