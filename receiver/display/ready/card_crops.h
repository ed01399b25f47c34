// The ready card as the standby scene holds it: its crops drawn into zeroed bitmaps and
// uploaded to an idle screen, its geometry written into the scene's layout, the previous card
// kept as the answer's outgoing copy, and the ripple strip around the connection pill. The draw
// pass, the look tool and the benchmark all go through these. Main thread.
#pragma once

#include "receiver/display/ready/card_drawing.h"
#include "receiver/display/ready/ready_ops.h"
#include "receiver/display/standby_model.h"

enum { MW_READY_SCREEN = 1, MW_ANSWER_SCREEN = 2 };

// Lays the card out for a width x height drawable into g, then draws each crop into a zeroed
// premultiplied bitmap and uploads it to idle screen `screen`, stopping at the first that
// fails. The crops uploaded; laid_out gets the crops laid out and mpx the megapixels uploaded.
int mw_ready_card_upload(const mw_ready_renderer_ops *ops, void *scene_renderer, int screen,
                         int width, int height, const mw_ready_texts *t, mw_card_geometry *g,
                         int *laid_out, double *mpx);

// The card's crops, bands, ui scale and the new lines' rects into the layout of the ready
// screen.
void mw_ready_card_to_layout(const mw_card_geometry *g, mw_scene_layout *l);

// The card on the ready screen becomes the answer's outgoing copy: its crops move to the
// answer screen, their rects with them, and its lines become the old lines.
void mw_ready_card_to_outgoing(const mw_ready_renderer_ops *ops, void *scene_renderer,
                               mw_scene_layout *l);

// The answer to a changed line, started at now: when the cable has just come in (it was out at
// the card's last draw), after 1.1 s and with the ripple strip around the pill. reason gets
// what the log says.
mw_answer mw_ready_answer_begin(const mw_ready_renderer_ops *ops, void *scene_renderer, int cable,
                                int cable_at_draw, const mw_card_rect *pill, mw_scene_layout *l,
                                double now, const char **reason);

// The ripple strip around the pill, uploaded as crop 1 of the answer screen; on success the
// layout holds its box and frames. 1 when uploaded.
int mw_ready_ripple_upload(const mw_ready_renderer_ops *ops, void *scene_renderer,
                           const mw_card_rect *pill, mw_scene_layout *l);
