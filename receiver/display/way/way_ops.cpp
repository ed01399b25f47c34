/*
 * Puts the cover up before giving it a look; when that fails, neither look is applied and 0
 * returns.
 */
#include "receiver/display/way/way_ops.h"

int mw_picture_window_cover_up(mw_light_backdrop *cover, const void *picture, int plain,
                               uint32_t colour, double fade_in) {
    if (!cover || !mw_light_backdrop_up(cover, picture)) return 0;
    if (plain)
        mw_light_backdrop_reset(cover, colour, fade_in);
    else
        mw_light_up(cover, 1, colour, fade_in);
    return 1;
}
