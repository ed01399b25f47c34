// The way plan: the timed values of the way in (the ready window's content fading under a sheet
// that fills with the cover's colour), the way back (the sheet clearing and the ready window's
// five bands settling into place) and the plain cover's fade, with the colours they take. The
// tile presenter draws from it too. Pure; times are milliseconds since the way began.
#pragma once

#include "receiver/display/standby_model.h"

#include <cstdint>

// Way in: the sunrise's first dark, day and night (0xRRGGBB). The way back and the plain cover
// take the plain cover's colours (MW_LIGHT_PLAIN_COVER_DAY / _NIGHT).
#define MW_WAY_IN_DAY 0x1A120Du
#define MW_WAY_IN_NIGHT 0x110E0Bu

struct mw_way_plan {
    double lead;  // way in: alpha of the ready window's content; way back: alpha of band 0
    double sheet; // opacity of the sheet
    double rest;  // 1 - sheet
    double cover; // opacity of the plain cover (plain plans); 1 otherwise
    double band_alpha[5];
    double band_rise[5]; // downward offsets in points
    uint32_t colour;     // 0xRRGGBB
    int done;
};

// The plan's colour: the plain cover's for the way back or a plain way, else the way in's.
uint32_t mw_way_plan_colour(int back, int night, int plain);
// The plan at t_ms (a time that is not a number counts as 0).
void mw_way_plan_at(mw_way_plan *out, int back, int night, int plain, double t_ms);
// The standby scene's sheet overlay drawn from a plan; rises are scaled to target pixels by the
// layout's ui scale (else its pixel ratio, else 1). colour_from is left for the caller.
void mw_sheet_from_plan(mw_sheet *sheet, const mw_way_plan *plan, const mw_scene_layout *layout);
